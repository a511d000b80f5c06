// The window's side of the organisation's directory: the page "Directory" of the Mail Settings
// dialog (its password in the keyring only), the dialog that shows the Digital IDs found, and
// Tools > Find in Directory; against a real slapd, the dialogs driven through the modal seam.

#include "MainWindowFixture.h"
#include "MainWindowShow.h"
#include "SealpostContainerWrite.h"
#include "SealpostDirectory.h"
#include "SealpostDirectoryIDFrm.h"
#include "SealpostDirectoryPage.h"
#include "SealpostMailSettingsFrm.h"
#include "SealpostSenderCheck.h"
#include "ZelLXRegistry.h"
#include "ZelTestKeyring.h"
#include "ZelTestSlapd.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

#include <functional>

namespace {

// The two people in the test directory: Alice's certificate comes from the trusted test authority,
// so hers can be added, while Dora's serves for the refusals.
const QString Alice = QStringLiteral("alice@example.org");
const QString Dora = QStringLiteral("dora@example.org");

// The LDAP server and the two certificates are made once and shared by the suite, while the
// settings pointing at the server are written again before each test. Tests must therefore leave
// the server's entries as they are.
class DirectoryWindowTest : public MainWindowTest {
protected:
    static void SetUpTestSuite() {
        // A static SetUpTestSuite hides the one of the base class, so it is called by hand, and
        // first, since Pki and Other are used right below.
        MainWindowTest::SetUpTestSuite();
        Server = new TTestSlapd(*Pki);
        AliceCert = new TTestCertPtr(Pki->User(QStringLiteral("Alice Example"), Alice));
        // Dora's Digital ID comes from an authority nobody here trusts.
        DoraCert = new TTestCertPtr(Other->User(QStringLiteral("Dora"), Dora));
        QString error;
        // Both entries are joined into one LDIF text and added in one call; without them the
        // searches below would find nobody, so a failure ends the setup with the server's error.
        ASSERT_TRUE(Server->Add(
            TTestSlapd::PersonLdif(Server->Suffix, QStringLiteral("Alice Example"), {Alice},
                                   {(*AliceCert)->Der()}) +
                TTestSlapd::PersonLdif(Server->Suffix, QStringLiteral("Dora"), {Dora}, {(*DoraCert)->Der()}),
            &error))
            << error.toStdString();
    }
    // The reverse of the setup: what was made here goes before the base class tears down. Deleting
    // a pointer that is still null does nothing, which covers a setup that stopped early.
    static void TearDownTestSuite() {
        delete Server;
        delete AliceCert;
        delete DoraCert;
        MainWindowTest::TearDownTestSuite();
    }
    void SetUp() override {
        MainWindowTest::SetUp();
        // Only the address and the base DN are set; the remaining fields, bind and filters among
        // them, keep the defaults of TDirectorySettings.
        TDirectorySettings settings;
        settings.Urls = {Server->LdapUrl()};
        settings.BaseDn = Server->Suffix;
        SetDirectorySettings(settings);
    }
    // The cast is unchecked, so it is only for handlers expected under "SealpostMailSettingsForm".
    static TSealpostMailSettingsForm& Form(QDialog& dialog) {
        return static_cast<TSealpostMailSettingsForm&>(dialog);
    }

