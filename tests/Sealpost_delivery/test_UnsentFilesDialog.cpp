#include "DeliveryFixture.h"
#include "SealpostCache.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "ZelExceptions.h"
#include "ZelLXListView.h"
#include "ZelMessageDlg.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

namespace {

using UnsentFilesTest = DeliveryTest;

const QString Bob = "bob@example.org";
const QDateTime Monday(QDate(2024, 3, 4), QTime(9, 30, 15));

void SetSaved(const QString& fileName, const QDateTime& when) {
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

TSealpostUnsentCacheFilesForm& Form(QDialog& dialog) {
    return static_cast<TSealpostUnsentCacheFilesForm&>(dialog);
}

QStringList Captions(const TSealpostUnsentCacheFilesForm& form) {
    QStringList captions;
    for (int row = 0; row < form.FileListView->topLevelItemCount(); ++row)
        captions << form.FileListView->topLevelItem(row)->text(0);
    return captions;
}

void Check(TSealpostUnsentCacheFilesForm& form, int row) {
    form.FileListView->topLevelItem(row)->setCheckState(0, Qt::Checked);
}

QStringList SentNames(const std::vector<TSentCall>& sent) {
    QStringList names;
    for (const TSentCall& call : sent)
        names << QFileInfo(call.FileName).fileName();
    return names;
}

// Three cached files for Bob, saved in the order c, a, b.
class UnsentFilesDialogTest : public UnsentFilesTest {
protected:
    void SetUp() override {
        UnsentFilesTest::SetUp();
        SetSaved(AddCached(Bob, "a.txt.sealpost", "a.txt", "a"), Monday.addDays(1));
        SetSaved(AddCached(Bob, "report.doc.sealpost", "report.doc", "r"), Monday.addDays(2));
        SetSaved(AddCached(Bob, "c.sealpost", "c", "c"), Monday);
    }
};

TEST_F(UnsentFilesTest, NoCachedFilesGivesANoticeAndNoDialog) {
    WriteTestFile(Options()->GetCacheFolder(Bob) + "logfile.csv", "log");
    TZelTestModalScript script;
    script.ExpectMessage("There are no files to send for: " + Bob, mrOk);
    ShowUnsentFilesFor(Bob, false);
    EXPECT_TRUE(script.Done());
    ShowUnsentFilesFor(Bob, true); // nothing to send, nothing shown
}

TEST_F(UnsentFilesTest, WhenSavedLeavesOutMidnight) {
    const QLocale locale = QLocale::system();
    EXPECT_EQ(WhenSavedText(Monday), locale.toString(Monday.date(), QLocale::ShortFormat) + " " +
                                         locale.toString(Monday.time(), QLocale::LongFormat));
    EXPECT_EQ(WhenSavedText(QDateTime(Monday.date(), QTime(0, 0))),
              locale.toString(Monday.date(), QLocale::ShortFormat));
}

TEST_F(UnsentFilesDialogTest, ListsOldestFirstAndSendsOnlyCheckedRows) {
    TZelTestModalScript script;
    script.Expect("TSealpostUnsentCacheFilesForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        EXPECT_EQ(form.windowTitle(), "Unsent files for: " + Bob);
        EXPECT_EQ(form.InfoLabel->text(), "Unsent files for: " + Bob);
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
        EXPECT_EQ(form.OKBtn->text(), "OK");
        // Check "report.doc" by hand, invert, and invert back.
        Check(form, 2);
        EXPECT_EQ(form.OKBtn->text(), "OK, Send");
        EXPECT_TRUE(form.ApplyBtn->isEnabled() && form.SelectNoneBtn->isEnabled());
        ZelPressButton(dialog, "Invert Selection");
        EXPECT_EQ(form.CheckedCount(), 2);
        ZelPressButton(dialog, "Invert Selection");
        EXPECT_EQ(form.CheckedCount(), 1);
        form.SendImmediatelyBox->setChecked(true);
        EXPECT_EQ(ZelPressButton(dialog, "Apply (Send Email)"), mrNone);
        EXPECT_EQ(Captions(form), QStringList({"c", "a.txt"}));
        EXPECT_EQ(form.OKBtn->text(), "OK");
        ZelPressButton(dialog, "Select All");
        EXPECT_FALSE(form.SelectAllBtn->isEnabled());
        ZelPressButton(dialog, "Select None");
        EXPECT_EQ(form.CheckedCount(), 0);
        Check(form, 1);
        form.SendImmediatelyBox->setChecked(false);
        return ZelPressButton(dialog, "OK, Send");
    });
    ShowUnsentFilesFor(Bob, false);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(SentNames(Sent), QStringList({"report.doc", "a.txt"}));
    ASSERT_EQ(Sent.size(), 2u);
    EXPECT_TRUE(Sent[0].SendImmediately);
    EXPECT_FALSE(Sent[1].SendImmediately);
    EXPECT_EQ(NumberOfCachedFiles(Bob), 1);
}

TEST_F(UnsentFilesDialogTest, DeleteSelectedAsksAndDeletesOnlyCheckedRows) {
    TZelTestModalScript script;
    script.Expect("TSealpostUnsentCacheFilesForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        Check(form, 0);
        Check(form, 2);
        ZelPressButton(dialog, "Delete Selected"); // answered No
        EXPECT_EQ(Captions(form).size(), 3);
        ZelPressButton(dialog, "Delete Selected"); // answered Yes
        EXPECT_EQ(Captions(form), QStringList({"a.txt"}));
        return ZelPressButton(dialog, "Cancel");
    });
    script.ExpectMessage("Are you sure you want to delete the selected items?", mrNo);
    script.ExpectMessage("Are you sure you want to delete the selected items?", mrYes);
    ShowUnsentFilesFor(Bob, false);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(Sent.empty());
    ASSERT_EQ(Logged.size(), 2u);
    EXPECT_EQ(QFileInfo(Logged[0].FileName).fileName(), "c.sealpost");
    EXPECT_EQ(QFileInfo(Logged[1].FileName).fileName(), "report.doc.sealpost");
    EXPECT_EQ(Logged[1].Comments, "Deleted from cache");
}

