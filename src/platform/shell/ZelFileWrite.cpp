#include "ZelFileWrite.h"

#include "ZelExceptions.h"
#include "ZelShellFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <functional>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ZEL_RESOURCESTRING(SFileCreateError, "The file %s cannot be created: %s");
ZEL_RESOURCESTRING(SFileWriteError, "The file %s cannot be written: %s");
ZEL_RESOURCESTRING(SFileLockError, "The lock file %s cannot be locked: %s");
ZEL_RESOURCESTRING(SFileReadError, "The file %s cannot be read: %s");

// How many temporary names are tried before giving up.
constexpr int TempNameAttempts = 100;

QByteArray Native(const QString& name) {
    return QFile::encodeName(name);
}

QString SystemText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in the buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

[[noreturn]] void RaiseFileError(const ZelResString& text, const QString& fileName, int error) {
    throw EOSError(error, Format(text, {fileName, SystemText(error)}));
}

// A signal can interrupt an open without anything being wrong, so it is tried again. For a file
// that is created, the umask still takes bits away from `mode`.
int OpenRetrying(const QByteArray& name, int flags, unsigned mode) {
    int fd;
    do
        fd = ::open(name.constData(), flags, mode & 07777);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Closes a descriptor when it goes out of scope, unless it was closed with Close.
class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    int Get() const { return FFd; }
    // 0, or the errno of the failed close. After a sync an interrupted close has lost nothing.
    int Close() {
        // The member is cleared first, so that the destructor cannot close the number again after
        // the system has given it to another file.
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int FFd;
};

// 0, or the errno of the failed sync of the folder.
int SyncFolderOf(const QString& fileName) {
    // Syncing a file secures its contents but not its entry in the folder; a new or renamed name
    // needs a sync of the folder itself.
    const int fd =
        OpenRetrying(Native(QFileInfo(fileName).absolutePath()), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    TFd folder(fd);
    if (::fsync(fd) != 0)
        return errno;
    return folder.Close();
}

// A long name is shortened, so that the temporary name stays within the limit of the system.
QString TempPrefixFor(const QString& fileName) {
    return QStringLiteral(".") + QFileInfo(fileName).fileName().left(100) + QStringLiteral(".tmp-");
}

// The temporary name carries the writer's process id, so that what a killed writer left can
// be told from the file of one still at work.
QString TempNameFor(const QString& fileName) {
    return QFileInfo(fileName).absolutePath() + u'/' + TempPrefixFor(fileName) + QString::number(::getpid()) +
           u'-' + QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

bool IsLowerHex(const QByteArray& text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return !text.isEmpty();
}

// The writer's process id in a temporary name that TempNameFor gives (for `prefix`, when
// given): 0 for a name of an earlier writer that did not carry it, -1 for no temporary name.
qint64 TempNameOwner(const QByteArray& name, const QByteArray& prefix) {
    static const QByteArray marker(".tmp-");
    constexpr qsizetype digits = 8;
    if (!name.startsWith('.') || !IsLowerHex(name.right(digits)) || name.size() < digits)
        return -1;
    const QByteArray head = name.left(name.size() - digits);
    qint64 owner = 0;
    QByteArray before = head;
    // "<pid>-" before the hex digits, or nothing (an earlier writer's name).
    if (!head.endsWith(marker)) {
        const qsizetype start = head.lastIndexOf(marker);
        if (start < 0 || !head.endsWith('-'))
            return -1;
        const QByteArray pid = head.mid(start + marker.size(), head.size() - 1 - start - marker.size());
        bool ok = false;
        owner = pid.toLongLong(&ok);
        if (!ok || owner <= 0 || pid.startsWith('0') || pid.startsWith('+'))
            return -1;
        before = head.left(start + marker.size());
    }
    if (!before.endsWith(marker) || before.size() < marker.size() + 2)
        return -1;
    if (!prefix.isEmpty() && before != prefix)
        return -1;
    return owner;
}

// The temporary names in `folder` that `take` picks, by name and owner.
QList<QByteArray> TempNamesIn(const QString& folder, const QByteArray& prefix,
                              const std::function<bool(qint64 owner)>& take) {
    const QByteArray dir = Native(folder);
    QList<QByteArray> found;
    DIR* entries = ::opendir(dir.constData());
    if (!entries)
        return found;
    while (const dirent* entry = ::readdir(entries)) {
        const qint64 owner = TempNameOwner(QByteArray(entry->d_name), prefix);
        if (owner >= 0 && take(owner))
            found << dir + '/' + entry->d_name;
    }
    ::closedir(entries);
    return found;
}

void RemoveTempNames(const QString& folder, const QByteArray& prefix) {
    for (const QByteArray& name : TempNamesIn(folder, prefix, [](qint64) { return true; }))
        ::unlink(name.constData());
}

// The temporary files in `folder` of writers whose process is gone: no one will finish them.
// (A process id taken again by another process keeps its files until that one ends.)
void RemoveTempNamesOfGoneWriters(const QString& folder) {
    const auto gone = [](qint64 owner) {
        return owner > 0 && owner != ::getpid() && ::kill(pid_t(owner), 0) != 0 && errno == ESRCH;
    };
    for (const QByteArray& name : TempNamesIn(folder, QByteArray(), gone))
        ::unlink(name.constData());
}

// The process's umask, read without changing it (umask() would, for every thread a moment).
mode_t CurrentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
    return 022;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TZelFileWriter

TZelFileWriter::TZelFileWriter(const QString& fileName) : FFileName(fileName) {}

TZelFileWriter::~TZelFileWriter() {
    if (!FCommitted)
        Discard();
}

void TZelFileWriter::Open(const QString& openName, unsigned mode) {
    // O_EXCL makes the open fail when the name exists, even as a symbolic link, so a success means
    // that this object made the file.
    const int fd = OpenRetrying(Native(openName), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        // The error is kept rather than raised, because TZelAtomicFile answers EEXIST with another
        // name.
        FOpenError = errno;
        return;
    }
    FFd = fd;
    FOpenName = openName;
    FOpenError = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, as the unlink may change errno. The unlink is needed here because Discard
        // removes only files with FCreated set, which happens further down.
        const int error = errno;
        ::unlink(Native(openName).constData());
        Fail(SFileCreateError, error);
    }
    // Device and inode identify the file, whatever its name refers to later; Discard compares
    // them.
    FDevice = st.st_dev;
    FInode = st.st_ino;
    FCreated = true;
}

// Can be called repeatedly: the descriptor and FCreated are reset, so the destructor finds nothing
// to do after Fail.
void TZelFileWriter::Discard() {
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (!FCreated)
        return;
    FCreated = false;
    // Only the file this object made goes, should someone have put another in its place.
    const QByteArray name = Native(FOpenName);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && st.st_dev == FDevice && st.st_ino == FInode)
        ::unlink(name.constData());
}

// The error comes in by value, so the system calls in Discard cannot change what is reported.
void TZelFileWriter::Fail(const ZelResString& text, int error) {
    Discard();
    RaiseFileError(text, FFileName, error);
}

void TZelFileWriter::Write(const char* data, qint64 size) {
    // The descriptor is gone after a commit or a failure, and a further write is reported as
    // EBADF.
    if (FFd < 0)
        Fail(SFileWriteError, EBADF);
    if (const int error = WriteAllToDescriptor(FFd, data, size))
        Fail(SFileWriteError, error);
}

void TZelFileWriter::SetPermissions(unsigned mode) {
    if (FFd < 0)
        Fail(SFileWriteError, EBADF);
    if (::fchmod(FFd, mode & 07777) != 0)
        Fail(SFileWriteError, errno);
    FPermissionsSet = true;
}

void TZelFileWriter::SyncAndClose() {
    if (FFd < 0)
        Fail(SFileWriteError, EBADF);
    // The contents must be on disk before Commit gives the file its final name; otherwise a crash
    // could leave that name on an incomplete file.
    if (::fsync(FFd) != 0)
        Fail(SFileWriteError, errno);
    const int fd = FFd;
    // Cleared before the close, so that Discard does not close the descriptor a second time if the
    // close fails.
    FFd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        Fail(SFileWriteError, errno);
}

void TZelFileWriter::SyncFolder() {
    if (const int error = SyncFolderOf(FFileName))
        Fail(SFileWriteError, error);
}

// ---------------------------------------------------------------------------------------------
// TZelAtomicFile

TZelAtomicFile::TZelAtomicFile(const QString& fileName, unsigned mode)
    : TZelFileWriter(fileName), FMode(mode) {
    RemoveTempNamesOfGoneWriters(QFileInfo(fileName).absolutePath());
    // Only the user may read the content until it has its name (it may be plain text waiting
    // for the user's answers); it gets its final permissions when it is committed.
    for (int attempt = 0; attempt < TempNameAttempts; ++attempt) {
        Open(TempNameFor(fileName), 0600);
        if (FOpenError != EEXIST)
            break;
    }
    if (FFd < 0)
        RaiseFileError(SFileCreateError, fileName, FOpenError);
}

void TZelAtomicFile::SetFinalPermissions(bool replacing) {
    if (FPermissionsSet || FFd < 0)
        return;
    // A replaced file keeps its permissions (within the mode asked for); a new one, or one that
    // replaces a link, gets the mode asked for, less the umask, as if it had been created with it.
    mode_t mode = mode_t(FMode & 07777) & ~CurrentUmask();
    struct stat old {};
    if (replacing && ::lstat(Native(FFileName).constData(), &old) == 0 && S_ISREG(old.st_mode))
        mode = mode_t(old.st_mode & 07777) & mode_t(FMode & 07777);
    if (::fchmod(FFd, mode) != 0)
        Fail(SFileWriteError, errno);
}

void TZelAtomicFile::Commit() {
    SetFinalPermissions(true);
    SyncAndClose();
    if (::rename(Native(FOpenName).constData(), Native(FFileName).constData()) != 0)
        Fail(SFileWriteError, errno);
    FCommitted = true;
    FCreated = false;
    SyncFolder();
}

void TZelAtomicFile::CommitNoReplace() {
    SetFinalPermissions(false);
    SyncAndClose();
    const QByteArray from = Native(FOpenName);
    const QByteArray to = Native(FFileName);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            Fail(SFileCreateError, errno);
        // A file system without that flag: a hard link is only ever made where no entry is.
        if (::link(from.constData(), to.constData()) != 0)
            Fail(SFileCreateError, errno);
        ::unlink(from.constData());
    }
    FCommitted = true;
    FCreated = false;
    SyncFolder();
}

