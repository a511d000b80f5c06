/*
 * Runs a private session bus and a gnome-keyring daemon on it, then proves the pair usable by
 * storing a probe secret. The constructor gives up at the first program that is not installed or
 * does not start, leaving Ready false. The destructor stops the keyring before the bus it is
 * connected to.
 */
#include "ZelTestKeyring.h"

#include "ZelSecretService.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

TTestKeyring::TTestKeyring() {
    if (QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty() ||
        QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        return;
    FBus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!FBus.waitForStarted(10000) || !FBus.waitForReadyRead(10000))
        return;
    // The address is the bus's first output line; trimming drops its newline.
    Address = QString::fromUtf8(FBus.readLine()).trimmed();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", Address);
    FKeyring.setProcessEnvironment(environment);
    FKeyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    if (!FKeyring.waitForStarted(10000))
        return;
    FKeyring.write("keyring password");
    FKeyring.waitForBytesWritten(5000);
    // The daemon reads the password from its standard input until the end, so the channel must be
    // closed.
    FKeyring.closeWriteChannel();
    qputenv("DBUS_SESSION_BUS_ADDRESS", Address.toUtf8());
    // Ready once it has made the login keyring with the password, and that takes a secret.
    const QString loginKeyring = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                 QStringLiteral("/keyrings/login.keyring");
    for (int i = 0; i < 100 && !QFile::exists(loginKeyring); ++i)
        QThread::msleep(100);
    // At most 50 tries with 100 ms pauses, about 5 s plus the calls themselves.
    for (int i = 0; i < 50 && !Ready; ++i) {
        Ready = ZelSecretStore("org.example.Probe", {{"probe", "1"}}, "probe", TCapiSecret("x", 1));
        if (!Ready)
            QThread::msleep(100);
    }
}

TTestKeyring::~TTestKeyring() {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    FKeyring.terminate();
    FKeyring.waitForFinished(5000);
    FBus.terminate();
    FBus.waitForFinished(5000);
}
