/*
 * Exercises the choice of one's own Digital ID: the list of usable ones, the dialog that picks,
 * views, imports, creates and shares them, and the import of PKCS#12 files without any dialog. The
 * dialog tests prepare the stores, queue steps in a modal script and then make a call that blocks
 * until the script has closed the dialog; the outcome is read from the options and the stores. A
 * window opened from within another has its step queued after its parent's, whose function is
 * still running at that moment. Certificates of Pki are trusted, those of Other are not.
 */
#include "MainWindowFixture.h"
#include "SealpostDigitalIDFiles.h"
#include "SealpostIDDisplay.h"
#include "SealpostSendMyCertFrm.h"
#include "ZelAccessKeys.h"
#include "ZelCertificateDialog.h"
#include "ZelLXCombos.h"
#include "ZelMessageDlg.h"
#include "ZelModal.h"

#include <QCryptographicHash>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>

#include <openssl/pkcs12.h>

namespace {

using ChooseMyCertTest = MainWindowTest;

// The cast is unchecked, so this may be used only in steps queued for the Your Digital ID dialog.
TSealpostChooseMyCertForm& Form(QDialog& dialog) {
    return static_cast<TSealpostChooseMyCertForm&>(dialog);
}

// A PKCS#12 file with the certificate, its key and the chain (with its root or without),
// under a password.
QString WritePkcs12(const TTestCertPtr& cert, const TTestPki& pki, const QByteArray& password,
                    bool withRoot = true) {
    // The stack holds bare pointers and takes no references. That is why sk_X509_free, which frees
    // the stack alone, is right here: the certificates still belong to the test PKI.
    STACK_OF(X509)* chain = sk_X509_new_null();
    sk_X509_push(chain, pki.Intermediate->Cert());
    if (withRoot)
        sk_X509_push(chain, pki.Root->Cert());
    // The password is passed as a C string, so it would end at a zero byte. The zeros leave the
    // algorithms and iteration counts to OpenSSL's defaults.
    PKCS12* p12 =
        PKCS12_create(password.constData(), "Test ID", cert->Key(), cert->Cert(), chain, 0, 0, 0, 0, 0);
    sk_X509_free(chain);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    // The fixed name matters: the tests look for "my-id.p12" in the messages of the import.
    const QString fileName = MakeTestDir("p12") + "/my-id.p12";
    WriteTestFile(fileName, QByteArray(reinterpret_cast<const char*>(der), length));
    OPENSSL_free(der);
    return fileName;
}

// Follows the list through three states: a stored choice that is present, one that is gone, and no
// usable Digital ID at all. "MY" holds three certificates, but the one issued by Other is not
// trusted and is left out, so the count is two.
TEST_F(ChooseMyCertTest, InitMyCertListListsTrustedIDsAndReplacesAStaleChoice) {
    const auto one = AddMine("One", "one@example.org");
    const auto two = AddMine("Two", "two@example.org");
    AddCertificateToStore(StoreMy, Capi(Other->User("Untrusted", "u@example.org"), true));
    Options()->SetMyCertificateThumbprint(two->Thumbprint().toLower());

    TZelComboBoxLX box;
    InitMyCertList(box);
    ASSERT_EQ(box.count(), 2);
    EXPECT_EQ(box.currentIndex(), 1); // the stored one, letter case ignored
    const TCapiCertificatePtr cert = Capi(one);
    // The caption carries the thumbprint that identifies the row, while the display values are the
    // columns the user sees: address, validity and issuer.
    EXPECT_EQ(box.ItemsLX()[0].Caption(), one->Thumbprint());
    EXPECT_EQ(box.ItemsLX()[0].DisplayValues(), QStringList({"one@example.org ",
                                                             ShortDateText(cert->ValidFromDate()) + " - " +
                                                                 ShortDateText(cert->ValidToDate()) + " ",
                                                             cert->GetInfo(ZelCapi::InfoIssuerSimpleName)}));

    // No certificate in "MY" has this thumbprint. The list falls back to its first row and also
    // writes that row's thumbprint to the options, so filling the list can change the stored
    // choice.
    Options()->SetMyCertificateThumbprint("0123456789ABCDEF0123456789ABCDEF01234567"); // gone
    InitMyCertList(box);
    EXPECT_EQ(box.currentIndex(), 0);
    EXPECT_EQ(Options()->GetMyCertificateThumbprint(), one->Thumbprint());

    // The untrusted certificate is still in "MY" after this, so an empty list shows again that it
    // is not offered.
    RemoveCertificateFromStore(StoreMy, one->Thumbprint());
    RemoveCertificateFromStore(StoreMy, two->Thumbprint());
    InitMyCertList(box);
    EXPECT_EQ(box.count(), 0);
    EXPECT_EQ(box.currentIndex(), -1);
}

// Starts with nothing in "MY" and adds a Digital ID while the dialog is open, as if another
// program had done it. The dialog finds it by its timer and switches from the one tab to the other
// by itself.
TEST_F(ChooseMyCertTest, WithoutDigitalIDOnlyTheObtainTabShowsUntilOneIsAdded) {
    const auto me = Pki->User("Me", "me@example.org");
    TZelTestModalScript script;
    script.Expect("TSealpostChooseMyCertForm", [&](QDialog& dialog) {
        auto& form = Form(dialog);
        EXPECT_EQ(form.windowTitle(), "Your Digital ID Options");
        EXPECT_FALSE(form.SpecifyCertTabVisible());
        EXPECT_EQ(form.PageControl->currentWidget(), form.GetCertTab);
        EXPECT_EQ(ZelStripAccessKeys(form.PageControl->tabText(0)), "Obtain a Digital ID for Email Security");
        EXPECT_TRUE(form.Browser->toHtml().contains(ObtainDigitalIDURL()));
        EXPECT_TRUE(form.CheckForMyCertExistenceTimer->isActive());
        EXPECT_EQ(form.CheckForMyCertExistenceTimer->interval(), 1000);
        // Plain use: no blinking, the share caption, disabled while there is nothing to share.
        EXPECT_FALSE(form.FlashTimer->isActive());
        EXPECT_FALSE(form.FlashOutlineVisible());
        EXPECT_EQ(ZelStripAccessKeys(form.SendCertBtn->text()), "Share Digital ID with someone...");
        EXPECT_FALSE(form.SendCertBtn->isEnabled());

        // Written straight to the store, without telling the dialog.
        AddCertificateToStore(StoreMy, Capi(me, true));
        // The timer ticks every 1000 ms, so 1200 ms leaves room for one tick and a margin of 200
        // ms. A longer interval would need a longer wait here.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.SpecifyCertTabVisible(); }, 1200));
        EXPECT_EQ(form.PageControl->currentWidget(), form.SpecifyCertTab);
        EXPECT_FALSE(form.CheckForMyCertExistenceTimer->isActive());
        EXPECT_TRUE(form.SendCertBtn->isEnabled());
        // The find is signalled once. The timer has stopped by now, so no later tick can repeat
        // it.
        EXPECT_EQ(form.Beeps(), 1);
        // The texts of the dialog carry a leading space, which the expected values have to
        // include.
        EXPECT_EQ(form.EmailAddressText->text(), " me@example.org");
        EXPECT_EQ(form.ThumbprintText->text(), " " + me->Thumbprint());
        return ZelPressButton(dialog, "OK");
    });
    PromptToChooseMyCertificate(QString(), QString());
    EXPECT_TRUE(script.Done());
    // The dialog had selected the new Digital ID by itself; pressing OK was enough to store it.
    EXPECT_EQ(Options()->GetMyCertificateThumbprint(), me->Thumbprint());
}

// Opens the dialog twice and moves to the second row both times. After Cancel the second opening
// must show the first Digital ID again, and only the OK there stores the second.
TEST_F(ChooseMyCertTest, OkStoresTheChoiceAndCancelStoresNothing) {
    const auto one = AddMine("One", "one@example.org");
    const auto two = AddMine("Two", "two@example.org");
    Options()->SetMyCertificateThumbprint(one->Thumbprint());
    TZelTestModalScript script;
    script
        .Expect("TSealpostChooseMyCertForm",
                [&](QDialog& dialog) {
                    auto& form = Form(dialog);
                    EXPECT_TRUE(form.SpecifyCertTabVisible());
                    EXPECT_EQ(form.PageControl->currentWidget(), form.SpecifyCertTab);
                    // Changing the row updates the details at once, before anything is stored.
                    form.CertBox->setCurrentIndex(1);
                    EXPECT_EQ(form.EmailAddressText->text(), " two@example.org");
                    return ZelPressButton(dialog, "Cancel");
                })
        .Expect("TSealpostChooseMyCertForm", [&](QDialog& dialog) {
            auto& form = Form(dialog);
            EXPECT_EQ(form.EmailAddressText->text(), " one@example.org");
            form.CertBox->setCurrentIndex(1);
            return ZelPressButton(dialog, "OK");
        });
    PromptToChooseMyCertificate(QString(), QString());
    // Checked between the two calls, as the second one overwrites the option.
    EXPECT_EQ(Options()->GetMyCertificateThumbprint(), one->Thumbprint());
    PromptToChooseMyCertificate(QString(), QString());
    EXPECT_EQ(Options()->GetMyCertificateThumbprint(), two->Thumbprint());
}

TEST_F(ChooseMyCertTest, ViewCertificateShowsItOrSaysThereIsNone) {
    const auto me = AddMine("Me", "me@example.org");
    TZelTestModalScript script;
    script
        .Expect("TSealpostChooseMyCertForm",
                [&](QDialog& dialog) {
                    // The certificate dialog opens within this press and is closed by its own step
                    // before the next line runs.
                    ZelPressButton(dialog, "View Certificate...");
                    // With no row selected the details are cleared, and the second press has to
                    // answer with a message instead of a certificate.
                    Form(dialog).CertBox->setCurrentIndex(-1);
                    EXPECT_EQ(Form(dialog).ThumbprintText->text(), "");
                    ZelPressButton(dialog, "View Certificate...");
                    return ZelPressButton(dialog, "Cancel");
                })
        .Expect("TCapiCertificateDialog",
                [&](QDialog& dialog) {
                    // The field may be grouped by colons and in either letter case, whereas the
                    // thumbprint is plain capitals: "ab:cd" has to become "ABCD" before the two
                    // can be compared.
                    EXPECT_EQ(
                        static_cast<TCapiCertificateDialog&>(dialog).FieldText("SHA1").remove(u':').toUpper(),
                        me->Thumbprint());
                    return int(mrOk);
                })
        .ExpectMessage("There is no certificate to display.", mrOk);
    PromptToChooseMyCertificate(QString(), QString());
    EXPECT_TRUE(script.Done());
}

// An invitation is passed as two addresses: first the user's own that was invited, then the
// inviter's. It changes the caption of the share button and makes it blink until the button has
// been used.
TEST_F(ChooseMyCertTest, InvitationBlinksAndSendingAnswersIt) {
    const auto me = AddMine("Me", "me@example.org");
    QStringList sent;
    TZelTestModalScript script;
    script.Expect("TSealpostChooseMyCertForm", [&](QDialog& dialog) {
        auto& form = Form(dialog);
        EXPECT_EQ(ZelStripAccessKeys(form.SendCertBtn->text()), "Respond to Invitation...");
        EXPECT_TRUE(form.FlashTimer->isActive());
        EXPECT_EQ(form.FlashTimer->interval(), 333);
        // The outline may be on or off at this moment, so the test waits for a change in either
        // direction. At 333 ms a tick, 1000 ms leaves time for about three.
        const bool before = form.FlashOutlineVisible();
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.FlashOutlineVisible() != before; }, 1000));
        // The button opens the Send my Digital ID wizard for the inviter.
        script.Expect("TSealpostSendMyCertForm", [&](QDialog& wizard) {
            // This step is queued from within the running one, just before the click that needs
            // it.
            const auto& send = static_cast<TSealpostSendMyCertForm&>(wizard);
            // The wizard gets the addresses the other way round: the inviter becomes the
            // recipient, and the user's own address is the invited one. The comparison at the end
            // relies on this order.
            sent << send.EmailAddress() << send.InvitedEmail();
            return int(mrCancel);
        });
        // The click returns once the wizard is closed. Even though the wizard was cancelled, the
        // invitation counts as answered: the plain caption is back and the blinking has stopped.
        form.SendCertBtn->click();
        EXPECT_EQ(ZelStripAccessKeys(form.SendCertBtn->text()), "Share Digital ID with someone...");
        EXPECT_FALSE(form.FlashTimer->isActive());
        EXPECT_FALSE(form.FlashOutlineVisible());
        // No button of this dialog is pressed in the step; it passes on the result the dialog has
        // after the click. The last check expects the user's Digital ID to be stored all the same.
        return dialog.result();
    });
    PromptToChooseMyCertificate("me@example.org", "friend@example.org");
    EXPECT_EQ(sent, QStringList({"friend@example.org", "me@example.org"}));
    EXPECT_EQ(Options()->GetMyCertificateThumbprint(), me->Thumbprint());
}