    static inline TTestSlapd* Server = nullptr;
    static inline TTestCertPtr* AliceCert = nullptr;
    static inline TTestCertPtr* DoraCert = nullptr;
};

// Two rounds through the dialog: the first stores a login with its password, the second goes back
// to anonymous and must take the password out of the keyring again.
TEST_F(DirectoryWindowTest, ThePageStoresTheSettingsAndThePasswordGoesToTheKeyringOnly) {
    TTestKeyring keyring;
    // A machine where the keyring daemon cannot run skips the test, as that says nothing about the
    // program.
    if (!keyring.Ready)
        GTEST_SKIP() << "gnome-keyring-daemon could not serve on a private session bus";
    // SetUp has just stored the test server's settings; removing the registry file drops them, so
    // that the page comes up with its defaults.
    QFile::remove(RegHiveCurrentUserFile());
    // An unusual string, so that the search through the files at the end does not hit it by
    // chance.
    const QByteArray password = "pw-4711-directory";
    TZelTestModalScript script;
    script.Expect("SealpostMailSettingsForm", [&](QDialog& dialog) {
        TSealpostDirectoryPage& page = *Form(dialog).DirectoryTab;
        // The defaults: no server, anonymous, the filters shown, ten seconds.
        EXPECT_TRUE(page.DirectoryUrlsEdit->toPlainText().isEmpty());
        EXPECT_TRUE(page.DirectoryAnonymousRadio->isChecked());
        EXPECT_FALSE(page.DirectoryPasswordEdit->isEnabled());
        EXPECT_EQ(page.DirectoryFilterEdit->text(), DefaultDirectoryFilter);
        EXPECT_EQ(page.DirectoryNameFilterEdit->text(), QStringLiteral("(|(cn=%s)(displayName=%s))"));
        EXPECT_EQ(page.DirectoryTimeLimitEdit->value(), 10);
        EXPECT_EQ(page.DirectoryPasswordEdit->echoMode(), QLineEdit::Password);
        // The spaces are deliberate: they must be gone from the stored addresses and the base DN,
        // and each line must become one address.
        page.DirectoryUrlsEdit->setPlainText("ldaps://ldap1.example.org\n ldaps://ldap2.example.org  ");
        page.DirectoryBaseDnEdit->setText(" dc=example,dc=org ");
        page.DirectorySimpleBindRadio->setChecked(true);
        // The field was disabled under the anonymous choice above; picking the login must enable
        // it at once.
        EXPECT_TRUE(page.DirectoryPasswordEdit->isEnabled());
        page.DirectoryBindDnEdit->setText("cn=reader,dc=example,dc=org");
        page.DirectoryPasswordEdit->setText(QString::fromLatin1(password));
        page.DirectoryFilterEdit->setText("(mail=%s)");
        page.DirectoryTimeLimitEdit->setValue(30);
        return ZelPressButton(dialog, "OK");
    });
    ShowMailSettings();
    EXPECT_TRUE(script.Done());
    // Read back through the program's own function, after the dialog has closed, so this checks
    // what was stored and not what the page still shows.
    const TDirectorySettings stored = GetDirectorySettings();
    EXPECT_EQ(stored.Urls, QStringList({"ldaps://ldap1.example.org", "ldaps://ldap2.example.org"}));
    EXPECT_EQ(stored.BaseDn, "dc=example,dc=org");
    EXPECT_EQ(stored.Bind, TDirectoryBind::Simple);
    EXPECT_EQ(stored.Filter, "(mail=%s)");
    EXPECT_EQ(stored.TimeLimitSeconds, 30);
    TCapiSecret kept;
    // The password is looked up by the settings it was stored with. Comparing kept makes sense
    // only when it was found, hence the ASSERT.
    ASSERT_EQ(LookupDirectoryPassword(stored, kept), TZelSecretLookup::Found);
    EXPECT_TRUE(kept.Equals(TCapiSecret(password.constData(), password.size())));
    // An empty list means that no file searched holds the password's bytes, so it did not end up
    // in the registry file beside the other settings.
    EXPECT_EQ(FilesHolding(password), QStringList());

    // Shown again, the field says that one is kept; the login given up, the password goes.
    TZelTestModalScript again;
    again.Expect("SealpostMailSettingsForm", [](QDialog& dialog) {
        TSealpostDirectoryPage& page = *Form(dialog).DirectoryTab;
        // The password itself is not put back into the field; only the placeholder tells that
        // there is one.
        EXPECT_TRUE(page.DirectoryPasswordEdit->text().isEmpty());
        EXPECT_EQ(page.DirectoryPasswordEdit->placeholderText(), "(kept in the keyring)");
        EXPECT_EQ(page.DirectoryUrlsEdit->toPlainText(),
                  "ldaps://ldap1.example.org\nldaps://ldap2.example.org");
        // The password field is empty at this point, so going anonymous is accepted. With a
        // password typed in, the same choice is refused, as the last case of the next test shows.
        page.DirectoryAnonymousRadio->setChecked(true);
        return ZelPressButton(dialog, "OK");
    });
    ShowMailSettings();
    EXPECT_TRUE(again.Done());
    EXPECT_EQ(GetDirectorySettings().Bind, TDirectoryBind::Anonymous);
    // The lookup uses the old settings on purpose: the password was kept under that login, and the
    // new anonymous settings no longer name it.
    EXPECT_EQ(LookupDirectoryPassword(stored, kept), TZelSecretLookup::NotFound);
}

TEST_F(DirectoryWindowTest, BadSettingsAreRefusedAtTheirPageAndNothingIsStored) {
    // SetUp stored an "Urls" value; with the file gone, finding the value after a case means that
    // the refused dialog wrote it.
    QFile::remove(RegHiveCurrentUserFile());
    // Enter fills in the page with one mistake, and Message is a part of the text by which the
    // refusal is recognised.
    struct TCase {
        const char* Name;
        std::function<void(TSealpostDirectoryPage&)> Enter;
        const char* Message;
    };
    const TCase cases[] = {
        {"not an LDAP address",
         [](auto& p) { p.DirectoryUrlsEdit->setPlainText("https://ldap.example.org"); },
         "\"https://ldap.example.org\" is no directory address"},
        {"a filter without the address",
         [](auto& p) {
             // A good address, so that the filter is the only thing to complain about. "(mail=*)"
             // has its parentheses but no %s for the address to go into.
             p.DirectoryUrlsEdit->setPlainText("ldaps://ldap.example.org");
             p.DirectoryFilterEdit->setText("(mail=*)");
         },
         "The search filter \"(mail=*)\" must be in parentheses"},
        {"a name filter outside parentheses",
         [](auto& p) {
             p.DirectoryUrlsEdit->setPlainText("ldaps://ldap.example.org");
             // The opposite mistake: %s is there, the parentheses are missing.
             p.DirectoryNameFilterEdit->setText("cn=%s");
         },
         "The search filter for names \"cn=%s\""},
        {"a password in the clear",
         [](auto& p) {
             p.DirectoryUrlsEdit->setPlainText("ldap://ldap.example.org");
             p.DirectorySimpleBindRadio->setChecked(true);
             p.DirectoryBindDnEdit->setText("cn=reader,dc=example,dc=org");
             p.DirectoryPasswordEdit->setText("secret");
         },
         "would travel unencrypted to ldap://ldap.example.org"},
        {"a login without a password",
         [](auto& p) {
             p.DirectoryUrlsEdit->setPlainText("ldaps://ldap.example.org");
             p.DirectorySimpleBindRadio->setChecked(true);
             p.DirectoryBindDnEdit->setText("cn=reader,dc=example,dc=org");
         },
         "Enter the password for the directory login as cn=reader,dc=example,dc=org"},
        {"a password without a login",
         [](auto& p) {
             p.DirectoryUrlsEdit->setPlainText("ldaps://ldap.example.org");
             p.DirectorySimpleBindRadio->setChecked(true);
             // The password is entered while the login is chosen, as the field is disabled
             // otherwise, and then the choice goes back to anonymous with the text left behind.
             p.DirectoryPasswordEdit->setText("secret");
             p.DirectoryAnonymousRadio->setChecked(true);
         },
         "A password for the directory needs a login"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TZelTestModalScript script;
        script.Expect("SealpostMailSettingsForm", [&](QDialog& dialog) {
            auto& form = Form(dialog);
            // The dialog opens on the mail page. The later check for DirectoryTab thus proves that
            // the refusal itself brought the faulty page forward.
            EXPECT_EQ(form.PageControl->currentWidget(), form.MailTab);
            c.Enter(*form.DirectoryTab);
            // mrNone means that OK did not close the dialog. It is still open for correction, so
            // the handler has to end it with Cancel.
            EXPECT_EQ(ZelPressButton(dialog, "OK"), mrNone);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(form.PageControl->currentWidget(), form.DirectoryTab);
            return ZelPressButton(dialog, "Cancel");
        });
        // The message box comes up inside the handler above, while OK is being pressed. It is
        // therefore second in the script, but must be queued before ShowMailSettings.
        script.ExpectMessage(c.Message, mrOk);
        ShowMailSettings();
        EXPECT_TRUE(script.Done());
        EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, "\\Software\\Halvane\\Sealpost\\Directory", "Urls"));
        // "MailLimit" belongs to the large-file settings, so this shows that a mistake on the
        // directory page keeps the dialog's other settings from being stored too.
        EXPECT_FALSE(
            RegValueExists(HKEY_CURRENT_USER, "\\Software\\Halvane\\Sealpost\\LargeFiles", "MailLimit"));
    }
}

