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
    try {
        return ZelReadFileIfExists(fileName, bytes);
    } catch (const EOSError& error) {
        RaiseFileError(fileName, error.ErrorCode());
    }
}

bool CapiRemoveFile(const QString& fileName) {
    if (::unlink(Native(fileName).constData()) == 0)
        return true;
    if (errno != ENOENT)
        RaiseFileError(fileName, errno);
    return false;
}

void CapiForcePrivateFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        RaiseFileError(folder, errno ? errno : EACCES);
    if (::chmod(Native(folder).constData(), 0700) != 0)
        RaiseFileError(folder, errno);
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
