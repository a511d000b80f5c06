/*
 * Builds and takes apart the payload of a container, in two forms that must agree byte for byte.
 * BuildContainerPayload, ReadManifest and ReadPayloadFile work on a payload held whole in memory.
 * TSealpostPayloadContent yields the same bytes piece by piece, and TSealpostPayloadReader
 * consumes them in pieces of any size. Both forms share the manifest builder or parser, so a
 * change to the layout has to be made on both sides. The remaining functions judge file names that
 * come out of a container and find free names on disk.
 */
#include "SealpostContainerFormat.h"

#include "ZelExceptions.h"
#include "ZelLXUtils.h"
#include "ZelShellFiles.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace {

ZEL_RESOURCESTRING(SPayloadTooShort, "Payload is shorter than its length prefix.");
ZEL_RESOURCESTRING(SPayloadLengthTooLarge, "Payload declares more bytes than it holds.");
ZEL_RESOURCESTRING(SCannotReadFile, "Could not read the file %s: %s");
ZEL_RESOURCESTRING(SNotAPlainFile,
                   "%s is not a file that can be encrypted: only plain files can be, not folders, devices or "
                   "pipes.");
ZEL_RESOURCESTRING(SFileTooLarge, "The file %s is too large to be placed in a Sealpost file.");
ZEL_RESOURCESTRING(SManifestTooLarge, "The manifest of this Sealpost file is too large to be read.");
ZEL_RESOURCESTRING(SBadFileNameInManifest, "The name of the file in this Sealpost file (%s) cannot be used.");

const QString KeyMinVersion = QStringLiteral("MinVersion");
const QString KeyAction = QStringLiteral("Action");
const QString KeyFileName = QStringLiteral("FileName");
const QString KeyInvitedEmail = QStringLiteral("InvitedEmail");
const QString WrittenMinVersion = QStringLiteral("1.0.0");
// A manifest is a few lines; one larger than this is not held in memory.
constexpr quint64 MaxManifestSize = 16u << 20;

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

// The code is a parameter so that callers read errno before the message is formatted, which could
// itself change errno.
[[noreturn]] void RaiseCannotReadFile(const QString& fileName, int code) {
    throw EOSError(code, Format(SCannotReadFile, {fileName, QString::fromLocal8Bit(std::strerror(code))}));
}

const QString SealpostExtension = QStringLiteral(".sealpost");
const QString ActionFile = QStringLiteral("File");
const QString ActionInvite = QStringLiteral("Invite");
const QString ActionUpdateCert = QStringLiteral("UpdateCert");
const QString InvitationFileName = QStringLiteral("invitation_to.sealpost");
const QString UpdateCertFileName = QStringLiteral("new_digital_id.sealpost");

void AppendPayloadFile(QByteArray& payload, const QString& sourceFile) {
    QFile file(sourceFile);
    if (!file.open(QIODevice::ReadOnly))
        RaiseCannotReadFile(sourceFile, errno ? errno : ENOENT);
    const qint64 size = file.size();
    const qsizetype start = payload.size();
    // Messages are handled whole, with 32-bit counts: the whole message (payload, signature,
    // certificates, recipients and the cipher's padding) must stay below 2 GiB, which is
    // checked before a byte is read rather than found out by the cryptographic library.
    constexpr qint64 MessageOverhead = 1 << 20;
    // The 16 covers the file's 8-byte length, the pad byte and some slack. With a manifest part of
    // 102 bytes the largest file accepted is 2147483647 - 102 - 16 - 1048576 = 2146434953 bytes.
    if (size < 0 || size > qint64(std::numeric_limits<int>::max()) - start - 16 - MessageOverhead)
        throw ERangeError(Format(SFileTooLarge, {sourceFile}));
    // Room is made for the length, the file and the pad byte at once. A 5-byte file appended at
    // 102 makes the payload 102 + 8 + 5 + 1 = 116 bytes: the length at 102, the file at 110 to 114
    // and the pad at 115.
    payload.resize(start + 8 + size + (size & 1));
    const quint64 le = qToLittleEndian(quint64(size));
    memcpy(payload.data() + start, &le, 8);
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(payload.data() + start + 8 + done, size - done);
        // Zero means that the file ended before the size measured above. The length is already
        // written, so a shorter file would leave the payload inconsistent.
        if (n <= 0)
            RaiseCannotReadFile(sourceFile, errno ? errno : EIO);
        done += n;
    }
    // resize() leaves new bytes uninitialised, so the pad has to be set here.
    if (size & 1)
        payload[payload.size() - 1] = '\0';
}

