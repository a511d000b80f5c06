// The program itself as an automation server: registration, activation by the bus, the end of
// the process when its client leaves, and sealpost-cli --via-bus as a client.

#include "SealpostAppNames.h"
#include "ZelTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString DataHome() {
    return qEnvironmentVariable("XDG_DATA_HOME");
}

QString ServiceFile() {
    return DataHome() + QStringLiteral("/dbus-1/services/Sealpost.SealpostApp.service");
}

QString InterfaceFile() {
    return DataHome() + QStringLiteral("/dbus-1/interfaces/Sealpost.ISealpostApp.xml");
}

TProcessResult Gdbus(const QString& address, const QStringList& arguments) {
    return RunProcess(QStringLiteral("gdbus"),
                      QStringList{QStringLiteral("call"), QStringLiteral("--address"), address} + arguments,
                      {}, 60000);
}

// A session bus of its own, started with this test's data folder, so that it finds what the
// program registered there.
class TPrivateBus {
public:
    TPrivateBus() {
        FDaemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        if (FDaemon.waitForStarted(10000) && QTest::qWaitFor([this] { return FDaemon.canReadLine(); }, 10000))
            Address = QString::fromUtf8(FDaemon.readLine()).trimmed();
    }
    ~TPrivateBus() {
        FDaemon.terminate();
        FDaemon.waitForFinished(5000);
    }
    bool HasOwner(const QString& name) const {
        const TProcessResult r = Gdbus(
            Address, {QStringLiteral("--dest"), QStringLiteral("org.freedesktop.DBus"),
                      QStringLiteral("--object-path"), QStringLiteral("/org/freedesktop/DBus"),
                      QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"), name});
        return r.Out.trimmed() == "(true,)";
    }
    QString Address;

private:
    QProcess FDaemon;
};

TProcessResult CliViaBus(const QString& address, const QStringList& arguments) {
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    cli.setProcessEnvironment(environment);
    cli.start(BuiltProgram(QStringLiteral("sealpost-cli")),
              QStringList{QStringLiteral("--via-bus")} + arguments);
    TProcessResult result;
    if (!cli.waitForFinished(60000))
        return result;
    result.ExitCode = cli.exitCode();
    result.Out = cli.readAllStandardOutput();
    result.Err = cli.readAllStandardError();
    return result;
}

} // namespace

// "/RegServer" writes the activation file and the interface description; a bus started
// afterwards starts the program for a client, and the program ends when that client has left;
// "-unregserver" removes both files, and a second time finds nothing to remove.
TEST(AutomationProgram, RegistersIsStartedByTheBusAndUnregisters) {
    const QString program = QFileInfo(BuiltProgram(QStringLiteral("sealpost"))).canonicalFilePath();
    const TProcessResult registered = RunProcess(program, {QStringLiteral("/RegServer")});
    ASSERT_EQ(registered.ExitCode, 0) << registered.Err.toStdString();
    EXPECT_EQ(ReadTestFile(ServiceFile()),
              "[D-BUS Service]\nName=Sealpost.SealpostApp\nExec=" + program.toUtf8() + " -AUTOMATION\n");
    EXPECT_EQ(ReadTestFile(InterfaceFile()),
              ReadTestFile(QStringLiteral(SEALPOST_SOURCE_DIR "/data/Sealpost.ISealpostApp.xml")));

    {
        TPrivateBus bus;
        ASSERT_FALSE(bus.Address.isEmpty());
        const TProcessResult answer =
            Gdbus(bus.Address, {QStringLiteral("--dest"), SealpostAppBusName, QStringLiteral("--object-path"),
                                SealpostAppObjectPath, QStringLiteral("--method"),
                                SealpostAppInterface + QStringLiteral(".HasTrustedDigitalID"),
                                QStringLiteral("'nobody@example.org'")});
        EXPECT_EQ(answer.ExitCode, 0) << answer.Err.toStdString();
        EXPECT_EQ(answer.Out.trimmed(), "(false,)");
        EXPECT_TRUE(QTest::qWaitFor([&bus] { return !bus.HasOwner(SealpostAppBusName); }, 15000));

        // sealpost-cli --via-bus is another client of the same object, started anew by the bus.
        const TProcessResult hasId =
            CliViaBus(bus.Address, {QStringLiteral("has-id"), QStringLiteral("nobody@example.org")});
        EXPECT_EQ(hasId.ExitCode, 1) << hasId.Err.toStdString();
        EXPECT_TRUE(hasId.Out.contains("nobody@example.org has no trusted Digital ID"))
            << hasId.Out.toStdString();
        const QString missing = MakeTestDir(QStringLiteral("cli")) + QStringLiteral("/missing.txt.sealpost");
        const TProcessResult extract = CliViaBus(bus.Address, {QStringLiteral("extract"), missing});
        EXPECT_EQ(extract.ExitCode, 1);
        EXPECT_TRUE(extract.Err.startsWith("sealpost-cli: System Error.  Code: 2."))
            << extract.Err.toStdString();
    }

    for (int i = 0; i < 2; ++i) {
        const TProcessResult removed = RunProcess(program, {QStringLiteral("-unregserver")});
        EXPECT_EQ(removed.ExitCode, 0) << removed.Err.toStdString();
        EXPECT_FALSE(QFile::exists(ServiceFile()));
        EXPECT_FALSE(QFile::exists(InterfaceFile()));
    }
}

// Registration writes and removes files only: it works without any display, and a description
// that cannot be removed does not fail the removal of the registration.
TEST(AutomationProgram, RegistersWithoutADisplayAndUnregistersWhateverTheDescription) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    const auto run = [&program](const QString& argument) {
        program.start(BuiltProgram(QStringLiteral("sealpost")), {argument});
        EXPECT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        return program.exitCode();
    };
    EXPECT_EQ(run(QStringLiteral("-RegServer")), 0) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(ServiceFile()));
    ASSERT_TRUE(QFile::remove(InterfaceFile()));
    // A folder with something in it stands where the description was: it cannot be removed.
    ASSERT_TRUE(QDir().mkpath(InterfaceFile() + QStringLiteral("/kept")));
    EXPECT_EQ(run(QStringLiteral("-UnRegServer")), 0) << program.readAllStandardError().toStdString();
    EXPECT_FALSE(QFile::exists(ServiceFile()));
    ASSERT_TRUE(QDir(InterfaceFile()).removeRecursively());
}

