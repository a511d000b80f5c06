#pragma once

// Programs started to go on by themselves: the desktop's opener, a mail program's compose
// window. Each is watched for a while so that an early failure is seen: one that ends within
// that time gives its exit status; one still running afterwards is left to run. A program left
// running belongs to its owner until it ends (its process object goes then); when the owner goes
// first, the program runs on, never killed on our account.

#include <QObject>
#include <QString>
#include <QStringList>

struct TZelProgramStart {
    QString Program; // a full path, or a name PATH finds
    QStringList Arguments;
    QString WorkingDirectory; // empty: this program's
    // In a session of its own, with no signals blocked and SIGPIPE and SIGCHLD at their defaults,
    // so that it is not tied to this program's terminal or signal handling.
    bool NewSession = false;
};

enum class TZelProgramOutcome { NotStarted, Exited, Crashed, Running };

struct TZelProgramWatch {
    TZelProgramOutcome Outcome = TZelProgramOutcome::NotStarted;
    int ExitCode = 0; // when it exited
};

// Starts the program (standard input /dev/null, output and errors where this program's go) and
// waits up to `waitMs` for it to end. A program still running is left in `owner`'s keeping (in
// the owner's thread); without an owner it is let go at once.
TZelProgramWatch ZelStartAndWatch(const TZelProgramStart& start, int waitMs, QObject* owner);
