#include "ZelTestSupport.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

TEST(SealpostProgram, StartsAndEndsCleanly) {
    qputenv("SEALPOST_QUIT_AFTER_MS", "300");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const TProcessResult result = RunProcess(BuiltProgram("sealpost"), {});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
}
