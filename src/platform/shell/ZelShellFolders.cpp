/*
 * Works out folder paths from the environment and the password database, and creates the user's
 * private temporary folder. Apart from PrivateTempDir, the functions only compute names: they
 * neither create a folder nor check that it exists. Unset and empty variables are treated alike.
 */
#include "ZelShellFolders.h"

#include "ZelExceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ZEL_RESOURCESTRING(SUnsafeTempDir,
                   "The temporary folder \"%s\" is not safe to use: it must be a folder of your own that "
                   "only you can open.");

QString Env(const char* name) {
    return QFile::decodeName(qgetenv(name));
}

} // namespace

QString SystemHomeDir() {
    // The record belongs to the C library and a later lookup may overwrite it, so the path is
    // copied out at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return QFile::decodeName(pw->pw_dir);
    return {};
}

QString HomeDir() {
    const QString home = Env("HOME");
    return home.isEmpty() ? SystemHomeDir() : home;
}

QString SpecialFolder(int csidl) {
    const QString home = Env("HOME");
    auto underHome = [&home](const char* sub) {
        // Without HOME the result is empty rather than a path such as "/Documents" at the root.
        return home.isEmpty() ? QString() : home + QLatin1String(sub);
    };
    switch (csidl) {
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA: {
        const QString data = Env("XDG_DATA_HOME");
        if (data.startsWith(u'/'))
            return QDir::cleanPath(data);
        return underHome("/.local/share");
    }
    case CSIDL_COMMON_APPDATA:
        return QStringLiteral("/var/lib");
    case CSIDL_PERSONAL:
        return underHome("/Documents");
    case CSIDL_DESKTOPDIRECTORY:
        return underHome("/Desktop");
    default:
        return {};
    }
}

QString PrivateTempDir() {
    QString base = Env("TMPDIR");
    if (!base.startsWith(u'/'))
        base = QStringLiteral("/tmp");
    // Named after the program (as it named itself to Qt) and the user.
    QString program = QCoreApplication::applicationName().toLower();
    // The name must stay a single path component; a "/" in it would point into another folder.
    if (program.isEmpty() || program.contains(u'/') || program.startsWith(u'.'))
        program = QStringLiteral("program");
    const QString dir = QDir::cleanPath(base) + u'/' + program + u'-' + QString::number(getuid());
    const QByteArray native = QFile::encodeName(dir);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        RaiseLastOSError();
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link fails the folder test below before chmod
    // could follow it.
    if (lstat(native.constData(), &st) != 0)
        RaiseLastOSError();
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
        throw EOSError(EACCES, Format(SUnsafeTempDir, {dir}));
    // The umask may have taken bits from a new folder, and an existing one may carry others.
    if ((st.st_mode & 07777) != 0700 && chmod(native.constData(), 0700) != 0)
        RaiseLastOSError();
    return dir + u'/';
}
