#include "ZelCapiFiles.h"

#include "ZelCapi.h"
#include "ZelExceptions.h"
#include "ZelShellFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
    const QString temp = fileName + QStringLiteral(".tmp-%1-%2")
                                        .arg(::getpid())
                                        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    const int fd =
        ::open(Native(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        RaiseFileError(temp, errno);
    if (const int error = WriteAllToDescriptor(fd, bytes.constData(), bytes.size())) {
        ::close(fd);
        ::unlink(Native(temp).constData());
        RaiseFileError(temp, error);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(Native(temp).constData());
        RaiseFileError(temp, error);
    }
    if (::rename(Native(temp).constData(), Native(fileName).constData()) != 0) {
        const int error = errno;
        ::unlink(Native(temp).constData());
        RaiseFileError(fileName, error);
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
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

TCapiFolderLock::TCapiFolderLock(const QString& folder) {
    const QString name = folder + QStringLiteral("/.lock");
    FFd = ::open(Native(name).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FFd < 0)
        RaiseFileError(name, errno);
    while (::flock(FFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(FFd);
            RaiseFileError(name, error);
        }
    }
}

TCapiFolderLock::~TCapiFolderLock() {
    if (FFd >= 0) {
        ::flock(FFd, LOCK_UN);
        ::close(FFd);
    }
}
