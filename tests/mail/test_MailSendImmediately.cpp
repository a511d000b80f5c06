// Sending at once, end to end: msmtp as the sendmail program delivers to a local SMTP server
// started by the test, and Python's email package reads what arrived.
#include "ZelExceptions.h"
#include "ZelLXMapiUtils.h"
#include "ZelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

const QString Python = QStringLiteral("/usr/bin/python3");
// SEALPOST_SOURCE_DIR is a string literal set by the build and joined to the rest at compile time,
// so the Python helpers are read from the source tree and it must still be there when the tests
// run.
QString Script(const char* name) {
    return QStringLiteral(SEALPOST_SOURCE_DIR "/tests/mail/") + name;
}

class MailSendImmediately : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = MakeTestDir(QStringLiteral("smtp"));
        FInbox = FDir + QStringLiteral("/inbox");
        QDir().mkpath(FInbox);
        FServer.start(Python, {Script("smtp_sink.py"), FInbox});
        ASSERT_TRUE(FServer.waitForStarted(30000));
        QByteArray line;
        // The sink reports its port as a line of text, and a pipe may hand that over in pieces, so
        // reading goes on until the newline. If 30 seconds pass without output the loop ends with
        // what it has.
        while (!line.contains('\n') && FServer.waitForReadyRead(30000))
            line += FServer.readAllStandardOutput();
        // toInt gives 0 for empty or non-numeric text, so the check below catches a silent server
        // as well as one that printed something else.
        const int port = line.trimmed().toInt();
        ASSERT_GT(port, 0) << FServer.readAllStandardError().toStdString();

        const QString rc = FDir + QStringLiteral("/msmtprc");
        WriteTestFile(rc,
                      QStringLiteral("defaults\nauth off\ntls off\naccount default\nhost 127.0.0.1\nport %1\n"
                                     "from envelope@example.org\n")
                          .arg(port)
                          .toUtf8());
        // msmtp can refuse a configuration file that other users may access, so the mode is
        // narrowed whatever the umask gave.
        QFile::setPermissions(rc, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The quotes keep the path one argument even if it holds a space. With -t msmtp takes the
        // recipients from the message headers, and -oi is the sendmail option that keeps a line
        // with a lone dot from ending the message.
        FSettings.SendmailCommand = QStringLiteral("/usr/bin/msmtp -C \"%1\" -t -oi").arg(rc);
    }

    void TearDown() override {
        // End of input is the sink's signal to stop. One that has not ended after 10 seconds is
        // killed, and the second wait keeps the QProcess from being destroyed while its child
        // still runs. GoogleTest comes here even when an assertion in SetUp failed.
        FServer.closeWriteChannel();
        if (!FServer.waitForFinished(10000)) {
            FServer.kill();
            FServer.waitForFinished();
        }
    }

    void Send(const QString& subject, const QString& body, const QString& fileName,
              const QString& recipientName, const QString& recipients) {
        SendMailMAPI(subject, body, fileName, QStringLiteral("Jörg Sender"),
                     QStringLiteral("sender@example.org"), recipientName, recipients, true, FSettings);
    }

    QStringList Received() const {
        return QDir(FInbox).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    }
    // The index must be below Received().size(), so tests assert the count first; at() has no
    // answer for a message that did not arrive.
    QJsonObject Envelope(int index) const {
        return QJsonDocument::fromJson(ReadTestFile(FInbox + u'/' + Received().at(index))).object();
    }
    // Chopping five characters takes off ".json", so "x.json" leads to "x.eml". Python does the
    // parsing so that the message is judged by a reader independent of the code that wrote it.
    // Output that is not JSON gives an empty object, and the comparisons in the test then fail.
    QJsonObject Parsed(int index) const {
        const QString eml = FInbox + u'/' + Received().at(index).chopped(5) + QStringLiteral(".eml");
        const TProcessResult result = RunProcess(Python, {Script("read_message.py"), eml});
        EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
        return QJsonDocument::fromJson(result.Out).object();
    }
    // The first paragraph of the error SendMailMAPI raises.
    template <class F> QString ErrorText(F&& call) {
        return FullErrorText(call).section(QStringLiteral("\n\n"), 0, 0);
    }
    // A call that raises nothing gives an empty string, which fails a comparison with an expected
    // text. Exceptions other than EZelGeneralError pass through and GoogleTest reports them as
    // failures.
    template <class F> QString FullErrorText(F&& call) {
        try {
            call();
        } catch (const EZelGeneralError& e) {
            return e.Message();
        }
        return {};
    }
    // A sendmail program that reads its input and ends with `exitCode` after the script's lines.
    QString SendmailStandIn(const QString& name, const QByteArray& lines, int exitCode) {
        const QString program = FDir + u'/' + name;
        // The script drains its input before anything else; if it ended earlier, the sender could
        // meet a broken pipe instead of the exit status under test. `lines` is raw shell text and
        // must end with a newline, or "exit" would join its last line.
        WriteTestFile(program,
                      "#!/bin/sh\ncat > /dev/null\n" + lines + "exit " + QByteArray::number(exitCode) + '\n');
        QFile::setPermissions(program,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return program;
    }

    QString FDir;
    QString FInbox;
    QProcess FServer;
    TZelMailSettings FSettings;
};

