// The window's side of large files: the "Large files" group of the Mail Settings dialog (the
// mail limit, the way, the file share and its password in the keyring), the question how a
// large file travels, and the choice of the folder that holds a container's other parts.

#include "MainWindowFixture.h"
#include "SealpostLargeFileWayFrm.h"
#include "SealpostLargeFiles.h"
#include "SealpostMailSettingsFrm.h"
#include "ZelExceptions.h"
#include "ZelLXRegistry.h"
#include "ZelMessageDlg.h"
#include "ZelSecretService.h"
#include "ZelTestKeyring.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QThread>

#include <functional>

namespace {

using LargeFilesTest = MainWindowTest;

TSealpostMailSettingsForm& Form(QDialog& dialog) {
    return static_cast<TSealpostMailSettingsForm&>(dialog);
}

TEST_F(LargeFilesTest, TheSettingsAreStoredOnOkAndShownAgain) {
    TZelTestModalScript script;
    script.Expect("SealpostMailSettingsForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        // The defaults: 20 MB, asked the first time, the share's fields open.
        EXPECT_EQ(form.MailLimitEdit->text(), "20 MB");
        EXPECT_TRUE(form.AskWayRadio->isChecked());
        EXPECT_TRUE(form.ShareUrlEdit->isEnabled());
        EXPECT_EQ(form.SharePasswordEdit->echoMode(), QLineEdit::Password);
        // Sent as parts, large files need no share.
        form.PartsWayRadio->setChecked(true);
        EXPECT_FALSE(form.ShareUrlEdit->isEnabled());
        EXPECT_FALSE(form.SharePasswordEdit->isEnabled());
        EXPECT_FALSE(form.ShareLinkUrlEdit->isEnabled());
        form.ShareWayRadio->setChecked(true);
        EXPECT_TRUE(form.ShareUserEdit->isEnabled());
        form.MailLimitEdit->setText(" 9.5 MiB ");
        form.ShareUrlEdit->setText(" https://dav.example.org/remote.php/dav/files/me/Sealpost/ ");
        form.ShareUserEdit->setText("me ");
        form.ShareLinkUrlEdit->setText("https://files.example.org/s/Sealpost/");
        return ZelPressButton(dialog, "OK");
    });
    ShowMailSettings();
    EXPECT_TRUE(script.Done());

    const TLargeFileSettings stored = GetLargeFileSettings();
    EXPECT_EQ(stored.MailLimit, 9'961'472);
    EXPECT_EQ(stored.Way, TLargeFileWay::Share);
    EXPECT_EQ(stored.ShareUrl, "https://dav.example.org/remote.php/dav/files/me/Sealpost/");
    EXPECT_EQ(stored.ShareUser, "me");
    EXPECT_EQ(stored.ShareLinkUrl, "https://files.example.org/s/Sealpost/");

    // Shown again, the dialog holds them; what Cancel leaves behind is not stored.
    TZelTestModalScript again;
    again.Expect("SealpostMailSettingsForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        EXPECT_EQ(form.MailLimitEdit->text(), "9.9 MB");
        EXPECT_TRUE(form.ShareWayRadio->isChecked());
        EXPECT_EQ(form.ShareUrlEdit->text(), "https://dav.example.org/remote.php/dav/files/me/Sealpost/");
        EXPECT_EQ(form.ShareUserEdit->text(), "me");
        EXPECT_EQ(form.ShareLinkUrlEdit->text(), "https://files.example.org/s/Sealpost/");
        form.PartsWayRadio->setChecked(true);
        form.MailLimitEdit->setText("10 MB");
        return ZelPressButton(dialog, "Cancel");
    });
    ShowMailSettings();
    EXPECT_TRUE(again.Done());
    EXPECT_EQ(GetLargeFileSettings().Way, TLargeFileWay::Share);
    EXPECT_EQ(GetLargeFileSettings().MailLimit, 9'961'472);
}

