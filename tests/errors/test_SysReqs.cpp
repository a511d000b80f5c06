// The start-up component check.

#include "ZelFxSysReqsDlg.h"
#include "ZelLXUtils.h"
#include "ZelModalTestScript.h"

#include "ZelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Checks whether required components are reported as present, missing or too old, and what the
// user is asked in each case. Tests force a component's version with TRowVersion, call
// NeededComponentsExist, and compare its result with the messages, questions and opened links that
// TRecordedPrompts collected in place of real dialogs. The rows returned by NeededComps() are
// shared by the whole process, so a forced version has to be undone at the end of its scope. The
// last two tests use the program's real prompts, against scripts on PATH and a modal script.
struct TRecordedPrompts {
    QStringList Messages;
    QStringList Questions;
    QStringList Opened;
    bool Answer = false;

    // The callbacks keep a pointer to this object, so it must stay alive and in place while they
    // are in use. Their order is message, question, open.
    TZelSysReqsPrompts Prompts() {
        return {[this](const QString& m) { Messages << m; },
                [this](const QString& q) {
                    Questions << q;
                    return Answer;
                },
                [this](const QString& p) {
                    Opened << p;
                }};
    }
};

// Sets a row's installed version for the scope of a test.
class TRowVersion {
public:
    // The old version is saved in the initializer list, before the body overwrites it.
    // UpdateCurVers() follows the change, as it does in the destructor, so that values derived
    // from the row match it.
    TRowVersion(TNeededCompID row, TFullVer version) : FRow(row), FSaved(NeededComps()[row].CurFullVer) {
        NeededComps()[row].CurFullVer = version;
        UpdateCurVers();
    }
    ~TRowVersion() {
        NeededComps()[FRow].CurFullVer = FSaved;
        UpdateCurVers();
    }

private:
    TNeededCompID FRow;
    TFullVer FSaved;
};

// The whole message when there is no repair path, and the beginning of the question when there is
// one.
const QString Requires = QStringLiteral("This program requires OpenSSL 3.0 (the certificate service).");

} // namespace

TEST(SysReqs, TheCertificateServiceRunningNowPasses) {
    EXPECT_GE(CapiComVersion(), EncodeFullVer(3, 0, 0, 0));
    // The shift drops the lower half of the full version and leaves the part that is compared with
    // the minimum. That minimum is 3u << 16, or 196608, for version 3.0.
    EXPECT_EQ(NeededComps()[ncCAPICOM].CurAppVer, quint32(CapiComVersion() >> 32));
    EXPECT_EQ(NeededComps()[ncCAPICOM].MinAppVer, 3u << 16);
    TRecordedPrompts prompts;
    EXPECT_TRUE(
        NeededComponentsExist(NeededCompSet(ncCAPICOM), QStringLiteral("/opt/repair"), prompts.Prompts()));
    // Rows of another platform read as satisfied.
    EXPECT_TRUE(NeededComponentsExist(NeededCompSet(ncSQLDMO) | NeededCompSet(ncMSXML6) | NeededCompSet(ncIE),
                                      {}, prompts.Prompts()));
    // A satisfied check must be silent even though a repair path was given.
    EXPECT_TRUE(prompts.Messages.isEmpty() && prompts.Questions.isEmpty());
}

TEST(SysReqs, BelowAndAboveTheMinimumWithAndWithoutRepair) {
    const QString root = ExtractFileRoot(GetExeFileName());
    const struct {
        TFullVer Version;
        QString RepairPath;
        bool Answer;
        bool Result;
        QStringList Messages, Questions, Opened;
    } cases[] = {
        {EncodeFullVer(3, 1, 4, 0), "/opt/repair", true, true, {}, {}, {}},
        {EncodeFullVer(3, 0, 0, 0), "", true, true, {}, {}, {}},
        {EncodeFullVer(2, 9, 9, 9), "", true, false, {Requires}, {}, {}},
        {0, "", true, false, {Requires}, {}, {}},
        {EncodeFullVer(1, 1, 1, 0),
         "/opt/repair",
         true,
         false,
         {},
         {Requires + "\r\n\r\nWould you like to repair the installation of " + root + " now?"},
         {"/opt/repair"}},
        {EncodeFullVer(1, 1, 1, 0),
         "/opt/repair",
         false,
         false,
         {},
         {Requires + "\r\n\r\nWould you like to repair the installation of " + root + " now?"},
         {}},
    };
    for (const auto& c : cases) {
        TRowVersion version(ncCAPICOM, c.Version);
        TRecordedPrompts prompts;
        prompts.Answer = c.Answer;
        // Agreeing to the repair still gives false, because the component is below the minimum at
        // this moment.
        EXPECT_EQ(NeededComponentsExist(NeededCompSet(ncCAPICOM), c.RepairPath, prompts.Prompts()), c.Result);
        EXPECT_EQ(prompts.Messages, c.Messages);
        EXPECT_EQ(prompts.Questions, c.Questions);
        EXPECT_EQ(prompts.Opened, c.Opened);
        // A row not in the set is never reported.
        EXPECT_TRUE(NeededComponentsExist(NeededCompSet(ncJET), c.RepairPath, prompts.Prompts()));
    }
}