TEST_F(UnsentFilesDialogTest, AnErrorStopsTheLoopRefillsTheListAndIsShown) {
    OnSend = [](const TSentCall& call) {
        if (call.FileName.endsWith("a.txt"))
            throw EZelGeneralError("The mail program failed.");
    };
    TZelTestModalScript script;
    script.Expect("TSealpostUnsentCacheFilesForm", [this](QDialog& dialog) {
        auto& form = Form(dialog);
        ZelPressButton(dialog, "Select All");
        EXPECT_EQ(ZelPressButton(dialog, "OK, Send"), mrNone); // stays open after the error
        EXPECT_EQ(Captions(form), QStringList({"a.txt", "report.doc"}));
        EXPECT_EQ(form.CheckedCount(), 0);
        // A refusal stops the loop silently.
        OnSend = [](const TSentCall&) {
            Abort();
        };
        ZelPressButton(dialog, "Select All");
        EXPECT_EQ(ZelPressButton(dialog, "Apply (Send Email)"), mrNone);
        EXPECT_EQ(Captions(form), QStringList({"a.txt", "report.doc"}));
        return ZelPressButton(dialog, "Cancel");
    });
    script.ExpectMessage("The mail program failed.", mrOk);
    ShowUnsentFilesFor(Bob, false);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(SentNames(Sent), QStringList({"c"}));
}

TEST_F(UnsentFilesDialogTest, SendImmediatelySendsAllWithoutTheDialog) {
    TZelTestModalScript script; // no dialog expected
    ShowUnsentFilesFor(Bob, true);
    EXPECT_EQ(SentNames(Sent), QStringList({"c", "a.txt", "report.doc"}));
    for (const TSentCall& call : Sent)
        EXPECT_TRUE(call.SendImmediately);
    EXPECT_EQ(NumberOfCachedFiles(Bob), 0);

    // Without the dialog an error reaches the caller, with the files before it sent.
    SetSaved(AddCached(Bob, "x.sealpost", "x", "x"), Monday);
    SetSaved(AddCached(Bob, "y.sealpost", "y", "y"), Monday.addDays(1));
    OnSend = [](const TSentCall& call) {
        if (call.FileName.endsWith("y"))
            throw EZelGeneralError("failed");
    };
    EXPECT_THROW(ShowUnsentFilesFor(Bob, true), EZelGeneralError);
    EXPECT_EQ(NumberOfCachedFiles(Bob), 1);
}

} // namespace
