/*
 * Runs the wizard that hands the user's Digital ID to a correspondent, by e-mail, as a saved file
 * or as armoured text for the clipboard. Each test queues its answers in a TZelTestModalScript and
 * then calls PromptToSendMyCertificate, which opens the dialogs; the script has to be filled first
 * because the lambdas run inside that call. Within a lambda, mrNone from ZelPressButton means that
 * the wizard stayed open, and the value returned by the lambda is the result the dialog closes
 * with. Afterwards the tests look at the mail sink, the disk or the clipboard, and
 * ExpectAlicesUpdate checks the container that came out.
 */
#include "DeliveryFixture.h"
#include "SealpostBase64.h"
#include "SealpostSendMyCertFrm.h"
#include "ZelAccessKeys.h"
#include "ZelExceptions.h"
#include "ZelLXMapiUtils.h"
#include "ZelMessageDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

namespace {

using SendMyCertTest = DeliveryTest;

// At namespace scope, so the lambdas without a capture list can use it too.
const QString BobEmail = "bob@example.org";

// The cast is unchecked: call it only from a lambda queued under "TSealpostSendMyCertForm", where
// the class name has already been matched.
TSealpostSendMyCertForm& Form(QDialog& dialog) {
    return static_cast<TSealpostSendMyCertForm&>(dialog);
}

TEST_F(SendMyCertTest, SendsByEmailWithTheSubjectForItsPurpose) {
    // A file waits for Bob: sending the Digital ID does not offer it.
    const QString waiting = AddCached(BobEmail, "w.txt.sealpost", "w.txt", "w");
    // The invited address alone decides the subject: with one, the mail answers an invitation;
    // with an empty one, it announces an updated Digital ID.
    const struct {
        QString InvitedEmail;
        QString Subject;
    } cases[] = {{"bob.old@example.org", "Response to Sealpost Invitation"}, {"", "My updated Digital ID"}};
    // The sink keeps the mails of earlier cases, so the expected total grows from 1 to 2 and the
    // newest mail is the last in the list.
    int sent = 0;
    for (const auto& c : cases) {
        TZelTestModalScript script;
        script.Expect("TSealpostSendMyCertForm", [](QDialog& dialog) {
            auto& form = Form(dialog);
            EXPECT_EQ(form.windowTitle(), "Send my Digital ID");
            EXPECT_EQ(form.SendToLabel->text(), "Send my Digital ID to: " + BobEmail);
            EXPECT_EQ(form.PageControl->currentWidget(), form.OptionsPage);
            EXPECT_TRUE(form.SendEmailRadio->isChecked());
            EXPECT_FALSE(form.PrevBtn->isEnabled());
            EXPECT_TRUE(form.Memo->toPlainText().isEmpty());
            return ZelPressButton(dialog, "Next >>");
        });
        PromptToSendMyCertificate(BobEmail, c.InvitedEmail);
        EXPECT_TRUE(script.Done());
        // Sent at once (not through the compose window), Alice's own Digital ID.
        const QList<TDeliveredMail> mails = SentImmediately();
        ASSERT_EQ(mails.size(), ++sent);
        const TDeliveredMail& mail = mails.last();
        EXPECT_EQ(mail.To, BobEmail);
        EXPECT_EQ(mail.Subject, c.Subject);
        EXPECT_TRUE(mail.Body.startsWith("Attached is the file: new_digital_id.sealpost"));
        EXPECT_EQ(mail.AttachmentName, "new_digital_id.sealpost");
        // The invited address must match the case here as well, not just in the subject line.
        ExpectAlicesUpdate(mail.Attachment, c.InvitedEmail);
    }
    EXPECT_TRUE(Composed().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(waiting));
}

// Without a sendmail program, "Send e-mail automatically." puts the message into the compose
// window of the mail program found, and the first page says so before anything is sent.
TEST_F(SendMyCertTest, WithoutSendmailTheMailProgramTakesTheMessage) {
    const struct {
        const char* Name;
        QString SendmailSetting; // empty: the default command, with no sendmail in PATH
        QString Shown;
    } cases[] = {
        {"none in PATH", {}, "sendmail -t -oi"},
        {"the setting names a missing program", Dir + "/no-such/sendmail -t", Dir + "/no-such/sendmail -t"},
    };
    // Must come before the loop: the first case leaves the setting empty and relies on the default
    // command finding no program.
    Sink.RemoveSendmail();
    int composed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetMailSettings(QString(), c.SendmailSetting);
        // Skipping happens before composed is raised, so a case left out does not upset the count
        // expected by the next one.
        if (!ZelFindSendmailProgram(GetMailSettings()).isEmpty())
            continue; // this machine has a sendmail of its own
        TZelTestModalScript script;
        script.Expect("TSealpostSendMyCertForm", [&](QDialog& dialog) {
            auto& form = Form(dialog);
            EXPECT_FALSE(form.SendsAtOnce());
            // isVisibleTo asks whether the label would show along with the form, so the same check
            // also works further down on a form that is never shown.
            EXPECT_TRUE(form.MailNoteLabel->isVisibleTo(&form));
            EXPECT_EQ(form.MailNoteLabel->text(),
                      "No sendmail program was found (the sendmail command is \"" + c.Shown +
                          "\"), so Sealpost cannot send the message by itself: your mail program (xdg-email) "
                          "opens it instead, for you to send.");
            EXPECT_TRUE(form.SendEmailRadio->isChecked());
            return ZelPressButton(dialog, "Next >>");
        });
        // Handing a message to the mail program does not tell whether it went out, so the user is
        // asked; this question comes after the wizard's own answer.
        script.ExpectMessage("Was the message to " + BobEmail + " sent?", mrYes);
        PromptToSendMyCertificate(BobEmail, QString());
        EXPECT_TRUE(script.Done());
        const QList<TDeliveredMail> mails = Composed();
        ASSERT_EQ(mails.size(), ++composed);
        EXPECT_EQ(mails.last().To, BobEmail);
        EXPECT_EQ(mails.last().AttachmentName, "new_digital_id.sealpost");
        ExpectAlicesUpdate(mails.last().Attachment, QString());
    }
    EXPECT_TRUE(SentImmediately().isEmpty());

