// The mail settings live in the user's registry hive: the commands of the mail program and of
// sendmail, and the web addresses the messages point to. Each is read anew at every use.
#include "SealpostMailText.h"
#include "ZelExceptions.h"
#include "ZelLXMapiUtils.h"
#include "ZelLXRegistry.h"
#include "ZelTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Works on the mail key and its parent in the current user's hive, clearing the known values
// before and after a test so that neither a test nor an aborted run passes settings on to the
// next.
class MailSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = MakeTestDir(QStringLiteral("mail-settings"));
        ClearKey(MailSettingsKey());
        ClearKey(QStringLiteral("\\Software\\Halvane\\Sealpost"));
    }
    void TearDown() override {
        ClearKey(MailSettingsKey());
        ClearKey(QStringLiteral("\\Software\\Halvane\\Sealpost"));
    }
    // Deletes the named values where present and leaves the keys and other values alone. The one
    // list serves both keys, so a setting that is added to the hive needs its name here too, or it
    // would leak from test to test.
    static void ClearKey(const QString& key) {
        TZelRegistryLX registry(regAccessAll);
        registry.SetRootKey(HKEY_CURRENT_USER);
        registry.OpenKeyLX(key, true);
        for (const char* name : {"ComposeCommand", "SendmailCommand", "ProductInfoUrl", "MiredaDownloadUrl",
                                 "NewDigitalIDHelpUrl", "HighEncryptionHelpUrl"})
            if (registry.ValueExists(QString::fromLatin1(name)))
                registry.DeleteValue(QString::fromLatin1(name));
    }
    // Writes a value straight to the hive, for the web addresses that SetMailSettings does not
    // take.
    static void Write(const QString& key, const QString& name, const QString& value) {
        TZelRegistryLX registry(regAccessAll);
        registry.SetRootKey(HKEY_CURRENT_USER);
        registry.OpenKeyLX(key, true);
        registry.WriteWideString(name, value);
    }

    QString FDir;
};

TEST_F(MailSettingsTest, DefaultsUntilTheHiveSaysOtherwise) {
    TZelMailSettings settings = GetMailSettings();
    EXPECT_EQ(settings.ComposeCommand, "");
    EXPECT_EQ(settings.SendmailCommand, "sendmail -t -oi");
    EXPECT_EQ(MailSettingsKey(), "\\Software\\Halvane\\Sealpost\\Mail");
    EXPECT_EQ(GetSealpostWebLinks().ProductInfoUrl, TSealpostWebLinks().ProductInfoUrl);

    SetMailSettings(QStringLiteral("mymailer --to {to} {attachment}"), QStringLiteral("/opt/msmtp -t"));
    Write(QStringLiteral("\\Software\\Halvane\\Sealpost"), QStringLiteral("ProductInfoUrl"),
          QStringLiteral("https://info.example/"));
    Write(QStringLiteral("\\Software\\Halvane\\Sealpost"), QStringLiteral("HighEncryptionHelpUrl"),
          QStringLiteral("https://crypto.example/"));
    settings = GetMailSettings();
    EXPECT_EQ(settings.ComposeCommand, "mymailer --to {to} {attachment}");
    EXPECT_EQ(settings.SendmailCommand, "/opt/msmtp -t");
    const TSealpostWebLinks links = GetSealpostWebLinks();
    EXPECT_EQ(links.ProductInfoUrl, "https://info.example/");
    EXPECT_EQ(links.HighEncryptionHelpUrl, "https://crypto.example/");
    EXPECT_EQ(links.MiredaDownloadUrl, TSealpostWebLinks().MiredaDownloadUrl);

    // An empty sendmail command is the default again.
    SetMailSettings(QString(), QString());
    EXPECT_EQ(GetMailSettings().SendmailCommand, "sendmail -t -oi");
}

TEST_F(MailSettingsTest, SendMailMAPIUsesTheComposeCommandOfTheHive) {
    const QString record = FDir + QStringLiteral("/args");
    const QString mailer = FDir + QStringLiteral("/my mailer");
    // The script records its arguments one per line, so wrong splitting would show. The space in
    // its name checks that the quotes in the compose command are honoured.
    WriteTestFile(mailer,
                  QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n")
                      .arg(record)
                      .toUtf8());
    QFile::setPermissions(mailer, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SetMailSettings(QStringLiteral("\"%1\" --to {to} --subject {subject}").arg(mailer), QString());
    // The false selects the compose command. No settings are passed, so they come from the hive.
    // The record is read straight afterwards, which relies on the mailer having finished by the
    // time the call returns.
    SendMailMAPI(QStringLiteral("Hello"), QString(), QString(), QString(), QString(), QString(),
                 QStringLiteral("bob@example.org"), false);
    EXPECT_EQ(QString::fromUtf8(ReadTestFile(record)), "--to\nbob@example.org\n--subject\nHello\n");
}

TEST_F(MailSettingsTest, AMissingSendmailNamesWhatToSetAndWhere) {
    SetMailSettings(QString(), QStringLiteral("/nonexistent/sendmail -t -oi"));
    try {
        SendMailMAPI(QStringLiteral("s"), QStringLiteral("b"), QString(), QString(), QString(), QString(),
                     QStringLiteral("bob@example.org"), true);
        // Reached only when nothing was raised; without it a successful send would let the test
        // pass unnoticed.
        ADD_FAILURE() << "sent without a sendmail program";
    } catch (const EZelGeneralError& e) {
        const QString text = e.Message();
        EXPECT_TRUE(text.contains("The sendmail program \"/nonexistent/sendmail\" was not found."))
            << text.toStdString();
        EXPECT_TRUE(text.contains("Tools, Mail Settings...")) << text.toStdString();
        EXPECT_TRUE(
            text.contains("\"SendmailCommand\" under HKEY_CURRENT_USER\\Software\\Halvane\\Sealpost\\Mail"))
            << text.toStdString();
    }
}

} // namespace