TEST_F(ChooseMyCertTest, ObtainPageLinkGoesThroughTheSafeOpener) {
    TZelTestModalScript script;
    script
        .Expect("TSealpostChooseMyCertForm",
                [&](QDialog& dialog) {
                    // Emits the browser's signal directly, which spares the test from finding the
                    // link on the page. The opener refuses the connection, and its message is the
                    // proof that the link went through it.
                    emit Form(dialog).Browser->anchorClicked(QUrl(ObtainDigitalIDURL()));
                    EXPECT_TRUE(dialog.isVisible()); // the failure is reported; the dialog stays
                    return ZelPressButton(dialog, "Cancel");
                })
        .ExpectMessage("Connection to Internet is currently not allowed.", mrOk);
    PromptToChooseMyCertificate(QString(), QString());
    EXPECT_TRUE(script.Done());
}

// Imports a file through the dialog, first with a wrong password and then with the right one. The
// steps stand in the order in which the windows open: the options, the import form, then the
// message about the password.
TEST_F(ChooseMyCertTest, ImportADigitalIDFile) {
    const auto me = Pki->User("Me", "me@example.org");
    const QString file = WritePkcs12(me, *Pki, "secret");
    TZelTestModalScript script;
    script
        .Expect("TSealpostChooseMyCertForm",
                [&](QDialog& dialog) {
                    // Returns only after the import form has closed, so the lines below already
                    // see the imported Digital ID selected.
                    ZelPressButton(dialog, "Import a Digital ID...");
                    EXPECT_TRUE(Form(dialog).SpecifyCertTabVisible());
                    EXPECT_EQ(Form(dialog).ThumbprintText->text(), " " + me->Thumbprint());
                    return ZelPressButton(dialog, "OK");
                })
        .Expect("TSealpostImportDigitalIDForm",
                [&](QDialog& dialog) {
                    auto& form = static_cast<TSealpostImportDigitalIDForm&>(dialog);
                    EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Password);
                    form.FileNameEdit->setText(file);
                    form.PasswordEdit->setText("wrong");
                    // A result of 0 means that the form did not close: the wrong password is
                    // reported and the user can try again with the file name still filled in.
                    EXPECT_EQ(ZelPressButton(dialog, "OK"), 0); // still open
                    form.PasswordEdit->setText("secret");
                    return ZelPressButton(dialog, "OK");
                })
        .ExpectMessage("The password for \"my-id.p12\" is not correct.", mrOk);
    PromptToChooseMyCertificate(QString(), QString());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(Options()->GetMyCertificateThumbprint(), me->Thumbprint());
    // The pointer stays null if nothing is found, so the assertion has to come before the key is
    // asked for.
    TCapiCertificatePtr imported;
    FindCertificate(StoreMy, me->Thumbprint(), imported);
    ASSERT_NE(imported, nullptr);
    EXPECT_TRUE(imported->HasPrivateKey());
    TCapiCertificatePtr root;
    // SetUp has already put this root into "Root", so looking there would prove nothing; "CA"
    // shows whether the import stored it along with the chain.
    FindCertificate(StoreCA, Pki->Root->Thumbprint(), root);
    EXPECT_EQ(root, nullptr); // a root that came with the file is not trusted on the way
}

