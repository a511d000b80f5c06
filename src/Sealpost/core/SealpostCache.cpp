/*
 * Looks after the cache folders in which containers wait for delivery: it lists, counts, deletes
 * and moves them, and writes deletions and transfers to the activity log. A file under delivery is
 * renamed to a claim, which the cache mask does not match, so listings leave it out.
 * GetCachedFileList first brings back the claims of processes that have ended. TCachedFileCounts
 * works differently: it takes the folder names once, when built, remembers its counts and does not
 * touch claims.
 */
#include "SealpostCache.h"

#include "SealpostActivityLog.h"
#include "SealpostContainerFormat.h"
#include "SealpostOptions.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelFormat.h"
#include "ZelLXTempUtils.h"
#include "ZelLXUtils.h"
#include "ZelResStrings.h"
#include "ZelShellFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <vector>

const QString CachedLogFileName = QStringLiteral("logfile.csv");

namespace {

ZEL_RESOURCESTRING(SNotSealpostFile, "Error: File \"%s\" doesn't end with \".sealpost\".");
ZEL_RESOURCESTRING(SUnexpectedCachePath,
                   "Error: For email \"%s\", the cached file \"%s\" had an unexpected path.");
ZEL_RESOURCESTRING(SDeletedFromCache, "Deleted from cache");
ZEL_RESOURCESTRING(STransferredFrom, "transferred from: ");
ZEL_RESOURCESTRING(SEmptyAddress, "Internal Error: An e-mail address is required.");

const QString CachedMask = QStringLiteral("*.sealpost");

QString NamePart(const QString& fileName) {
    return fileName.mid(fileName.lastIndexOf(u'/') + 1);
}

// A cached file that is being delivered steps aside under a hidden name that carries the
// delivering process's id (see ClaimCachedFile).
const QString ClaimMarker = QStringLiteral(".sending-");

} // namespace

QString ClaimCachedFile(const QString& cached) {
    const qsizetype slash = cached.lastIndexOf(u'/') + 1;
    // Process 42 turns "a.sealpost" into ".a.sealpost.sending-42". The name no longer ends in
    // ".sealpost", and its folder stays the same, so BringBackLeftClaims can find it there.
    QString claim = cached.left(slash) + u'.' + cached.mid(slash) + ClaimMarker + QString::number(::getpid());
    RenameFileMakeUnique(cached, claim);
    return claim;
}

void UnclaimCachedFile(const QString& claim, const QString& cached) {
    QString back = cached;
    RenameFileMakeUnique(claim, back);
}

void BringBackLeftClaims(const QString& folder) {
    const QDir dir(folder);
    const QStringList claims =
        dir.entryList({u'.' + CachedMask + ClaimMarker + u'*'}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : claims) {
        bool ok = false;
        // The last marker is the one the claim added, even if the file's own name holds the same
        // text; ".a.sealpost.sending-42" gives 42.
        const qint64 owner = name.mid(name.lastIndexOf(ClaimMarker) + ClaimMarker.size()).toLongLong(&ok);
        // A claim comes back only when its process is known to be gone. Signal 0 sends nothing and
        // just checks, and ESRCH means there is no such process; another error, such as EPERM,
        // leaves the claim alone. The test for a positive number must come before kill, because 0
        // and negative values address process groups. Claims of this very process stay, as it may
        // still be delivering them.
        if (!ok || owner <= 0 || owner == ::getpid() || ::kill(pid_t(owner), 0) == 0 || errno != ESRCH)
            continue;
        try {
            // Drops the leading dot and the marker with the number: in ".a.sealpost.sending-42"
            // the marker is at 11, so 10 characters from position 1 give "a.sealpost".
            UnclaimCachedFile(folder + name, folder + name.mid(1, name.lastIndexOf(ClaimMarker) - 1));
        } catch (const Exception&) {
            // Another instance brought it back first.
        }
    }
}

void GetCachedFileList(const QString& emailAddress, QStringList& list) {
    const QString folder = Options()->GetCacheFolder(emailAddress);
    // Must come before the listing, or files brought back would be missing from this list.
    BringBackLeftClaims(folder);
    GetFilesInPath(folder, list, CachedMask, false);
}

QStringList GetCachedFileList(const QString& emailAddress) {
    QStringList list;
    GetCachedFileList(emailAddress, list);
    return list;
}

QStringList GetCachedFilesOldestFirst(const QString& emailAddress) {
    struct TEntry {
        QString FileName;
        QDateTime Saved;
    };
    std::vector<TEntry> entries;
    // Times are read once, before sorting, so a file changed meanwhile can't make the comparison
    // contradict itself.
    for (const QString& fileName : GetCachedFileList(emailAddress))
        entries.push_back({fileName, QFileInfo(fileName).lastModified()});
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        // The name decides between equal times, which keeps the order the same from call to call.
        return a.Saved != b.Saved ? a.Saved < b.Saved : a.FileName < b.FileName;
    });
    QStringList names;
    for (const TEntry& entry : entries)
        names << entry.FileName;
    return names;
}

int NumberOfCachedFiles(const QString& emailAddress) {
    return int(GetCachedFileList(emailAddress).size());
}