TEST_F(LargeFilesTest, BadSizesAndAddressesAreRefusedAndTheDialogStaysOpen) {
    struct TCase {
        const char* Name;
        std::function<void(TSealpostMailSettingsForm&)> Enter;
        const char* Message;
    };
    const TCase cases[] = {
        {"no unit of size", [](auto& f) { f.MailLimitEdit->setText("20 parsecs"); },
         "\"20 parsecs\" is no size"},
        {"no number", [](auto& f) { f.MailLimitEdit->setText("MB"); }, "\"MB\" is no size"},
        {"too small", [](auto& f) { f.MailLimitEdit->setText("50 kB"); }, "must be at least 100 kB; 50 kB"},
        {"not a web address", [](auto& f) { f.ShareUrlEdit->setText("ftp://dav.example.org/x/"); },
         "\"ftp://dav.example.org/x/\" is no address of a file share"},
        {"no host", [](auto& f) { f.ShareUrlEdit->setText("https:///x/"); }, "\"https:///x/\" is no address"},
        {"no scheme", [](auto& f) { f.ShareUrlEdit->setText("dav.example.org/x/"); },
         "\"dav.example.org/x/\" is no address of a file share"},
        {"login in the address",
         [](auto& f) { f.ShareUrlEdit->setText("https://me:s3cret@dav.example.org/x/"); },
         "holds a user name or password"},
        {"password in the clear", [](auto& f) { f.ShareUrlEdit->setText("http://dav.example.org/x/"); },
         "begins with http://"},
        {"share chosen without one", [](auto& f) { f.ShareWayRadio->setChecked(true); },
         "Enter the address of the file share, or choose another way"},
        {"password without a share", [](auto& f) { f.SharePasswordEdit->setText("s3cret"); },
         "Enter the address of the file share the password belongs to"},
        {"bad download address",
         [](auto& f) {
             f.ShareUrlEdit->setText("https://dav.example.org/x/");
             f.ShareLinkUrlEdit->setText("files.example.org");
         },
         "\"files.example.org\" is no address to download from"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TZelTestModalScript script;
        script.Expect("SealpostMailSettingsForm", [&](QDialog& dialog) {
            c.Enter(Form(dialog));
            EXPECT_EQ(ZelPressButton(dialog, "OK"), mrNone);
            EXPECT_TRUE(dialog.isVisible());
            return ZelPressButton(dialog, "Cancel");
        });
        script.ExpectMessage(c.Message, mrOk);
        ShowMailSettings();
        EXPECT_TRUE(script.Done());
        EXPECT_FALSE(
            RegValueExists(HKEY_CURRENT_USER, "\\Software\\Halvane\\Sealpost\\LargeFiles", "MailLimit"));
    }

    // Plain http to this computer sends nothing over the network: taken.
    TZelTestModalScript local;
    local.Expect("SealpostMailSettingsForm", [](QDialog& dialog) {
        Form(dialog).ShareUrlEdit->setText("http://127.0.0.1:8080/dav/");
        return ZelPressButton(dialog, "OK");
    });
    ShowMailSettings();
    EXPECT_TRUE(local.Done());
    EXPECT_EQ(GetLargeFileSettings().ShareUrl, "http://127.0.0.1:8080/dav/");
}

TEST_F(LargeFilesTest, TheSharePasswordGoesToTheKeyringAndNowhereElse) {
    const QByteArray password = "pw-4711-share";
    auto enterShare = [&](QDialog& dialog) {
        auto& form = Form(dialog);
        form.ShareUrlEdit->setText("https://dav.example.org/me/");
        form.ShareUserEdit->setText("me");
        form.SharePasswordEdit->setText(QString::fromLatin1(password));
    };
    {
        // No keyring: the password cannot be kept, and the dialog stays open until the user
        // stores the rest without it.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        TZelTestModalScript script;
        script.Expect("SealpostMailSettingsForm", [&](QDialog& dialog) {
            enterShare(dialog);
            EXPECT_EQ(ZelPressButton(dialog, "OK"), mrNone);
            Form(dialog).SharePasswordEdit->clear();
            return ZelPressButton(dialog, "OK");
        });
        script.ExpectMessage("The password could not be kept", mrOk);
        ShowMailSettings();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(GetLargeFileSettings().ShareUrl, "https://dav.example.org/me/");
        EXPECT_EQ(FilesHolding(password), QStringList());
    }

    TTestKeyring keyring;
    if (!keyring.Ready)
        GTEST_SKIP() << "gnome-keyring-daemon could not serve on a private session bus";
    TZelTestModalScript script;
    script.Expect("SealpostMailSettingsForm", [&](QDialog& dialog) {
        EXPECT_TRUE(Form(dialog).SharePasswordEdit->placeholderText().isEmpty());
        enterShare(dialog);
        return ZelPressButton(dialog, "OK");
    });
    ShowMailSettings();
    EXPECT_TRUE(script.Done());
    TCapiSecret kept;
    ASSERT_EQ(LookupSharePassword(GetLargeFileSettings(), kept), TZelSecretLookup::Found);
    EXPECT_TRUE(kept.Equals(TCapiSecret(password.constData(), password.size())));
    EXPECT_EQ(FilesHolding(password), QStringList());

    // Shown again, the field says that one is kept and shows nothing of it; a new address of
    // the share takes the kept password along.
    const TLargeFileSettings before = GetLargeFileSettings();
    TZelTestModalScript again;
    again.Expect("SealpostMailSettingsForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        EXPECT_TRUE(form.SharePasswordEdit->text().isEmpty());
        EXPECT_EQ(form.SharePasswordEdit->placeholderText(), "(kept in the keyring)");
        form.ShareUrlEdit->setText("https://dav.example.org/me/Sealpost/");
        return ZelPressButton(dialog, "OK");
    });
    ShowMailSettings();
    EXPECT_TRUE(again.Done());
    TCapiSecret moved;
    ASSERT_EQ(LookupSharePassword(GetLargeFileSettings(), moved), TZelSecretLookup::Found);
    EXPECT_TRUE(moved.Equals(TCapiSecret(password.constData(), password.size())));
    EXPECT_EQ(LookupSharePassword(before, kept), TZelSecretLookup::NotFound);

    // The share removed, its password leaves the keyring.
    const TLargeFileSettings last = GetLargeFileSettings();
    TZelTestModalScript removed;
    removed.Expect("SealpostMailSettingsForm", [](QDialog& dialog) {
        Form(dialog).ShareUrlEdit->clear();
        return ZelPressButton(dialog, "OK");
    });
    ShowMailSettings();
    EXPECT_TRUE(removed.Done());
    EXPECT_EQ(LookupSharePassword(last, kept), TZelSecretLookup::NotFound);
    EXPECT_EQ(FilesHolding(password), QStringList());
}

