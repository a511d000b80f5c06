#include "SealpostUtils.h"

#include "ZelExceptions.h"
#include "ZelLXUtils.h"
#include "ZelShellFiles.h"

#include <QFile>
#include <QStringList>
#include <QtEndian>

namespace {

ZEL_RESOURCESTRING(SPayloadTooShort, "Payload is shorter than its length prefix.");
ZEL_RESOURCESTRING(SPayloadLengthTooLarge, "Payload declares more bytes than it holds.");

const QString KeyMinVersion = QStringLiteral("MinVersion");
const QString KeyAction = QStringLiteral("Action");
const QString KeyFileName = QStringLiteral("FileName");
const QString KeyInvitedEmail = QStringLiteral("InvitedEmail");
const QString WrittenMinVersion = QStringLiteral("1.0.0");

void AppendLength(QByteArray& out, quint64 length) {
    const quint64 le = qToLittleEndian(length);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

// The length prefix at `at`, checked against what follows it.
quint64 LengthAt(const QByteArray& payload, qsizetype at) {
    ZelAssert(at >= 0 && payload.size() - at >= 8, SPayloadTooShort.Text());
    const quint64 length = qFromLittleEndian<quint64>(payload.constData() + at);
    ZelAssert(length <= quint64(payload.size() - at - 8), SPayloadLengthTooLarge.Text());
    return length;
}

} // namespace

const QString SealpostExtension = QStringLiteral(".sealpost");
const QString ActionFile = QStringLiteral("File");
const QString ActionInvite = QStringLiteral("Invite");
const QString ActionUpdateCert = QStringLiteral("UpdateCert");
const QString InvitationFileName = QStringLiteral("invitation_to.sealpost");
const QString UpdateCertFileName = QStringLiteral("new_digital_id.sealpost");

QString ContainerNamePart(const QString& fileName) {
    qsizetype at = -1;
    for (QChar delimiter : {u'/', u'\\', u':'})
        at = std::max(at, fileName.lastIndexOf(delimiter));
    return fileName.mid(at + 1);
}

QByteArray BuildManifestBinaryString(const QString& action, const QString& fileName,
                                     const QString& invitedEmail) {
    QString text;
    auto add = [&text](const QString& key, const QString& value) {
        if (!value.isEmpty())
            text += key + u'=' + value + QStringLiteral("\r\n");
    };
    add(KeyMinVersion, WrittenMinVersion);
    add(KeyAction, action);
    add(KeyFileName, ContainerNamePart(fileName));
    add(KeyInvitedEmail, invitedEmail);
    QByteArray out;
    out.reserve(8 + 2 * text.size());
    AppendLength(out, quint64(text.size()) * 2);
    for (QChar c : std::as_const(text)) {
        const quint16 le = qToLittleEndian(c.unicode());
        out.append(reinterpret_cast<const char*>(&le), 2);
    }
    return out;
}

QByteArray BuildContainerPayload(const QString& action, const QString& sourceFile,
                                 const QString& invitedEmail) {
    const bool withFile = action == ActionFile;
    QByteArray payload = BuildManifestBinaryString(action, withFile ? sourceFile : QString(), invitedEmail);
    if (!withFile)
        return payload;
    QFile file(sourceFile);
    if (!file.open(QIODevice::ReadOnly))
        RaiseLastOSError();
    const qint64 size = file.size();
    const qsizetype manifestEnd = payload.size();
    // One allocation for the whole payload; the file is read straight into it.
    payload.resize(manifestEnd + 8 + size + (size & 1));
    const quint64 le = qToLittleEndian(quint64(size));
    memcpy(payload.data() + manifestEnd, &le, 8);
    if (size > 0 && file.read(payload.data() + manifestEnd + 8, size) != size)
        RaiseLastOSError();
    if (size & 1)
        payload[payload.size() - 1] = '\0';
    return payload;
}

QString ManifestValue(const QString& manifestText, const QString& key) {
    const QStringList lines = QString(manifestText)
                                  .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                  .replace(u'\r', u'\n')
                                  .split(u'\n');
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && line.left(eq).compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return {};
}

QString ReadManifestText(const QByteArray& payload) {
    const quint64 length = LengthAt(payload, 0);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(payload.constData() + 8),
                              qsizetype(length / 2));
}

TSealpostManifest ReadManifest(const QByteArray& payload) {
    const QString text = ReadManifestText(payload);
    return {ManifestValue(text, KeyMinVersion), ManifestValue(text, KeyAction),
            ManifestValue(text, KeyFileName), ManifestValue(text, KeyInvitedEmail)};
}

QByteArray ReadPayloadFile(const QByteArray& payload) {
    const qsizetype fileAt = 8 + qsizetype(LengthAt(payload, 0));
    const quint64 length = LengthAt(payload, fileAt);
    return payload.mid(fileAt + 8, qsizetype(length));
}

void MakeUniqueFileName(QString& fileName, const QString& extension) {
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const QString folder = fileName.left(slash + 1);
    const QString name = fileName.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString root = dot >= 0 ? name.left(dot) : name;
    const QString ownExtension = dot >= 0 ? name.mid(dot) : QString();
    QString candidate = fileName + extension;
    for (int n = 2; EntryExists(candidate); ++n)
        candidate =
            folder + root + QStringLiteral(" (") + QString::number(n) + u')' + ownExtension + extension;
    fileName = candidate;
}

void RenameFileMakeUnique(const QString& sourceFileName, QString& destFileName) {
    const qsizetype slash = destFileName.lastIndexOf(u'/');
    const qsizetype dot = destFileName.lastIndexOf(u'.');
    QString base = dot > slash ? destFileName.left(dot) : destFileName;
    const QString extension = dot > slash ? destFileName.mid(dot) : QString();
    MakeUniqueFileName(base, extension);
    ForceRenameFile(sourceFileName, base);
    destFileName = base;
}
