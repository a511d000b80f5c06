#pragma once

// The command table of a command-line program, and its usage text built from the table.

#include "ZelResStrings.h"

#include <QList>
#include <QString>

// One way of calling a command as the usage shows it: the arguments after the command's name
// ("FILE --to ADDRESS [--yes]") and what it does (lines broken with "\n"; none: the
// arguments stand alone).
struct TCliForm {
    QString Arguments;
    const ZelResString* HelpLine = nullptr;
};

// One command of a program: its name, its forms for the usage (none: the usage does not list
// it) and what runs it, of the program's own kind.
template <class TRun> struct TCliCommand {
    QString Name;
    QList<TCliForm> Forms;
    TRun Run;
};

template <class TRun>
const TCliCommand<TRun>* FindCliCommand(const QList<TCliCommand<TRun>>& commands, const QString& name) {
    for (const TCliCommand<TRun>& command : commands)
        if (command.Name == name)
            return &command;
    return nullptr;
}

// One line of the list of commands, and the list: each name with its arguments, the help line
// beside them from `column` on (below them, indented to it, when they reach that far), the
// further lines of the help line indented to the column.
struct TCliUsageLine {
    QString Name;
    TCliForm Form;
};
QString CliUsageList(const QList<TCliUsageLine>& lines, int column);

template <class TRun> QString CliUsageList(const QList<TCliCommand<TRun>>& commands, int column) {
    QList<TCliUsageLine> lines;
    for (const TCliCommand<TRun>& command : commands)
        for (const TCliForm& form : command.Forms)
            lines.append({command.Name, form});
    return CliUsageList(lines, column);
}
