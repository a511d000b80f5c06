/*
 * Wraps the standard streams so that text is escaped before it enters the buffer.
 */
#include "SealpostCliStream.h"

#include "ZelLXTerminal.h"

TCliStream& TCliStream::operator<<(const QString& text) {
    FStream << TerminalSafe(text);
    return *this;
}

TCliStream& TCliStream::operator<<(char c) {
    // Goes through the text operator, so a single control character is escaped too.
    return *this << QString(QLatin1Char(c));
}

TCliStream& CliOut() {
    static TCliStream out(stdout);
    return out;
}

TCliStream& CliErr() {
    static TCliStream err(stderr);
    return err;
}

QString CliPlain(const QString& text) {
    return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
