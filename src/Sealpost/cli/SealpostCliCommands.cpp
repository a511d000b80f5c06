/*
 * Lays out command usage as two columns, one entry per form, measuring widths in characters.
 */
#include "SealpostCliCommands.h"

QString CliUsageList(const QList<TCliUsageLine>& lines, int column) {
    const QString indent(column, u' ');
    QString text;
    for (const TCliUsageLine& line : lines) {
        QString call = QStringLiteral("  ") + line.Name;
        if (!line.Form.Arguments.isEmpty())
            call += u' ' + line.Form.Arguments;
        text += call;
        if (line.Form.HelpLine) {
            const QStringList help = line.Form.HelpLine->Text().split(u'\n');
            // With column 20, a call of 15 characters gets 5 blanks; one of 20 or more puts its
            // help on the next line.
            text += call.size() < column ? QString(column - call.size(), u' ') : u'\n' + indent;
            text += help.join(u'\n' + indent);
        }
        text += u'\n';
    }
    return text;
}
