#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>
#include <sys/types.h>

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

// Child processes for tests of writers that fail half-way: `body` runs in a forked child whose
// files may not grow beyond `limit` bytes; SIGXFSZ is ignored there, so a write beyond the
// limit fails with EFBIG. The child exits with body's result, the errno of an EOSError, or
// ChildOtherException for any other exception.
constexpr int ChildOtherException = 200;
pid_t StartWithFileSizeLimit(qint64 limit, const std::function<int()>& body);
// The child's exit code, -1 when it did not exit normally.
int WaitForChild(pid_t pid);
int RunWithFileSizeLimit(qint64 limit, const std::function<int()>& body);
// Every entry below a folder by its relative name: a file's content, "-> target" for a
// symbolic link, "/" for a folder.
QMap<QString, QByteArray> FolderSnapshot(const QString& folder);

// Lets GoogleTest print texts readably in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toStdString() << '"';
}
