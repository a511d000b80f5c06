#include "ZelCapiFiles.h"

#include "ZelCapi.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ZEL_RESOURCESTRING(SCapiFileError, "Certificate store file %s: %s");

[[noreturn]] void RaiseFileError(const QString& fileName, int error) {
    const qint32 code = error == ENOENT                       ? ZelCapi::ResultFileNotFound
                        : (error == EACCES || error == EPERM) ? ZelCapi::ResultAccessDenied
                                                              : ZelCapi::ResultFail;
    throw EOleSysError(Format(SCapiFileError, {fileName, QString::fromLocal8Bit(std::strerror(error))}),
                       code);
}

QByteArray Native(const QString& name) {
    return QFile::encodeName(name);
}

} // namespace

void CapiAtomicWriteFile(const QString& fileName, const QByteArray& bytes, unsigned mode) {
    try {
        ZelReplaceFile(fileName, bytes, mode);
    } catch (const EOSError& error) {
        RaiseFileError(fileName, error.ErrorCode());
    }
}

bool CapiReadFile(const QString& fileName, QByteArray& bytes) {
    const int fd = ::open(Native(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        RaiseFileError(fileName, errno);
    }
    bytes.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            RaiseFileError(fileName, error);
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return true;
}

void CapiForcePrivateFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        RaiseFileError(folder, errno ? errno : EACCES);
    if (::chmod(Native(folder).constData(), 0700) != 0)
        RaiseFileError(folder, errno);
}

void CapiRemoveFile(const QString& fileName) {
    if (::unlink(Native(fileName).constData()) != 0 && errno != ENOENT)
        RaiseFileError(fileName, errno);
}

void CapiSyncFolder(const QString& folder) {
    const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        RaiseFileError(folder, errno);
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error)
        RaiseFileError(folder, error);
}

TCapiFolderLock::TCapiFolderLock(const QString& folder) {
    try {
        FLock = std::make_unique<TZelFileLock>(folder + QStringLiteral("/.lock"));
    } catch (const EOSError& error) {
        RaiseFileError(folder + QStringLiteral("/.lock"), error.ErrorCode());
    }
}

TCapiFolderLock::~TCapiFolderLock() = default;
