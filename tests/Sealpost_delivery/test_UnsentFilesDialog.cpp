/*
 * Exercises ShowUnsentFilesFor in both its forms: with a dialog where the user checks files to
 * send or delete, and with the flag that sends everything at once. Cached files get fixed
 * modification times, so the order of listing and sending is known. The modal script is filled
 * before the call, since its handlers run inside it and work the form by row number. Afterwards
 * the tests compare the mails, the activity log and what is left in the cache.
 */
#include "DeliveryFixture.h"
#include "SealpostActivityLog.h"
#include "SealpostCache.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "ZelAccessKeys.h"
#include "ZelExceptions.h"
#include "ZelLXListView.h"
#include "ZelMessageDlg.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

namespace {

using UnsentFilesTest = DeliveryTest;

const QString BobEmail = "bob@example.org";
// A local time with seconds and away from midnight, so every part of the time shows in the text.
// The other files are dated in whole days after it.
const QDateTime Monday(QDate(2024, 3, 4), QTime(9, 30, 15));

// Sets the modification time, which the dialog shows as "When Saved" and sorts by. A failed
// assertion here leaves this helper only; the calling test runs on.
void SetSaved(const QString& fileName, const QDateTime& when) {
    QFile file(fileName);
    // The file must be open for its time to be set. ReadWrite keeps the contents, where WriteOnly
    // alone would empty the file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

TSealpostUnsentCacheFilesForm& Form(QDialog& dialog) {
    return static_cast<TSealpostUnsentCacheFilesForm&>(dialog);
}

// Returns the first column from top to bottom, so a comparison checks both which files are listed
// and their order.
QStringList Captions(const TSealpostUnsentCacheFilesForm& form) {
    QStringList captions;
    for (int row = 0; row < form.FileListView->topLevelItemCount(); ++row)
        captions << form.FileListView->topLevelItem(row)->text(0);
    return captions;
}

// Rows are counted in the list as it stands now. After a send or a delete the remaining rows move
// up, so the same number can mean another file.
void Check(TSealpostUnsentCacheFilesForm& form, int row) {
    form.FileListView->topLevelItem(row)->setCheckState(0, Qt::Checked);
}

// Three cached files for Bob, saved in the order c, a, b.
class UnsentFilesDialogTest : public UnsentFilesTest {
protected:
    // The files are made in the order a, report.doc, c, but their times give c, a, report.doc.
    // That differs from both the creation order and the alphabetical one, so a list that ignores
    // the times fails.
    void SetUp() override {
        UnsentFilesTest::SetUp();
        SetSaved(AddCached(BobEmail, "a.txt.sealpost", "a.txt", "a"), Monday.addDays(1));
        SetSaved(AddCached(BobEmail, "report.doc.sealpost", "report.doc", "r"), Monday.addDays(2));
        SetSaved(AddCached(BobEmail, "c.sealpost", "c", "c"), Monday);
    }
};

TEST_F(UnsentFilesTest, NoCachedFilesGivesANoticeAndNoDialog) {
    // The log lies in the same folder as the cached files but must not count as a file to send.
    WriteTestFile(Options()->GetCacheFolder(BobEmail) + "logfile.csv", "log");
    TZelTestModalScript script;
    script.ExpectMessage("There are no files to send for: " + BobEmail, mrOk);
    ShowUnsentFilesFor(BobEmail, false);
    EXPECT_TRUE(script.Done());
    ShowUnsentFilesFor(BobEmail, true); // nothing to send, nothing shown
    EXPECT_TRUE(SentImmediately().isEmpty());
}

// The time in the user's long format without a time-zone name, as the activity log shows it;
// midnight is left out.
TEST_F(UnsentFilesTest, WhenSavedLeavesOutMidnightAndTheTimeZone) {
    const QLocale locale = QLocale::system();
    EXPECT_EQ(WhenSavedText(Monday), locale.toString(Monday.date(), QLocale::ShortFormat) + " " +
                                         locale.toString(Monday.time(), LongTimeFormatWithoutZone(locale)));
    EXPECT_FALSE(WhenSavedText(Monday).contains(Monday.timeZoneAbbreviation()));
    EXPECT_EQ(WhenSavedText(QDateTime(Monday.date(), QTime(0, 0))),
              locale.toString(Monday.date(), QLocale::ShortFormat));
}

TEST_F(UnsentFilesDialogTest, ListsOldestFirstAndSendsOnlyCheckedRows) {
    TZelTestModalScript script;
    script.Expect("TSealpostUnsentCacheFilesForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        EXPECT_EQ(form.windowTitle(), "Unsent files for: " + BobEmail);
        EXPECT_EQ(form.InfoLabel->text(), "Unsent files for: " + BobEmail);
        // The captions drop the ".sealpost" ending: "c.sealpost" shows as "c".
        EXPECT_EQ(Captions(form), QStringList({"c", "a.txt", "report.doc"}));
        EXPECT_EQ(form.FileListView->topLevelItem(0)->text(1), WhenSavedText(Monday));
        EXPECT_EQ(form.FileListView->headerItem()->text(1), "When Saved");
        EXPECT_EQ(form.FileListView->columnWidth(0), 225);
        EXPECT_FALSE(form.SendImmediatelyBox->isChecked());
        // Nothing checked yet.
        EXPECT_TRUE(form.SelectAllBtn->isEnabled());
        EXPECT_FALSE(form.SelectNoneBtn->isEnabled());
        EXPECT_TRUE(form.InvertSelectionBtn->isEnabled());
        EXPECT_FALSE(form.DeleteSelectedBtn->isEnabled());
        EXPECT_FALSE(form.ApplyBtn->isEnabled());
        EXPECT_EQ(ZelStripAccessKeys(form.OKBtn->text()), "OK");
        // Check "report.doc" by hand, invert, and invert back.
        Check(form, 2);
        EXPECT_EQ(ZelStripAccessKeys(form.OKBtn->text()), "OK, Send");
        EXPECT_TRUE(form.ApplyBtn->isEnabled() && form.SelectNoneBtn->isEnabled());
        // With row 2 of three checked, inverting checks rows 0 and 1, hence a count of 2.
        // Inverting again leaves row 2 alone.
        ZelPressButton(dialog, "Invert Selection");
        EXPECT_EQ(form.CheckedCount(), 2);
        ZelPressButton(dialog, "Invert Selection");
        EXPECT_EQ(form.CheckedCount(), 1);
        form.SendImmediatelyBox->setChecked(true);
        // Apply sends the checked "report.doc" and keeps the dialog open. The sent file leaves the
        // list, and with nothing checked the button reads "OK" again.
        EXPECT_EQ(ZelPressButton(dialog, "Apply (Send Email)"), mrNone);
        EXPECT_EQ(Captions(form), QStringList({"c", "a.txt"}));
        EXPECT_EQ(ZelStripAccessKeys(form.OKBtn->text()), "OK");
        ZelPressButton(dialog, "Select All");
        EXPECT_FALSE(form.SelectAllBtn->isEnabled());
        ZelPressButton(dialog, "Select None");
        EXPECT_EQ(form.CheckedCount(), 0);
        // Row 1 is "a.txt", as the list now holds "c" and "a.txt".
        Check(form, 1);
        form.SendImmediatelyBox->setChecked(false);
        return ZelPressButton(dialog, "OK, Send");
    });
    // Asked for the file that goes through the compose window; the one sent immediately raises no
    // question. After Yes the file is logged as sent and leaves the cache.
    script.ExpectMessage("Was the message to " + BobEmail + " sent?", mrYes);
    ShowUnsentFilesFor(BobEmail, false);
    EXPECT_TRUE(script.Done());
    // "report.doc" went out at once, then "a.txt" through the compose window.
    EXPECT_EQ(LogRows(BobEmail),
              QStringList({"\"report.doc.sealpost\",\"Sent\"", "\"a.txt.sealpost\",\"Sent\""}));
    const QList<TDeliveredMail> immediately = SentImmediately();
    ASSERT_EQ(immediately.size(), 1);
    EXPECT_EQ(immediately[0].To, BobEmail);
    EXPECT_EQ(ReadPayloadFile(OpenAs(immediately[0].Attachment, Bob).Payload), "r");
    const QList<TDeliveredMail> composed = Composed();
    ASSERT_EQ(composed.size(), 1);
    EXPECT_EQ(composed[0].To, BobEmail);
    EXPECT_EQ(composed[0].AttachmentName, "a.txt.sealpost");
    EXPECT_EQ(ReadPayloadFile(OpenAs(composed[0].Attachment, Bob).Payload), "a");
    // "c" was not checked at the end, so it is still waiting.
    EXPECT_EQ(NumberOfCachedFiles(BobEmail), 1);
}

TEST_F(UnsentFilesDialogTest, DeleteSelectedAsksAndDeletesOnlyCheckedRows) {
    TZelTestModalScript script;
    script.Expect("TSealpostUnsentCacheFilesForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        Check(form, 0);
        Check(form, 2);
        ZelPressButton(dialog, "Delete Selected"); // answered No
        // After No the checks must survive too: the second press deletes the same two rows without
        // checking them again.
        EXPECT_EQ(Captions(form).size(), 3);
        ZelPressButton(dialog, "Delete Selected"); // answered Yes
        EXPECT_EQ(Captions(form), QStringList({"a.txt"}));
        return ZelPressButton(dialog, "Cancel");
    });
    script.ExpectMessage("Are you sure you want to delete the selected items?", mrNo);
    script.ExpectMessage("Are you sure you want to delete the selected items?", mrYes);
    ShowUnsentFilesFor(BobEmail, false);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(SentImmediately().isEmpty() && Composed().isEmpty());
    EXPECT_EQ(LogRows(BobEmail), QStringList({"\"c.sealpost\",\"Deleted from cache\"",
                                              "\"report.doc.sealpost\",\"Deleted from cache\""}));
}