    // With a sendmail program there is nothing to say.
    SetMailSettings(QString(), QString());
    // A second sink brings a sendmail program back. It has to exist before the form is built and
    // stay alive while the form is checked.
    TTestMailSink withSendmail;
    TSealpostSendMyCertForm form(BobEmail, QString());
    EXPECT_TRUE(form.SendsAtOnce());
    EXPECT_FALSE(form.MailNoteLabel->isVisibleTo(&form));
}

// The expectations stand in the order in which the dialogs open: the wizard first, then the error
// and the certificate chooser, which both appear while the wizard's lambda is still pressing
// buttons.
TEST_F(SendMyCertTest, ErrorsAndRefusalsLeaveTheWizardOpen) {
    // The mail server refuses the address. Then Alice's own Digital ID is marked "Never
    // trust", so there is none to send with, and the user declines to choose one.
    const QString refused = "refused@example.org";
    TZelTestModalScript script;
    script.Expect("TSealpostSendMyCertForm", [](QDialog& dialog) {
        EXPECT_EQ(ZelPressButton(dialog, "Next >>"), mrNone);
        // Both stores have to change: the certificate goes into StoreDisallowed and also leaves
        // StoreTrustedPeople. Done between the two presses, it affects the second one and not the
        // first.
        AddCertificateToStore(StoreDisallowed, Capi(*Alice));
        RemoveCertificateFromStore(StoreTrustedPeople, (*Alice)->Thumbprint());
        EXPECT_EQ(ZelPressButton(dialog, "Next >>"), mrNone); // declined: no error shown
        EXPECT_EQ(Form(dialog).PageControl->currentWidget(), Form(dialog).OptionsPage);
        return ZelPressButton(dialog, "Cancel");
    });
    script.ExpectMessage("One or more recipients were invalid or did not resolve to any address.", mrOk);
    script.Expect("TSealpostChooseMyCertForm", [](QDialog& d) { return ZelPressButton(d, "Cancel"); });
    PromptToSendMyCertificate(refused, "");
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(SentImmediately().isEmpty());
    // An empty address is the caller's mistake and ends in an exception; no dialog is scripted for
    // it.
    EXPECT_THROW(PromptToSendMyCertificate("", ""), EZelInternalError);
}

