/*
 * Starts two helper scripts as child processes for tests: an Apache WebDAV server, and a proxy
 * that can put faults between a client and such a server. Neither constructor throws or fails the
 * test; Ready stays false instead, so a caller must check it before using Port. The server counts
 * as ready once its port accepts a connection, while the proxy reports its port on standard
 * output. The destructors stop the processes.
 */
#include "ZelTestWebDav.h"

#include "ZelTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SupportScript(const char* name) {
    return QStringLiteral(SEALPOST_SOURCE_DIR "/tests/support/") + QLatin1String(name);
}

// A port of 127.0.0.1 that nothing listens on just now.
quint16 FreePort() {
    // The probe closes when it goes out of scope, which frees the port again. Another program may
    // take it before Apache does; the constructor's retries cover that.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool Accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(500);
}

// Run as root, Apache serves as another user, who must pass through the profile's folders.
void LetOthersPass(const QString& folder) {
    if (::geteuid() != 0)
        return;
    const QString top = QDir(TestProfileDir()).absolutePath();
    // Climbs from the folder to the profile's top and stops there: for /tmp/p/webdav in the
    // profile /tmp/p it changes those two folders and leaves /tmp alone.
    for (QDir dir(folder); dir.absolutePath().startsWith(top); dir.cdUp()) {
        struct stat info {};
        const QByteArray path = QFile::encodeName(dir.absolutePath());
        // Others get the right to pass through, not to list: mode 0700 becomes 0701. The mask
        // drops the file type bits that stat also returns.
        if (::stat(path.constData(), &info) == 0)
            ::chmod(path.constData(), (info.st_mode & 07777) | S_IXOTH);
        if (dir.absolutePath() == top)
            break;
    }
}

} // namespace

TTestWebDavServer::TTestWebDavServer() {
    // Given a list of folders, findExecutable searches only those, so apache2 is found even when
    // PATH lacks /usr/sbin.
    if (QStandardPaths::findExecutable("apache2", {"/usr/sbin", "/usr/local/sbin"}).isEmpty() ||
        QStandardPaths::findExecutable("htpasswd").isEmpty()) {
        Why = QStringLiteral("apache2 and htpasswd are not installed (apache2, apache2-utils)");
        return;
    }
    FFolder = MakeTestDir(QStringLiteral("webdav"));
    DataFolder = FFolder + QStringLiteral("/server/data");
    LetOthersPass(FFolder);
    const QString passwordFile = FFolder + QStringLiteral("/password");
    WriteTestFile(passwordFile, Password.toUtf8() + '\n');
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", environment.value("PATH") + QStringLiteral(":/usr/sbin:/sbin"));
    FServer.setProcessEnvironment(environment);
    FServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Each attempt takes a new port, as the last one may have been taken in between.
    for (int attempt = 0; attempt < 3 && !Ready; ++attempt) {
        Port = FreePort();
        FServer.start(SupportScript("webdav-server"),
                      {FFolder + QStringLiteral("/server"), QString::number(Port), User, passwordFile});
        if (!FServer.waitForStarted(10000))
            continue;
        // A refused local connection fails at once, so the 100 rounds normally last about 10
        // seconds; with the full 500 ms wait in each they would last 60.
        for (int i = 0; i < 100 && FServer.state() == QProcess::Running && !Ready; ++i) {
            Ready = Accepts(Port);
            if (!Ready)
                QThread::msleep(100);
        }
        if (!Ready) {
            // The process must be gone before the next attempt, since QProcess does not start
            // while it is running.
            FServer.kill();
            FServer.waitForFinished(5000);
        }
    }
    if (!Ready)
        Why =
            QStringLiteral("Apache did not start; see ") + FFolder + QStringLiteral("/server/logs/error.log");
}

TTestWebDavServer::~TTestWebDavServer() {
    if (FServer.state() != QProcess::NotRunning) {
        // SIGTERM can be handled by the script, SIGKILL cannot, so the latter is the last resort.
        FServer.terminate();
        if (!FServer.waitForFinished(10000)) {
            FServer.kill();
            FServer.waitForFinished(5000);
        }
    }
}

QStringList TTestWebDavServer::Entries() const {
    QStringList entries;
    QDirIterator it(DataFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries.append(QDir(DataFolder).relativeFilePath(it.filePath()) +
                       (it.fileInfo().isDir() ? QStringLiteral("/") : QString()));
    }
    // The iterator promises no order; sorting lets tests compare the list directly.
    entries.sort();
    return entries;
}

TTestFaultyProxy::TTestFaultyProxy(quint16 upstreamPort, const QStringList& mode) {
    FProxy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProxy.start(SupportScript("faulty-proxy"), QStringList{QString::number(upstreamPort)} + mode);
    if (!FProxy.waitForStarted(10000) || !FProxy.waitForReadyRead(10000))
        return;
    // The first line must be the port number; toUInt gives 0 for anything else, which leaves Ready
    // false.
    Port = quint16(FProxy.readLine().trimmed().toUInt());
    Ready = Port != 0;
}

TTestFaultyProxy::~TTestFaultyProxy() {
    if (FProxy.state() != QProcess::NotRunning) {
        FProxy.kill();
        FProxy.waitForFinished(5000);
    }
}
