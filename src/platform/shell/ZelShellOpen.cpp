#include "ZelShellOpen.h"

#include "ZelStartedProgram.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <unistd.h>

namespace {

constexpr int KShellSuccess = 42;
constexpr int KFileNotFound = 2;
constexpr int KPathNotFound = 3;
constexpr int KAccessDenied = 5;
constexpr int KAssocIncomplete = 27;
constexpr int KNoAssociation = 31;

// How long to wait for the opener; one that is still running afterwards runs the application
// itself and is left to finish by itself, in the application object's keeping.
constexpr int KOpenerWaitMs = 15000;

// The desktop's opener, found on PATH.
QString OpenerProgram() {
    return QStringLiteral("xdg-open");
}

// The local path a target names: a path without a scheme, or a "file:" URL.
bool LocalPathOf(const QString& target, QString& path) {
    if (target.startsWith(QLatin1Char('/')) || target.startsWith(QLatin1Char('.')) ||
        target.startsWith(QLatin1Char('~'))) {
        path = target;
        return true;
    }
    const QUrl url(target);
    if (url.isValid() && url.scheme().size() > 1) {
        if (url.isLocalFile()) {
            path = url.toLocalFile();
            return true;
        }
        return false;
    }
    path = target; // a relative name
    return true;
}

// The opener's exit codes: 0 success, 1 bad command line, 2 no such file, 3 no application
// or tool for the target, 4 the application failed.
int MapOpenerExitCode(int exitCode) {
    switch (exitCode) {
    case 0:
        return KShellSuccess;
    case 2:
        return KFileNotFound;
    case 3:
        return KNoAssociation;
    case 4:
        return KAssocIncomplete;
    default:
        return exitCode > 0 && exitCode <= 32 ? exitCode : 1;
    }
}

} // namespace

int ZelShellExecute(const QString& verb, const QString& file, const QString& /*parameters*/,
                    const QString& directory) {
    if (verb.compare(QLatin1String("print"), Qt::CaseInsensitive) == 0)
        return KNoAssociation;
    if (!verb.isEmpty() && verb.compare(QLatin1String("open"), Qt::CaseInsensitive) != 0)
        return KNoAssociation;
    if (file.isEmpty())
        return KFileNotFound;

    QString path;
    if (LocalPathOf(file, path)) {
        QFileInfo info(
            directory.isEmpty() || QFileInfo(path).isAbsolute() ? path : directory + QLatin1Char('/') + path);
        if (!info.exists())
            return QFileInfo(info.absolutePath()).isDir() ? KFileNotFound : KPathNotFound;
        if (::access(QFile::encodeName(info.absoluteFilePath()).constData(), R_OK) != 0)
            return KAccessDenied;
        path = info.absoluteFilePath();
    } else {
        path = file;
    }

    TZelProgramStart start;
    start.Program = OpenerProgram();
    start.Arguments = {path};
    if (!directory.isEmpty() && QFileInfo(directory).isDir())
        start.WorkingDirectory = directory;
    const TZelProgramWatch watch = ZelStartAndWatch(start, KOpenerWaitMs, QCoreApplication::instance());
    switch (watch.Outcome) {
    case TZelProgramOutcome::NotStarted:
        return KNoAssociation;
    case TZelProgramOutcome::Running:
        return KShellSuccess;
    case TZelProgramOutcome::Crashed:
        return 1;
    case TZelProgramOutcome::Exited:
        break;
    }
    return MapOpenerExitCode(watch.ExitCode);
}

bool ZelUrlUsesNetwork(const QString& url) {
    QString path;
    return !url.isEmpty() && !LocalPathOf(url, path);
}

bool ZelUrlIsCachedOrMapped(const QString& url) {
    return !ZelUrlUsesNetwork(url);
}

bool ZelGlobalWorkOffline() {
    return false;
}
