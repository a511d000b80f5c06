/*
 * Helpers for tests that touch files and processes. Test folders lie under the profile named by
 * SEALPOST_TEST_PROFILE, which must be set before MakeTestDir is called. The file helpers throw
 * when a file cannot be opened, while RunProcess reports its failures in the result. The
 * size-limit functions run code in a forked child and hand its outcome back through the exit
 * status, which WaitForChild collects.
 */
#include "ZelTestSupport.h"

#include "ZelExceptions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

QString TestProfileDir() {
    return qEnvironmentVariable("SEALPOST_TEST_PROFILE");
}

QString MakeTestDir(const QString& name) {
    // Eight hex digits of a fresh UUID keep folders of the same name apart, as in
    // work/smtp-1a2b3c4d.
    const QString dir = TestProfileDir() + QStringLiteral("/work/") + name + u'-' +
                        QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    if (!QDir().mkpath(dir))
        throw std::runtime_error("cannot create test folder");
    return dir;
}

void WriteTestFile(const QString& fileName, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(fileName).path());
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file " + fileName.toStdString());
}

QByteArray ReadTestFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read test file " + fileName.toStdString());
    return file.readAll();
}

TProcessResult RunProcess(const QString& program, const QStringList& args, const QByteArray& input,
                          int timeoutMs) {
    QProcess process;
    process.start(program, args);
    TProcessResult result;
    if (!process.waitForStarted(30000)) {
        result.Err = process.errorString().toUtf8();
        return result;
    }
    process.write(input);
    // Gives a program that reads its input to the end that end; otherwise it would wait until the
    // timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Reaps the killed process before the QProcess object is destroyed.
        process.waitForFinished();
        result.Err = "timed out";
        return result;
    }
    // After a crash exitCode() is not meaningful, so -1 stands for it.
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Out = process.readAllStandardOutput();
    result.Err = process.readAllStandardError();
    return result;
}

QString BuiltProgram(const QString& name) {
    return QStringLiteral(SEALPOST_BINARY_DIR "/bin/") + name;
}

// Starts `body` in a child process whose files may not grow beyond `limit` bytes. SIGXFSZ is
// ignored there, so a write beyond the limit fails with EFBIG instead of killing the child.
// The child exits with body's result, the errno of an EOSError or ChildOtherException.
pid_t StartWithFileSizeLimit(qint64 limit, const std::function<int()>& body) {
    // Empties the stdio buffers before the fork; otherwise output pending in both copies could be
    // written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{rlim_t(limit), rlim_t(limit)};
    if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
        ::_exit(250);
    int code = 0;
    try {
        code = body();
    } catch (const EOSError& error) {
        // An exit status keeps only the low 8 bits; EFBIG, 27 on Linux, passes unchanged.
        code = error.ErrorCode();
    } catch (const Exception&) {
        code = ChildOtherException;
    } catch (...) {
        code = 251;
    }
    ::_exit(code);
}

int WaitForChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    // A child ended by a signal has no exit status, so it gives -1, as does a failed wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunWithFileSizeLimit(qint64 limit, const std::function<int()>& body) {
    return WaitForChild(StartWithFileSizeLimit(limit, body));
}

// Every entry below a folder by its relative name: a file's content, "-> target" for a
// symbolic link, "/" for a folder.
QMap<QString, QByteArray> FolderSnapshot(const QString& folder) {
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = QDir(folder).relativeFilePath(path);
        // Links are tested first because isDir() follows them and would report a linked folder as
        // a plain one.
        if (info.isSymLink())
            tree[name] = "-> " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            tree[name] = "/";
        else
            tree[name] = ReadTestFile(path);
    }
    return tree;
}
