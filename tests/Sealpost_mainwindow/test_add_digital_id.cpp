// Adding correspondents' Digital IDs in the main window: File > Import Digital ID..., dropped
// and named certificate files, the confirmation that shows who it is, the refusals; File > Open
// on a file that is no container; the address book following the stores; the hint of an empty
// address book.

#include "MainWindowFixture.h"
#include "MainWindowShow.h"
#include "SealpostAddDigitalIDFrm.h"
#include "SealpostEmptyBookHint.h"
#include "SealpostIDDisplay.h"
#include "SealpostMainFrm.h"
#include "SealpostSenderCheck.h"
#include "ZelLXListView.h"
#include "ZelMessageDlg.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <functional>
#include <memory>

namespace {

// A PKCS#7 bundle of certificates as .p7b/.p7c files hold it: DER, or PEM.
QByteArray Bundle(const QList<TTestCertPtr>& certs, bool pem = false) {
    // A signed-data structure without signers serves as a plain carrier of certificates. The type
    // has to be set first: it creates the inner structure into which the content and the
    // certificates go.
    PKCS7* p7 = PKCS7_new();
    PKCS7_set_type(p7, NID_pkcs7_signed);
    PKCS7_content_new(p7, NID_pkcs7_data);
    // Each call takes a reference of its own, so freeing the bundle later leaves the test's
    // certificates alive.
    for (const TTestCertPtr& cert : certs)
        PKCS7_add_certificate(p7, cert->Cert());
    BIO* bio = BIO_new(BIO_s_mem());
    if (pem)
        PEM_write_bio_PKCS7(bio, p7);
    else
        i2d_PKCS7_bio(bio, p7);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes have to be copied into the
    // QByteArray before BIO_free.
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray bytes(data, size);
    BIO_free(bio);
    PKCS7_free(p7);
    return bytes;
}

// A PKCS#12 file with just the certificate and its key: no chain is passed, and the zeros leave
// the algorithms and iteration counts to OpenSSL's defaults.
QByteArray Pkcs12(const TTestCertPtr& cert, const char* password) {
    PKCS12* p12 = PKCS12_create(password, "me", cert->Key(), cert->Cert(), nullptr, 0, 0, 0, 0, 0);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PKCS12 allocates the buffer itself. The caller owns it, hence the
    // copy followed by OPENSSL_free.
    const int n = i2d_PKCS12(p12, &der);
    QByteArray bytes(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    PKCS12_free(p12);
    return bytes;
}

// Runs the event loop in steps of 10 ms until the condition holds, at most 300 steps with the
// default. It does not report a timeout, so callers have to check the condition again afterwards.
void WaitUntil(const std::function<bool()>& done, int ms = 3000) {
    for (int waited = 0; waited < ms && !done(); waited += 10)
        QTest::qWait(10);
}

// Helpers for tests that drive an action through its dialogs. The steps go into the script before
// the action is triggered, because the dialogs are answered while the action is still running.
class AddDigitalIDTest : public MainWindowTest {
protected:
    // The first column of the rows from top to bottom, so a comparison with a list checks the
    // order of the rows as well as their number.
    static QStringList Addresses(const TSealpostMainForm& form) {
        QStringList addresses;
        for (int row = 0; row < form.DigitalIDListView->topLevelItemCount(); ++row)
            addresses << form.DigitalIDListView->topLevelItem(row)->text(0);
        return addresses;
    }
    // A file in the test's folder.
    QString File(const QString& name, const QByteArray& bytes) {
        // The name is kept as given, since the program's messages quote it and its extension is
        // part of what the tests vary.
        const QString fileName = MakeTestDir(QStringLiteral("files")) + u'/' + name;
        WriteTestFile(fileName, bytes);
        return fileName;
    }
    // File > Import Digital ID... with the file chosen in the file dialog.
    static void ExpectFileChosen(TZelTestModalScript& script, const QString& fileName) {
        // The file name is captured by value: the step runs after this helper has returned.
        // Returning Accepted stands for the user's press on the button of the file dialog.
        script.Expect("QFileDialog", [fileName](QDialog& d) {
            static_cast<QFileDialog&>(d).selectFile(fileName);
            return int(QDialog::Accepted);
        });
    }
    // The confirmation of a certificate: checks whom it shows, then adds it or cancels.
    static void ExpectConfirmation(TZelTestModalScript& script, const TTestCertPtr& cert,
                                   const QString& email, bool add = true,
                                   const QString& caption = "Add a Digital ID") {
        // Everything is captured by copy because the step runs later, when the caption, which may
        // be a temporary made from the default argument, no longer exists.
        script.Expect("SealpostAddDigitalIDForm", [=](QDialog& d) {
            auto& form = static_cast<TSealpostAddDigitalIDForm&>(d);
            const TCapiCertificatePtr capi = Capi(cert);
            EXPECT_EQ(form.windowTitle(), caption);
            EXPECT_EQ(form.EmailAddressText->text(), email);
            EXPECT_EQ(form.NameText->text(), capi->GetInfo(ZelCapi::InfoSubjectSimpleName));
            EXPECT_EQ(form.IssuerText->text(), capi->GetInfo(ZelCapi::InfoIssuerSimpleName));
            EXPECT_EQ(form.ValidFromText->text(), ShortDateText(capi->ValidFromDate()));
            EXPECT_EQ(form.ValidToText->text(), ShortDateText(capi->ValidToDate()));
            // SHA-256 gives 32 bytes, shown as 32 pairs of hex digits with 31 colons between them.
            // The colons are removed from a copy, so that the count below still sees them.
            const QString fingerprint = form.FingerprintText->text();
            EXPECT_EQ(QString(fingerprint).remove(u':'), capi->Sha256Fingerprint());
            EXPECT_EQ(fingerprint.count(u':'), 31);
            return ZelPressResult(d, add ? mrOk : mrCancel);
        });
    }
};

// Runs one import per file in the same window, so the rows add up from one to six. The people's
// names are in alphabetical order, so the expected list is the same whether rows are sorted by
// address or appended.
TEST_F(AddDigitalIDTest, ImportShowsWhoItIsAndAddsTheRowFromEveryKindOfCertificateFile) {
    const auto bob = Pki->User("Bob", "bob@example.org");
    const auto carl = Pki->User("Carl", "carl@example.org");
    const auto dora = Pki->User("Dora", "dora@example.org");
    const auto eva = Pki->User("Eva", "eva@example.org");
    const auto fred = Pki->User("Fred", "fred@example.org");
    // No issuer is passed for Gus, and his certificate is marked as an authority. It must still be
    // treated as a person's and get a row, unlike the intermediate in the bundle below.
    TTestCertSpec selfMade;
    selfMade.CommonName = "Gus";
    selfMade.SanEmail = "gus@example.org";
    selfMade.IsCa = true; // as "openssl req -x509" marks what it makes
    const auto gus = MakeTestCert(selfMade, nullptr);
    auto form = ShowMainForm();
    const struct {
        const char* Name;
        QString FileName;
        QList<TTestCertPtr> People;
    } cases[] = {
        {"PEM", File("bob.pem", bob->Pem()), {bob}},
        {"DER", File("carl.cer", carl->Der()), {carl}},
        // A bundle with two people and the authority between them and the root.
        {"PKCS#7 bundle (DER)", File("two.p7b", Bundle({dora, Pki->Intermediate, eva})), {dora, eva}},
        {"PKCS#7 bundle (PEM)", File("fred.p7c", Bundle({fred}, true)), {fred}},
        {"self-made, marked as an authority", File("gus.pem", gus->Pem()), {gus}},
    };
    // Grows with each case, as the rows of earlier imports stay in the list.
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TZelTestModalScript script;
        ExpectFileChosen(script, c.FileName);
        QStringList emails;
        // One confirmation for each person, in the order of the file. The bundle of Dora, the
        // intermediate and Eva holds three certificates but asks twice, as "(1 of 2)" and "(2 of
        // 2)": the authority is neither shown nor counted.
        for (qsizetype i = 0; i < c.People.size(); ++i) {
            const QString email = Capi(c.People[i])->GetInfo(ZelCapi::InfoSubjectEmailName);
            emails << email;
            ExpectConfirmation(
                script, c.People[i], email, true,
                c.People.size() > 1
                    ? QStringLiteral("Add a Digital ID (%1 of %2)").arg(i + 1).arg(c.People.size())
                    : QStringLiteral("Add a Digital ID"));
        }
        // The dialogs run inside this call, so the script can be checked right after it. The rows
        // are read separately, which is why the address book is waited for before they are
        // compared.
        form->FileImportDigitalIDAction->trigger();
        EXPECT_TRUE(script.Done());
        form->WaitForAddressBook();
        expected << emails;
        EXPECT_EQ(Addresses(*form), expected);
        EXPECT_EQ(form->StatusBar->currentMessage(),
                  "Added the Digital ID of " + emails.join(", ") + " to the address book");
        for (const TTestCertPtr& person : c.People)
            EXPECT_TRUE(ThumbprintInStore(StoreAddressBook, person->Thumbprint()));
    }
    // The authority went to "CA", not into the address book; the people are trusted through it.
    EXPECT_TRUE(ThumbprintInStore(StoreCA, Pki->Intermediate->Thumbprint()));
    EXPECT_FALSE(ThumbprintInStore(StoreAddressBook, Pki->Intermediate->Thumbprint()));
    // Row 0 is Bob and column 3 tells whether he is trusted. His chain leads through the
    // intermediate in "CA" to the root in "Root".
    EXPECT_EQ(form->DigitalIDListView->topLevelItem(0)->text(3), "Yes");
}

// Each file is turned down by a message or by the user's own answer, and the rows must be the same
// after every case. Anna is there from the start, so a lost row would show as well as an added
// one.
TEST_F(AddDigitalIDTest, RefusalsAreToldAndAddNothing) {
    const auto anna = AddContact("Anna", "anna@example.org");
    TTestCertSpec noEmailSpec;
    noEmailSpec.CommonName = "No Mail";
    const auto noEmail = MakeTestCert(noEmailSpec, Pki->Intermediate.get());
    const auto bob = Pki->User("Bob", "bob@example.org");
    const auto mine = Pki->User("Me", "me@example.org");
    auto form = ShowMainForm();
    // Written from the very certificate that AddContact put into the store, which makes it the
    // duplicate of the "already present" case.
    const QString annaFile = File("anna.crt", anna->Pem());
    // Steps queues what follows the file dialog, in the order in which the windows open.
    const struct {
        const char* Name;
        QString FileName;
        std::function<void(TZelTestModalScript&)> Steps;
    } cases[] = {
        {"no e-mail address", File("nomail.cer", noEmail->Der()),
         [](auto& s) {
             s.ExpectMessage("The Digital ID of \"No Mail\" in \"nomail.cer\" carries no e-mail", mrOk);
         }},
        {"already present", annaFile,
         [](auto& s) {
             s.ExpectMessage("The Digital ID of anna@example.org is already in your address book", mrOk);
         }},
        {"not a certificate", File("notes.pem", "Dear Bob,\nhere are my notes.\n"),
         [](auto& s) {
             s.ExpectMessage("The file \"notes.pem\" holds no certificate.", mrOk);
         }},
        {"only authorities", File("chain.p7b", Bundle({Pki->Intermediate, Pki->Root})),
         [](auto& s) {
             s.ExpectMessage("holds only certificates of certificate authorities", mrOk);
         }},
        {"cancelled", File("bob.cer", bob->Der()),
         [&](auto& s) {
             ExpectConfirmation(s, bob, "bob@example.org", false);
         }},
        {"a PEM file with a private key, declined", File("me.pem", mine->Pem() + mine->KeyPem()),
         [](auto& s) {
             s.ExpectMessage("holds a Digital ID with its private key: your own", mrNo);
         }},
        // One's own Digital ID goes to the place where it is imported.
        {"a PKCS#12 file", File("me.p12", Pkcs12(mine, "secret")),
         [](auto& s) {
             // Yes leads on to the Your Digital ID dialog, so this case needs a second step.
             // Cancelling there must leave "MY" without the certificate, which is checked after
             // the loop.
             s.ExpectMessage("\"me.p12\" holds a Digital ID with its private key", mrYes)
                 .Expect("SealpostChooseMyCertForm", [](QDialog&) { return int(mrCancel); });
         }},
    };
    const QStringList before = Addresses(*form);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TZelTestModalScript script;
        ExpectFileChosen(script, c.FileName);
        c.Steps(script);
        form->FileImportDigitalIDAction->trigger();
        EXPECT_TRUE(script.Done());
        form->WaitForAddressBook();
        EXPECT_EQ(Addresses(*form), before);
    }
    // The rows alone would not show a certificate that was stored but not listed, so the stores
    // are asked directly about the cancelled, the private and the address-less one.
    EXPECT_FALSE(ThumbprintInStore(StoreAddressBook, bob->Thumbprint()));
    EXPECT_FALSE(ThumbprintInStore(StoreMy, mine->Thumbprint()));
    EXPECT_FALSE(ThumbprintInStore(StoreAddressBook, noEmail->Thumbprint()));
}

