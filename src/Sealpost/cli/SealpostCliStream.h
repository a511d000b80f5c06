#pragma once

// The standard output and error of the command-line programs. Qt Core only.

#include <QString>
#include <QTextStream>

#include <cstdio>

// A stream for the terminal: every text written goes through TerminalSafe, so control
// characters and escape sequences in names from certificates, containers and files come out
// escaped ("\x1b") instead of redrawing the terminal. Line breaks and tabs stay.
class TCliStream {
public:
    explicit TCliStream(FILE* file) : FStream(file) {}
    TCliStream(const TCliStream&) = delete;
    TCliStream& operator=(const TCliStream&) = delete;

    TCliStream& operator<<(const QString& text);
    TCliStream& operator<<(char c);
    void flush() { FStream.flush(); }

private:
    QTextStream FStream;
};

// The process's standard output and standard error, each wrapped once.
TCliStream& CliOut();
TCliStream& CliErr();

// A text of the program (CR LF line breaks) with the line breaks of the terminal.
QString CliPlain(const QString& text);
