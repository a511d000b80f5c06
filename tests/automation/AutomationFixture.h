#pragma once

// The automation object served in the test program on the session bus of dbus-run-session, its
// dialogs driven by the test's modal script, called by `gdbus call` (a client we did not write)
// and by Qt D-Bus on a connection of its own. Calls are made without blocking, so the object
// answers from this program's event loop while the test waits.

#include "../Sealpost_containers/ContainersFixture.h"
#include "SealpostAppImpl.h"
#include "ZelApplication.h"
#include "ZelAutomationServer.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QProcess>
#include <QTest>

struct TGdbusResult {
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// A string as gdbus reads it (GVariant text).
inline QString GVariantText(const QString& s) {
    return u'\'' + QString(s).replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'")) +
           u'\'';
}

class AutomationTest : public ContainersTest {
protected:
    void SetUp() override {
        ContainersTest::SetUp();
        // As in the program started for automation: a main window that is never shown.
        Application().SetMainForm(&HiddenMainForm);
        Server = CreateSealpostAppServer(App);
        Server->Start(SealpostAppBusName);
    }
    void TearDown() override {
        Server.reset();
        Application().SetMainForm(nullptr);
        QDBusConnection::disconnectFromBus(QStringLiteral("automation-client"));
        ContainersTest::TearDown();
    }

    // `gdbus call` of a method with arguments in GVariant text.
    static TGdbusResult Gdbus(const QString& method, const QStringList& arguments) {
        QProcess gdbus;
        gdbus.start(QStringLiteral("gdbus"),
                    QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                SealpostAppBusName, QStringLiteral("--object-path"), SealpostAppObjectPath,
                                QStringLiteral("--method"), SealpostAppInterface + u'.' + method} +
                        arguments);
        TGdbusResult result;
        if (!gdbus.waitForStarted(10000))
            return result;
        EXPECT_TRUE(QTest::qWaitFor([&gdbus] { return gdbus.state() == QProcess::NotRunning; }, 60000));
        result.ExitCode = gdbus.exitCode();
        result.Out = QString::fromUtf8(gdbus.readAllStandardOutput()).trimmed();
        result.Err = QString::fromUtf8(gdbus.readAllStandardError()).trimmed();
        return result;
    }

    static QDBusConnection Client() {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("automation-client"));
    }

    // Starts a call through Qt D-Bus; Wait() answers it.
    static QDBusPendingCall Start(const QString& method, const QVariantList& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(SealpostAppBusName, SealpostAppObjectPath,
                                                           SealpostAppInterface, method);
        call.setArguments(arguments);
        return Client().asyncCall(call, 120000);
    }
    static QDBusMessage Wait(QDBusPendingCall pending) {
        EXPECT_TRUE(QTest::qWaitFor([&pending] { return pending.isFinished(); }, 60000));
        return pending.reply();
    }
    static QDBusMessage QtCall(const QString& method, const QVariantList& arguments) {
        return Wait(Start(method, arguments));
    }

    QWidget HiddenMainForm;
    TSealpostApp App;
    std::unique_ptr<TZelAutomationServer> Server;
};