// Dropping is what a file manager does; the command line names the file as a desktop opens it.
TEST_F(AddDigitalIDTest, DroppedAndNamedCertificateFilesAreAdded) {
    const auto bob = Pki->User("Bob", "bob@example.org");
    auto form = ShowMainForm();
    // The extension is in capitals on purpose: both the drop and the command line have to
    // recognize it regardless of letter case.
    const QString fileName = File("Bob.CER", bob->Der());
    TZelTestModalScript script;
    ExpectConfirmation(script, bob, "bob@example.org");
    // The events keep only a pointer to the data, so it has to outlive both of them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(fileName)});
    const QPoint centre = form->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    // A drop follows only an accepted drag, so there is no point in going on if the window refuses
    // it.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    // The confirmation may open after the drop event has returned, so the event loop runs until
    // the script is through.
    WaitUntil([&] { return script.Done(); });
    EXPECT_TRUE(script.Done());
    form->WaitForAddressBook();
    EXPECT_EQ(Addresses(*form), QStringList({"bob@example.org"}));

    EXPECT_EQ(CertificateFileFromCommandLine({"sealpost", fileName}), fileName);
    // The first entry is the program's own name. No file, a container, another extension and a
    // certificate file followed by a further argument all count as naming no certificate file.
    for (const QStringList& other :
         {QStringList{"sealpost"}, QStringList{"sealpost", "a.sealpost"},
          QStringList{"sealpost", "notes.txt"}, QStringList{"sealpost", fileName, "x"}})
        EXPECT_EQ(CertificateFileFromCommandLine(other), QString()) << other.join(' ').toStdString();
}