// ---------------------------------------------------------------------------------------------
// TZelExclusiveFile

TZelExclusiveFile::TZelExclusiveFile(const QString& fileName, unsigned mode) : TZelFileWriter(fileName) {
    Open(fileName, mode);
    if (FFd < 0)
        RaiseFileError(SFileCreateError, fileName, FOpenError);
}

// Here the folder is synced before the file counts as committed, so a failed sync removes the new
// file again. No earlier file is lost by that, as the constructor only succeeds where none
// existed.
void TZelExclusiveFile::Commit() {
    SyncAndClose();
    SyncFolder();
    FCommitted = true;
}

// ---------------------------------------------------------------------------------------------
// Whole files

void ZelReplaceFile(const QString& fileName, const QByteArray& bytes, unsigned mode) {
    TZelAtomicFile file(fileName, mode);
    file.Write(bytes);
    file.Commit();
}

void ZelCreateFileExclusive(const QString& fileName, const char* data, qint64 size, unsigned mode) {
    TZelExclusiveFile file(fileName, mode);
    file.Write(data, size);
    file.Commit();
}

void ZelAppendToFile(const QString& fileName, const QByteArray& bytes, unsigned mode) {
    const QByteArray name = Native(fileName);
    // An existing file is opened as it is; a new one is made exclusively, so that this call
    // knows it made it.
    bool created = false;
    // Opened without O_CREAT, so that a missing file shows as ENOENT.
    int fd = OpenRetrying(name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOENT) {
        fd = OpenRetrying(name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        created = fd >= 0;
        // Someone else made the file between the two opens. It is then used as an existing one,
        // and `created` stays false so that a failure does not delete it.
        if (fd < 0 && errno == EEXIST)
            fd = OpenRetrying(name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0);
    }
    if (fd < 0)
        RaiseFileError(SFileWriteError, fileName, errno);
    TFd file(fd);
    // The size before the write is what a failure cuts the file back to: if 20 bytes were to be
    // added to 100, it is 100 again.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        RaiseFileError(SFileWriteError, fileName, errno);
    int error = WriteAllToDescriptor(fd, bytes.constData(), bytes.size());
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (!error)
        error = file.Close();
    // Only a new file changes the folder; for an existing one the sync of the file is enough.
    if (!error && created)
        error = SyncFolderOf(fileName);
    if (error) {
        // What this call added goes again.
        if (created)
            ::unlink(name.constData());
        else if (file.Get() >= 0 && ::ftruncate(fd, st.st_size) != 0) {
            // The write's failure is the one to report.
        }
        RaiseFileError(SFileWriteError, fileName, error);
    }
}

bool ZelReadFileIfExists(const QString& fileName, QByteArray& bytes) {
    // Opened without waiting, so that a FIFO at the name cannot hold the reader up.
    const TFd fd(OpenRetrying(Native(fileName), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0));
    if (fd.Get() < 0) {
        if (errno == ENOENT)
            return false;
        RaiseFileError(SFileReadError, fileName, errno);
    }
    // Only a plain file holds what we keep: a device or FIFO (perhaps behind a link) never
    // ends or never answers.
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        RaiseFileError(SFileReadError, fileName, errno);
    if (!S_ISREG(info.st_mode))
        RaiseFileError(SFileReadError, fileName, EINVAL);
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    bytes.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseFileError(SFileReadError, fileName, errno);
        if (n == 0)
            return true;
        bytes.append(buffer, n);
    }
}

// Meant for a time when no other writer of this file is at work, since a temporary still in use
// has a matching name too.
void ZelRemoveLeftTemporaries(const QString& fileName) {
    RemoveTempNames(QFileInfo(fileName).absolutePath(), Native(TempPrefixFor(fileName)));
}

void ZelRemoveLeftTemporariesIn(const QString& folder) {
    // An empty prefix matches the temporaries of every file in the folder.
    RemoveTempNames(folder, QByteArray());
}

// ---------------------------------------------------------------------------------------------
// TZelFileLock

TZelFileLock::TZelFileLock(const QString& lockFileName, TZelLockMode mode) {
    FFd = OpenRetrying(Native(lockFileName), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FFd < 0)
        RaiseFileError(SFileLockError, lockFileName, errno);
    while (::flock(FFd, mode == TZelLockMode::Shared ? LOCK_SH : LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(FFd);
            RaiseFileError(SFileLockError, lockFileName, error);
        }
    }
}

// Closing the descriptor releases the lock. The file itself stays, because removing it would let
// two processes lock different files under the same name.
TZelFileLock::~TZelFileLock() {
    ::close(FFd);
}
