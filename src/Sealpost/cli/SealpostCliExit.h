#pragma once

// How a command-line program ends: what its work raised becomes its message on the standard
// error and its exit code.

#include "ZelExceptions.h"

#include <QString>

#include <functional>

enum TCliExitCode {
    CliExitDone = 0,   // done
    CliExitFailed = 1, // refused or failed
    CliExitUsage = 2,  // bad usage
};

// A command line the program does not take. The message (if any) is shown with the help of the
// command it was met in, or with the program's usage.
class ECliUsageError : public Exception {
public:
    explicit ECliUsageError(const QString& message, const ZelResString* help = nullptr)
        : Exception(message), FHelp(help) {}
    const ZelResString* Help() const { return FHelp; }
    QString ClassName() const override { return QStringLiteral("ECliUsageError"); }

private:
    const ZelResString* FHelp;
};

// What a program says when its work ends early.
struct TCliProgram {
    const ZelResString& Error;               // "program: %s"
    const ZelResString* Cancelled = nullptr; // a question declined without a reason; none: an
                                             // abort is told as any other failure
    std::function<QString()> Usage;          // the program's usage
    bool PlainMessages = false;              // messages with the line breaks of the terminal
};

// Runs the program's work and returns its exit code: the work's own, 2 after a usage error
// (EZelUsageError, ECliUsageError), 1 after a refused question (its reason), an abort or a
// failure (its message). Both streams are flushed at the end.
int CliRun(const TCliProgram& program, const std::function<int()>& run);
