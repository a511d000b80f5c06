// Every dialog of the program, walked as someone without a mouse would: names for screen
// readers, access keys, labels leading to their fields, Tab reaching every control.

#include "MainWindowFixture.h"
#include "SealpostBase64Frm.h"
#include "SealpostCertWarningFrm.h"
#include "SealpostDirectoryIDFrm.h"
#include "SealpostDirectoryPage.h"
#include "SealpostLargeFileWayFrm.h"
#include "SealpostMailSettingsFrm.h"
#include "SealpostSelectRecipientFrm.h"
#include "SealpostSendMyCertFrm.h"
#include "SealpostSignerWarningFrm.h"
#include "SealpostSmimeMessageFrm.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "ZelCertPropertiesFrm.h"
#include "ZelCertificateDialog.h"
#include "ZelDialogKeyboard.h"
#include "ZelFileOpenSaveAsFrm.h"
#include "ZelLXHotLabel.h"
#include "ZelLXListView.h"
#include "ZelLXMemoInputQueryFrm.h"
#include "ZelMessageDlg.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <functional>
#include <memory>

namespace {

using DialogKeyboardTest = MainWindowTest;

// Shows the dialog through the modal seam; `atShow` runs on the shown dialog (to bring a page
// forward), then the dialog's current page is checked.
void ExpectKeyboardFriendly(QDialog& dialog, const std::function<void(QDialog&)>& atShow = {}) {
    // The script has to be filled before ZelShowModal runs, because its handler does the checking
    // while the dialog is up.
    TZelTestModalScript script;
    // A dialog without an object name is expected under its class name, so a dialog that gets an
    // object name later is still found here without a change.
    const QString name = dialog.objectName().isEmpty() ? QString::fromLatin1(dialog.metaObject()->className())
                                                       : dialog.objectName();
    // Capturing by reference works because ZelShowModal below runs the handler before this
    // function returns.
    script.Expect(name, [&](QDialog& shown) {
        // The hook goes first so that Faults judges the page it brought forward. An empty
        // std::function tests false here; calling it would throw std::bad_function_call, and most
        // cases pass {}.
        if (atShow)
            atShow(shown);
        // Each fault is one string, so an empty list is a pass and a failure prints the faults one
        // to a line.
        const QStringList faults = ZelDialogKeyboard::Faults(shown);
        EXPECT_TRUE(faults.isEmpty()) << dialog.objectName().toStdString() << ":\n  "
                                      << faults.join(QStringLiteral("\n  ")).toStdString();
        return int(mrCancel);
    });
    ZelShowModal(dialog);
    // The checks live inside the handler, so without this line a dialog that never came up would
    // pass.
    EXPECT_TRUE(script.Done());
}

// The stores and cache files are set up first, then a table of factories builds each dialog in the
// state to be checked. A new dialog of the program needs a row here, and one row more for each
// further page or state that matters.
TEST_F(DialogKeyboardTest, EveryDialogCanBeWorkedWithoutAMouse) {
    const auto contact = AddContact("Bob", "bob@example.org");
    AddMine("Me", "me@example.org");
    // Two files in Bob's cache folder, so that the "unsent files" case below has something to list
    // for the same address.
    WriteTestFile(Options()->GetCacheFolder("bob@example.org") + "report.doc.sealpost", "x");
    WriteTestFile(Options()->GetCacheFolder("bob@example.org") + "plan.txt.sealpost", "x");
    TDigitalIDList book;
    book.LoadFromStore(StoreAddressBook, false, ZelCapi::InfoSubjectEmailName);
    // This has to be an ASSERT, since the "properties" case dereferences Items(0). The count of 1
    // also shows that AddMine put nothing into the address book.
    ASSERT_EQ(book.Count(), 1);

    // Make only builds the dialog when its turn comes, so the rows hold no live windows. AtShow is
    // for changes that need the dialog to be on screen already.
    struct TCase {
        const char* Name;
        std::function<std::unique_ptr<QDialog>()> Make;
        std::function<void(QDialog&)> AtShow;
    };
    // The lambdas that use book or contact capture them by reference, so both must stay declared
    // before this table. Some dialogs have several rows because a single check sees just the page
    // and state then shown.
    const TCase cases[] = {
        {"your Digital ID",
         [] {
             auto form = std::make_unique<TSealpostChooseMyCertForm>();
             form->Prepare(QString(), QString());
             return form;
         },
         {}},
        {"obtain a Digital ID",
         [] {
             auto form = std::make_unique<TSealpostChooseMyCertForm>();
             form->Prepare("me@example.org", "bob@example.org");
             // Bringing the page forward before the dialog is shown is enough here, so this row
             // needs no AtShow.
             form->PageControl->setCurrentWidget(form->GetCertTab);
             return form;
         },
         {}},
        {"import", [] { return std::make_unique<TSealpostImportDigitalIDForm>(); }, {}},
        {"create", [] { return std::make_unique<TSealpostCreateDigitalIDForm>(); }, {}},
        {"properties", [&] { return std::make_unique<TZelCertPropertiesForm>(*book.Items(0)); }, {}},
        {"sender check", [&] { return std::make_unique<TSealpostCertWarningForm>(Capi(contact)); }, {}},
        {"recipient from the list", [] { return std::make_unique<TSealpostSelectRecipientForm>(true); }, {}},
        {"recipient typed", [] { return std::make_unique<TSealpostSelectRecipientForm>(false); }, {}},
        {"send my Digital ID",
         [] { return std::make_unique<TSealpostSendMyCertForm>("bob@example.org", QString()); },
         {}},
        {"send my Digital ID as text",
         [] { return std::make_unique<TSealpostSendMyCertForm>("bob@example.org", QString()); },
         [](QDialog& dialog) {
             // The cast relies on Make in the same row having built exactly this type; change both
             // together.
             auto& form = static_cast<TSealpostSendMyCertForm&>(dialog);
             form.CopyTextRadio->setChecked(true);
             form.Next();
             // ASSERT_EQ leaves only this lambda, not the test: Faults still runs afterwards, on
             // whatever page is then current.
             ASSERT_EQ(form.PageControl->currentWidget(), form.TextPage);
         }},
        {"unsent files",
         [] {
             auto form = std::make_unique<TSealpostUnsentCacheFilesForm>();
             // FillList takes no address of its own, so the address is set before it.
             form->SetEmailAddress("bob@example.org");
             form->FillList();
             return form;
         },
         {}},
        {"base-64 text", [] { return std::make_unique<TSealpostEnterBase64TextForm>(); }, {}},
        {"mail settings", [] { return std::make_unique<TSealpostMailSettingsForm>(); }, {}},
        {"mail settings, large files as parts",
         [] {
             auto form = std::make_unique<TSealpostMailSettingsForm>();
             form->PartsWayRadio->setChecked(true);
             return form;
         },
         {}},
        {"mail settings, directory with a login",
         [] {
             auto form = std::make_unique<TSealpostMailSettingsForm>();
             form->PageControl->setCurrentWidget(form->DirectoryTab);
             // Simple bind enables the password field. Under the anonymous choice it is disabled,
             // and Tab passes over disabled controls, so it would not be walked as a reachable
             // one.
             form->DirectoryTab->DirectorySimpleBindRadio->setChecked(true);
             return form;
         },
         {}},
        {"Digital ID from the directory",
         [&] {
             TDirectoryDigitalID id;
             id.Certificate = Capi(contact);
             id.Name = "Bob";
             id.EmailAddress = "bob@example.org";
             // An entry that is not fit leaves the Yes button disabled; a fit one lets the check
             // cover that button as a control in use.
             id.Fit = true;
             auto form = std::make_unique<TSealpostDirectoryIDForm>();
             form->Prepare("bob@example.org has no Digital ID in your address book.", {id});
             return form;
         },
         {}},
        {"large file",
         [] {
             auto form = std::make_unique<TSealpostLargeFileWayForm>();
             form->SetMessage("The encrypted file is 48 MB large, but one mail may carry at most 20 MB.");
             return form;
         },
         {}},
        {"open or save", [] { return std::make_unique<TZelFileOpenSaveAsForm>("/tmp/report.doc"); }, {}},
        {"S/MIME message",
         [] {
             auto form = std::make_unique<TSealpostSmimeMessageForm>();
             TSmimeMessageRequest message("/tmp/m.eml");
             message.From = "bob@example.org";
             message.Subject = "Figures";
             message.Signer = "bob@example.org";
             message.Encrypted = message.Signed = true;
             message.Texts = QStringList{"Hello"};
             message.Attachments = QStringList{"/tmp/report.doc", "/tmp/plan.txt"};
             form->SetMessage(message);
             return form;
         },
         {}},
        {"text prompt",
         [] {
             auto form = std::make_unique<TZelMemoInputQueryFrm>();
             form->PromptLabel->setText("Your message:");
             form->Memo->setPlainText("Dear support,");
             return form;
         },
         {}},
        {"certificate", [&] { return std::make_unique<TCapiCertificateDialog>(Capi(contact)); }, {}},
    };
    // ExpectKeyboardFriendly reports through EXPECT, so one bad dialog does not hide the next. The
    // unique_ptr destroys each dialog before the following one is made.
    for (const TCase& c : cases) {
        // Several rows share a class and so an expected name; the trace tells which of them
        // failed.
        SCOPED_TRACE(c.Name);
        const std::unique_ptr<QDialog> dialog = c.Make();
        ExpectKeyboardFriendly(*dialog, c.AtShow);
    }
}

// ZelMessageDlg builds its own dialog, so there is no object to hand to ExpectKeyboardFriendly;
// the handler gets it from the script by name instead.
TEST_F(DialogKeyboardTest, MessageBoxesHaveKeysOnEveryButton) {
    TZelTestModalScript script;
    script.Expect("ZelMessageDlg", [](QDialog& dialog) {
        const QStringList faults = ZelDialogKeyboard::Faults(dialog);
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n  ").toStdString();
        return int(mrCancel);
    });
    ZelMessageDlg("Delete it?", mtConfirmation, mbYesNoCancel);
}

// The signer warning as the program fills it. A name from a certificate with an "&" in it
// keeps it and takes no access key from the program's own controls.
TEST_F(DialogKeyboardTest, TheSignerWarningHasKeysAndShowsTheSignersNameAsItIs) {
    const auto contact = AddContact("Bob", "bob@example.org");
    const TSealpostSigner signer{Capi(contact), {}, false};
    TAcceptSignerRequest request("Do you want to open the file?", signer, "Smith & Vale", "Test CA", "",
                                 false);
    TZelTestModalScript script;
    script.Expect("SealpostSignerWarningForm", [](QDialog& dialog) {
        const QStringList faults = ZelDialogKeyboard::Faults(dialog);
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n  ").toStdString();
        const auto& form = static_cast<TSealpostSignerWarningForm&>(dialog);
        // In a check box's text Qt reads a single "&" as the mark of an access key and "&&" as a
        // plain "&". So the box shows "Smith & Vale" and its only key is the A of "Always".
        EXPECT_EQ(form.AlwaysTrustBox->text(), "&Always trust content from Smith && Vale");
        // The same name stands here with a single "&": the doubling belongs to the check box's
        // text alone.
        EXPECT_EQ(form.CertDescLbl->text(), "Smith & Vale");
        return int(mrCancel);
    });
    SealpostAsk(request);
    // The answer comes back in the request itself, and cancelling must count as a refusal.
    EXPECT_FALSE(request.Accepted);
}

// The signer's name is a link to the Digital ID: Tab reaches it and Enter opens the Digital
// ID instead of answering the question with the default button.
TEST_F(DialogKeyboardTest, EnterOnTheSignersNameShowsTheDigitalIDAndAnswersNothing) {
    const auto contact = AddContact("Bob", "bob@example.org");
    // The form is built directly instead of through SealpostAsk, so that the test can reach its
    // label and buttons from the handler.
    TSealpostSignerWarningForm form(Capi(contact));
    form.CertDescLbl->setText("bob@example.org");
    TZelTestModalScript script;
    script.Expect("SealpostSignerWarningForm", [&](QDialog& dialog) {
        // A key press on the name opens a second modal dialog while the first handler is still
        // running, so that one gets a script of its own.
        TZelTestModalScript certificate;
        certificate.Expect("TCapiCertificateDialog", [](QDialog&) { return int(mrOk); });
        QSignalSpy clicks(form.CertDescLbl, &TZelHotLabel::Clicked);
        // Qt gives keyboard focus only within the active window, so this comes before setFocus and
        // the key presses.
        ZelDialogKeyboard::Activate(dialog);
        form.NoBtn->setFocus();
        // Starting from the No button, at most eight Tabs are tried. The limit ends the loop if
        // the label is never reached, and the next check then fails instead of the test hanging.
        for (int i = 0; i < 8 && QApplication::focusWidget() != form.CertDescLbl; ++i)
            ZelDialogKeyboard::PressKey(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), form.CertDescLbl);
        for (const int key : {Qt::Key_Return, Qt::Key_Space}) {
            // Each opening uses up one expectation. The one for Return was queued above; the one
            // for Space is added just before that key is pressed.
            if (key == Qt::Key_Space)
                certificate.Expect("TCapiCertificateDialog", [](QDialog&) { return int(mrOk); });
            ZelDialogKeyboard::PressKey(key);
        }
        // One click for Return and one for Space.
        EXPECT_EQ(clicks.count(), 2);
        EXPECT_TRUE(certificate.Done());
        EXPECT_TRUE(dialog.isVisible()) << "the default button answered the question";
        // A QDialog's result is 0 until something finishes it, so 0 means that neither key
        // answered the question.
        EXPECT_EQ(dialog.result(), 0);
        return int(mrCancel);
    });
    // The result is the one the handler returned, which it could only give after both keys had
    // left the dialog open.
    EXPECT_EQ(form.ShowModal(), mrCancel);
}

// The unsent files' check boxes are ticked with the space bar.
TEST_F(DialogKeyboardTest, SpaceTicksAnUnsentFile) {
    WriteTestFile(Options()->GetCacheFolder("bob@example.org") + "report.doc.sealpost", "x");
    TSealpostUnsentCacheFilesForm form;
    form.SetEmailAddress("bob@example.org");
    form.FillList();
    TZelTestModalScript script;
    script.Expect("SealpostUnsentCacheFilesForm", [&](QDialog& dialog) {
        ZelDialogKeyboard::Activate(dialog);
        // Space acts on the current item of the focused list, so both the focus and the current
        // item are set first.
        form.FileListView->setFocus();
        form.FileListView->setCurrentItem(form.FileListView->topLevelItem(0));
        ZelDialogKeyboard::PressKey(Qt::Key_Space);
        // The folder was given one file, so a single Space must bring the count to 1; had the item
        // been ticked beforehand, the same key would leave 0.
        EXPECT_EQ(form.CheckedCount(), 1);
        return int(mrCancel);
    });
    form.ShowModal();
}

} // namespace
