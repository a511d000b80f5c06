// The start-up component check.

#include "ZelFxSysReqsDlg.h"
#include "ZelLXUtils.h"
#include "ZelModalTestScript.h"

#include <gtest/gtest.h>

namespace {

// Takes the place of the dialogs: it keeps every text it is given and answers each question with
// Answer. The default, false, declines the repair.
struct TRecordedPrompts {
    QStringList Messages;
    QStringList Questions;
    QStringList Opened;
    bool Answer = false;

    // The three functions capture this, so the recorder must stay alive and in place for as long
    // as the returned prompts are used.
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
    // FSaved is read in the initializer list, before the body overwrites the row. UpdateCurVers
    // has to follow each change to CurFullVer, here and in the destructor.
    TRowVersion(TNeededCompID row, TFullVer version) : FRow(row), FSaved(NeededComps()[row].CurFullVer) {
        NeededComps()[row].CurFullVer = version;
        UpdateCurVers();
    }
    // The component table is shared by all tests. Restoring it in the destructor also covers a
    // test that an ASSERT leaves early.
    ~TRowVersion() {
        NeededComps()[FRow].CurFullVer = FSaved;
        UpdateCurVers();
    }

private:
    TNeededCompID FRow;
    TFullVer FSaved;
};

const QString Requires = QStringLiteral("This program requires OpenSSL 3.0 (the certificate service).");

} // namespace

TEST(SysReqs, TheCertificateServiceRunningNowPasses) {
    EXPECT_GE(CapiComVersion(), EncodeFullVer(3, 0, 0, 0));
    // The upper 32 bits of the full version are what is compared with MinAppVer. In that form the
    // minimum of 3.0 is 3 << 16, or 196608.
    EXPECT_EQ(NeededComps()[ncCAPICOM].CurAppVer, quint32(CapiComVersion() >> 32));
    EXPECT_EQ(NeededComps()[ncCAPICOM].MinAppVer, 3u << 16);
    TRecordedPrompts prompts;
    EXPECT_TRUE(
        NeededComponentsExist(NeededCompSet(ncCAPICOM), QStringLiteral("/opt/repair"), prompts.Prompts()));
    // Rows of another platform read as satisfied.
    EXPECT_TRUE(NeededComponentsExist(NeededCompSet(ncSQLDMO) | NeededCompSet(ncMSXML6) | NeededCompSet(ncIE),
                                      {}, prompts.Prompts()));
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
        // Lives for one round only, so each case starts from the real installed version.
        TRowVersion version(ncCAPICOM, c.Version);
        TRecordedPrompts prompts;
        prompts.Answer = c.Answer;
        EXPECT_EQ(NeededComponentsExist(NeededCompSet(ncCAPICOM), c.RepairPath, prompts.Prompts()), c.Result);
        // Whole lists are compared, so an extra prompt fails the test just as a missing one does.
        EXPECT_EQ(prompts.Messages, c.Messages);
        EXPECT_EQ(prompts.Questions, c.Questions);
        EXPECT_EQ(prompts.Opened, c.Opened);
        // A row not in the set is never reported.
        EXPECT_TRUE(NeededComponentsExist(NeededCompSet(ncJET), c.RepairPath, prompts.Prompts()));
    }
}

TEST(SysReqs, MissingMailHandOffShowsItsHelpAndNoRepair) {
    // Both rows are made to fail so that the single message proves the check stops at the first.
    // Although a repair path is given, the mail row shows its help text and asks nothing.
    TRowVersion version(ncMAPI, 0);
    TRowVersion capi(ncCAPICOM, 0);
    TRecordedPrompts prompts;
    EXPECT_FALSE(NeededComponentsExist(NeededCompSet(ncMAPI) | NeededCompSet(ncCAPICOM),
                                       QStringLiteral("/opt/repair"), prompts.Prompts()));
    // Only the first failing row is reported.
    ASSERT_EQ(prompts.Messages.size(), 1);
    EXPECT_TRUE(prompts.Messages[0].startsWith("This program requires Desktop mail hand-off"));
    EXPECT_TRUE(prompts.Messages[0].contains(".\r\n\r\nThe mail hand-off comes with the xdg-utils package"));
    EXPECT_TRUE(prompts.Questions.isEmpty());
}

TEST(SysReqs, TheProgramsDialogsAskWithYesNoCancel) {
    // No prompts are passed in this test, so the real dialogs appear and the script has to answer
    // them. Each answer is queued before the call that opens its dialog.
    TRowVersion version(ncCAPICOM, 0);
    TZelTestModalScript script;
    script.ExpectMessage(QStringLiteral("Would you like to repair the installation of"), mrNo);
    EXPECT_FALSE(NeededComponentsExist(NeededCompSet(ncCAPICOM), QStringLiteral("/opt/repair")));
    script.ExpectMessage(Requires, mrOk);
    EXPECT_FALSE(NeededComponentsExist(NeededCompSet(ncCAPICOM), QString()));
    // Done confirms that both expected dialogs really came up.
    EXPECT_TRUE(script.Done());
}
