#include "ZelTestProgram.h"

#include "ZelProgramResources.h"
#include "ZelScratchProfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

int ZelRunTestProgram(int argc, char* argv[], const TZelMakeTestApplication& makeApplication) {
    const QByteArray profile = ZelMakeScratchProfile("sealpost-test");
    if (profile.isEmpty())
        return 2;
    setenv("SEALPOST_TEST_PROFILE", profile.constData(), 1);
    // Programs the tests start follow the locale: a known one, whatever the machine's; tests of
    // the language choice set theirs.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        unsetenv(name);
    setenv("LANG", "C.UTF-8", 1);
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
