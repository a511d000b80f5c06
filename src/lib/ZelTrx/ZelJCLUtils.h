#pragma once

// The error details text: the plain-text description of one exception that the exception
// dialog shows, copies, logs and mails. It is a list of lines: an opening block written when
// the exception arrives, then the stack, system and module sections. Numbers are written with
// Format: "%p" and "%x" upper-case hexadecimal, "%d" and "%u" decimal.

#include "ZelStackTrace.h"
#include "ZelSystemInfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>

// What a stack line shows beyond address, module, procedure, line and file.
struct TZelStackLineOptions {
    bool AddressOffset = false;       // " + $%x": bytes from the start of the line's (or procedure's) code
    bool ProcedureLineOffset = false; // " + %d": lines from the procedure's first line
};

// A line of 100 "-".
QString ZelDetailsSeparator();
// The class name of any exception: the program's own name their classes, others are demangled.
QString ZelExceptionClassName(const std::exception& e);
// The message of any exception.
QString ZelExceptionMessage(const std::exception& e);
// The stack recorded where the exception was made; null for exceptions that carry none.
const TZelStackTrace* ZelExceptionStack(const std::exception& e);
// The address at which the exception was raised (its innermost recorded frame), 0 when unknown.
quintptr ZelExceptionAddress(const std::exception& e);

// One stack frame as a line.
QString ZelStackFrameLine(const TZelStackFrame& frame, const TZelStackLineOptions& options);
// Every frame of the trace, from the raising point outward.
QStringList ZelStackLines(const TZelStackTrace& trace, const TZelStackLineOptions& options);
// "%.8x [%s] \"%s\"": identifier, class name, name.
QString ZelThreadDescription(const TZelThreadInfo& thread);

// The opening block; `thread` names the thread an exception was handed over from, else null.
QStringList ZelErrorDetailsOpening(const std::exception& e, const TZelThreadInfo* thread);
// The stack section, empty when the exception carries no stack.
QStringList ZelErrorDetailsStack(const std::exception& e);
// The system section: the system, processor and display lines (the display line is the
// caller's, who knows the screen) and a separator.
QStringList ZelErrorDetailsSystem(const QString& displayLine);
QString ZelSystemLine(const TZelSystemVersion& version);
QString ZelProcessorLine(const TZelProcessorInfo& info);
// The modules section: the loaded modules sorted by base address, and a separator.
QStringList ZelErrorDetailsModules();
QStringList ZelModuleLines(QList<TZelLoadedModule> modules);
// The lines of a secondary exception's event-log entry.
QStringList ZelSecondaryExceptionLines(const std::exception& e);

// The report for the clipboard: the message trimmed, a line break (unless it ends with one),
// another line break, then the details.
QString ZelErrorReportText(const QString& message, const QString& details);
// The details as a file: UTF-16 little-endian with a byte-order mark, lines ended by CR LF.
QByteArray ZelErrorDetailsFileBytes(const QString& details);
