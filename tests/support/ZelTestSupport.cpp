#include "ZelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <stdexcept>

QString TestProfileDir() {
    return qEnvironmentVariable("SEALPOST_TEST_PROFILE");
}

QString MakeTestDir(const QString& name) {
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
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.Err = "timed out";
        return result;
    }
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Out = process.readAllStandardOutput();
    result.Err = process.readAllStandardError();
    return result;
}

QString BuiltProgram(const QString& name) {
    return QStringLiteral(SEALPOST_BINARY_DIR "/bin/") + name;
}
