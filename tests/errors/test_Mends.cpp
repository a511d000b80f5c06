// What used to end the program without a word: a damaged settings file, a window placement of
// the wrong size, a program file whose version cannot be read.

#include "../Sealpost_containers/ContainersFixture.h"
#include "SealpostStartUp.h"
#include "ZelApplication.h"
#include "ZelLXRegistryForms.h"
#include "ZelLXVersion.h"
#include "ZelRegHive.h"
#include "ZelTrxExceptDlg.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <csignal>
#include <gtest/gtest.h>

namespace {

// Lists plain files only, sorted by name. The tests filter the result for ".damaged-" to find the
// hives that were set aside.
QStringList HiveFolderEntries() {
    return QDir(QFileInfo(RegHiveCurrentUserFile()).path()).entryList(QDir::Files, QDir::Name);
}

// Deletes the whole folder, not just the hive, so that files set aside by an earlier test cannot
// be counted by the next one, then creates it again empty.
void ResetHiveFolder() {
    QDir(QFileInfo(RegHiveCurrentUserFile()).path()).removeRecursively();
    QDir().mkpath(QFileInfo(RegHiveCurrentUserFile()).path());
}

std::string Describe(const TProcessResult& r) {
    return ("exit " + QByteArray::number(r.ExitCode) + "\nout: " + r.Out + "\nerr: " + r.Err).toStdString();
}

} // namespace

TEST(DamagedSettings, TheHiveIsSetAsideOnlyWhenDamaged) {
    ResetHiveFolder();
    const QString hive = RegHiveCurrentUserFile();
    // Missing and sound hives stay as they are.
    EXPECT_EQ(SetAsideDamagedHiveFile(hive), QString());
    TZelRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Halvane\\Sealpost"), true));
    reg.WriteString(QStringLiteral("MyCertificateThumbprint"), QStringLiteral("AB"));
    const QByteArray sound = ReadTestFile(hive);
    EXPECT_EQ(SetAsideDamagedHiveFile(hive), QString());
    EXPECT_EQ(ReadTestFile(hive), sound);

    // Two damaged hives in the same second keep both.
    QStringList asides;
    for (const QByteArray& damage :
         {QByteArray("not a hive\n"), QByteArray("; Halvane settings hive 1\n\"x\"=sz:\"\n")}) {
        WriteTestFile(hive, damage);
        QString reason;
        const QString aside = SetAsideDamagedHiveFile(hive, &reason);
        ASSERT_FALSE(aside.isEmpty());
        EXPECT_TRUE(aside.startsWith(hive + ".damaged-")) << aside.toStdString();
        EXPECT_TRUE(reason.startsWith("The settings file " + hive + " is damaged (line "))
            << reason.toStdString();
        EXPECT_TRUE(reason.endsWith(").")) << reason.toStdString();
        EXPECT_FALSE(QFile::exists(hive));
        EXPECT_EQ(ReadTestFile(aside), damage);
        asides << aside;
    }
    EXPECT_NE(asides[0], asides[1]);
    // The program goes on with defaults.
    EXPECT_EQ(reg.ReadString(QStringLiteral("MyCertificateThumbprint")), QString());
}

TEST(DamagedSettings, StartUpTellsTheUserInTheExceptionDialog) {
    ResetHiveFolder();
    WriteTestFile(RegHiveCurrentUserFile(), "\x01\x02 binary junk");
    InitializeHandler();
    TZelTestModalScript script;
    QString caption, message;
    script.Expect(QStringLiteral("TZelExceptionDialog"), [&](QDialog& d) {
        caption = d.windowTitle();
        message = qobject_cast<TZelExceptionDialog*>(&d)->MessageText();
        return ZelPressButton(d, QStringLiteral("OK"));
    });
    EXPECT_TRUE(SealpostStartUpChecks());
    UnInitializeHandler();
    EXPECT_EQ(caption, "Sealpost");
    EXPECT_TRUE(message.startsWith("Your settings could not be read: The settings file "))
        << message.toStdString();
    EXPECT_TRUE(message.contains("was kept as " + RegHiveCurrentUserFile() + ".damaged-"))
        << message.toStdString();
    // The file is no longer there to be repaired or removed.
    EXPECT_FALSE(message.contains("Repair or remove")) << message.toStdString();
    EXPECT_FALSE(QFile::exists(RegHiveCurrentUserFile()));
    EXPECT_EQ(HiveFolderEntries().filter(".damaged-").size(), 1);
}

