#include "DeliveryFixture.h"
#include "SealpostBase64.h"
#include "SealpostSendMyCertFrm.h"
#include "ZelExceptions.h"
#include "ZelMessageDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

namespace {

using SendMyCertTest = DeliveryTest;

const QString Alice = "alice@example.org";

TSealpostSendMyCertForm& Form(QDialog& dialog) {
    return static_cast<TSealpostSendMyCertForm&>(dialog);
}

TEST_F(SendMyCertTest, SendsByEmailWithTheSubjectForItsPurpose) {
    const struct {
        QString InvitedEmail;
        QString Subject;
    } cases[] = {{"alice.old@example.org", "Response to Sealpost Invitation"}, {"", "My updated Digital ID"}};
    for (const auto& c : cases) {
        Sent.clear();
        TZelTestModalScript script;
        script.Expect("TSealpostSendMyCertForm", [](QDialog& dialog) {
            auto& form = Form(dialog);
            EXPECT_EQ(form.windowTitle(), "Send my Digital ID");
            EXPECT_EQ(form.SendToLabel->text(), "Send my Digital ID to: " + Alice);
            EXPECT_EQ(form.PageControl->currentWidget(), form.OptionsPage);
            EXPECT_TRUE(form.SendEmailRadio->isChecked());
            EXPECT_FALSE(form.PrevBtn->isEnabled());
            EXPECT_TRUE(form.Memo->toPlainText().isEmpty());
            return ZelPressButton(dialog, "Next >>");
        });
        PromptToSendMyCertificate(Alice, c.InvitedEmail);
        EXPECT_TRUE(script.Done());
        ASSERT_EQ(Sent.size(), 1u);
        EXPECT_TRUE(Sent[0].FileName.isEmpty()); // the user's own Digital ID
        EXPECT_EQ(Sent[0].EmailAddress, Alice);
        EXPECT_TRUE(Sent[0].SendImmediately);
        EXPECT_FALSE(Sent[0].ShowUnsentFiles);
        EXPECT_EQ(Sent[0].InvitedEmail, c.InvitedEmail);
        EXPECT_EQ(Sent[0].Subject, c.Subject);
        EXPECT_TRUE(Sent[0].Body.isEmpty());
    }
}

TEST_F(SendMyCertTest, ErrorsAndRefusalsLeaveTheWizardOpen) {
    int attempts = 0;
    OnSend = [&](const TSentCall&) {
        if (++attempts == 1)
            throw EZelGeneralError("The mail program failed.");
        Abort();
    };
    TZelTestModalScript script;
    script.Expect("TSealpostSendMyCertForm", [](QDialog& dialog) {
        EXPECT_EQ(ZelPressButton(dialog, "Next >>"), mrNone);
        EXPECT_EQ(ZelPressButton(dialog, "Next >>"), mrNone); // refused: nothing shown
        EXPECT_EQ(Form(dialog).PageControl->currentWidget(), Form(dialog).OptionsPage);
        return ZelPressButton(dialog, "Cancel");
    });
    script.ExpectMessage("The mail program failed.", mrOk);
    PromptToSendMyCertificate(Alice, "");
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(attempts, 2);
    EXPECT_THROW(PromptToSendMyCertificate("", ""), EZelInternalError);
}

TEST_F(SendMyCertTest, SavesTheContainerUnderATypedNameWithTheExtensionAdded) {
    const QString folder = MakeTestDir("saved");
    WriteTestFile(folder + "/mine.sealpost", "old contents");
    TZelTestModalScript script;
    script.Expect("TSealpostSendMyCertForm", [](QDialog& dialog) {
        Form(dialog).SaveFileRadio->setChecked(true);
        EXPECT_EQ(ZelPressButton(dialog, "Next >>"), mrNone); // save dialog cancelled
        return ZelPressButton(dialog, "Next >>");
    });
    script.Expect("QFileDialog", [](QDialog&) { return int(QDialog::Rejected); });
    script.Expect("QFileDialog", [&](QDialog& dialog) {
        auto& save = static_cast<QFileDialog&>(dialog);
        EXPECT_EQ(save.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(save.nameFilters(), QStringList{"Sealpost File (*.sealpost)"});
        save.setDirectory(folder);
        save.selectFile("mine");
        return int(QDialog::Accepted);
    });
    PromptToSendMyCertificate(Alice, "alice.old@example.org");
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(CertUpdatesMade, 1);
    EXPECT_EQ(ReadTestFile(folder + "/mine.sealpost"),
              "UpdateCert for " + Alice + " invited alice.old@example.org #1");
    EXPECT_TRUE(Sent.empty());
}

TEST_F(SendMyCertTest, TextIsMadeOnceAndCopiedAsUnicodeText) {
    QApplication::clipboard()->clear();
    TZelTestModalScript script;
    script.Expect("TSealpostSendMyCertForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        form.CopyTextRadio->setChecked(true);
        EXPECT_EQ(ZelPressButton(dialog, "Next >>"), mrNone);
        EXPECT_EQ(form.PageControl->currentWidget(), form.TextPage);
        EXPECT_EQ(form.NextBtn->text(), "OK");
        EXPECT_TRUE(form.PrevBtn->isEnabled());
        EXPECT_EQ(form.PasteLabel->text(),
                  "Click on \"Copy message to clipboard\" and paste into an email to: " + Alice);
        const QString first = form.Memo->toPlainText();
        EXPECT_TRUE(first.startsWith(Base64BeginMarker + "\n"));

        ZelPressButton(dialog, "<< Prev");
        EXPECT_EQ(form.PageControl->currentWidget(), form.OptionsPage);
        EXPECT_FALSE(form.PrevBtn->isEnabled());
        EXPECT_EQ(form.NextBtn->text(), "Next >>");
        ZelPressButton(dialog, "Next >>");
        EXPECT_EQ(form.Memo->toPlainText(), first);

        ZelPressButton(dialog, "Copy message to clipboard");
        return ZelPressButton(dialog, "OK");
    });
    PromptToSendMyCertificate(Alice, "");
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(CertUpdatesMade, 1);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied, ArmourBase64Text(Base64Text("UpdateCert for " + Alice.toUtf8() + " invited  #1")));
    EXPECT_EQ(DecodeArmouredText(copied), "UpdateCert for " + Alice.toUtf8() + " invited  #1");
}

TEST_F(SendMyCertTest, AFailureMakingTheTextStaysOnTheFirstPage) {
    OnMakeCertUpdate = [] {
        throw EZelGeneralError("No Digital ID.");
    };
    TZelTestModalScript script;
    script.Expect("TSealpostSendMyCertForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        form.CopyTextRadio->setChecked(true);
        EXPECT_EQ(ZelPressButton(dialog, "Next >>"), mrNone);
        EXPECT_EQ(form.PageControl->currentWidget(), form.OptionsPage);
        EXPECT_EQ(form.NextBtn->text(), "Next >>");
        return ZelPressButton(dialog, "Cancel");
    });
    script.ExpectMessage("No Digital ID.", mrOk);
    PromptToSendMyCertificate(Alice, "");
    EXPECT_TRUE(script.Done());
}

} // namespace
