/*
 * Splits a container into numbered part files and joins such files again. Splitting first settles
 * how many bytes fit beside a header, then reads the source twice: once for the hashes that the
 * headers need, once to write the parts. Everything that takes parts in goes through
 * ReadPartHeader, which checks a header against itself and the file's length but does not hash the
 * bytes; JoinContainerParts does that while copying. Parts belong together when their Identity
 * strings are equal. Output files get their final names only after their checks have passed.
 */
#include "SealpostParts.h"

#include "SealpostContainerFormat.h"
#include "ZelCapiDigest.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelLXUtils.h"
#include "ZelShellFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

namespace {

ZEL_RESOURCESTRING(SPartBoundTooSmall, "Parts of at most %s bytes cannot carry any bytes of %s.");
ZEL_RESOURCESTRING(SPartNotAContainer, "%s is not a Sealpost file: its name does not end in \".sealpost\".");
ZEL_RESOURCESTRING(SPartCannotRead, "Could not read the part %s: %s");
ZEL_RESOURCESTRING(SPartContainerChanged, "%s changed while it was being split into parts.");
ZEL_RESOURCESTRING(SPartNotAPart, "%s is not a part of a Sealpost file.");
ZEL_RESOURCESTRING(SPartNewerVersion,
                   "%s is a part of a newer form (%s) than this version of Sealpost reads.");
ZEL_RESOURCESTRING(SPartBadHeader, "The part %s is damaged: its header is not readable (%s).");
ZEL_RESOURCESTRING(SPartBadName,
                   "The part %s names the file \"%s\", which is not a name of a Sealpost file.");
ZEL_RESOURCESTRING(SPartWrongSize, "The part %s is damaged: it holds %s bytes where its header gives %s.");
ZEL_RESOURCESTRING(SPartBytesDamaged, "The part %s is damaged: its bytes do not match its SHA-256.");
ZEL_RESOURCESTRING(SPartForeign,
                   "The part %s does not belong with the other parts: its header names another Sealpost "
                   "file (%s).");
ZEL_RESOURCESTRING(SPartDuplicate, "Part %s of %s is there more than once: %s");
ZEL_RESOURCESTRING(SPartMissing, "Part %s of %s is missing (%s).");
ZEL_RESOURCESTRING(SPartMoreMissing, "%s further parts of %s are missing.");
ZEL_RESOURCESTRING(SPartSizesDisagree,
                   "The parts %s do not add up to the size of %s that their headers give.");
ZEL_RESOURCESTRING(SPartJoinedDamaged,
                   "The joined file %s does not match the size and SHA-256 its parts give.");
ZEL_RESOURCESTRING(SPartJoinedExists, "%s exists already.");
ZEL_RESOURCESTRING(SPartNoParts, "No parts were given to join.");
ZEL_RESOURCESTRING(SPartHeaderTooLong, "Internal Error: the header of a part of %s would be too long.");

const QByteArray PartMagic = QByteArrayLiteral("SEALPOST-PART ");
const QByteArray PartVersion = QByteArrayLiteral("1");
// One MiB, the most that ReadBlocks holds at a time whatever the size of the file.
constexpr qint64 BlockSize = 1 << 20;
constexpr int MaxNumberDigits = 18; // every such number fits a qint64
constexpr int MissingNamed = 10;    // missing parts named one by one, at most

// Filled by ReadPartHeader, which returns it only after its checks. HeaderLength is also the
// offset at which the part's raw bytes begin.
struct TPartHeader {
    QString File; // the part file's full name
    QString Container;
    qint64 ContainerSize = 0;
    QByteArray ContainerSha; // hex
    qint64 Number = 0;
    qint64 Count = 0;
    qint64 Size = 0;
    QByteArray Sha; // hex
    qint64 HeaderLength = 0;