TEST_F(SendMyCertTest, SavesTheContainerUnderATypedNameWithTheExtensionAdded) {
    const QString folder = MakeTestDir("saved");
    // The typed name "mine" must end up as this very file, so the old contents have to be gone
    // afterwards.
    WriteTestFile(folder + "/mine.sealpost", "old contents");
    TZelTestModalScript script;
    script.Expect("TSealpostSendMyCertForm", [](QDialog& dialog) {
        Form(dialog).SaveFileRadio->setChecked(true);
        EXPECT_EQ(ZelPressButton(dialog, "Next >>"), mrNone); // save dialog cancelled
        return ZelPressButton(dialog, "Next >>");
    });
    // Answers the first press of Next, which leaves the wizard open; the next QFileDialog entry
    // answers the second press, which finishes it.
    script.Expect("QFileDialog", [](QDialog&) { return int(QDialog::Rejected); });
    script.Expect("QFileDialog", [&](QDialog& dialog) {
        auto& save = static_cast<QFileDialog&>(dialog);
        EXPECT_EQ(save.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(save.nameFilters(), QStringList{"Sealpost File (*.sealpost)"});
        save.setDirectory(folder);
        // Typed without an extension on purpose: the container is read back from "mine.sealpost"
        // below.
        save.selectFile("mine");
        return int(QDialog::Accepted);
    });
    PromptToSendMyCertificate(BobEmail, "bob.old@example.org");
    EXPECT_TRUE(script.Done());
    ExpectAlicesUpdate(ReadTestFile(folder + "/mine.sealpost"), "bob.old@example.org");
    EXPECT_TRUE(SentImmediately().isEmpty() && Composed().isEmpty());
}

TEST_F(SendMyCertTest, TextIsMadeOnceAndCopiedAsUnicodeText) {
    // Emptied first, so that text left by something else cannot pass for the copied message.
    QApplication::clipboard()->clear();
    TZelTestModalScript script;
    script.Expect("TSealpostSendMyCertForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        form.CopyTextRadio->setChecked(true);
        EXPECT_EQ(ZelPressButton(dialog, "Next >>"), mrNone);
        EXPECT_EQ(form.PageControl->currentWidget(), form.TextPage);
        // Captions may carry access key marks, which are stripped before comparing. On the text
        // page the same button reads "OK" and goes back to "Next >>" after Prev.
        EXPECT_EQ(ZelStripAccessKeys(form.NextBtn->text()), "OK");
        EXPECT_TRUE(form.PrevBtn->isEnabled());
        EXPECT_EQ(ZelStripAccessKeys(form.PasteLabel->text()),
                  "Click on \"Copy message to clipboard\" and paste into an email to: " + BobEmail);
        const QString first = form.Memo->toPlainText();
        EXPECT_TRUE(first.startsWith(Base64BeginMarker + "\n"));

        ZelPressButton(dialog, "<< Prev");
        EXPECT_EQ(form.PageControl->currentWidget(), form.OptionsPage);
        EXPECT_FALSE(form.PrevBtn->isEnabled());
        EXPECT_EQ(ZelStripAccessKeys(form.NextBtn->text()), "Next >>");
        // Carol becomes the user: a text made again would carry her Digital ID.
        BecomeUser(*Carol);
        ZelPressButton(dialog, "Next >>");
        EXPECT_EQ(form.Memo->toPlainText(), first);

        ZelPressButton(dialog, "Copy message to clipboard");
        return ZelPressButton(dialog, "OK");
    });
    PromptToSendMyCertificate(BobEmail, "");
    EXPECT_TRUE(script.Done());
    const QString copied = QApplication::clipboard()->text();
    const QByteArray container = DecodeArmouredText(copied);
    // Decoding and armouring again must give the identical text, which shows that the clipboard
    // holds the armoured block and nothing around it.
    EXPECT_EQ(copied, ArmourBase64Text(Base64Encode(container)));
    ExpectAlicesUpdate(container, "");
}

TEST_F(SendMyCertTest, AFailureMakingTheTextStaysOnTheFirstPage) {
    // My Digital ID is here without its private key: nothing can sign.
    TCapiStore my;
    // The stored entry is removed before the certificate is added again, so the Digital ID can
    // still be found but has no key to sign with.
    my.Open(ZelCapi::StoreLocationCurrentUser, StoreMy, ZelCapi::StoreOpenReadWrite);
    my.Remove(*my.Certificates().Item(1));
    AddCertificateToStore(StoreMy, Capi(*Alice));
    TZelTestModalScript script;
    script.Expect("TSealpostSendMyCertForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        form.CopyTextRadio->setChecked(true);
        // The text is made before the page turns, so after the error the wizard still shows the
        // options page and its "Next >>" caption.
        EXPECT_EQ(ZelPressButton(dialog, "Next >>"), mrNone);
        EXPECT_EQ(form.PageControl->currentWidget(), form.OptionsPage);
        EXPECT_EQ(ZelStripAccessKeys(form.NextBtn->text()), "Next >>");
        return ZelPressButton(dialog, "Cancel");
    });
    script.ExpectMessage("You have no Digital ID with a private key on this computer to sign with.", mrOk);
    PromptToSendMyCertificate(BobEmail, "");
    EXPECT_TRUE(script.Done());
}

} // namespace
