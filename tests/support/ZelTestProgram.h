#pragma once

// The run of a test program: a private profile (HOME, XDG folders, TMPDIR, a runtime folder),
// the offscreen platform, the application object the caller makes, the program's names and
// resources, then the tests; the profile is removed afterwards unless
// SEALPOST_KEEP_TEST_PROFILE is set.

#include <QApplication>

#include <functional>
#include <memory>

using TZelMakeTestApplication = std::function<std::unique_ptr<QApplication>(int& argc, char** argv)>;

int ZelRunTestProgram(int argc, char* argv[], const TZelMakeTestApplication& makeApplication);
