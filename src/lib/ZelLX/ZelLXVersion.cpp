/*
 * Reads version information from program files and converts four-part versions between text and
 * one packed 64-bit number. The file readers all start from GetVerBlock, so a file without a
 * version block yields zeros while a missing one raises. EncodeFullVer and DecodeFullVer fix the
 * packed layout, major in the top 16 bits down to build in the lowest, which the other version
 * functions rely on.
 */
#include "ZelLXVersion.h"

#include "ZelLXUtils.h"
#include "ZelResModule.h"
#include "ZelVersionInfo.h"

#include <QtEndian>

#include <cstring>

namespace {

ZEL_RESOURCESTRING(SRangeError, "Range check error");

// Text that is no number counts as 0, but a number that does not fit 16 bits raises: "x" gives 0,
// "70000" raises. The trimming also takes off blanks that TakeUntil left before a separator.
quint16 ParsePart(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return 0;
    if (value < 0 || value > 65535)
        throw ERangeError(SRangeError.Text());
    return quint16(value);
}

// Splits `rest` at the first occurrence of `at`: the part before (trailing blanks removed)
// is returned, and `rest` keeps what follows with its leading blanks removed.
QString TakeUntil(QString& rest, qsizetype at) {
    const QString part = rest.left(at);
    rest = rest.mid(at + 1);
    while (!rest.isEmpty() && rest.front().isSpace())
        rest.remove(0, 1);
    return part;
}

} // namespace

std::optional<QByteArray> GetVerBlock(const QString& fileName) {
    // Stands outside the try so that a missing file raises instead of looking like a file without
    // version information.
    ForceFileExists(fileName);
    try {
        const QByteArray block = TZelResModule::LoadDataFile(fileName)->VersionBlock();
        if (block.isEmpty())
            return std::nullopt;
        return block;
    } catch (const EOSError&) {
        return std::nullopt;
    }
}

quint32 GetFirstVersionLangCodePage(const QString& fileName) {
    const auto block = GetVerBlock(fileName);
    if (!block)
        return 0;
    const auto value = VerQueryValue(*block, QStringLiteral("\\VarFileInfo\\Translation"));
    if (!value || value->size() < 4)
        return 0;
    // The language is in the low word and the code page in the high one: bytes 09 04 B0 04 give
    // 0x04B00409.
    return qFromLittleEndian<quint32>(value->constData());
}

quint16 GetVersionLanguageID_Neutral(const QString& fileName) {
    // The low ten bits are the primary language; the sublanguage above them is dropped, so 0x0409
    // becomes 0x009.
    return quint16(GetFirstVersionLangCodePage(fileName) & 0x3FF);
}

void GetVersionFixedFileInfo(const QString& fileName, TVSFixedFileInfo& info) {
    // Cleared first, so that each early return leaves zeros, which GetFullVer turns into version
    // 0.
    info = TVSFixedFileInfo{};
    const auto block = GetVerBlock(fileName);
    if (!block)
        return;
    const auto value = VerQueryValue(*block, QStringLiteral("\\"));
    if (!value || value->size() < qsizetype(sizeof info))
        return;
    quint32 words[13];
    std::memcpy(words, value->constData(), sizeof words);
    quint32* fields = &info.dwSignature;
    for (int i = 0; i < 13; ++i)
        fields[i] = qFromLittleEndian(words[i]);
}

TFullVer GetFullVer(const QString& fileName) {
    TVSFixedFileInfo info;
    GetVersionFixedFileInfo(fileName, info);
    return TFullVer(quint64(info.dwFileVersionMS) << 32 | info.dwFileVersionLS);
}

QString FullVerToStr(int style, TFullVer version) {
    quint16 major, minor, release, build;
    DecodeFullVer(version, major, minor, release, build);
    switch (style) {
    case 0:
        return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
    case 1:
        return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(release);
    case 2:
        return QStringLiteral("%1.%2 r%3").arg(major).arg(minor).arg(release);
    case 3:
        return QStringLiteral("%1.%2").arg(major).arg(minor);
    default:
        return {};
    }
}

TFullVer StrToFullVer(const QString& text) {
    QString rest = text.trimmed();
    quint16 parts[4] = {0, 0, 0, 0};
    qsizetype at = rest.indexOf(u'.');
    if (at < 0)
        return EncodeFullVer(ParsePart(rest), 0, 0, 0);
    parts[0] = ParsePart(TakeUntil(rest, at));
    // The "r" is sought before the dot: in "1.2 r3.4" the rest "2 r3.4" must split into 2 and
    // "3.4". Splitting at the dot would leave "2 r3", which parses as 0.
    at = rest.indexOf(u'r');
    if (at < 0)
        at = rest.indexOf(u'.');
    if (at < 0) {
        parts[1] = ParsePart(rest);
        return EncodeFullVer(parts[0], parts[1], 0, 0);
    }
    parts[1] = ParsePart(TakeUntil(rest, at));
    at = rest.indexOf(u'.');
    if (at < 0) {
        parts[2] = ParsePart(rest);
    } else {
        parts[2] = ParsePart(TakeUntil(rest, at));
        if (!rest.isEmpty())
            parts[3] = ParsePart(rest);
    }
    return EncodeFullVer(parts[0], parts[1], parts[2], parts[3]);
}

TFullVer EncodeFullVer(quint16 major, quint16 minor, quint16 release, quint16 build) {
    return TFullVer(quint64(major) << 48 | quint64(minor) << 32 | quint64(release) << 16 | quint64(build));
}

void DecodeFullVer(TFullVer version, quint16& major, quint16& minor, quint16& release, quint16& build) {
    const quint64 v = quint64(version);
    major = quint16(v >> 48);
    minor = quint16(v >> 32);
    release = quint16(v >> 16);
    build = quint16(v);
}

quint32 GetAppVer(TFullVer version) {
    return quint32(quint64(version) >> 32);
}

quint16 GetMajorVersion(TFullVer version) {
    return quint16(quint64(version) >> 48);
}