TSealpostPayloadContent::TSealpostPayloadContent(const QByteArray& manifest, const QString& sourceFile)
    : FHead(manifest), FSourceFile(sourceFile), FFile(sourceFile) {
    // Without a file no length is added either: the payload ends with the manifest, and FFile
    // stays closed. An empty file is different, as it still adds a length of 0.
    if (sourceFile.isEmpty())
        return;
    // Looked at before it is opened: opening a FIFO waits for a writer that may never come,
    // and a device never ends.
    struct stat info {};
    if (::stat(QFile::encodeName(sourceFile).constData(), &info) != 0)
        RaiseCannotReadFile(sourceFile, errno);
    if (!S_ISREG(info.st_mode))
        throw EZelUserError(Format(SNotAPlainFile, {sourceFile}));
    if (!FFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        RaiseCannotReadFile(sourceFile, errno ? errno : ENOENT);
    const qint64 size = FFile.size();
    if (size < 0)
        RaiseCannotReadFile(sourceFile, errno ? errno : EIO);
    FFileSize = quint64(size);
    // Appended to the head so that Size() and Read() need no separate case for the length. The
    // size is fixed from here on, and Read() holds the file to it at every pass.
    AppendLength(FHead, FFileSize);
}

quint64 TSealpostPayloadContent::Size() const {
    return quint64(FHead.size()) + FFileSize + (FFileSize & 1);
}

void TSealpostPayloadContent::Rewind() {
    FAt = 0;
    // Content without a file has nothing open to seek in; resetting FAt is enough for it.
    if (FFile.isOpen() && !FFile.seek(0))
        RaiseCannotReadFile(FSourceFile, errno ? errno : EIO);
}

// Serves the head, the file and the pad byte in turn, with FAt as the position in the whole
// payload. One call does not cross from one section into the next, so it may return less than the
// capacity before the end; only 0 means that everything has been delivered.
qint64 TSealpostPayloadContent::Read(char* buffer, qint64 capacity) {
    const quint64 head = quint64(FHead.size());
    if (FAt < head) {
        const qint64 n = qint64(std::min<quint64>(head - FAt, quint64(capacity)));
        memcpy(buffer, FHead.constData() + FAt, size_t(n));
        FAt += quint64(n);
        return n;
    }
    if (FAt < head + FFileSize) {
        const qint64 wanted = qint64(std::min<quint64>(head + FFileSize - FAt, quint64(capacity)));
        const qint64 n = FFile.read(buffer, wanted);
        // A file that shrinks while it is read cannot be sent as it was measured.
        if (n <= 0)
            RaiseCannotReadFile(FSourceFile, errno ? errno : EIO);
        FAt += quint64(n);
        return n;
    }
    // Size() exceeds the head and the file only when the file's length is odd, so this is reached
    // for the pad byte alone.
    if (FAt < Size() && capacity > 0) {
        *buffer = '\0';
        ++FAt;
        return 1;
    }
    return 0;
}

// Moves bytes into a field until it holds `wanted` of them, advancing the caller's data and size.
// The field may fill over several calls: 3 bytes of a length can come with one piece and the other
// 5 with the next. `into` must not already hold more than `wanted`, or the unsigned subtraction
// would wrap.
void TSealpostPayloadReader::Take(const char*& data, qint64& size, QByteArray& into, quint64 wanted) {
    const qint64 n = qint64(std::min<quint64>(quint64(size), wanted - quint64(into.size())));
    into.append(data, n);
    data += n;
    size -= n;
}

void TSealpostPayloadReader::Write(const char* data, qint64 size) {
    // Bytes are counted even when they are skipped in the Rest stage, because ManifestText and
    // CheckFile compare the declared lengths with this total.
    FTotal += quint64(size);
    for (;;) {
        // Finished stages are left before the remaining size is looked at. A section of length 0
        // is thus passed without needing a byte, and a section that ends exactly with this piece
        // is completed now and not at a next call that may not come.
        if (FStage == ManifestLength && FManifestLength.size() == 8) {
            FManifestSize = qFromLittleEndian<quint64>(FManifestLength.constData());
            // An oversized manifest is not collected. The reader skips the rest of the payload,
            // and ManifestText raises later.
            FStage = FManifestSize <= MaxManifestSize ? ManifestBytes : Rest;
            continue;
        }
        if (FStage == ManifestBytes && quint64(FManifest.size()) == FManifestSize) {
            FStage = FileLength;
            // The receiver is asked for as soon as the manifest is complete, also for manifests
            // that enclose no file, and before the file's length is known. It therefore acts on a
            // manifest that has not been checked yet.
            if (FFileSinkFactory)
                FFileSink = FFileSinkFactory(QString::fromUtf16(
                    reinterpret_cast<const char16_t*>(FManifest.constData()), FManifest.size() / 2));
            continue;
        }
        if (FStage == FileLength && FFileLength.size() == 8) {
            FFileSize = qFromLittleEndian<quint64>(FFileLength.constData());
            FStage = FileContent;
            continue;
        }
        // What follows the file, such as its pad byte, falls into Rest and does not reach the
        // receiver.
        if (FStage == FileContent && FFileDone == FFileSize) {
            FStage = Rest;
            continue;
        }
        if (size <= 0 || FStage == Rest)
            return;
        switch (FStage) {
        case ManifestLength:
            Take(data, size, FManifestLength, 8);
            break;
        case ManifestBytes:
            Take(data, size, FManifest, FManifestSize);
            break;
        case FileLength:
            Take(data, size, FFileLength, 8);
            break;
        case FileContent: {
            const qint64 n = qint64(std::min<quint64>(quint64(size), FFileSize - FFileDone));
            if (FFileSink)
                FFileSink(data, n);
            FFileDone += quint64(n);
            data += n;
            size -= n;
            break;
        }
        case Rest:
            return;
        }
    }
}

// The length is compared with the total first, so a cut-off payload is reported as such. The size
// limit needs its own error, since FManifest is empty in that case and would read as a manifest
// without keys.
QString TSealpostPayloadReader::ManifestText() const {
    ZelAssert(FTotal >= 8, SPayloadTooShort.Text());
    ZelAssert(FManifestSize <= FTotal - 8, SPayloadLengthTooLarge.Text());
    if (FManifestSize > MaxManifestSize)
        throw ERangeError(SManifestTooLarge.Text());
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(FManifest.constData()), FManifest.size() / 2);
}

