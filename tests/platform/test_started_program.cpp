// Programs started to go on by themselves: watched for a while, then left running.
#include "ZelStartedProgram.h"
#include "ZelTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

// Runs the event loop until `done` holds, for up to five seconds.
template <class F> bool WaitFor(F done) {
    const QDeadlineTimer deadline(5000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

TZelProgramStart Shell(const QString& script) {
    TZelProgramStart start;
    start.Program = QStringLiteral("/bin/sh");
    start.Arguments = {QStringLiteral("-c"), script};
    return start;
}

} // namespace

TEST(StartedProgram, AnEarlyEndGivesItsOutcome) {
    const struct {
        const char* Program;
        const char* Script;
        TZelProgramOutcome Outcome;
        int ExitCode;
    } cases[] = {
        {"/bin/sh", "exit 0", TZelProgramOutcome::Exited, 0},
        {"/bin/sh", "exit 3", TZelProgramOutcome::Exited, 3},
        {"/bin/sh", "kill -9 $$", TZelProgramOutcome::Crashed, 0},
        {"/nonexistent/program", "", TZelProgramOutcome::NotStarted, 0},
    };
    for (const auto& c : cases) {
        TZelProgramStart start = Shell(QString::fromUtf8(c.Script));
        start.Program = QString::fromUtf8(c.Program);
        QObject owner;
        const TZelProgramWatch watch = ZelStartAndWatch(start, 10000, &owner);
        EXPECT_EQ(watch.Outcome, c.Outcome) << c.Script;
        EXPECT_EQ(watch.ExitCode, c.ExitCode) << c.Script;
        EXPECT_TRUE(owner.children().isEmpty()) << c.Script; // nothing is kept
    }
}

// A program still running when the wait is over stays with its owner until it ends; an owner
// that goes first leaves it running.
TEST(StartedProgram, AProgramLeftRunningIsKeptUntilItEndsAndOutlivesItsOwner) {
    const QString dir = MakeTestDir(QStringLiteral("started"));
    {
        QObject owner;
        const TZelProgramWatch watch = ZelStartAndWatch(Shell(QStringLiteral("sleep 0.3")), 20, &owner);
        EXPECT_EQ(watch.Outcome, TZelProgramOutcome::Running);
        EXPECT_EQ(owner.children().size(), 1);
        EXPECT_TRUE(WaitFor([&] { return owner.children().isEmpty(); }));
    }
    const QString done = dir + QStringLiteral("/done");
    {
        auto owner = std::make_unique<QObject>();
        const TZelProgramWatch watch =
            ZelStartAndWatch(Shell(QStringLiteral("sleep 0.3; echo done > '%1'").arg(done)), 20, owner.get());
        EXPECT_EQ(watch.Outcome, TZelProgramOutcome::Running);
    }
    EXPECT_TRUE(WaitFor([&] { return QFile::exists(done); }));
}

// In a session of its own, the program leads it: its session is its process id.
TEST(StartedProgram, ANewSessionIsTheProgramsOwn) {
    const QString dir = MakeTestDir(QStringLiteral("session"));
    for (const bool newSession : {false, true}) {
        const QString record = dir + (newSession ? QStringLiteral("/new") : QStringLiteral("/same"));
        TZelProgramStart start =
            Shell(QStringLiteral("set -- $(cat /proc/$$/stat); echo $$ $6 > '%1'").arg(record));
        start.NewSession = newSession;
        QObject owner;
        ASSERT_EQ(ZelStartAndWatch(start, 10000, &owner).Outcome, TZelProgramOutcome::Exited);
        const QStringList ids = QString::fromUtf8(ReadTestFile(record)).trimmed().split(u' ');
        ASSERT_EQ(ids.size(), 2) << newSession;
        if (newSession)
            EXPECT_EQ(ids[1], ids[0]);
        else
            EXPECT_EQ(ids[1].toLong(), long(::getsid(0)));
    }
}