TCachedFileCounts::TCachedFileCounts() {
    try {
        FRoot = Options()->GetCacheFolder(QString());
    } catch (const Exception&) {
        // No cache, nothing waits: the file operations that need it report why.
        return;
    }
    FFolders = QDir(FRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (int i = 0; i < FFolders.size(); ++i) {
        FExisting.insert(FFolders[i]);
        // Names that differ only in letter case share one key holding the positions of them all,
        // so Count need not search the whole list.
        FFolded[FFolders[i].toCaseFolded()] << i;
    }
}

int TCachedFileCounts::Count(const QString& emailAddress) const {
    if (emailAddress.isEmpty())
        return 0;
    // Only the folders that can match the address in other letter case, in name order.
    const auto candidates = [&] {
        // A folder may bear the encoded name or the plain address. When both fold to the same key
        // its position turns up twice, so the positions are sorted, which restores name order, and
        // then made unique.
        QList<int> positions = FFolded.value(CacheFolderName(emailAddress).toCaseFolded()) +
                               FFolded.value(emailAddress.toCaseFolded());
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        QStringList names;
        for (const int i : positions)
            names << FFolders[i];
        return names;
    };
    const QString name = CacheFolderOf(
        emailAddress, [&](const QString& folder) { return FExisting.contains(folder); }, candidates);
    // A folder that was not there when the object was built counts as empty, without a look at the
    // disk.
    if (!FExisting.contains(name))
        return 0;
    // Kept by folder and not by address, so spellings that lead to one folder share a count. It
    // stays fixed for the life of the object, even if files come or go.
    if (const auto known = FCounts.constFind(name); known != FCounts.constEnd())
        return *known;
    QStringList files;
    try {
        GetFilesInPath(FRoot + name + u'/', files, CachedMask, false);
    } catch (const Exception&) {
        // Gone meanwhile: nothing waits in it.
    }
    FCounts.insert(name, int(files.size()));
    return int(files.size());
}

QList<QPair<QString, int>> TCachedFileCounts::Waiting() const {
    QList<QPair<QString, int>> waiting;
    for (const QString& folder : FFolders) {
        const QString address = EmailAddressOfCacheFolder(folder);
        if (address.isEmpty() || Count(address) == 0)
            continue;
        // Two spellings of one address share its folder: it is listed once.
        if (CacheFolderOf(
                address, [&](const QString& name) { return FExisting.contains(name); },
                [&] { return FFolders; }) == folder)
            waiting.append({address, Count(address)});
    }
    return waiting;
}

QString CheckCachedFileName(const QString& emailAddress, const QString& fileName) {
    const QString name = NamePart(fileName);
    if (QFileInfo(name).suffix().compare(QStringLiteral("sealpost"), Qt::CaseInsensitive) != 0)
        throw EZelGeneralError(Format(SNotSealpostFile, {name}));
    const QString cacheFolder = Options()->GetCacheFolder(emailAddress);
    // A bare name is taken to be in the address's folder; a name with a slash must already point
    // there.
    const QString full = fileName.contains(u'/') ? fileName : cacheFolder + fileName;
    // Compares the whole text up to the last slash, so a file in a subfolder is refused.
    if (full.left(full.lastIndexOf(u'/') + 1).compare(cacheFolder, Qt::CaseInsensitive) != 0)
        throw EZelGeneralError(Format(SUnexpectedCachePath, {emailAddress, full}));
    // The folder as the cache has it: a folder that differs only in letter case is another
    // folder on this file system.
    const QString result = cacheFolder + name;
    ForceFileExists(result);
    return result;
}

void DeleteCachedFile(const QString& emailAddress, const QString& fileName) {
    const QString cached = CheckCachedFileName(emailAddress, fileName);
    ForceDeleteFile(cached);
    // Logged after the deletion, so one that raises leaves no row saying it was done.
    AddEmailLog(emailAddress, cached, SDeletedFromCache, nullptr);
}

void DeleteCachedFiles(const QString& emailAddress, const QStringList& fileNames) {
    // An exception ends the loop: files before it stay deleted and logged, those after it are
    // untouched.
    for (const QString& fileName : fileNames)
        DeleteCachedFile(emailAddress, fileName);
}

void TransferCacheFiles(const QString& oldEmailAddress, const QString& newEmailAddress) {
    if (oldEmailAddress.isEmpty() || newEmailAddress.isEmpty())
        throw EZelInternalError(SEmptyAddress.Text());
    const QString oldFolder = Options()->GetCacheFolder(oldEmailAddress);
    const QString newFolder = Options()->GetCacheFolder(newEmailAddress);
    // Two spellings can lead to one folder, and going on would rename its files onto themselves.
    if (oldFolder == newFolder)
        return;
    // Listed before the log is moved; this also brings back left claims, so those files move
    // along.
    const QStringList files = GetCachedFileList(oldEmailAddress);
    const QString comment = STransferredFrom.Text() + oldEmailAddress;
    const QString oldLog = oldFolder + CachedLogFileName;
    if (FileExists(oldLog)) {
        // Named after the old address the way its folder was: an address never makes a path.
        QString newLog = newFolder + CacheFolderName(oldEmailAddress) + u'_' + CachedLogFileName;
        // The old log becomes a separate file beside the new address's own log; the two are not
        // merged.
        RenameFileMakeUnique(oldLog, newLog);
        AddEmailLog(newEmailAddress, newLog, comment, nullptr);
    }
    for (const QString& file : files) {
        QString moved = newFolder + NamePart(file);
        RenameFileMakeUnique(file, moved);
        // Logged straight after its move, so if a later file fails, the log still shows which ones
        // were moved.
        AddEmailLog(newEmailAddress, moved, comment, nullptr);
    }
}