TEST(SysReqs, MissingMailHandOffShowsItsHelpAndNoRepair) {
    TRowVersion version(ncMAPI, 0);
    // Both rows fail here, so the test can tell which one is reported when the set holds the two
    // of them.
    TRowVersion capi(ncCAPICOM, 0);
    TRecordedPrompts prompts;
    EXPECT_FALSE(NeededComponentsExist(NeededCompSet(ncMAPI) | NeededCompSet(ncCAPICOM),
                                       QStringLiteral("/opt/repair"), prompts.Prompts()));
    // Only the first failing row is reported.
    ASSERT_EQ(prompts.Messages.size(), 1);
    EXPECT_TRUE(prompts.Messages[0].startsWith("This program requires Desktop mail hand-off"));
    EXPECT_TRUE(prompts.Messages[0].contains(".\r\n\r\nThe mail hand-off comes with the xdg-utils package"));
    // A repair path was passed and is not offered: for this row the help text takes the place of
    // the question.
    EXPECT_TRUE(prompts.Questions.isEmpty());
}

// The repair link runs a program it names (no shell, no opener) and hands anything else, a
// document or a web page, to the desktop's opener (a stand-in on PATH here).
TEST(SysReqs, TheRepairLinkRunsAProgramAndOpensAnythingElse) {
    const QString dir = MakeTestDir(QStringLiteral("repair"));
    const QString opened = dir + QStringLiteral("/opened.txt");
    const QString ran = dir + QStringLiteral("/ran.txt");
    QDir().mkpath(dir + QStringLiteral("/bin"));
    // Writes a small shell script that records its own path and first argument, as
    // "path|argument". The path tells which program was started and the argument what it was
    // given.
    const auto script = [](const QString& file, const QString& record) {
        WriteTestFile(
            file,
            QStringLiteral("#!/bin/sh\nprintf '%s|%s\\n' \"$0\" \"$1\" >> '%1'\n").arg(record).toUtf8());
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    script(dir + QStringLiteral("/bin/xdg-open"), opened);
    WriteTestFile(opened, "");
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir + QStringLiteral("/bin")) + ':' + oldPath);
    // The blank in the name makes the test fail if the link is split into words like a command
    // line.
    const QString program = dir + QStringLiteral("/repair tool");
    script(program, ran);
    const QString document = dir + QStringLiteral("/readme.txt");
    WriteTestFile(document, "read me");

    const TZelSysReqsPrompts prompts = SysReqsDialogPrompts();
    const struct {
        QString Link;
        QString Record;
    } cases[] = {
        {program, ran},
        {QUrl::fromLocalFile(program).toString(), ran},
        {document, opened},
        {QStringLiteral("https://example.org/repair"), opened},
    };
    for (const auto& c : cases) {
        // Without this, the line left by the previous case would end the wait at once and be
        // compared in place of the new one.
        QFile::remove(c.Record);
        EXPECT_NO_THROW(prompts.OpenRepair(c.Link)) << c.Link.toStdString();
        // The program runs on its own: its line is there once it ends with a line break.
        const auto written = [&] {
            QFile file(c.Record);
            return file.open(QIODevice::ReadOnly) && file.readAll().endsWith('\n');
        };
        // Polls up to 200 times with pauses of 50 ms, so a program that never writes costs about
        // ten seconds before the comparison fails.
        for (int i = 0; i < 200 && !written(); ++i)
            QThread::msleep(50);
        const QString record = QString::fromUtf8(ReadTestFile(c.Record)).trimmed();
        // The program is started without an argument, which leaves nothing after the bar, and a
        // file URL must have become the plain path. The opener gets the link unchanged.
        const QString expected =
            c.Record == ran ? program + u'|' : dir + QStringLiteral("/bin/xdg-open|") + c.Link;
        EXPECT_EQ(record, expected) << c.Link.toStdString();
    }
    qputenv("PATH", oldPath);
}

TEST(SysReqs, TheProgramsDialogsAskWithYesNoCancel) {
    TRowVersion version(ncCAPICOM, 0);
    TZelTestModalScript script;
    // Without a prompts argument the check shows real message boxes. The expected text is a part
    // from the middle of the question, which begins with the requirement.
    script.ExpectMessage(QStringLiteral("Would you like to repair the installation of"), mrNo);
    EXPECT_FALSE(NeededComponentsExist(NeededCompSet(ncCAPICOM), QStringLiteral("/opt/repair")));
    script.ExpectMessage(Requires, mrOk);
    EXPECT_FALSE(NeededComponentsExist(NeededCompSet(ncCAPICOM), QString()));
    EXPECT_TRUE(script.Done());
}
