#include "ZelShellFiles.h"

#include "ZelExceptions.h"
#include "ZelFileWrite.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Native(const QString& name) {
    return QFile::encodeName(name);
}

// Closes a descriptor when it goes out of scope.
struct TFd {
    int Fd = -1;
    explicit TFd(int fd) : Fd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// Copies a file's bytes and permission bits into a file being written, which is best opened
// with mode 0600: it gets the bits only once it holds the whole content.
void CopyInto(const QString& source, TZelFileWriter& target) {
    TFd in(::open(Native(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.Fd < 0)
        RaiseLastOSError();
    struct stat st {};
    if (fstat(in.Fd, &st) != 0)
        RaiseLastOSError();
    char buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(in.Fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            RaiseLastOSError();
        }
        target.Write(buffer, got);
    }
    target.SetPermissions(st.st_mode & 07777);
}

// Renames without ever replacing an existing entry; 0 or -1 with errno.
int RenameNoReplace(const QString& oldName, const QString& newName) {
    const QByteArray from = Native(oldName);
    const QByteArray to = Native(newName);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without that flag: check, then rename.
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return std::rename(from.constData(), to.constData());
}

} // namespace

int WriteAllToDescriptor(int fd, const char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        // Large buffers go in pieces: one write call takes at most about 2 GiB.
        const ssize_t put = ::write(fd, data + done, size_t(std::min<qint64>(size - done, qint64(1) << 30)));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        if (put == 0)
            return EIO;
        done += put;
    }
    return 0;
}

bool EntryExists(const QString& name) {
    struct stat st {};
    return !name.isEmpty() && ::lstat(Native(name).constData(), &st) == 0;
}

bool FileExists(const QString& fileName) {
    struct stat st {};
    return !fileName.isEmpty() && ::stat(Native(fileName).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const QString& dirName) {
    struct stat st {};
    return !dirName.isEmpty() && ::stat(Native(dirName).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void MoveFile(const QString& oldName, const QString& newName) {
    if (RenameNoReplace(oldName, newName) == 0)
        return;
    if (errno != EXDEV)
        RaiseLastOSError();
    // Another file system: the source goes only once the whole copy is in place.
    TZelAtomicFile copy(newName, 0600);
    CopyInto(oldName, copy);
    copy.CommitNoReplace();
    if (::unlink(Native(oldName).constData()) != 0)
        RaiseLastOSError();
}

void CopyFileContents(const QString& source, const QString& destination) {
    TZelAtomicFile copy(destination, 0600);
    CopyInto(source, copy);
    copy.Commit();
}

void RemoveTree(const QString& folder) {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(Native(folder).toStdString()), error);
    if (error)
        RaiseOSError(error.value());
}