TSealpostDirectoryIDForm& Found(QDialog& dialog) {
    return static_cast<TSealpostDirectoryIDForm&>(dialog);
}

// Encrypting for an address only the directory knows: the dialog shows its Digital ID, and Yes
// adds it to the address book.
TEST_F(DirectoryWindowTest, TheDialogShowsTheDigitalIDFoundAndYesAddsIt) {
    // The refusal is tried first, while Alice is not yet in the address book; once she was added
    // there would be no need to ask the directory.
    TZelTestModalScript no;
    no.Expect("SealpostDirectoryIDForm", [](QDialog& dialog) { return ZelPressButton(dialog, "No"); });
    // Answering No leaves the recipient without a Digital ID, which the caller learns through the
    // exception.
    EXPECT_THROW(RequireRecipientDigitalID(Alice), EZelUserError);
    EXPECT_TRUE(no.Done());
    EXPECT_FALSE(ThumbprintInStore(StoreAddressBook, (*AliceCert)->Thumbprint()));

    TZelTestModalScript script;
    script.Expect("SealpostDirectoryIDForm", [](QDialog& dialog) {
        auto& form = Found(dialog);
        // The user is told which server the Digital ID came from.
        EXPECT_TRUE(form.MessageLbl->text().contains(Server->LdapUrl()));
        EXPECT_EQ(form.FoundList->topLevelItemCount(), 1);
        const QString details = form.DetailsBox->toPlainText();
        EXPECT_TRUE(details.contains("Alice Example")) << details.toStdString();
        EXPECT_TRUE(details.contains((*AliceCert)->Thumbprint())) << details.toStdString();
        EXPECT_TRUE(details.contains("SHA-256 fingerprint")) << details.toStdString();
        // Alice's certificate was issued by the test authority in Pki, so its chain ends at a
        // trusted root.
        EXPECT_TRUE(details.contains("valid (it chains to a root you trust)")) << details.toStdString();
        EXPECT_TRUE(form.YesBtn->isEnabled());
        return ZelPressButton(dialog, "Yes, add it");
    });
    // This time the call must return normally; an exception would fail the test.
    RequireRecipientDigitalID(Alice);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(ThumbprintInStore(StoreAddressBook, (*AliceCert)->Thumbprint()));
}

