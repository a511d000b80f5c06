#pragma once

// Command lines of the windowless programs: QCommandLineParser, with the program's own texts
// for arguments that do not fit, each naming the argument at fault. Qt Core only.
//
// Long options take "--name value" as well as "--name=value"; a value is always the next
// argument, even when it begins with "-". "--" ends the options.

#include "ZelExceptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

// A command line that does not fit; programs exit with code 2 for it.
ZEL_DECLARE_EXCEPTION(EZelUsageError, Exception);

class TZelCommandLine {
public:
    // `command` names what is parsed in messages ("import"); empty for the program itself.
    // With `stopAtCommand`, the first positional argument ends the options, so that what
    // follows it (a command and its own options) is left as it is.
    TZelCommandLine(const QString& command, const QList<QCommandLineOption>& options,
                    bool stopAtCommand = false);

    // Parses the arguments (without the program's name). Raises EZelUsageError for an unknown
    // option, an option without its value, a value given to a flag.
    void Parse(const QStringList& args);

    bool IsSet(const QString& name) const { return FParser.isSet(name); }
    QString Value(const QString& name) const { return FParser.value(name); }
    QStringList Positional() const { return FParser.positionalArguments(); }

    // The positional arguments, checked to be as many as `names` (the last `optional` of them
    // may be missing). Raises EZelUsageError naming the first missing one or the first extra.
    QStringList Positional(const QStringList& names, qsizetype optional = 0) const;

private:
    [[noreturn]] void RaiseFor(const QStringList& args) const;
    const QCommandLineOption* Find(const QString& name) const;

    QString FCommand;
    QList<QCommandLineOption> FOptions;
    bool FStopAtCommand;
    QCommandLineParser FParser;
};
