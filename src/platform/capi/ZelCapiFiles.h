#pragma once

// File helpers of the certificate stores: atomic writes and the store lock.

#include <QByteArray>
#include <QString>

#include <memory>

class TZelFileLock;

// Replaces `fileName` with `bytes` atomically (ZelReplaceFile); raises EOleSysError naming the
// file on failure, which leaves the old file as it was.
void CapiAtomicWriteFile(const QString& fileName, const QByteArray& bytes, unsigned mode);
// Reads a whole file; false when it does not exist, EOleSysError on other failures.
bool CapiReadFile(const QString& fileName, QByteArray& bytes);
// Creates a folder with its parents; the last one gets mode 0700.
void CapiForcePrivateFolder(const QString& folder);
// Removes a file; absent files are fine. True when there was one.
bool CapiRemoveFile(const QString& fileName);
// Syncs a folder's entries to disk.
void CapiSyncFolder(const QString& folder);

// An exclusive lock on "<folder>/.lock", held for its lifetime.
class TCapiFolderLock {
public:
    explicit TCapiFolderLock(const QString& folder);
    ~TCapiFolderLock();
    TCapiFolderLock(const TCapiFolderLock&) = delete;
    TCapiFolderLock& operator=(const TCapiFolderLock&) = delete;

private:
    std::unique_ptr<TZelFileLock> FLock;
};