TEST_F(UnsentFilesDialogTest, AnErrorStopsTheLoopRefillsTheListAndIsShown) {
    // "a.txt" was cached for somebody else: this user cannot decrypt it.
    SetSaved(WriteCached(BobEmail, "a.txt.sealpost", "a.txt", "a", *Alice, {*Carol}), Monday.addDays(1));
    TZelTestModalScript script;
    script.Expect("TSealpostUnsentCacheFilesForm", [this](QDialog& dialog) {
        auto& form = Form(dialog);
        ZelPressButton(dialog, "Select All");
        // The files are taken oldest first: "c" is sent, "a.txt" fails, and "report.doc" is not
        // tried. The refilled list therefore lacks "c" alone.
        EXPECT_EQ(ZelPressButton(dialog, "OK, Send"), mrNone); // stays open after the error
        EXPECT_EQ(Captions(form), QStringList({"a.txt", "report.doc"}));
        // Refilling clears the checks, which is why "Select All" is pressed again below.
        EXPECT_EQ(form.CheckedCount(), 0);
        // A refusal stops the loop silently: "a.txt" is readable again, but Alice's Digital ID
        // is no longer always trusted and the signer warning is answered No.
        SetSaved(AddCached(BobEmail, "a.txt.sealpost", "a.txt", "a"), Monday.addDays(1));
        RemoveCertificateFromStore(StoreTrustedPeople, (*Alice)->Thumbprint());
        ZelPressButton(dialog, "Select All");
        EXPECT_EQ(ZelPressButton(dialog, "Apply (Send Email)"), mrNone);
        EXPECT_EQ(Captions(form), QStringList({"a.txt", "report.doc"}));
        return ZelPressButton(dialog, "Cancel");
    });
    // In the order they appear: the question about "c", the error for "a.txt", and the signer
    // warning of the second attempt.
    script.ExpectMessage("Was the message to " + BobEmail + " sent?", mrYes);
    script.ExpectMessage(
        "You do not have the appropriate Digital ID to open this file installed on your computer.", mrOk);
    script.Expect("TSealpostSignerWarningForm", No);
    ShowUnsentFilesFor(BobEmail, false);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(AttachmentNames(Composed()), QStringList({"c.sealpost"}));
    EXPECT_TRUE(SentImmediately().isEmpty());
}