// The real program on a damaged settings file: it must not die (it did, with exit code 134);
// it sets the file aside, shows the dialog and ends normally when the session ends.
TEST(DamagedSettings, TheProgramSurvivesADamagedHive) {
    ResetHiveFolder();
    WriteTestFile(RegHiveCurrentUserFile(), "garbage\n");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program show its dialog on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(BuiltProgram("sealpost"), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // The set-aside file is the sign that the program has reached its settings check. Polling for
    // it, for up to 20 seconds, avoids a fixed delay.
    ASSERT_TRUE(QTest::qWaitFor([] { return !HiveFolderEntries().filter(".damaged-").isEmpty(); }, 20000))
        << program.readAllStandardError().toStdString();
    // The dialog waits for the user: the program is still there.
    EXPECT_FALSE(program.waitForFinished(1500)) << "exit " << program.exitCode();
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    // A SIGTERM that nobody handles would end the process by signal, which Qt reports as
    // CrashExit. NormalExit with code 0 therefore shows that the program took the signal and
    // closed itself.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    // The test for an empty list comes before first(), which must not be called on one.
    EXPECT_EQ(ReadTestFile(HiveFolderEntries().filter(".damaged-").isEmpty()
                               ? QString()
                               : QFileInfo(RegHiveCurrentUserFile()).path() + u'/' +
                                     HiveFolderEntries().filter(".damaged-").first()),
              "garbage\n");
}

TEST(WindowPlacement, ValuesOfAnotherSizeArePassedOver) {
    ResetHiveFolder();
    for (int size : {0, 8, 40, 43, 45, 48, 200}) {
        TZelRegistryLX reg;
        reg.OpenKeyLX(QStringLiteral("\\Software\\Halvane\\Sealpost\\MainForm"), true);
        QByteArray bytes = TZelWindowPlacement().ToBytes();
        bytes.resize(size, '\x7F');
        reg.WriteBinaryData(QStringLiteral("WindowPlacement"), bytes.constData(), int(bytes.size()));
        QWidget form;
        form.setGeometry(10, 20, 300, 200);
        EXPECT_NO_THROW(LoadFormPlacement(reg, &form)) << size;
        EXPECT_EQ(form.geometry(), QRect(10, 20, 300, 200)) << size;
    }
    // The right size still applies.
    TZelRegistryLX reg;
    reg.OpenKeyLX(QStringLiteral("\\Software\\Halvane\\Sealpost\\MainForm"), true);
    TZelWindowPlacement placement;
    placement.NormalPosition = QRect(30, 40, 500, 300);
    const QByteArray bytes = placement.ToBytes();
    reg.WriteBinaryData(QStringLiteral("WindowPlacement"), bytes.constData(), int(bytes.size()));
    QWidget form;
    LoadFormPlacement(reg, &form);
    EXPECT_EQ(form.geometry(), QRect(30, 40, 500, 300));
}

// Adds nothing to the container fixture; it only gives the test below a suite name of its own.
class UnversionedProgramTest : public ContainersTest {};

// A program file without its version resource opens a container all the same; it used to
// claim that a newer version of the program was required.
TEST_F(UnversionedProgramTest, OpensContainersWithoutClaimingToBeTooOld) {
    WriteTestFile(Dir + "/data.txt", "data");
    TProcessResult r = RunProcess(BuiltProgram("sealpost-cli"),
                                  {"encrypt", Dir + "/data.txt", "--to", "bob@example.org", "--yes"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);

    const QString stripped = Dir + "/sealpost-cli";
    // objcopy writes the result to a new file, so the built program that other tests run keeps its
    // section.
    r = RunProcess("objcopy", {"--remove-section=.zelres", BuiltProgram("sealpost-cli"), stripped});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    // Zero stands for a version that could not be read. If the section were still there, the
    // extraction below would pass without testing anything.
    ASSERT_EQ(GetFullVer(stripped), 0);

    // The container was encrypted to Bob, so the extraction has to run as him.
    BecomeUser(*Bob);
    const QString dest = MakeTestDir("unversioned-dest");
    r = RunProcess(stripped, {"extract", Dir + "/data.txt.sealpost", "--dest", dest, "--accept-signer"});
    EXPECT_FALSE(r.Err.contains("newer version")) << Describe(r);
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest + "/data.txt"), "data");
}