// Tools > Find in Directory: by name or address; an unfit one is shown with why not and cannot
// be added.
TEST_F(DirectoryWindowTest, FindInDirectoryShowsWhatTheDirectoryHoldsAndAddsTheChosenFitOne) {
    AddMine("Me", "me@example.org");
    const auto form = ShowMainForm();
    const auto ask = [](TZelTestModalScript& script, const QString& query) {
        // The query is captured by value because the handler runs after ask has returned, when a
        // temporary QString made from a literal like "*" is already gone.
        script.Expect("FindInDirectoryDialog", [query](QDialog& dialog) {
            static_cast<QInputDialog&>(dialog).setTextValue(query);
            return ZelPressButton(dialog, "OK");
        });
    };
    {
        TZelTestModalScript script;
        // Two dialogs follow one another: first the question, then the result. The script expects
        // them in that order.
        ask(script, Dora);
        script.Expect("SealpostDirectoryIDForm", [](QDialog& dialog) {
            auto& found = Found(dialog);
            EXPECT_TRUE(found.MessageLbl->text().contains("none of them can be used"));
            // Column 4 says whether the entry can be used and, if not, why. Dora's issuer is not
            // trusted, so hers starts with "No".
            EXPECT_TRUE(found.FoundList->topLevelItem(0)->text(4).startsWith("No: it is not valid"))
                << found.FoundList->topLevelItem(0)->text(4).toStdString();
            EXPECT_FALSE(found.YesBtn->isEnabled());
            return ZelPressButton(dialog, "No");
        });
        form->ToolsFindInDirectoryAction->trigger();
        EXPECT_TRUE(script.Done());
        EXPECT_FALSE(ThumbprintInStore(StoreAddressBook, (*DoraCert)->Thumbprint()));
    }
    {
        // A name with filter characters is taken as it stands: nobody is called that.
        TZelTestModalScript script;
        // Put unescaped into a filter such as (cn=%s), this would become (cn=*), which matches
        // every entry that has a cn, Alice and Dora included.
        ask(script, "*");
        script.ExpectMessage("holds no Digital ID for *", mrOk);
        form->ToolsFindInDirectoryAction->trigger();
        EXPECT_TRUE(script.Done());
    }
    TZelTestModalScript script;
    // A name this time instead of an address, with spaces around it that must not spoil the
    // search.
    ask(script, " Alice Example ");
    script.Expect("SealpostDirectoryIDForm", [](QDialog& dialog) {
        auto& found = Found(dialog);
        // Column 1 holds the address, so the search by name is shown to have led to Alice's entry.
        EXPECT_EQ(found.FoundList->topLevelItem(0)->text(1), Alice);
        return ZelPressButton(dialog, "Yes, add it");
    });
    form->ToolsFindInDirectoryAction->trigger();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(ThumbprintInStore(StoreAddressBook, (*AliceCert)->Thumbprint()));
}

} // namespace