// The question as the core asks it, answered with the program's dialog.
std::optional<TLargeFileWay> AskedWay() {
    return ChooseLargeFileWay(50'000'000, GetLargeFileSettings());
}

TEST_F(LargeFilesTest, TheQuestionAnswersWithTheButtonAndRemembersWhenTicked) {
    TLargeFileSettings share;
    share.ShareUrl = "https://dav.example.org/me/";
    SetLargeFileSettings(share);
    struct TCase {
        const char* Button;
        bool Remember;
        std::optional<TLargeFileWay> Way;
    };
    const TCase cases[] = {
        {"Send as parts", false, TLargeFileWay::Parts},
        {"Upload to file share", false, TLargeFileWay::Share},
        {"Cancel", true, std::nullopt},
        {"Upload to file share", true, TLargeFileWay::Share},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Button);
        ASSERT_EQ(GetLargeFileSettings().Way, TLargeFileWay::Ask);
        TZelTestModalScript script;
        script.Expect("SealpostLargeFileWayForm", [&](QDialog& dialog) {
            auto& form = static_cast<TSealpostLargeFileWayForm&>(dialog);
            EXPECT_EQ(form.MessageLbl->textFormat(), Qt::PlainText);
            EXPECT_TRUE(form.MessageLbl->text().startsWith("The encrypted file is 50 MB large"));
            EXPECT_TRUE(form.RememberBox->isChecked());
            form.RememberBox->setChecked(c.Remember);
            return ZelPressButton(dialog, c.Button);
        });
        std::optional<TLargeFileWay> way;
        if (c.Way)
            way = AskedWay();
        else
            EXPECT_THROW(AskedWay(), EAbort);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(way, c.Way);
    }
    // Remembered: the next large file goes the same way without a question.
    EXPECT_EQ(GetLargeFileSettings().Way, TLargeFileWay::Share);
    EXPECT_EQ(AskedWay(), TLargeFileWay::Share);
}

