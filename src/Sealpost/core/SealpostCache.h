#pragma once

// The cache of unsent files: containers waiting in an address's cache folder
// (Options()->GetCacheFolder), encrypted for the user alone, until the address has a Digital
// ID (their delivery is SealpostDelivery.h). The cached files are the "*.sealpost" files directly in that
// folder; the folder also holds the address's activity log and logs moved in from other addresses.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

extern const QString CachedLogFileName; // "logfile.csv"

// The full names of the address's cached files (the list is cleared first).
void GetCachedFileList(const QString& emailAddress, QStringList& list);
QStringList GetCachedFileList(const QString& emailAddress);
// The same, oldest first (by the time each was saved), as they are offered for sending.
QStringList GetCachedFilesOldestFirst(const QString& emailAddress);
int NumberOfCachedFiles(const QString& emailAddress);

// The number of cached files of each address, from one look at the cache, for lists of many
// addresses (asking NumberOfCachedFiles for each would look through the cache and make a
// folder every time). Counts what the address's folder holds, found as GetCacheFolder finds
// it; makes no folder. Without a cache (its folder cannot be made) every count is 0.
class TCachedFileCounts {
public:
    TCachedFileCounts();
    int Count(const QString& emailAddress) const;
    // Every address whose folder holds files that wait, with their count, in folder order.
    QList<QPair<QString, int>> Waiting() const;

private:
    QString FRoot;
    QStringList FFolders; // in name order
    QSet<QString> FExisting;
    // Positions in FFolders by case-folded name.
    QHash<QString, QList<int>> FFolded;
    mutable QHash<QString, int> FCounts;
};

// The full name of a cached file of the address, for a full name or a bare name in the
// address's cache folder. Raises when the name does not end in ".sealpost", lies in another
// folder, or does not exist.
QString CheckCachedFileName(const QString& emailAddress, const QString& fileName);

// Deletes one cached file and logs "Deleted from cache".
void DeleteCachedFile(const QString& emailAddress, const QString& fileName);
void DeleteCachedFiles(const QString& emailAddress, const QStringList& fileNames);

// A cached file that is being delivered steps aside under a hidden name that carries the
// delivering process's id, so that no other instance offers or sends it while its user is
// asked whether the message went out. ClaimCachedFile renames the file so and returns the
// claim's name; UnclaimCachedFile puts it back (under another name when its own was taken
// meanwhile); BringBackLeftClaims brings back what delivering processes that are gone left
// claimed in the folder (listing the cache does so first).
QString ClaimCachedFile(const QString& cached);
void UnclaimCachedFile(const QString& claim, const QString& cached);
void BringBackLeftClaims(const QString& folder);

// Moves the old address's cached files and its log into the new address's cache folder, each
// under a name made unique with " (n)" and logged there as "transferred from: " + the old
// address. The old log arrives as "<old address>_logfile.csv". Addresses equal apart from
// letter case share one folder: nothing moves.
void TransferCacheFiles(const QString& oldEmailAddress, const QString& newEmailAddress);
