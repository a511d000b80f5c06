/*
 * Finds values in the tree of nested, length-prefixed nodes that makes up a version block.
 * VerQueryValue starts at the root node and goes down one level for each part of the path, with
 * ReadNode checking every node against the bounds of its parent. VerQueryString makes two such
 * queries: the translation gives the name of the string table, and the table gives the text.
 */
#include "ZelVersionInfo.h"

#include <QStringList>
#include <QtEndian>

namespace {

// ChildrenStart and End are offsets from the start of the block, not of the node; End is the first
// byte behind the node and its children.
struct TNode {
    QString Key;
    QByteArray Value;
    qsizetype ChildrenStart = 0;
    qsizetype End = 0;
    bool IsText = false;
};

qsizetype Align4(qsizetype n) {
    return (n + 3) & ~qsizetype(3);
}

std::optional<TNode> ReadNode(const QByteArray& block, qsizetype at, qsizetype limit) {
    if (at + 6 > limit)
        return std::nullopt;
    const auto* data = block.constData();
    const quint16 length = qFromLittleEndian<quint16>(data + at);
    const quint16 valueLength = qFromLittleEndian<quint16>(data + at + 2);
    const quint16 type = qFromLittleEndian<quint16>(data + at + 4);
    TNode node;
    node.End = at + length;
    // The minimum of 6 covers the three header fields and keeps the search over siblings moving
    // forward.
    if (length < 6 || node.End > limit)
        return std::nullopt;
    qsizetype p = at + 6;
    while (true) {
        if (p + 2 > node.End)
            return std::nullopt;
        const quint16 c = qFromLittleEndian<quint16>(data + p);
        p += 2;
        if (c == 0)
            break;
        node.Key += QChar(c);
    }
    p = at + Align4(p - at);
    node.IsText = type == 1;
    // The length of a text value counts 16-bit units, that of a binary one bytes: 5 means 10 bytes
    // for a text.
    const qsizetype valueBytes = node.IsText ? 2 * qsizetype(valueLength) : valueLength;
    if (p + valueBytes > node.End)
        return std::nullopt;
    node.Value = block.mid(p, valueBytes);
    node.ChildrenStart = at + Align4(p + valueBytes - at);
    return node;
}

} // namespace

std::optional<QByteArray> VerQueryValue(const QByteArray& block, const QString& subBlock) {
    auto node = ReadNode(block, 0, block.size());
    if (!node)
        return std::nullopt;
    // The path "\" has no parts, so the loop is skipped and the value of the root is returned.
    const QStringList path = subBlock.split(u'\\', Qt::SkipEmptyParts);
    for (const QString& key : path) {
        std::optional<TNode> found;
        for (qsizetype at = node->ChildrenStart; at < node->End;) {
            auto child = ReadNode(block, at, node->End);
            // Without a readable length the next sibling cannot be found, so the search of this
            // level ends.
            if (!child)
                break;
            if (child->Key.compare(key, Qt::CaseInsensitive) == 0) {
                found = child;
                break;
            }
            at = Align4(child->End);
        }
        if (!found)
            return std::nullopt;
        node = found;
    }
    return node->Value;
}

QString VerQueryString(const QByteArray& block, const QString& name) {
    const auto translation = VerQueryValue(block, QStringLiteral("\\VarFileInfo\\Translation"));
    if (!translation || translation->size() < 4)
        return {};
    const quint16 language = qFromLittleEndian<quint16>(translation->constData());
    const quint16 codePage = qFromLittleEndian<quint16>(translation->constData() + 2);
    // Only the first language pair is used. The bytes 09 04 B0 04 give 0x0409 and 0x04B0, hence
    // the table "040904B0".
    const QString table = QStringLiteral("%1%2")
                              .arg(language, 4, 16, QLatin1Char('0'))
                              .arg(codePage, 4, 16, QLatin1Char('0'))
                              .toUpper();
    const auto value = VerQueryValue(block, QStringLiteral("\\StringFileInfo\\") + table + u'\\' + name);
    if (!value)
        return {};
    QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(value->constData()), value->size() / 2);
    // The stored length may count the terminating zero, which must not end up in the text.
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}