TEST_F(LargeFilesTest, ChoosingTheShareWithoutOneOpensTheMailSettings) {
    // The Mail Settings dialog is left without a share: nothing is chosen.
    TZelTestModalScript cancelled;
    cancelled.Expect("SealpostLargeFileWayForm",
                     [](QDialog& dialog) { return ZelPressButton(dialog, "Upload to file share"); });
    cancelled.Expect("SealpostMailSettingsForm",
                     [](QDialog& dialog) { return ZelPressButton(dialog, "Cancel"); });
    EXPECT_THROW(AskedWay(), EAbort);
    EXPECT_TRUE(cancelled.Done());
    EXPECT_EQ(GetLargeFileSettings().Way, TLargeFileWay::Ask);

    // A share set there: it is the answer, and the choice is remembered.
    TZelTestModalScript set;
    set.Expect("SealpostLargeFileWayForm",
               [](QDialog& dialog) { return ZelPressButton(dialog, "Upload to file share"); });
    set.Expect("SealpostMailSettingsForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        EXPECT_EQ(dialog.focusWidget(), form.ShareUrlEdit);
        form.ShareUrlEdit->setText("https://dav.example.org/me/");
        return ZelPressButton(dialog, "OK");
    });
    EXPECT_EQ(AskedWay(), TLargeFileWay::Share);
    EXPECT_TRUE(set.Done());
    EXPECT_EQ(GetLargeFileSettings().Way, TLargeFileWay::Share);
    EXPECT_EQ(GetLargeFileSettings().ShareUrl, "https://dav.example.org/me/");
}

TEST_F(LargeFilesTest, TheFolderOfTheOtherPartsIsChosenStartingBesideThePart) {
    const QString partFolder = MakeTestDir("downloads");
    const QString otherFolder = MakeTestDir("attachments");
    const QString part = partFolder + "/report.pdf.sealpost.001";
    WriteTestFile(part, "x");
    const QString text = "Parts 2 and 3 of report.pdf.sealpost are not beside part 1.";

    TZelTestModalScript chosen;
    chosen.ExpectMessage("Parts 2 and 3 of report.pdf.sealpost", mrOk);
    chosen.Expect("PartsFolderDialog", [&](QDialog& dialog) {
        auto& chooser = static_cast<QFileDialog&>(dialog);
        EXPECT_EQ(chooser.fileMode(), QFileDialog::Directory);
        EXPECT_EQ(chooser.directory().absolutePath(), QDir(partFolder).absolutePath());
        chooser.setDirectory(otherFolder);
        return int(QDialog::Accepted);
    });
    TPartsFolderRequest request(text, part);
    SealpostAsk(request);
    EXPECT_TRUE(chosen.Done());
    EXPECT_EQ(QDir(request.Folder).absolutePath(), QDir(otherFolder).absolutePath());

    // Cancelled at the message or in the chooser: no folder.
    TZelTestModalScript atMessage;
    atMessage.ExpectMessage("Parts 2 and 3", mrCancel);
    TPartsFolderRequest first(text, part);
    SealpostAsk(first);
    EXPECT_TRUE(atMessage.Done());
    EXPECT_TRUE(first.Folder.isEmpty());
    TZelTestModalScript inChooser;
    inChooser.ExpectMessage("Parts 2 and 3", mrOk);
    inChooser.Expect("PartsFolderDialog", [](QDialog&) { return int(QDialog::Rejected); });
    TPartsFolderRequest second(text, part);
    SealpostAsk(second);
    EXPECT_TRUE(inChooser.Done());
    EXPECT_TRUE(second.Folder.isEmpty());
}

} // namespace