// The import of a Digital ID whose authority nobody here trusts: the dialog says why it cannot
// be used, and offers the root that came in the file by its name and SHA-256 fingerprint.
// Only Yes trusts it; then the Digital ID is chosen and can be shared at once.
TEST_F(ChooseMyCertTest, ImportOffersTheAuthorityOfTheFileForTrust) {
    const auto me = Other->User("Org Me", "me@org.example");
    // Worked out here from the root's DER bytes, independently of the program's own fingerprint
    // code: pairs of hex digits joined by colons, in capitals.
    const QString fingerprint =
        QString::fromLatin1(
            QCryptographicHash::hash(Other->Root->Der(), QCryptographicHash::Sha256).toHex(':'))
            .toUpper();
    const QString notUsable = "Your Digital ID me@org.example was imported, but it cannot be used yet: it "
                              "was issued by an authority you do not trust.";
    // The three ways the offer can go: accepted, declined, or not made because the file brings no
    // root that could be trusted.
    const struct {
        const char* Name;
        bool WithRoot;
        int Answer; // to the offer; mrNone: no offer comes
    } cases[] = {{"trusted", true, mrYes}, {"declined", true, mrNo}, {"no root in the file", false, mrNone}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases share one test, so the stores and settings are reset by hand. Without it the
        // root trusted in the first case would still be in "Root", and the second would find the
        // Digital ID usable and make no offer.
        SetUp();
        const QString file = WritePkcs12(me, *Other, "secret", c.WithRoot);
        const bool trusts = c.Answer == mrYes;
        TZelTestModalScript script;
        script.Expect("TSealpostChooseMyCertForm", [&](QDialog& dialog) {
            auto& form = Form(dialog);
            ZelPressButton(dialog, "Import a Digital ID...");
            // The Digital ID is in "MY" in all three cases, but the list takes only trusted ones.
            // Its tab and the share button therefore depend on the answer to the offer.
            EXPECT_EQ(form.SpecifyCertTabVisible(), trusts);
            EXPECT_EQ(form.SendCertBtn->isEnabled(), trusts);
            if (trusts) {
                EXPECT_EQ(form.ThumbprintText->text(), " " + me->Thumbprint());
            }
            return ZelPressButton(dialog, trusts ? "OK" : "Cancel");
        });
        script.Expect("TSealpostImportDigitalIDForm", [&](QDialog& dialog) {
            auto& form = static_cast<TSealpostImportDigitalIDForm&>(dialog);
            form.FileNameEdit->setText(file);
            form.PasswordEdit->setText("secret");
            return ZelPressButton(dialog, "OK");
        });
        // This first message comes in each case and always opens with the reason. The sentence
        // about trusting the authority is there only when the file brought a root.
        script.Expect("ZelMessageDlg", [&](QDialog& dialog) {
            const QString text = static_cast<TZelMessageForm&>(dialog).Message();
            EXPECT_TRUE(text.startsWith(notUsable)) << text.toStdString();
            EXPECT_EQ(text.contains("You can trust that authority"), c.WithRoot) << text.toStdString();
            return ZelPressResult(dialog, mrOk);
        });
        if (c.Answer != mrNone) {
            script.Expect("ZelMessageDlg", [&](QDialog& dialog) {
                const auto& box = static_cast<TZelMessageForm&>(dialog);
                EXPECT_EQ(box.DlgType(), mtConfirmation);
                const QString text = box.Message();
                EXPECT_TRUE(text.contains("\"my-id.p12\"")) << text.toStdString();
                // The name of the root stands in a paragraph of its own, so that it is easy to
                // tell from the text around it.
                EXPECT_TRUE(text.contains("\n\nTest Root CA\n\n")) << text.toStdString();
                // Colon-separated, as openssl and organisations show it; the line break is the
                // dialog's, for two lines of equal length.
                EXPECT_TRUE(text.section("SHA-256 fingerprint:\n", 1).section("\n\n", 0, 0).remove(u'\n') ==
                            fingerprint)
                    << text.toStdString();
                EXPECT_TRUE(text.endsWith("Trust this authority for Digital IDs?")) << text.toStdString();
                // Enter alone trusts nothing.
                const auto* asked = dynamic_cast<TZelMessageForm*>(&dialog);
                EXPECT_TRUE(asked && std::any_of(asked->Buttons().cbegin(), asked->Buttons().cend(),
                                                 [](QAbstractButton* b) {
                                                     // The list holds QAbstractButton pointers, but only
                                                     // a QPushButton can be the default one, hence the
                                                     // cast before the question.
                                                     auto* push = qobject_cast<QPushButton*>(b);
                                                     return push && push->isDefault() &&
                                                            ButtonModalResult(push) == mrNo;
                                                 }));
                return ZelPressResult(dialog, c.Answer);
            });
        }
        // Declining brings one more message, saying that the Digital ID remains but is unusable.
        // Trusting needs none, as the dialog then shows the Digital ID as chosen.
        if (c.Answer == mrNo)
            script.ExpectMessage("Your Digital ID me@org.example stays imported, but it cannot be used until",
                                 mrOk);
        PromptToChooseMyCertificate(QString(), QString());
        EXPECT_TRUE(script.Done());

        TCapiCertificatePtr imported, root;
        FindCertificate(StoreMy, me->Thumbprint(), imported);
        EXPECT_NE(imported, nullptr); // imported whatever the answer
        FindCertificate(StoreRoot, Other->Root->Thumbprint(), root);
        // The root may be in "Root" only after a Yes; importing the file must not put it there by
        // itself.
        EXPECT_EQ(root != nullptr, trusts);
        EXPECT_EQ(Options()->GetMyCertificateThumbprint(), trusts ? me->Thumbprint() : QString());
    }
}

