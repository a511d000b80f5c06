// The Mail Settings dialog: what it finds, the test message through the real SMTP server, and
// the choices it stores.
#include "DeliveryFixture.h"
#include "SealpostMailSettingsFrm.h"
#include "ZelLXMapiUtils.h"

#include <QLineEdit>
#include <QRadioButton>

namespace {

using MailSettingsFormTest = DeliveryTest;

TSealpostMailSettingsForm& Form(QDialog& dialog) {
    return static_cast<TSealpostMailSettingsForm&>(dialog);
}

TEST_F(MailSettingsFormTest, ShowsTheMailProgramSendsATestMessageAndStoresTheChoices) {
    SetMailSettings(QString(), QString());
    TZelTestModalScript script;
    script.Expect("TSealpostMailSettingsForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        // The desktop here: xdg-email, with Thunderbird the default, so it takes attachments.
        EXPECT_TRUE(form.FoundEdit->text().startsWith("xdg-email (/"))
            << form.FoundEdit->text().toStdString();
        EXPECT_FALSE(form.FoundEdit->text().contains("cannot"));
        EXPECT_TRUE(form.UseFoundRadio->isChecked());
        EXPECT_FALSE(form.ComposeCommandEdit->isEnabled());
        EXPECT_EQ(form.TestAddressEdit->text(), "alice@example.org");
        form.TestAddressEdit->setText("bob@example.org");
        ZelPressButton(dialog, "Send Test Message");
        // A sendmail command that is not there: the error says what to set and where.
        form.SendmailCommandEdit->setText("/nonexistent/sendmail -t");
        ZelPressButton(dialog, "Send Test Message");
        form.UseCommandRadio->setChecked(true);
        EXPECT_TRUE(form.ComposeCommandEdit->isEnabled());
        form.ComposeCommandEdit->setText("mymailer {mailto}");
        return ZelPressButton(dialog, "OK");
    });
    script.ExpectMessage("The test message to bob@example.org was handed to the sendmail command.", mrOk);
    script.ExpectMessage("The sendmail program \"/nonexistent/sendmail\" was not found.", mrOk);
    ShowMailSettings();
    EXPECT_TRUE(script.Done());

    const QList<TDeliveredMail> sent = SentImmediately();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].To, "bob@example.org");
    EXPECT_EQ(sent[0].Subject, "Sealpost test message");
    const TZelMailSettings settings = GetMailSettings();
    EXPECT_EQ(settings.ComposeCommand, "mymailer {mailto}");
    EXPECT_EQ(settings.SendmailCommand, "/nonexistent/sendmail -t");

    // Shown again, the dialog holds the stored choices; Cancel changes nothing.
    TZelTestModalScript again;
    again.Expect("TSealpostMailSettingsForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        EXPECT_TRUE(form.UseCommandRadio->isChecked());
        EXPECT_EQ(form.ComposeCommandEdit->text(), "mymailer {mailto}");
        EXPECT_EQ(form.SendmailCommandEdit->text(), "/nonexistent/sendmail -t");
        form.UseFoundRadio->setChecked(true);
        return ZelPressButton(dialog, "Cancel");
    });
    ShowMailSettings();
    EXPECT_EQ(GetMailSettings().ComposeCommand, "mymailer {mailto}");
    SetMailSettings(QString(), QString());
}

} // namespace
