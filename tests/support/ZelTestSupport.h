#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

// The temporary profile of this test run: HOME, XDG_* and TMPDIR point into it.
QString TestProfileDir();
// A new empty folder inside the test profile.
QString MakeTestDir(const QString& name);
void WriteTestFile(const QString& fileName, const QByteArray& bytes);
QByteArray ReadTestFile(const QString& fileName);

struct TProcessResult {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};
// Runs a program to its end (at most `timeoutMs`), feeding it `input`.
TProcessResult RunProcess(const QString& program, const QStringList& args, const QByteArray& input = {},
                          int timeoutMs = 120000);
// The build's own programs (sealpost, sealpost-cli, ...).
QString BuiltProgram(const QString& name);

// Lets GoogleTest print texts readably in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toStdString() << '"';
}