TEST_F(UnsentFilesDialogTest, SendImmediatelySendsAllWithoutTheDialog) {
    TZelTestModalScript script; // no dialog expected
    ShowUnsentFilesFor(BobEmail, true);
    // Sending follows the saved times, just as the list in the dialog does.
    EXPECT_EQ(AttachmentNames(SentImmediately()),
              QStringList({"c.sealpost", "a.txt.sealpost", "report.doc.sealpost"}));
    EXPECT_TRUE(Composed().isEmpty());
    EXPECT_EQ(NumberOfCachedFiles(BobEmail), 0);

    // Without the dialog an error reaches the caller, with the files before it sent.
    SetSaved(AddCached(BobEmail, "x.sealpost", "x", "x"), Monday);
    // "y" was cached for somebody else: this user cannot decrypt it.
    SetSaved(WriteCached(BobEmail, "y.sealpost", "y", "y", *Alice, {*Carol}), Monday.addDays(1));
    EXPECT_THROW(ShowUnsentFilesFor(BobEmail, true), EZelUserError);
    // The first three mails belong to the earlier call, so mid(3) leaves those of this one. "x" is
    // a day older than "y" and went out before the error.
    EXPECT_EQ(AttachmentNames(SentImmediately()).mid(3), QStringList({"x.sealpost"}));
    // The file that failed stays in the cache for a later attempt, while "x" is gone.
    EXPECT_EQ(GetCachedFileList(BobEmail), QStringList({Options()->GetCacheFolder(BobEmail) + "y.sealpost"}));
}

} // namespace
