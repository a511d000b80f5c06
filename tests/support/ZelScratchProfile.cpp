/*
 * Makes a uniquely named folder and points the environment of this process, which child processes
 * inherit, into it; TMPDIR is read before it is redirected.
 */
#include "ZelScratchProfile.h"

#include <QDir>
#include <QString>

#include <cstdlib>
#include <sys/stat.h>

namespace {

void PointAt(const char* variable, const QByteArray& dir) {
    QDir().mkpath(QString::fromLocal8Bit(dir));
    setenv(variable, dir.constData(), 1);
}

} // namespace

QByteArray ZelMakeScratchProfile(const char* prefix) {
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty())
        base = "/tmp";
    QByteArray profile = base + '/' + prefix + "-XXXXXX";
    if (!mkdtemp(profile.data()))
        return {};
    PointAt("HOME", profile + "/home");
    PointAt("XDG_CONFIG_HOME", profile + "/home/.config");
    PointAt("XDG_DATA_HOME", profile + "/home/.local/share");
    PointAt("XDG_CACHE_HOME", profile + "/home/.cache");
    PointAt("TMPDIR", profile + "/tmp");
    PointAt("XDG_RUNTIME_DIR", profile + "/run");
    // mkpath leaves the mode to the umask, so the runtime folder is narrowed to its owner
    // afterwards.
    chmod((profile + "/run").constData(), 0700);
    return profile;
}