TSealpostManifest TSealpostPayloadReader::Manifest() const {
    return ParseManifestText(ManifestText());
}

// Works from the totals and not from the stage reached. An "Invite" payload with a 66-byte
// manifest and nothing after it has a total of 74, which leaves 0 bytes where 8 are needed, and
// raises. The pad byte is not required.
void TSealpostPayloadReader::CheckFile() const {
    const quint64 fileAt = 8 + FManifestSize;
    ZelAssert(FTotal >= fileAt && FTotal - fileAt >= 8, SPayloadTooShort.Text());
    ZelAssert(FFileSize <= FTotal - fileAt - 8, SPayloadLengthTooLarge.Text());
}

// The manifest's length gives the position of the file's length. A manifest of 94 bytes puts that
// at 102 and the file at 110.
void PayloadFileRange(const QByteArray& payload, qsizetype& at, qsizetype& length) {
    const qsizetype fileAt = 8 + qsizetype(LengthAt(payload, 0));
    length = qsizetype(LengthAt(payload, fileAt));
    at = fileAt + 8;
}

// Without a delimiter `at` stays -1 and the whole name is returned; "C:\docs\a.txt" gives "a.txt",
// and a name that ends in a delimiter gives an empty string.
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
    // The prefix counts bytes, not characters. MinVersion=1.0.0, Action=File and FileName=a.txt
    // with their line ends are 18 + 13 + 16 = 47 characters, so 94 is written.
    AppendLength(out, quint64(text.size()) * 2);
    for (QChar c : std::as_const(text)) {
        const quint16 le = qToLittleEndian(c.unicode());
        out.append(reinterpret_cast<const char*>(&le), 2);
    }
    return out;
}