// File > Open (and a drop) on a file that is no container says so in a plain message box, not
// in the exception dialog; someone's Digital ID chosen there goes to the address book.
TEST_F(AddDigitalIDTest, OpeningAFileThatIsNoContainerSaysSoPlainly) {
    auto form = ShowMainForm();
    {
        const QString fileName = File("letter.sealpost", "Dear Bob, this is no container.");
        TZelTestModalScript script;
        ExpectFileChosen(script, fileName);
        script.ExpectMessage("\"letter.sealpost\" is not a Sealpost file", mrOk);
        form->FileOpenAction->trigger();
        EXPECT_TRUE(script.Done());
        // Looks through what the script saw on the screen, to catch an exception dialog that
        // carries the right message in the wrong kind of window.
        for (const QString& shown : script.Shown())
            EXPECT_FALSE(shown.contains("Exception")) << shown.toStdString();
    }
    const auto bob = Pki->User("Bob", "bob@example.org");
    TZelTestModalScript script;
    // The same command with a certificate file takes the path of the import: the confirmation
    // comes up and the person gets a row.
    ExpectFileChosen(script, File("bob.cer", bob->Der()));
    ExpectConfirmation(script, bob, "bob@example.org");
    form->FileOpenAction->trigger();
    EXPECT_TRUE(script.Done());
    form->WaitForAddressBook();
    EXPECT_EQ(Addresses(*form), QStringList({"bob@example.org"}));
}