// Calls the import directly, without the fixture and its dialogs, so each refusal arrives as an
// EZelUserError whose text the user would read.
TEST(DigitalIDFiles, ImportRefusesWhatIsNoUsableDigitalID) {
    TTestPki pki;
    TTestCertSpec noEmail;
    noEmail.CommonName = "No Mail";
    const auto plain = MakeTestCert(noEmail, pki.Intermediate.get());
    const QString p12 = WritePkcs12(plain, pki, "pw");
    const QString pem = MakeTestDir("pem") + "/cert.pem";
    WriteTestFile(pem, pki.User("A", "a@example.org")->Pem());
    // Message is a fragment that tells the refusals apart. The first file opens with its password
    // and is refused for its content; the PEM file is refused for its format, and the last one
    // does not exist.
    const struct {
        QString File;
        QByteArray Password;
        QString Message;
    } cases[] = {
        {p12, "pw", "carries no e-mail address"},
        {p12, "", "is not correct"},
        {pem, "", "is not a Digital ID file"},
        {TestProfileDir() + "/missing.p12", "", "could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message.toStdString());
        try {
            // A return without an exception counts as a failure. An exception of another type is
            // not caught here and fails the test as well.
            ImportDigitalIDFile(c.File, c.Password);
            ADD_FAILURE() << "no error";
        } catch (const EZelUserError& e) {
            EXPECT_TRUE(e.Message().contains(c.Message)) << e.Message().toStdString();
        }
    }
    // The check is on the form of the address alone: it needs an at sign and no blanks, while a
    // dot before the at sign is fine.
    EXPECT_FALSE(PlausibleEmailAddress("no-at-sign"));
    EXPECT_FALSE(PlausibleEmailAddress("a b@example.org"));
    EXPECT_TRUE(PlausibleEmailAddress("a.b@example.org"));
}

// Makes a Digital ID with no authority's file or store entry prepared for it. A wrong address is
// refused first, and the form stays open for the correction.
TEST_F(ChooseMyCertTest, CreateAPersonalDigitalID) {
    TZelTestModalScript script;
    script
        .Expect("TSealpostChooseMyCertForm",
                [&](QDialog& dialog) {
                    EXPECT_FALSE(Form(dialog).SendCertBtn->isEnabled());
                    // Returns when the create form has closed; by then the new Digital ID is
                    // listed, selected and shown in the details.
                    ZelPressButton(dialog, "Create a personal Digital ID...");
                    EXPECT_TRUE(Form(dialog).SpecifyCertTabVisible());
                    EXPECT_EQ(Form(dialog).EmailAddressText->text(), " me@example.org");
                    // The new Digital ID can be shared at once.
                    EXPECT_TRUE(Form(dialog).SendCertBtn->isEnabled());
                    return ZelPressButton(dialog, "OK");
                })
        .Expect("TSealpostCreateDigitalIDForm",
                [&](QDialog& dialog) {
                    auto& form = static_cast<TSealpostCreateDigitalIDForm&>(dialog);
                    form.EmailEdit->setText("not an address");
                    // As in the import form, 0 means that the form is still open after its
                    // message, so the next lines can correct the address in place.
                    EXPECT_EQ(ZelPressButton(dialog, "OK"), 0); // still open
                    form.EmailEdit->setText("me@example.org");
                    form.NameEdit->setText("Me Myself");
                    return ZelPressButton(dialog, "OK");
                })
        .ExpectMessage("\"not an address\" is not an e-mail address.", mrOk);
    PromptToChooseMyCertificate(QString(), QString());
    EXPECT_TRUE(script.Done());
    // Looks up the stored choice in "MY", which checks in one go that OK stored a thumbprint and
    // that it belongs to the new certificate.
    const auto id = GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->EmailAddress, "me@example.org");
    // The list in the dialog shows trusted Digital IDs only, so the checks made there depend on
    // the new one being trusted from the moment it is created.
    EXPECT_EQ(id->GetTrustMode(), tmAlwaysTrust);
}

