/*
 * Checks the subject, body and addresses that ComposeSealpostMail puts together, comparing whole
 * texts so that a changed space or line break shows. The current time and the web addresses are
 * passed in, which makes the results independent of the clock and the settings. Helpers build the
 * expected footers from the same addresses, and the expiry date of the recipient's Digital ID
 * decides between the plain footer, an added notice and an invitation. The last test reads the
 * links in effect instead.
 */
#include "SealpostMailText.h"
#include "ZelTestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

const QString Me = QStringLiteral("me@example.org");
const QString Recipient = QStringLiteral("you@example.org");
const QString Rule = QString(52, u'-');

// HighEncryptionHelpUrl keeps its default, as none of the expected texts contains it.
TSealpostWebLinks Links() {
    TSealpostWebLinks links;
    links.ProductInfoUrl = QStringLiteral("https://info.example/");
    links.MiredaDownloadUrl = QStringLiteral("https://download.example/");
    links.NewDigitalIDHelpUrl = QStringLiteral("https://newid.example/");
    return links;
}

// 10 March 2024, 15:30 local time.
TDateTime TestNow() {
    return DateTimeFromQt(QDateTime(QDate(2024, 3, 10), QTime(15, 30)));
}
// Counts days from TestNow's date, not from its 15:30: At(45, 0) is 24 April 2024 at 00:00, and a
// negative count lies in the past.
TDateTime At(int daysFromToday, int hour) {
    return DateTimeFromQt(QDateTime(QDate(2024, 3, 10).addDays(daysFromToday), QTime(hour, 0)));
}

QString OpenFooter() {
    return Rule +
           "\r\nTo open your attached file, you will need Sealpost.\r\n\r\nTo learn more about Sealpost, "
           "visit:\r\nhttps://info.example/\r\n" +
           Rule + "\r\n";
}

QString ExpiryNotice(TDateTime validTo) {
    // The date follows the short format of the system locale, so the expected text changes with
    // the machine just as the composed one must.
    const QString date = QLocale::system().toString(DateTimeToQt(validTo).date(), QLocale::ShortFormat);
    return Rule + "\r\nYour Digital ID will expire on " + date +
           ".\r\n\r\nTo learn more about how to acquire a new Digital ID, "
           "visit:\r\nhttps://newid.example/\r\n" +
           Rule + "\r\n";
}

} // namespace

TEST(SealpostMailText, DefaultsForARecipientWithADigitalID) {
    // The empty subject and body ask for the default texts. The body names the file without its
    // folder while FileName keeps the full path, and 400 days is far enough ahead to bring no
    // expiry notice.
    const TSealpostMail mail = ComposeSealpostMail({}, {}, QStringLiteral("/tmp/x/Report 2024.pdf.sealpost"),
                                                   Me, Recipient, At(400, 0), Links(), TestNow());
    EXPECT_EQ(mail.Subject, "Encrypted file from: me@example.org");
    EXPECT_EQ(mail.Body, "Attached is the file: Report 2024.pdf.sealpost\r\n\r\n\r\n" + OpenFooter());
    EXPECT_EQ(mail.FileName, "/tmp/x/Report 2024.pdf.sealpost");
    EXPECT_EQ(mail.SenderName, Me);
    EXPECT_EQ(mail.SenderAddress, Me);
    EXPECT_EQ(mail.RecipientName, Recipient);
    EXPECT_EQ(mail.RecipientAddresses, Recipient);
}

TEST(SealpostMailText, CallersSubjectAndBodyAreKeptAndTheFooterAppended) {
    const TSealpostMail mail = ComposeSealpostMail(
        QStringLiteral("Quarterly figures — Ü"), QStringLiteral("See attached.\r\nBest"),
        QStringLiteral("/tmp/x/a.sealpost"), Me, Recipient, At(400, 0), Links(), TestNow());
    EXPECT_EQ(mail.Subject, QStringLiteral("Quarterly figures — Ü"));
    EXPECT_EQ(mail.Body, "See attached.\r\nBest\r\n\r\n\r\n" + OpenFooter());
}

TEST(SealpostMailText, ExpiryNoticeFortyFiveDaysAhead) {
    struct Case {
        const char* Name;
        TDateTime ValidTo;
        bool Notice;
    };
    // The limit is the start of the forty-fifth day, itself included: 24 April 00:00 gets the
    // notice and 24 April 12:00 does not, although both are less than 45 times 24 hours after 10
    // March 15:30. Counting from the current time instead of the date would give the second case a
    // notice.
    const Case cases[] = {
        {"00:00 forty-five days ahead", At(45, 0), true},
        {"12:00 forty-five days ahead", At(45, 12), false},
        {"forty-four days ahead, late", At(44, 23), true},
        {"already expired", At(-3, 12), true},
        {"next year", At(365, 0), false},
    };
    for (const Case& c : cases) {
        const TSealpostMail mail =
            ComposeSealpostMail(QStringLiteral("S"), QStringLiteral("B"), QStringLiteral("a.sealpost"), Me,
                                Recipient, c.ValidTo, Links(), TestNow());
        const QString expected =
            QStringLiteral("B\r\n\r\n\r\n") + (c.Notice ? ExpiryNotice(c.ValidTo) : QString()) + OpenFooter();
        EXPECT_EQ(mail.Body, expected) << c.Name;
    }
}

TEST(SealpostMailText, InvitationFooterForARecipientWithoutDigitalID) {
    // std::nullopt as the expiry date means that the recipient has no Digital ID; the invitation
    // then replaces the usual footer, while the default subject and first body line stay the same.
    const TSealpostMail mail = ComposeSealpostMail({}, {}, QStringLiteral("/tmp/x/Invitation.sealpost"), Me,
                                                   Recipient, std::nullopt, Links(), TestNow());
    const QString expected = "Attached is the file: Invitation.sealpost\r\n\r\n\r\n" + Rule +
                             "\r\n"
                             "The sender at: me@example.org\r\n"
                             "is inviting you to use Sealpost to receive future email\r\n"
                             "attachments.  Sealpost will help to ensure that these\r\n"
                             "attached files are kept secure and private.\r\n"
                             "\r\n"
                             "To get started, you first need to install Sealpost.\r\n"
                             "Sealpost is included with Mireda (1.6 r68 or newer)\r\n"
                             "which is freely available at:\r\n"
                             "https://download.example/\r\n"
                             "\r\n"
                             "Once Sealpost is installed, just open the attached\r\n"
                             "invitation and follow the on screen instructions.\r\n"
                             "\r\n"
                             "To learn more about Sealpost, visit:\r\n"
                             "https://info.example/\r\n" +
                             Rule + "\r\n";
    EXPECT_EQ(mail.Body, expected);
    EXPECT_EQ(mail.Subject, "Encrypted file from: me@example.org");
}

TEST(SealpostMailText, DefaultWebLinksAreWebAddresses) {
    const TSealpostWebLinks links = GetSealpostWebLinks();
    for (const QString& url : {links.ProductInfoUrl, links.MiredaDownloadUrl, links.NewDigitalIDHelpUrl,
                               links.HighEncryptionHelpUrl})
        EXPECT_TRUE(url.startsWith(QStringLiteral("https://"))) << url.toStdString();
}
