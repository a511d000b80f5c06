/*
 * Checks the steps around a mail that need no mail program: turning an error code into its text,
 * building a message from loose arguments and judging single addresses. The functions are called
 * directly and nothing is sent. The recipient cases show how one free-form string becomes a list
 * of distinct names and addresses.
 */
#include "ZelExceptions.h"
#include "ZelLXMapiUtils.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

TEST(SendMailErrorMessage, TableTexts) {
    EXPECT_EQ(GetSendMailErrorMessage(2), "One or more unspecified errors occurred. No message was sent.");
    EXPECT_EQ(GetSendMailErrorMessage(11), "The specified attachment was not found. No message was sent.");
    EXPECT_EQ(GetSendMailErrorMessage(21),
              "A recipient matched more than one of the recipient descriptor structures "
              "and MAPI_DIALOG was not set. No message was sent.");
    EXPECT_EQ(GetSendMailErrorMessage(25),
              "One or more recipients were invalid or did not resolve to any address.");
    EXPECT_EQ(GetSendMailErrorMessage(9999), "MAPISendMail resulted in an error (9999).");
    // 4 lies between codes that have texts but has none of its own, so it gets the same numbered
    // fallback as 9999.
    EXPECT_EQ(GetSendMailErrorMessage(4), "MAPISendMail resulted in an error (4).");
    // Zero is MAPI's success code, so asking for its error text counts as an internal error.
    EXPECT_THROW(GetSendMailErrorMessage(0), EZelInternalError);
}

TEST(SendMailMessage, RecipientsAreSplitParsedAndDistinct) {
    const TZelMailMessage message =
        BuildMailMessage(QStringLiteral("S"), QStringLiteral("B"), {}, {}, QStringLiteral("me@example.org"),
                         QStringLiteral("Fallback Name"),
                         QStringLiteral("ann@example.org; \"Bob Börk\" <bob@example.org>, ANN@example.org, "
                                        "Smith, John <js@example.org> BOB@example.org"));
    ASSERT_EQ(message.Recipients.size(), 3);
    EXPECT_EQ(message.Recipients[0].Address, "ann@example.org");
    EXPECT_EQ(message.Recipients[0].Name, "Fallback Name");
    EXPECT_EQ(message.Recipients[1].Address, "bob@example.org");
    EXPECT_EQ(message.Recipients[1].Name, QStringLiteral("Bob Börk"));
    EXPECT_EQ(message.Recipients[2].Address, "js@example.org");
    EXPECT_EQ(message.Recipients[2].Name, "Smith John");
    // The sender's name falls back to the address.
    EXPECT_EQ(message.Originator.Name, "me@example.org");
    EXPECT_EQ(message.Originator.Address, "me@example.org");
}

TEST(SendMailMessage, EmptyArgumentsLeaveThePartsOut) {
    const TZelMailMessage message = BuildMailMessage({}, {}, {}, QStringLiteral("Name"), {}, {}, {});
    EXPECT_TRUE(message.Subject.isEmpty());
    EXPECT_TRUE(message.Body.isEmpty());
    EXPECT_TRUE(message.AttachmentPath.isEmpty());
    EXPECT_TRUE(message.Originator.Address.isEmpty());
    EXPECT_TRUE(message.Recipients.isEmpty());
}

TEST(SendMailMessage, PlainAddresses) {
    for (const char* good : {"a@example.org", "first.last+tag@sub.example.org", "Jörg@bücher.example"})
        EXPECT_TRUE(ZelIsPlainMailAddress(QString::fromUtf8(good))) << good;
    // A leading hyphen is refused because a sendmail program could read such an address as an
    // option.
    for (const char* bad : {"", "plain", "@example.org", "a@", "-oQ/tmp/x@example.org", "a,b@example.org",
                            "a b@example.org", "a\"b@example.org", "a\nb@example.org", "a@b@c", "mailto:a@b"})
        EXPECT_FALSE(ZelIsPlainMailAddress(QString::fromUtf8(bad))) << bad;
}