// A Digital ID that can be chosen without doubt is taken silently; the dialog is the fallback when
// there is none.
TEST_F(ChooseMyCertTest, EnsureMyDigitalIDUsesTheDialog) {
    // Exactly one trusted Digital ID: stored without showing anything (no step expected).
    const auto me = AddMine("Me", "me@example.org");
    // "MY" now holds two certificates, but the untrusted one does not count, so there is still a
    // single candidate and no reason to ask.
    AddCertificateToStore(StoreMy, Capi(Other->User("Untrusted", "u@example.org"), true));
    {
        TZelTestModalScript script;
        Options()->EnsureMyDigitalID();
        EXPECT_TRUE(script.Shown().isEmpty());
        EXPECT_EQ(Options()->GetMyCertificateThumbprint(), me->Thumbprint());
    }
    // None at all: the dialog shows the obtain tab; leaving it aborts silently.
    RemoveCertificateFromStore(StoreMy, me->Thumbprint());
    TZelTestModalScript script;
    script.Expect("TSealpostChooseMyCertForm", [](QDialog& dialog) {
        EXPECT_FALSE(Form(dialog).SpecifyCertTabVisible());
        return ZelPressButton(dialog, "Cancel");
    });
    // Cancel reaches the caller as EAbort, so whatever needed a Digital ID stops here instead of
    // going on without one.
    EXPECT_THROW(Options()->EnsureMyDigitalID(), EAbort);
    EXPECT_TRUE(script.Done());
}

} // namespace