    // What the parts of one container have in common.
    QString Identity() const {
        // The line feeds keep the fields apart without ambiguity: the name was cut from a single
        // header line, so it cannot contain one.
        return Container + u'\n' + QString::number(ContainerSize) + u'\n' +
               QString::fromLatin1(ContainerSha) + u'\n' + QString::number(Count);
    }
};

// Serves both to measure a header, with placeholder hashes, and to write the real one, so the two
// cannot drift apart. A new field must also go into the key list of ReadPartHeader, which refuses
// unknown ones.
QByteArray BuildHeader(const QString& container, qint64 containerSize, const QByteArray& containerSha,
                       qint64 number, qint64 count, qint64 size, const QByteArray& sha) {
    QByteArray header = PartMagic + PartVersion + '\n';
    const auto add = [&header](const char* key, const QByteArray& value) {
        header += QByteArray(key) + ": " + value + '\n';
    };
    add("Container", container.toUtf8());
    add("Container-Size", QByteArray::number(containerSize));
    add("Container-SHA256", containerSha);
    add("Part", QByteArray::number(number));
    add("Parts", QByteArray::number(count));
    add("Part-Size", QByteArray::number(size));
    add("Part-SHA256", sha);
    // This second line feed makes the empty line by which ReadPartHeader finds the end of the
    // header.
    return header + '\n';
}

// Zero fill makes the order of names the order of numbers. Part 2 of 12 ends in ".002", part 2 of
// 1000 in ".0002".
QString PartFileName(const QString& container, qint64 number, qint64 count) {
    const int width = std::max<int>(3, int(QString::number(count).size()));
    return container + u'.' + QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}

// Opens a plain file for reading; anything else (a device, a FIFO) is refused.
void OpenPart(QFile& file, const QString& fileName) {
    if (!QFileInfo(fileName).isFile())
        throw EZelUserError(Format(SPartNotAPart, {fileName}));
    file.setFileName(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EZelUserError(Format(SPartCannotRead, {fileName, file.errorString()}));
}

// The digits are checked first because toLongLong alone would also take a sign or surrounding
// spaces. "", "-1", "+5" and a number of 19 digits give no value; leading zeros are accepted.
std::optional<qint64> ParseNumber(const QByteArray& value) {
    if (value.isEmpty() || value.size() > MaxNumberDigits ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return value.toLongLong();
}

// Only lower case passes, because the value is later compared as text with the output of toHex,
// which is lower case.
bool IsSha(const QByteArray& value) {
    return value.size() == 64 && std::all_of(value.begin(), value.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Reads and checks the header of one part against itself and the part's size.
TPartHeader ReadPartHeader(const QString& fileName) {
    QFile file;
    OpenPart(file, fileName);
    // Reading stops at the limit, so a longer header shows no empty line and is refused as having
    // no end, however large the file is.
    const QByteArray head = file.read(PartHeaderLimit);
    const auto bad = [&fileName](const char* what) {
        return EZelUserError(Format(SPartBadHeader, {fileName, QString::fromLatin1(what)}));
    };
    const qsizetype firstEnd = head.indexOf('\n');
    if (!head.startsWith(PartMagic) || firstEnd < 0)
        throw EZelUserError(Format(SPartNotAPart, {fileName}));
    // The version is judged before any field, so a part of another form is reported as such and
    // not as damaged.
    const QByteArray version = head.mid(PartMagic.size(), firstEnd - PartMagic.size());
    if (version != PartVersion)
        throw EZelUserError(Format(SPartNewerVersion, {fileName, QString::fromLatin1(version.left(20))}));
    // The first empty line counts; the raw bytes after it may contain the same two line feeds.
    const qsizetype end = head.indexOf("\n\n");
    if (end < 0)
        throw bad("no end");

    TPartHeader header;
    header.File = fileName;
    header.HeaderLength = end + 2;
    QMap<QByteArray, QByteArray> fields;
    for (const QByteArray& line : head.mid(firstEnd + 1, end - firstEnd - 1).split('\n')) {
        // Only the first ": " divides the line, so a value may contain another: "Container: a:
        // b.sealpost" gives the name "a: b.sealpost" to the checks below. A colon at position 0
        // would leave an empty key.
        const qsizetype colon = line.indexOf(": ");
        if (colon <= 0)
            throw bad("a line without a field");
        const QByteArray key = line.left(colon);
        // Without this check the later value would silently replace the earlier one in the map.
        if (fields.contains(key))
            throw bad("a field given twice");
        fields.insert(key, line.mid(colon + 2));
    }
    const QList<QByteArray> keys{"Container", "Container-Size", "Container-SHA256", "Part",
                                 "Parts",     "Part-Size",      "Part-SHA256"};
    // Equal counts together with every expected key present mean that the map holds exactly these
    // keys, so an unknown field is refused as well.
    if (fields.size() != keys.size() ||
        !std::all_of(keys.begin(), keys.end(), [&fields](const QByteArray& k) { return fields.contains(k); }))
        throw bad("fields missing or unknown");

    const QByteArray rawName = fields.value("Container");
    const QString name = QString::fromUtf8(rawName);
    // fromUtf8 puts a replacement character where bytes are invalid, so encoding the name again
    // gives different bytes exactly when something was lost.
    if (name.toUtf8() != rawName)
        throw bad("the name is no UTF-8");
    header.Container = CheckedContainerName(name);
    if (header.Container.isEmpty())
        throw EZelUserError(Format(SPartBadName, {fileName, name}));

    const std::optional<qint64> containerSize = ParseNumber(fields.value("Container-Size"));
    const std::optional<qint64> number = ParseNumber(fields.value("Part"));
    const std::optional<qint64> count = ParseNumber(fields.value("Parts"));
    const std::optional<qint64> size = ParseNumber(fields.value("Part-Size"));
    if (!containerSize || !number || !count || !size)
        throw bad("a number is not one");
    header.ContainerSize = *containerSize;
    header.Number = *number;
    header.Count = *count;
    header.Size = *size;
    header.ContainerSha = fields.value("Container-SHA256");
    header.Sha = fields.value("Part-SHA256");
    if (!IsSha(header.ContainerSha) || !IsSha(header.Sha))
        throw bad("a SHA-256 is not one");
    // The parts of a container carry at least one byte each, so there cannot be more parts than
    // bytes; an empty container still has one part. A container of 3 bytes may name up to 3 parts,
    // one of 0 bytes only 1.
    if (header.Count < 1 || header.Number < 1 || header.Number > header.Count ||
        header.Size > header.ContainerSize || header.Count > std::max<qint64>(1, header.ContainerSize))
        throw bad("numbers out of range");
    // Compares lengths only. Part-SHA256 is still just a claim at this point; JoinContainerParts
    // tests it against the bytes.
    const qint64 held = file.size() - header.HeaderLength;
    if (held != header.Size)
        throw EZelUserError(
            Format(SPartWrongSize, {fileName, QString::number(held), QString::number(header.Size)}));
    return header;
}

// Reads exactly `size` bytes from the file in blocks, handing each to `take`; false when the
// file ends sooner.
template <class TTake> bool ReadBlocks(QFile& file, qint64 size, TTake take) {
    // A read may return less than asked, so the loop counts what really came. An empty block means
    // the end of the file or a read error, and both give false. A size of 0 succeeds without
    // calling `take`.
    QByteArray block;
    while (size > 0) {
        block = file.read(std::min(size, BlockSize));
        if (block.isEmpty())
            return false;
        take(block);
        size -= block.size();
    }
    return true;
}

// Removes the files when the work fails before Release.
class TWrittenFiles {
public:
    TWrittenFiles() = default;
    // A copy would remove the same files a second time, even after Release on the other object.
    TWrittenFiles(const TWrittenFiles&) = delete;
    TWrittenFiles& operator=(const TWrittenFiles&) = delete;
    ~TWrittenFiles() {
        for (const QString& file : std::as_const(FFiles))
            QFile::remove(file);
    }
    void Add(const QString& file) { FFiles.append(file); }
    // Empties the list while returning it, so the destructor finds nothing to remove.
    QStringList Release() { return std::exchange(FFiles, {}); }

private:
    QStringList FFiles;
};

} // namespace

QStringList SplitContainerIntoParts(const QString& containerFile, const QString& destFolder,
                                    qint64 maxPartBytes) {
    const QString name = QFileInfo(containerFile).fileName();
    if (CheckedContainerName(name).isEmpty())
        throw EZelUserError(Format(SPartNotAContainer, {containerFile}));
    QFile source;
    if (!QFileInfo(containerFile).isFile())
        RaiseCannotReadFile(containerFile, ENOENT);
    source.setFileName(containerFile);
    if (!source.open(QIODevice::ReadOnly))
        throw EZelUserError(Format(SPartCannotRead, {containerFile, source.errorString()}));
    const qint64 size = source.size();

    // The bytes each part carries, under a header as long as the longest one can be.
    const QByteArray noSha(64, '0');
    // The header's length depends on the digits of the count, and the count on the header's
    // length, so both are raised until they agree. For "a.sealpost" of 100000 bytes and a bound of
    // 1000, a count of 1 gives a header of 256 bytes and room for 744, hence 135 parts. With 135
    // the header is 260 and the room 740, which needs 136 parts; 136 then confirms itself.
    qint64 count = 1, perPart = 0;
    for (;;) {
        // The count stands in for the part number as well, since no number has more digits, and
        // the size given is at least that of any part. Real headers can therefore be shorter than
        // this, never longer.
        const qint64 headerLength =
            BuildHeader(name, size, noSha, count, count, std::min(size, maxPartBytes), noSha).size();
        if (headerLength > PartHeaderLimit)
            throw EZelInternalError(Format(SPartHeaderTooLong, {name}));
        perPart = maxPartBytes - headerLength;
        if (perPart < 1)
            throw EZelUserError(Format(SPartBoundTooSmall, {QString::number(maxPartBytes), containerFile}));
        // Rounds up, and gives an empty container one part so that there is a file to carry its
        // header.
        const qint64 needed = std::max<qint64>(1, (size + perPart - 1) / perPart);
        if (needed <= count) {
            count = needed;
            break;
        }
        count = needed;
    }

    // The first pass hashes the whole and each part, the second writes the parts.
    TCapiSha256 whole;
    QList<QByteArray> partShas;
    for (qint64 number = 1; number <= count; ++number) {
        TCapiSha256 part;
        // The last part takes what is left: in the example of 136 parts of 740 bytes, 100000 - 135
        // * 740 = 100. For an empty container this is 0.
        const qint64 partSize = std::min(perPart, size - (number - 1) * perPart);
        if (!ReadBlocks(source, partSize, [&](const QByteArray& block) {
                whole.Add(block);
                part.Add(block);
            }))
            throw EZelUserError(Format(SPartContainerChanged, {containerFile}));
        partShas.append(part.Result().toHex());
    }
    // The loop read exactly the size taken at the start; bytes beyond it mean that the file has
    // grown since.
    if (!source.atEnd())
        throw EZelUserError(Format(SPartContainerChanged, {containerFile}));
    const QByteArray wholeSha = whole.Result().toHex();

    const QString folder = MakePath(destFolder);
    TWrittenFiles written;
    source.seek(0);
    for (qint64 number = 1; number <= count; ++number) {
        const qint64 partSize = std::min(perPart, size - (number - 1) * perPart);
        const QString partFile = folder + PartFileName(name, number, count);
        // Created anew for each part and committed only after the part's hash has been checked, so
        // a throw in between leaves this part uncommitted.
        TZelAtomicFile out(partFile);
        out.Write(BuildHeader(name, size, wholeSha, number, count, partSize, partShas[number - 1]));
        TCapiSha256 part;
        // Hashing again catches a source that changed between the two passes; otherwise a part
        // could carry bytes that do not match the header written before them.
        if (!ReadBlocks(source, partSize,
                        [&](const QByteArray& block) {
                            part.Add(block);
                            out.Write(block);
                        }) ||
            part.Result().toHex() != partShas[number - 1])
            throw EZelUserError(Format(SPartContainerChanged, {containerFile}));
        out.Commit();
        // Added only after Commit, so that a failure never removes a file under this name that
        // this call did not write.
        written.Add(partFile);
    }
    return written.Release();
}

bool IsContainerPart(const QString& fileName) {
    if (!QFileInfo(fileName).isFile())
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A short read is enough for the first line. The version is not judged here, only that there
    // is one: the line feed of "SEALPOST-PART 1" is at 15, past the 14 bytes of the magic.
    const QByteArray first = file.read(64);
    return first.startsWith(PartMagic) && first.indexOf('\n') > PartMagic.size();
}

QStringList FindContainerParts(const QString& anyPart, const QStringList& moreFolders) {
    const QFileInfo given(anyPart);
    // Errors in the given part go to the caller, while those of its neighbours are swallowed
    // below.
    const TPartHeader header = ReadPartHeader(given.absoluteFilePath());
    QList<TPartHeader> found{header};
    QFileInfoList beside;
    QStringList folders{given.absolutePath()};
    // The folder of the given part comes first and none is listed twice, so of several equal
    // copies the one nearest to the given part is kept.
    for (const QString& folder : moreFolders)
        if (!folders.contains(QFileInfo(folder).absoluteFilePath()))
            folders << QFileInfo(folder).absoluteFilePath();
    for (const QString& folder : std::as_const(folders))
        beside << QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Readable, QDir::Name);
    for (const QFileInfo& entry : std::as_const(beside)) {
        if (entry.absoluteFilePath() == given.absoluteFilePath() ||
            !IsContainerPart(entry.absoluteFilePath()))
            continue;
        std::optional<TPartHeader> other;
        try {
            other = ReadPartHeader(entry.absoluteFilePath());
        } catch (const Exception&) {
            continue; // not known to belong: it counts as missing, if it does
        }
        if (other->Identity() != header.Identity())
            continue;
        // Number and hash are enough here because the identities are already equal. A part with
        // the same number but another hash stays in the result, so that JoinContainerParts can
        // report the duplicate.
        const bool copy = std::any_of(found.begin(), found.end(), [&other](const TPartHeader& h) {
            return h.Number == other->Number && h.Sha == other->Sha;
        });
        if (!copy)
            found.append(*other);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const TPartHeader& a, const TPartHeader& b) { return a.Number < b.Number; });
    QStringList files;
    for (const TPartHeader& h : std::as_const(found))
        files.append(h.File);
    return files;
}

// The first readable part sets the count, and parts that give another count are passed over. The
// set counts a repeated number once. When no part is readable, both values stay 0.
TPartsFound CountContainerParts(const QStringList& parts) {
    TPartsFound found;
    QSet<qint64> numbers;
    for (const QString& part : parts) {
        try {
            const TPartHeader header = ReadPartHeader(part);
            if (found.Count == 0)
                found.Count = header.Count;
            if (header.Count == found.Count && header.Number >= 1 && header.Number <= header.Count)
                numbers.insert(header.Number);
        } catch (const Exception&) {
            // A damaged part counts as missing.
        }
    }
    found.Found = numbers.size();
    return found;
}

// Works in stages: read all headers, choose the container, check that the numbers are complete,
// check the sizes, then copy and hash. Problems are gathered within the early stages so that the
// user sees them together, and nothing is written until those stages have passed.
QString JoinContainerParts(const QStringList& parts, const QString& destFolder) {
    if (parts.isEmpty())
        throw EZelUserError(SPartNoParts.Text());
    // Every header first: a part that cannot be read stops the join before anything is written.
    QList<TPartHeader> headers;
    QStringList problems;
    for (const QString& part : parts) {
        try {
            headers.append(ReadPartHeader(QFileInfo(part).absoluteFilePath()));
        } catch (const EZelUserError& e) {
            problems.append(e.Message());
        }
    }
    if (!problems.isEmpty())
        throw EZelUserError(problems.join(u'\n'));

    // The container is the one most parts name (on a tie, the first part's); the others are foreign.
    QMap<QString, int> votes;
    for (const TPartHeader& h : std::as_const(headers))
        ++votes[h.Identity()];
    const TPartHeader* reference = &headers.constFirst();
    // The comparison is strict, so the reference moves only to a container with more votes: with
    // parts of A, B and B it goes from A to the first B.
    for (const TPartHeader& h : std::as_const(headers))
        if (votes.value(h.Identity()) > votes.value(reference->Identity()))
            reference = &h;
    const TPartHeader container = *reference;
    QMap<qint64, QStringList> byNumber;
    QList<TPartHeader> own;
    for (const TPartHeader& h : std::as_const(headers)) {
        if (h.Identity() != container.Identity()) {
            problems.append(Format(SPartForeign, {h.File, h.Container}));
            continue;
        }
        byNumber[h.Number].append(h.File);
        own.append(h);
    }
    for (auto it = byNumber.cbegin(); it != byNumber.cend(); ++it)
        if (it.value().size() > 1)
            problems.append(Format(SPartDuplicate, {QString::number(it.key()), container.Container,
                                                    it.value().join(QStringLiteral(", "))}));
    // ReadPartHeader keeps every number between 1 and the count, so the difference is exactly how
    // many numbers are absent.
    qint64 missing = container.Count - byNumber.size();
    // Stopping after ten names also bounds the loop, since the count comes from a header and may
    // be huge. With only part 1 of 15 present, parts 2 to 11 are named and the 4 left over are
    // reported as a number.
    for (qint64 number = 1, named = 0; number <= container.Count && named < MissingNamed; ++number)
        if (!byNumber.contains(number)) {
            problems.append(
                Format(SPartMissing, {QString::number(number), container.Container,
                                      PartFileName(container.Container, number, container.Count)}));
            ++named;
            --missing;
        }
    if (missing > 0)
        problems.append(Format(SPartMoreMissing, {QString::number(missing), container.Container}));
    if (!problems.isEmpty())
        throw EZelUserError(problems.join(u'\n'));

    // From here on there is exactly one part for each number, so sorting gives the order in which
    // the bytes are joined.
    std::sort(own.begin(), own.end(),
              [](const TPartHeader& a, const TPartHeader& b) { return a.Number < b.Number; });
    qint64 total = 0;
    QStringList ownFiles;
    bool addsUp = true;
    for (const TPartHeader& h : std::as_const(own)) {
        // Each size is at most the container's, so the sum stays in range until it is too large.
        addsUp = addsUp && total <= container.ContainerSize - h.Size;
        total += addsUp ? h.Size : 0;
        ownFiles.append(h.File);
    }
    // For a container of 100 bytes, parts of 60 and 50 fail at the second, since 60 is more than
    // 100 - 50; parts of 60 and 30 add up but stop at 90.
    if (!addsUp || total != container.ContainerSize)
        throw EZelUserError(Format(SPartSizesDisagree, {ownFiles.join(QStringLiteral(", ")),
                                                        QString::number(container.ContainerSize)}));

    const QString target = MakePath(destFolder) + container.Container;
    // Checked before the copying so that a long join does not fail only at its end.
    // CommitNoReplace covers a file that appears in the meantime.
    if (EntryExists(target))
        throw EZelUserError(Format(SPartJoinedExists, {target}));
    TZelAtomicFile out(target);
    TCapiSha256 whole;
    for (const TPartHeader& h : std::as_const(own)) {
        QFile file;
        // The part is opened afresh and may have changed since its header was read, so its length
        // is tested again below, by a full read that must end at the end of the file.
        OpenPart(file, h.File);
        TCapiSha256 part;
        const bool read = file.seek(h.HeaderLength) && ReadBlocks(file, h.Size, [&](const QByteArray& block) {
                              part.Add(block);
                              whole.Add(block);
                              out.Write(block);
                          });
        if (!read || !file.atEnd())
            throw EZelUserError(Format(SPartWrongSize, {h.File, QString::number(file.size() - h.HeaderLength),
                                                        QString::number(h.Size)}));
        // By now the bytes have gone to the output, but it is not committed, so throwing here
        // gives the target no file.
        if (part.Result().toHex() != h.Sha)
            throw EZelUserError(Format(SPartBytesDamaged, {h.File}));
    }
    // Each part matching its own hash does not prove that together they make the container; only
    // the hash over all bytes in order does.
    if (whole.Result().toHex() != container.ContainerSha)
        throw EZelUserError(Format(SPartJoinedDamaged, {target}));
    out.CommitNoReplace();
    return target;
}
