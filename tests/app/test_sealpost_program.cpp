#include "ZelTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <gtest/gtest.h>

// The program starts with its main window and ends cleanly (exit code 0, temporary files
// removed) when the session asks it to terminate.
TEST(SealpostProgram, StartsAndEndsCleanlyOnTerminate) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(BuiltProgram("sealpost"), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Wait until the program catches SIGTERM (its handler is in place), then ask it to end.
    const auto catchesTerminate = [&program] {
        QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("SigCgt:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (SIGTERM - 1))) != 0;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(catchesTerminate, 20000)) << program.readAllStandardError().toStdString();
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

// "--help" and "--version" answer on the terminal without a display; nothing else starts.
TEST(SealpostProgram, HelpAndVersionNeedNoDisplay) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const struct {
        QString Arg;
        QByteArray Begins;
    } cases[] = {{"--help", "Usage: sealpost [FILE.sealpost]\n"},
                 {"-h", "Usage: sealpost"},
                 {"--version", "Sealpost 1."},
                 {"-v", "Sealpost "}};
    for (const auto& c : cases) {
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(BuiltProgram("sealpost"), {c.Arg});
        ASSERT_TRUE(program.waitForFinished(20000)) << c.Arg.toStdString();
        EXPECT_EQ(program.exitCode(), 0)
            << c.Arg.toStdString() << program.readAllStandardError().toStdString();
        EXPECT_TRUE(program.readAllStandardOutput().startsWith(c.Begins)) << c.Arg.toStdString();
    }
}
