#pragma once

// Writing files safely, and reading them back. Every function and class here raises EOSError naming the file
// and the system's text when a step fails, and no failure leaves a half-written file behind:
//
// - Replacing writes a temporary file beside the final one, syncs it and renames it over the
//   final name, then syncs the folder. Until the rename the old file is untouched; a failure
//   removes the temporary file. A symbolic link at the final name is replaced itself, never
//   written through.
// - Creating exclusively refuses any existing entry of that name, a symbolic link (dangling or
//   not) included; a failure removes the file it created.
// - Appending adds bytes at the end of an existing or new file (never through a symbolic link)
//   and syncs them; a failure cuts the file back to its old length. Appenders, and callers that
//   read a file, change it and replace it, take a TZelFileLock first.
//
// The mode of a new file is `mode` less the process's umask; SetPermissions sets bits exactly.

#include <QByteArray>
#include <QString>

struct ZelResString;

// Read and write for everyone, less the umask: the mode of ordinary new files.
constexpr unsigned ZelDefaultFileMode = 0666;

// Replaces `fileName` (or creates it) with `bytes`, atomically.
void ZelReplaceFile(const QString& fileName, const QByteArray& bytes, unsigned mode = ZelDefaultFileMode);

// Creates `fileName`, which must not exist, with the bytes.
void ZelCreateFileExclusive(const QString& fileName, const char* data, qint64 size,
                            unsigned mode = ZelDefaultFileMode);
inline void ZelCreateFileExclusive(const QString& fileName, const QByteArray& bytes,
                                   unsigned mode = ZelDefaultFileMode) {
    ZelCreateFileExclusive(fileName, bytes.constData(), bytes.size(), mode);
}

// Appends the bytes to `fileName`, creating it when absent, and syncs them.
void ZelAppendToFile(const QString& fileName, const QByteArray& bytes, unsigned mode = ZelDefaultFileMode);

// Reads the whole of `fileName`; false when there is no such file. The open's own error
// decides, so a file that another process creates meanwhile is never taken for one that
// cannot be read. Anything but a plain file (a device, a FIFO) is refused as unreadable.
bool ZelReadFileIfExists(const QString& fileName, QByteArray& bytes);

// A process killed while it replaces a file leaves its temporary file behind ("." + name +
// ".tmp-" + the writer's process id + "-" + 8 hex digits, beside the file; earlier writers
// left the hex digits alone). These remove such files: those of `fileName`, or
// all in `folder`. Only for a caller that holds the lock which every writer of those files
// takes, since the temporary file of a writer still at work would go as well.
void ZelRemoveLeftTemporaries(const QString& fileName);
void ZelRemoveLeftTemporariesIn(const QString& folder);

// A file written piece by piece. The open file, temporary or final, belongs to the object: it is
// removed again unless Commit has succeeded.
class TZelFileWriter {
public:
    TZelFileWriter(const TZelFileWriter&) = delete;
    TZelFileWriter& operator=(const TZelFileWriter&) = delete;

    void Write(const char* data, qint64 size);
    void Write(const QByteArray& bytes) { Write(bytes.constData(), bytes.size()); }
    // Sets the permission bits exactly as given, whatever the umask.
    void SetPermissions(unsigned mode);
    // The name the content ends up under.
    const QString& FileName() const { return FFileName; }
    bool Committed() const { return FCommitted; }

protected:
    explicit TZelFileWriter(const QString& fileName);
    ~TZelFileWriter();
    // Creates `openName` exclusively; FOpenError holds the errno when that failed.
    void Open(const QString& openName, unsigned mode);
    // Closes and removes the file this object created (not yet committed).
    void Discard();
    // Discards, then raises the error for the final name.
    [[noreturn]] void Fail(const ZelResString& text, int error);
    // Syncs and closes the open file (the first step of every commit).
    void SyncAndClose();
    // Syncs the folder of the final name, so that a new or renamed entry is on disk.
    void SyncFolder();

    QString FFileName;
    QString FOpenName; // the file being written: the temporary or the final one
    int FFd = -1;
    int FOpenError = 0;
    bool FCreated = false; // FOpenName is this object's file and goes unless committed
    bool FCommitted = false;
    bool FPermissionsSet = false; // by SetPermissions, which then decides them
    quint64 FDevice = 0;
    quint64 FInode = 0;
};

// Replaces a file with content written piece by piece. Until it is committed, the content is
// in a temporary file that only the user may read; committed, the file gets the permissions of
// the file it replaces (never more than `mode`), or `mode` less the umask when it is new.
// Temporary files that killed writers left in the folder go when the next one starts there.
class TZelAtomicFile : public TZelFileWriter {
public:
    // Opens a new temporary file in the folder of `fileName`.
    explicit TZelAtomicFile(const QString& fileName, unsigned mode = ZelDefaultFileMode);
    // Renames the written content over the final name.
    void Commit();
    // Renames the written content to the final name only while nothing has that name; raises
    // EOSError (EEXIST) and leaves the existing entry alone otherwise.
    void CommitNoReplace();

private:
    void SetFinalPermissions(bool replacing);
    unsigned FMode;
};

// Creates a new file, which must not exist, with content written piece by piece. The final
// name is taken at once, so that no one else can take it meanwhile.
class TZelExclusiveFile : public TZelFileWriter {
public:
    explicit TZelExclusiveFile(const QString& fileName, unsigned mode = ZelDefaultFileMode);
    // Syncs the content; from then on the file stays.
    void Commit();
};

// A lock on a lock file (created when absent, never through a symbolic link), held from
// construction until destruction. The lock belongs to the object's own open file, so a second
// object on the same file waits, in this process as in any other. An exclusive lock waits for
// every other holder; shared locks (readers) wait only for an exclusive one.
enum class TZelLockMode { Exclusive, Shared };

class TZelFileLock {
public:
    explicit TZelFileLock(const QString& lockFileName, TZelLockMode mode = TZelLockMode::Exclusive);
    ~TZelFileLock();
    TZelFileLock(const TZelFileLock&) = delete;
    TZelFileLock& operator=(const TZelFileLock&) = delete;

private:
    int FFd = -1;
};