QByteArray BuildContainerPayload(const QString& action, const QString& sourceFile,
                                 const QString& invitedEmail) {
    // For other actions the source file is ignored, and no file length follows the manifest.
    const bool withFile = action == ActionFile;
    QByteArray payload = BuildManifestBinaryString(action, withFile ? sourceFile : QString(), invitedEmail);
    if (withFile)
        AppendPayloadFile(payload, sourceFile);
    return payload;
}

QString ManifestValue(const QString& manifestText, const QString& key) {
    const QStringList lines = QString(manifestText)
                                  .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                  .replace(u'\r', u'\n')
                                  .split(u'\n');
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        // Only the first "=" divides the line, so "FileName=a=b.txt" gives "a=b.txt". The value is
        // not trimmed.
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
    return ParseManifestText(ReadManifestText(payload));
}

// The values are assigned by position, so their order must match the fields of TSealpostManifest.
TSealpostManifest ParseManifestText(const QString& text) {
    return {ManifestValue(text, KeyMinVersion), ManifestValue(text, KeyAction),
            ManifestValue(text, KeyFileName), ManifestValue(text, KeyInvitedEmail)};
}

QByteArray ReadPayloadFile(const QByteArray& payload) {
    qsizetype at = 0, length = 0;
    PayloadFileRange(payload, at, length);
    return payload.mid(at, length);
}

// With the extension ".sealpost", "/d/report.doc" becomes "/d/report.doc.sealpost" or, when that
// exists, "/d/report (2).doc.sealpost". The dot is looked for in the name alone, so a dot in a
// folder's name does not count.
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
    // The last extension is split off and handed over separately: "a.tar.gz" becomes the base
    // "a.tar" with ".gz", and its second name is "a (2).tar.gz".
    const qsizetype dot = destFileName.lastIndexOf(u'.');
    QString base = dot > slash ? destFileName.left(dot) : destFileName;
    const QString extension = dot > slash ? destFileName.mid(dot) : QString();
    MakeUniqueFileName(base, extension);
    ForceRenameFile(sourceFileName, base);
    // Set only after the rename has returned, so the caller's name is unchanged if the rename
    // raises.
    destFileName = base;
}

QString SafeExtractName(const QString& manifestFileName) {
    const QString name = ContainerNamePart(manifestFileName);
    bool usable = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
    // Control characters, and the invisible ones that change how a name reads (a right-to-left
    // override that shows "exe.pdf" for "fdp.exe", zero-width characters, line separators),
    // judged by code point: tag characters lie beyond U+FFFF.
    for (const char32_t c : name.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (c < 0x20 || c == 0x7F || category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            usable = false;
    }
    if (!usable)
        throw EZelGeneralError(Format(SBadFileNameInManifest, {manifestFileName}));
    return name;
}

// Unlike SafeExtractName, which reduces "a/b.sealpost" to "b.sealpost", this refuses a name that
// would have to be changed. The ending is compared with regard to case, and ".sealpost" alone is
// refused.
QString CheckedContainerName(const QString& name) {
    try {
        if (SafeExtractName(name) != name || name.contains(u'/'))
            return {};
    } catch (const Exception&) {
        return {};
    }
    if (!name.endsWith(SealpostExtension) || name.size() == SealpostExtension.size())
        return {};
    return name;
}