// A server whose session bus goes away ends, even while nobody has called it.
TEST(AutomationProgram, EndsWithItsSessionBus) {
    auto bus = std::make_unique<TPrivateBus>();
    ASSERT_FALSE(bus->Address.isEmpty());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->Address);
    program.setProcessEnvironment(environment);
    program.start(BuiltProgram(QStringLiteral("sealpost")), {QStringLiteral("-Automation")});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&bus] { return bus->HasOwner(SealpostAppBusName); }, 20000))
        << program.readAllStandardError().toStdString();
    bus.reset();
    EXPECT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
}

// Started by hand with "-Automation", the program serves the object with no window and ends
// when its client disconnects; a second one finds the name taken and ends at once.
TEST(AutomationProgram, StartedByHandEndsWhenItsClientDisconnects) {
    QProcess program;
    program.start(BuiltProgram(QStringLiteral("sealpost")), {QStringLiteral("-Automation")});
    ASSERT_TRUE(program.waitForStarted(10000));
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(
        QTest::qWaitFor([bus] { return bus->isServiceRegistered(SealpostAppBusName).value(); }, 20000))
        << program.readAllStandardError().toStdString();

    const TProcessResult second =
        RunProcess(BuiltProgram(QStringLiteral("sealpost")), {QStringLiteral("-EMBEDDING")});
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_TRUE(second.Err.contains("another owner")) << second.Err.toStdString();

    {
        QDBusConnection client =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("hand"));
        QDBusMessage call =
            QDBusMessage::createMethodCall(SealpostAppBusName, SealpostAppObjectPath, SealpostAppInterface,
                                           QStringLiteral("HasTrustedDigitalID"));
        call.setArguments({QStringLiteral("nobody@example.org")});
        const QDBusMessage reply = client.call(call);
        EXPECT_EQ(reply.arguments().value(0), QVariant(false)) << reply.errorMessage().toStdString();
    }
    QTest::qWait(500);
    EXPECT_EQ(program.state(), QProcess::Running);
    QDBusConnection::disconnectFromBus(QStringLiteral("hand"));
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

// Commands the object does not offer, and a send to several addresses, are usage errors.
TEST(AutomationProgram, CliViaBusRefusesWhatTheObjectDoesNotOffer) {
    const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(CliViaBus(bus, {QStringLiteral("sign"), QStringLiteral("/tmp/x")}).ExitCode, 2);
    const TProcessResult several =
        CliViaBus(bus, {QStringLiteral("send"), QStringLiteral("/tmp/x"), QStringLiteral("--to"),
                        QStringLiteral("a@x.org;b@y.org")});
    EXPECT_EQ(several.ExitCode, 2);
    EXPECT_TRUE(several.Err.contains("one address")) << several.Err.toStdString();
}