// Another process (sealpost-certs) changes the stores: the rows follow without F5.
TEST_F(AddDigitalIDTest, TheAddressBookFollowsChangesOfTheStores) {
    // The window is open before the stores change and is never told to refresh, so the rows can
    // only come from its own watching of the stores.
    auto form = ShowMainForm();
    const auto bob = Pki->User("Bob", "bob@example.org");
    AddCertificateToStore(StoreAddressBook, Capi(bob));
    WaitUntil([&] { return Addresses(*form) == QStringList({"bob@example.org"}); });
    EXPECT_EQ(Addresses(*form), QStringList({"bob@example.org"}));
    // A trust decision made elsewhere shows too.
    AddCertificateToStore(StoreDisallowed, Capi(bob));
    // Bob is now in "AddressBook" and in "Disallowed" at once: his row stays and only its trust
    // column changes.
    WaitUntil([&] { return form->DigitalIDListView->topLevelItem(0)->text(3) == "No (Never)"; });
    EXPECT_EQ(form->DigitalIDListView->topLevelItem(0)->text(3), "No (Never)");
    // The copy in "Disallowed" is left in place and must not keep the row alive.
    RemoveCertificateFromStore(StoreAddressBook, bob->Thumbprint());
    WaitUntil([&] { return Addresses(*form).isEmpty(); });
    EXPECT_EQ(Addresses(*form), QStringList());
}

