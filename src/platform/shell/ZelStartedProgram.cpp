#include "ZelStartedProgram.h"

#include <QProcess>

#include <memory>
#include <signal.h>
#include <unistd.h>

namespace {

// A process whose object can go while the program runs on; a plain QProcess kills its program
// when it is destroyed.
class TLeavableProcess : public QProcess {
public:
    using QProcess::QProcess;
    ~TLeavableProcess() override {
        // Marked as ended, the program is left to the user; the process object only closes its
        // own handles.
        if (state() != QProcess::NotRunning)
            setProcessState(QProcess::NotRunning);
    }
    TLeavableProcess(const TLeavableProcess&) = delete;
    TLeavableProcess& operator=(const TLeavableProcess&) = delete;
};

// Runs in the child between fork and exec: only async-signal-safe calls.
void EnterNewSession() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);
    ::setsid();
}

// Leaves a running program in the owner's keeping until it ends.
void LeaveWithOwner(std::unique_ptr<TLeavableProcess> process, QObject* owner) {
    if (!owner)
        return; // let go: the program runs on
    if (process->thread() != owner->thread())
        process->moveToThread(owner->thread());
    TLeavableProcess* kept = process.release();
    kept->setParent(owner);
    QObject::connect(kept, &QProcess::finished, kept, &QObject::deleteLater);
}

} // namespace

TZelProgramWatch ZelStartAndWatch(const TZelProgramStart& start, int waitMs, QObject* owner) {
    auto process = std::make_unique<TLeavableProcess>();
    process->setProgram(start.Program);
    process->setArguments(start.Arguments);
    if (!start.WorkingDirectory.isEmpty())
        process->setWorkingDirectory(start.WorkingDirectory);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    if (start.NewSession)
        process->setChildProcessModifier(&EnterNewSession);

    TZelProgramWatch watch;
    process->start();
    if (!process->waitForStarted())
        return watch;
    // Told apart by the state: a program that ended before the wait began is not waited for.
    if (!process->waitForFinished(qMax(waitMs, 0)) && process->state() != QProcess::NotRunning) {
        watch.Outcome = TZelProgramOutcome::Running;
        LeaveWithOwner(std::move(process), owner);
        return watch;
    }
    if (process->exitStatus() != QProcess::NormalExit) {
        watch.Outcome = TZelProgramOutcome::Crashed;
        return watch;
    }
    watch.Outcome = TZelProgramOutcome::Exited;
    watch.ExitCode = process->exitCode();
    return watch;
}
