#include "ZelTestProgram.h"

#include "ZelProgramResources.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

void PointAt(const char* variable, const QByteArray& dir) {
    QDir().mkpath(QString::fromLocal8Bit(dir));
    setenv(variable, dir.constData(), 1);
}

} // namespace

int ZelRunTestProgram(int argc, char* argv[], const TZelMakeTestApplication& makeApplication) {
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty())
        base = "/tmp";
    QByteArray profile = base + "/sealpost-test-XXXXXX";
    if (!mkdtemp(profile.data()))
        return 2;
    setenv("SEALPOST_TEST_PROFILE", profile.constData(), 1);
    PointAt("HOME", profile + "/home");
    PointAt("XDG_CONFIG_HOME", profile + "/home/.config");
    PointAt("XDG_DATA_HOME", profile + "/home/.local/share");
    PointAt("XDG_CACHE_HOME", profile + "/home/.cache");
    PointAt("TMPDIR", profile + "/tmp");
    PointAt("XDG_RUNTIME_DIR", profile + "/run");
    chmod((profile + "/run").constData(), 0700);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    int result = 0;
    {
        const std::unique_ptr<QApplication> app = makeApplication(argc, argv);
        // Test programs stand in for the program: its name and maker name its folders.
        QApplication::setApplicationName(QStringLiteral("Sealpost"));
        QApplication::setOrganizationName(QStringLiteral("Halvane"));
        InstallProgramResources();
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (qEnvironmentVariableIsEmpty("SEALPOST_KEEP_TEST_PROFILE")) {
        std::error_code ignored;
        std::filesystem::remove_all(profile.constData(), ignored);
    }
    return result;
}