TEST_F(AddDigitalIDTest, AnEmptyAddressBookShowsWhatToDoFirstAsLinks) {
    auto form = ShowMainForm();
    TSealpostEmptyBookHint* hint = form->EmptyBookHint;
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_FALSE(hint->accessibleName().isEmpty());
    EXPECT_EQ(hint->YourDigitalIDLink->accessibleName(), "1. Get your Digital ID");
    EXPECT_EQ(hint->AddCorrespondentLink->accessibleName(), "2. Add a correspondent's Digital ID");
    // Inside the list: over its viewport.
    const QRect viewport(form->DigitalIDListView->viewport()->mapTo(form.get(), QPoint(0, 0)),
                         form->DigitalIDListView->viewport()->size());
    // Both rectangles are expressed in the main window's coordinates, so they can be compared
    // whatever the parent of the hint is.
    EXPECT_EQ(QRect(hint->mapTo(form.get(), QPoint(0, 0)), hint->size()), viewport);

    // Tab from the list reaches the links; Enter follows the focused one.
    form->DigitalIDListView->setFocus();
    // Focus can only be observed in an active window, which ShowMainForm has waited for.
    QTest::keyClick(form->DigitalIDListView, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), hint->YourDigitalIDLink);
    {
        TZelTestModalScript script;
        script.Expect("SealpostChooseMyCertForm", [](QDialog&) { return int(mrCancel); });
        QTest::keyClick(hint->YourDigitalIDLink, Qt::Key_Return);
        EXPECT_TRUE(script.Done());
    }
    // Screen readers hear a link they can press.
    {
        // Takes the way of assistive technology: the press action of the accessible link must open
        // the file dialog just as a click does. Rejecting that dialog keeps the address book empty
        // for the checks below.
        QAccessibleInterface* link = QAccessible::queryAccessibleInterface(hint->AddCorrespondentLink);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->role(), QAccessible::Link);
        ASSERT_NE(link->actionInterface(), nullptr);
        TZelTestModalScript script;
        script.Expect("QFileDialog", [](QDialog&) { return int(QDialog::Rejected); });
        link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(script.Done());
    }

    // Gone once someone is in the book; a search that hides every row does not bring it back.
    AddContact("Anna", "anna@example.org");
    form->RefreshAddressBook();
    form->WaitForAddressBook();
    EXPECT_FALSE(hint->isVisible());
    // The text matches neither Anna's name nor her address, so no row is left visible. The hint
    // depends on whether the book is empty, not on how many rows the search leaves.
    form->SearchBox->setText("nobody");
    EXPECT_FALSE(hint->isVisible());
}

} // namespace
