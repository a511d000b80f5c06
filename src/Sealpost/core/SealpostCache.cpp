#include "SealpostCache.h"

#include "SealpostActivityLog.h"
#include "SealpostContainerOpen.h"
#include "SealpostOptions.h"
#include "SealpostRecipients.h"
#include "SealpostRequests.h"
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

} // namespace

void GetCachedFileList(const QString& emailAddress, QStringList& list) {
    GetFilesInPath(Options()->GetCacheFolder(emailAddress), list, CachedMask, false);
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
    for (const QString& fileName : GetCachedFileList(emailAddress))
        entries.push_back({fileName, QFileInfo(fileName).lastModified()});
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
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
        FFolded[FFolders[i].toCaseFolded()] << i;
    }
}

int TCachedFileCounts::Count(const QString& emailAddress) const {
    if (emailAddress.isEmpty())
        return 0;
    // Only the folders that can match the address in other letter case, in name order.
    const auto candidates = [&] {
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
    if (!FExisting.contains(name))
        return 0;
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

QString CheckCachedFileName(const QString& emailAddress, const QString& fileName) {
    const QString name = NamePart(fileName);
    if (QFileInfo(name).suffix().compare(QStringLiteral("sealpost"), Qt::CaseInsensitive) != 0)
        throw EZelGeneralError(Format(SNotSealpostFile, {name}));
    const QString cacheFolder = Options()->GetCacheFolder(emailAddress);
    const QString full = fileName.contains(u'/') ? fileName : cacheFolder + fileName;
    if (full.left(full.lastIndexOf(u'/') + 1).compare(cacheFolder, Qt::CaseInsensitive) != 0)
        throw EZelGeneralError(Format(SUnexpectedCachePath, {emailAddress, full}));
    // The folder as the cache has it: a folder that differs only in letter case is another
    // folder on this file system.
    const QString result = cacheFolder + name;
    ForceFileExists(result);
    return result;
}

namespace {

// The lock that serialises the delivery of one address's cached files between program
// instances, so that no file is mailed twice.
QString DeliveryLockName(const QString& emailAddress) {
    return Options()->GetCacheFolder(emailAddress) + QStringLiteral(".delivery.lock");
}

void SendCachedFileLocked(const QString& emailAddress, const QString& fileName, bool sendImmediately) {
    const QString cached = CheckCachedFileName(emailAddress, fileName);
    const QString folder = CreateGarbageCollectedTempPath();
    struct TCleanUp {
        const QString& Folder;
        ~TCleanUp() { DeleteGarbageCollectedFolder(Folder); }
    } cleanUp{folder};
    QString extracted;
    ExtractFileFromSealpostFile(cached, QString(), true, folder, extracted);
    EncryptFileAndSendToEmailRecipient(extracted, emailAddress, sendImmediately, false, QString(), QString(),
                                       QString());
    ForceDeleteFile(cached);
}

} // namespace

void SendCachedFile(const QString& emailAddress, const QString& fileName, bool sendImmediately) {
    const TZelFileLock lock(DeliveryLockName(emailAddress));
    SendCachedFileLocked(emailAddress, fileName, sendImmediately);
}

void DeleteCachedFile(const QString& emailAddress, const QString& fileName) {
    const QString cached = CheckCachedFileName(emailAddress, fileName);
    ForceDeleteFile(cached);
    AddEmailLog(emailAddress, cached, SDeletedFromCache, nullptr);
}

int SendCachedFiles(const QString& emailAddress, const QStringList& fileNames, bool sendImmediately) {
    const TZelFileLock lock(DeliveryLockName(emailAddress));
    int sent = 0;
    for (const QString& fileName : fileNames) {
        // Another instance may have sent it while this one waited for the lock.
        if (!QFileInfo::exists(Options()->GetCacheFolder(emailAddress) + NamePart(fileName)))
            continue;
        SendCachedFileLocked(emailAddress, fileName, sendImmediately);
        ++sent;
    }
    return sent;
}

void DeleteCachedFiles(const QString& emailAddress, const QStringList& fileNames) {
    for (const QString& fileName : fileNames)
        DeleteCachedFile(emailAddress, fileName);
}

void TransferCacheFiles(const QString& oldEmailAddress, const QString& newEmailAddress) {
    if (oldEmailAddress.isEmpty() || newEmailAddress.isEmpty())
        throw EZelInternalError(SEmptyAddress.Text());
    const QString oldFolder = Options()->GetCacheFolder(oldEmailAddress);
    const QString newFolder = Options()->GetCacheFolder(newEmailAddress);
    if (oldFolder == newFolder)
        return;
    const QStringList files = GetCachedFileList(oldEmailAddress);
    const QString comment = STransferredFrom.Text() + oldEmailAddress;
    const QString oldLog = oldFolder + CachedLogFileName;
    if (FileExists(oldLog)) {
        // Named after the old address the way its folder was: an address never makes a path.
        QString newLog = newFolder + CacheFolderName(oldEmailAddress) + u'_' + CachedLogFileName;
        RenameFileMakeUnique(oldLog, newLog);
        AddEmailLog(newEmailAddress, newLog, comment, nullptr);
    }
    for (const QString& file : files) {
        QString moved = newFolder + NamePart(file);
        RenameFileMakeUnique(file, moved);
        AddEmailLog(newEmailAddress, moved, comment, nullptr);
    }
}

void OfferUnsentFiles(const QString& emailAddress, bool sendImmediately) {
    if (sendImmediately) {
        SendCachedFiles(emailAddress, GetCachedFilesOldestFirst(emailAddress), true);
        return;
    }
    TUnsentFilesRequest request(emailAddress);
    SealpostAsk(request);
}