// A missing or non-array value gives an empty list, and an item that is no string an empty entry,
// so bad input shows up as a failed comparison.
QStringList Strings(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list.append(item.toString());
    return list;
}

} // namespace

TEST_F(MailSendImmediately, MessageArrivesWithSubjectBodyRecipientsAndAttachment) {
    QByteArray bytes;
    // 7919 is odd, so any 256 steps with the same i / 256 run through all byte values, zero and
    // line breaks included, and i / 256 shifts each such run: i = 0 gives 0, i = 256 gives 1. 5000
    // is not a multiple of 3, so the base64 text ends in padding.
    for (int i = 0; i < 5000; ++i)
        bytes.append(char((i * 7919 + i / 256) & 0xFF));
    const QString file =
        MakeTestDir(QStringLiteral("attach")) + QStringLiteral("/Bericht für Ärzte – 2024.sealpost");
    WriteTestFile(file, bytes);
    // Non-ASCII text of this length has to be encoded and folded, and no multi-byte character may
    // be damaged where the header is split.
    const QString subject =
        QStringLiteral("Verschlüsselte Datei von José — 日本語の件名 that is long enough to be folded "
                       "across more than one header line");
    // The row of dashes starts like a MIME boundary line, and the run of empty lines could be
    // collapsed on the way; both must arrive as plain body text.
    const QString body = QStringLiteral("Grüße aus Köln!\r\nZeile zwei: 1 + 1 = 2, \"quoted\".\r\n\r\n\r\n") +
                         QString(52, u'-') + QStringLiteral("\r\nEnde\r\n");

    // The list mixes a comma and a semicolon as separators. ANNA@ differs from anna@ by case alone
    // and is dropped as a duplicate, leaving two recipients. The separate recipient name goes to
    // carl@, the address that brings no name of its own.
    Send(subject, body, file, QStringLiteral("Carl Fallback"),
         QStringLiteral("\"Ånna Bee\" <anna@example.org>, carl@example.org; ANNA@example.org"));

    ASSERT_EQ(Received().size(), 1);
    const QJsonObject envelope = Envelope(0);
    EXPECT_EQ(Strings(envelope["rcpt_tos"]), QStringList({"anna@example.org", "carl@example.org"}));

    const QJsonObject m = Parsed(0);
    EXPECT_EQ(m["subject"].toString(), subject);
    EXPECT_EQ(m["subject_count"].toInt(), 1);
    EXPECT_EQ(m["from"].toArray().at(0).toArray().at(0).toString(), QStringLiteral("Jörg Sender"));
    EXPECT_EQ(m["from"].toArray().at(0).toArray().at(1).toString(), "sender@example.org");
    const QJsonArray to = m["to"].toArray();
    ASSERT_EQ(to.size(), 2);
    EXPECT_EQ(Strings(to.at(0)), QStringList({QStringLiteral("Ånna Bee"), "anna@example.org"}));
    EXPECT_EQ(Strings(to.at(1)), QStringList({"Carl Fallback", "carl@example.org"}));
    EXPECT_TRUE(m["date"].toBool());
    EXPECT_TRUE(m["message_id"].toString().endsWith(QStringLiteral("@example.org>")))
        << m["message_id"].toString().toStdString();
    EXPECT_EQ(m["mime_version"].toString(), "1.0");
    EXPECT_EQ(m["body_charset"].toString(), "utf-8");
    // Line ends are brought to "\n" on both sides, so the comparison covers the text and its empty
    // lines but not the form of the line break.
    QString expectedBody = body;
    expectedBody.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(m["body"].toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")), expectedBody);

    const QJsonArray attachments = m["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 1);
    const QJsonObject a = attachments.at(0).toObject();
    EXPECT_EQ(a["filename"].toString(), QStringLiteral("Bericht für Ärzte – 2024.sealpost"));
    EXPECT_EQ(a["encoding"].toString().toLower(), "base64");
    // The helper passes the attachment as base64 because JSON cannot carry raw bytes; this is
    // separate from the transfer encoding checked above.
    EXPECT_EQ(QByteArray::fromBase64(a["data"].toString().toLatin1()), bytes);
    EXPECT_TRUE(m["defects"].toArray().isEmpty());
}

TEST_F(MailSendImmediately, LineBreaksInHeaderTextsAddNoHeaders) {
    // Each break must become a space: "Hello\r\nBcc: ..." arrives as the single subject "Hello
    // Bcc: ...". Had the break survived, -t would have made the text after it a further recipient,
    // so the envelope is checked as well as the headers.
    Send(QStringLiteral("Hello\r\nBcc: evil@example.org"), QStringLiteral("Body"), {},
         QStringLiteral("Name\nBcc: x@example.org"), QStringLiteral("good@example.org"));
    ASSERT_EQ(Received().size(), 1);
    EXPECT_EQ(Strings(Envelope(0)["rcpt_tos"]), QStringList({"good@example.org"}));
    const QJsonObject m = Parsed(0);
    EXPECT_FALSE(m["has_bcc"].toBool());
    EXPECT_EQ(m["subject"].toString(), "Hello Bcc: evil@example.org");
    EXPECT_TRUE(m["attachments"].toArray().isEmpty());
}

TEST_F(MailSendImmediately, FailuresCarryTheTableTextsAndSendNothing) {
    const QString missing = FDir + QStringLiteral("/no-such-file.sealpost");
    const QString unreadable = FDir + QStringLiteral("/unreadable.sealpost");
    WriteTestFile(unreadable, "secret");
    // With no permission bit left the file exists but cannot be opened, which sets code 12 apart
    // from code 11 for a missing file. Root can open it all the same, so that case is then
    // skipped.
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    const bool canReadAnyway = QFile(unreadable).open(QIODevice::ReadOnly); // running as root

    struct Case {
        const char* Name;
        QString File;
        QString Recipients;
        QString Sendmail;
        unsigned Code;
    };
    // In the first case the server would take one of the two recipients, yet the inbox must be
    // empty after the loop: one refusal stops the delivery to both. The address starting with "-o"
    // must be turned down and not reach sendmail as an option.
    const QList<Case> cases{
        {"refused by the server", {}, QStringLiteral("ok@example.org, refused@example.org"), {}, 25},
        {"no recipient", {}, {}, {}, 25},
        {"a recipient known by name only", {}, QStringLiteral("Just A Name"), {}, 14},
        {"an address read as an option", {}, QStringLiteral("-oQ/tmp/x@example.org"), {}, 25},
        {"attachment missing", missing, QStringLiteral("ok@example.org"), {}, 11},
        {"attachment unreadable", unreadable, QStringLiteral("ok@example.org"), {}, 12},
    };
    const QString saved = FSettings.SendmailCommand;
    for (const Case& c : cases) {
        if (c.Code == 12 && canReadAnyway)
            continue;
        FSettings.SendmailCommand = c.Sendmail.isEmpty() ? saved : c.Sendmail;
        EXPECT_EQ(
            ErrorText([&] { Send(QStringLiteral("S"), QStringLiteral("B"), c.File, {}, c.Recipients); }),
            GetSendMailErrorMessage(c.Code))
            << c.Name;
    }
    EXPECT_TRUE(Received().isEmpty());
}

// A sendmail program that fails is named as it was run, with its exit status and the first
// lines it wrote, after a plain "could not be sent" (not the generic text of the result code).
TEST_F(MailSendImmediately, FailedSendmailIsNamedWithItsExitStatusAndWhatItSaid) {
    const QString tempFail = SendmailStandIn(
        "tempfail", "echo 'sendmail: cannot connect to mail.example.org: Connection refused' >&2\n", 75);
    QByteArray chatter = "echo 'progress on standard output'\n";
    // The doubled backslash reaches the script as \033, which printf turns into an escape
    // character. Each round writes one visible line and one empty line, so 20 visible lines stand
    // against the eight expected; the escape goes and its "[31m" stays.
    for (int i = 1; i <= 20; ++i)
        chatter += "printf 'line %d\\033[31m red\\n\\n' " + QByteArray::number(i) + " >&2\n";
    chatter += "printf '%0500d\\n' 0 >&2\n";
    const QString chatty = SendmailStandIn("chatty", chatter, 1);
    // With nothing on standard error the report falls back to standard output, while the
    // "progress" line of the chatty program must not appear, since that one wrote to both.
    const QString quiet = SendmailStandIn("quiet", "echo 'said on standard output only'\n", 69);
    const QString notSent = QStringLiteral("The message could not be sent.");

    const struct {
        const char* Name;
        QString Sendmail;
        QString Head;
        QString Detail;
    } cases[] = {
        {"temporary failure", tempFail + " -t -oi", notSent,
         "The sendmail command \"" + tempFail +
             " -t -oi\" ended with exit status 75.\n"
             "sendmail: cannot connect to mail.example.org: Connection refused"},
        // Eight lines, control characters and empty lines left out, then "...".
        {"much said", chatty, notSent,
         "The sendmail command \"" + chatty +
             "\" ended with exit status 1.\nline 1[31m red\nline 2[31m red\n"
             "line 3[31m red\nline 4[31m red\nline 5[31m red\nline 6[31m red\nline 7[31m red\nline 8[31m "
             "red\n..."},
        {"said on standard output", quiet + " -t", notSent,
         "The sendmail command \"" + quiet +
             " -t\" ended with exit status 69.\nsaid on standard output only"},
        {"not there", "/nonexistent/sendmail -t", notSent,
         "The sendmail program \"/nonexistent/sendmail\" was not found. Install a sendmail program (msmtp, "
         "for "
         "example), or set the sendmail command in the mail settings."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FSettings.SendmailCommand = c.Sendmail;
        const QString text = FullErrorText([&] {
            Send(QStringLiteral("S"), QStringLiteral("B"), {}, {}, QStringLiteral("ok@example.org"));
        });
        EXPECT_EQ(text, c.Head + "\n\n" + c.Detail);
    }

    // A long line is cut.
    FSettings.SendmailCommand = SendmailStandIn("long", "printf '%0500d\\n' 0 >&2\n", 1);
    // printf '%0500d' 0 writes 500 zeros. The newline in the expected ending makes the match
    // exact: 200 zeros stay, then "...".
    const QString text = FullErrorText(
        [&] { Send(QStringLiteral("S"), QStringLiteral("B"), {}, {}, QStringLiteral("ok@example.org")); });
    EXPECT_TRUE(text.endsWith("\n" + QString(200, u'0') + "...")) << text.toStdString();

    // A recipient the server refuses keeps the text of its result code, followed by the command.
    FSettings.SendmailCommand = QStringLiteral("/usr/bin/msmtp -C \"%1/msmtprc\" -t -oi").arg(FDir);
    const QString refused = FullErrorText([&] {
        Send(QStringLiteral("S"), QStringLiteral("B"), {}, {}, QStringLiteral("refused@example.org"));
    });
    // The command is shown as its arguments joined by spaces, so the quotes around the path are
    // gone. The exit status is left open because msmtp chooses it.
    EXPECT_TRUE(refused.startsWith(GetSendMailErrorMessage(ZEL_MAIL_INVALID_RECIPS) +
                                   "\n\nThe sendmail command \"/usr/bin/msmtp -C " + FDir +
                                   "/msmtprc -t -oi\" ended with exit status "))
        << refused.toStdString();
    EXPECT_TRUE(Received().isEmpty());
}
