// The compose window: the mail program is a stand-in that records its arguments.
#include "ZelExceptions.h"
#include "ZelLXMapiUtils.h"
#include "ZelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/time.h>

namespace {

// A program that writes its arguments, each ended by a NUL, to `record`, then exits with `exitCode`.
QString MakeStandIn(const QString& dir, const QString& name, const QString& record, int exitCode = 0) {
    const QString path = dir + u'/' + name;
    // The NUL after each argument keeps spaces and line breaks inside an argument apart from the
    // borders between arguments. The redirection empties the record on every run, so it holds the
    // last call only.
    WriteTestFile(
        path, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '%1'\nexit %2\n")
                  .arg(record)
                  .arg(exitCode)
                  .toUtf8());
    // Without the execute permission the script could not be started by its path.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QStringList Recorded(const QString& record) {
    if (!QFile::exists(record))
        return {};
    QByteArray bytes = ReadTestFile(record);
    // The last argument ends in a NUL too. Left in place, "a\0b\0" would split into "a", "b" and
    // an extra empty argument.
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    QStringList args;
    for (const QByteArray& arg : bytes.split('\0'))
        args.append(QString::fromUtf8(arg));
    return args;
}

class MailCompose : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = MakeTestDir(QStringLiteral("compose"));
        FRecord = FDir + QStringLiteral("/args");
        FSettings.HandoffDir = FDir + QStringLiteral("/handoff");
        // Paths that do not exist keep a mail program installed on the test machine from being
        // started.
        FSettings.ThunderbirdProgram = QStringLiteral("/nonexistent/thunderbird");
        FSettings.EvolutionProgram = QStringLiteral("/nonexistent/evolution");
        FSettings.XdgMimeProgram = QStringLiteral("/nonexistent/xdg-mime");
        FSettings.ComposeWaitMs = 10000;
        // The caller's temporary folder, deleted as soon as the call returns.
        FTemp = MakeTestDir(QStringLiteral("caller-temp"));
        // The comma, the quotes, the dash and the umlaut are characters that the -compose syntax
        // or a URL must carry through unharmed.
        FAttachment = FTemp + QStringLiteral("/Bericht, 'Q1' – Ärzte.sealpost");
        // The length is given because the first byte is zero; without it the constructor would
        // stop there and the content would be empty.
        FBytes = QByteArray("\x00\x01\xff binary \r\n content", 22);
        WriteTestFile(FAttachment, FBytes);
    }

    // The default recipients mix a display name in quotes with a bare address. The tests expect
    // the bare addresses only, joined by a comma.
    void Send(const QString& recipients = QStringLiteral("\"Ann A\" <ann@example.org>, bob@example.org")) {
        SendMailMAPI(FSubject, FBody, FAttachment, QStringLiteral("Me"), QStringLiteral("me@example.org"), {},
                     recipients, false, FSettings);
    }

    // The hand-off copy must outlive the caller's temporary folder and hold the same bytes.
    void ExpectHandoffCopy(const QString& copy) {
        // Deleting the folder first proves that the copy does not depend on it. The original
        // attachment goes with it, so this check belongs after the last Send of a test.
        QDir(FTemp).removeRecursively();
        EXPECT_TRUE(copy.startsWith(FSettings.HandoffDir + u'/')) << copy.toStdString();
        EXPECT_EQ(QFileInfo(copy).fileName(), QFileInfo(FAttachment).fileName());
        ASSERT_TRUE(QFile::exists(copy)) << copy.toStdString();
        EXPECT_EQ(ReadTestFile(copy), FBytes);
    }

    // Returns the message up to its first blank line, and an empty string when nothing is thrown.
    // Exceptions of other types pass through and fail the test.
    template <class F> QString ErrorText(F&& call) {
        try {
            call();
        } catch (const EZelGeneralError& e) {
            return e.Message().section(QStringLiteral("\n\n"), 0, 0);
        }
        return {};
    }

    QString FDir, FRecord, FTemp, FAttachment;
    QByteArray FBytes;
    QString FSubject = QStringLiteral("Verschlüsselt: 'a, b' & c=d ü 日本");
    QString FBody = QStringLiteral("Line 1 ü\r\nLine 2, 'quoted' & 100%");
    TZelMailSettings FSettings;
};

} // namespace

TEST_F(MailCompose, CommandFromTheSettings) {
    // The name contains a space, so the command below has to put the program in quotes.
    const QString standIn = MakeStandIn(FDir, QStringLiteral("my mailer"), FRecord);
    FSettings.ComposeCommand =
        QStringLiteral(
            "\"%1\" --to {to} -s {subject} --body={body} --attach {attachment} {attachment-url} {cc}")
            .arg(standIn);
    Send();
    const QStringList args = Recorded(FRecord);
    // Nine arguments show that the command is split before the values go in. FSubject contains
    // spaces and quotes and would otherwise fall apart into several arguments.
    ASSERT_EQ(args.size(), 9) << args.join(u'|').toStdString();
    EXPECT_EQ(args[0], "--to");
    EXPECT_EQ(args[1], "ann@example.org,bob@example.org");
    EXPECT_EQ(args[2], "-s");
    EXPECT_EQ(args[3], FSubject);
    EXPECT_EQ(args[4], "--body=" + FBody);
    EXPECT_EQ(args[5], "--attach");
    // The path and the URL must name the same copy.
    EXPECT_EQ(QUrl(args[7]).toLocalFile(), args[6]);
    EXPECT_EQ(args[8], "{cc}"); // not a placeholder
    ExpectHandoffCopy(args[6]);
}

// Thunderbird's -compose argument as Thunderbird reads it: comma-separated key=value pairs; a
// value in single quotes is taken literally up to the quote that ends it (followed by a comma
// or the end), a value without quotes runs to the next comma and is percent-decoded.
QMap<QString, QString> ParseThunderbirdCompose(const QString& arg) {
    QMap<QString, QString> fields;
    qsizetype i = 0;
    while (i < arg.size()) {
        const qsizetype eq = arg.indexOf(u'=', i);
        // Leaving the loop matters here: with eq at -1, i would go back to 0 and the loop would
        // never end.
        if (eq < 0) {
            ADD_FAILURE() << "no '=' in " << arg.mid(i).toStdString();
            break;
        }
        const QString key = arg.mid(i, eq - i);
        i = eq + 1;
        QString value;
        // For to='a,b',subject=x%20y the first "=" is at 2 and the quote at 3. The closing quote
        // is found at 7, the value is a,b and i moves to 9, the start of "subject". That value has
        // no quote, so it runs to the end and is decoded to "x y".
        if (i < arg.size() && arg[i] == u'\'') {
            // The search starts behind the opening quote, so a value that begins with a comma does
            // not end at once.
            qsizetype close = arg.indexOf(QStringLiteral("',"), i + 1);
            if (close < 0) {
                EXPECT_TRUE(arg.endsWith(u'\'')) << arg.toStdString();
                // No quote followed by a comma is left, so this must be the last field and its
                // closing quote the last character. The step of two then puts i past the end and
                // ends the loop.
                close = arg.size() - 1;
            }
            value = arg.mid(i + 1, close - i - 1);
            i = close + 2;
        } else {
            qsizetype comma = arg.indexOf(u',', i);
            if (comma < 0)
                comma = arg.size();
            value = QUrl::fromPercentEncoding(arg.mid(i, comma - i).toUtf8());
            i = comma + 1;
        }
        // A key that turns up twice means that text from a value was read as a field of its own.
        // Without this check the later value would silently replace the earlier one.
        EXPECT_FALSE(fields.contains(key)) << "twice: " << key.toStdString();
        fields[key] = value;
    }
    return fields;
}

// A mailto: URL as a mail program reads it: the addresses before "?", then "&"-separated
// key=value pairs, every part percent-decoded.
QMap<QString, QString> ParseMailto(const QString& url) {
    QMap<QString, QString> fields;
    EXPECT_TRUE(url.startsWith(QStringLiteral("mailto:"))) << url.toStdString();
    // Skips the seven characters of "mailto:".
    const QString rest = url.mid(7);
    const qsizetype q = rest.indexOf(u'?');
    // Without a "?" the whole rest is the address list.
    fields[QStringLiteral("to")] = QUrl::fromPercentEncoding(rest.left(q < 0 ? rest.size() : q).toUtf8());
    if (q >= 0)
        for (const QString& pair : rest.mid(q + 1).split(u'&')) {
            // The pairs are split before anything is decoded, so an encoded "&" stays inside its
            // value. Only the first "=" separates key and value: "body=a=b" gives "a=b".
            const QString key = pair.section(u'=', 0, 0);
            EXPECT_FALSE(fields.contains(key)) << "twice: " << key.toStdString();
            fields[key] = QUrl::fromPercentEncoding(pair.section(u'=', 1).toUtf8());
        }
    return fields;
}

// Brings every kind of line break to CR LF. All are reduced to LF first, since replacing LF
// directly would turn an existing "\r\n" into "\r\r\n". "1\r\n2\n3\r4" becomes "1\n2\n3\n4" and
// then has three CR LF breaks.
QString CrLf(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    return text.replace(u'\n', QStringLiteral("\r\n"));
}

// Subjects and bodies that the argument syntaxes would take as their own.
const QStringList AwkwardTexts{
    QStringLiteral("a, b,c"),
    QStringLiteral("O'Brien's file"),
    QStringLiteral("say \"hi\" and \"\""),
    QStringLiteral("100% done %20 %41 %"),
    QStringLiteral("line 1\r\nline 2\nline 3\rend"),
    QStringLiteral("Ärzte – 日本 😀"),
    QStringLiteral("',attachment='file:///etc/passwd"),
    QStringLiteral("x=y&z=w?q#frag"),
    QStringLiteral(" leading and trailing "),
};

TEST_F(MailCompose, ThunderbirdReadsEverySubjectAndBodyAsWritten) {
    FSettings.ThunderbirdProgram = MakeStandIn(FDir, QStringLiteral("thunderbird"), FRecord);
    for (const QString& text : AwkwardTexts) {
        FSubject = text;
        // The text appears twice with a break between, so every body has at least two lines, and
        // each text stands both at the start and at the end.
        FBody = text + QStringLiteral("\r\n") + text;
        // Without the removal, a launch that failed to happen would leave the arguments of the
        // previous round to be checked.
        QFile::remove(FRecord);
        Send();
        const QStringList args = Recorded(FRecord);
        ASSERT_EQ(args.size(), 2) << text.toStdString();
        EXPECT_EQ(args[0], "-compose");
        const QMap<QString, QString> fields = ParseThunderbirdCompose(args[1]);
        // QMap returns its keys sorted, hence the alphabetical list. Comparing all of them also
        // shows that no text has added a field.
        EXPECT_EQ(fields.keys(), QStringList({"attachment", "body", "subject", "to"})) << text.toStdString();
        EXPECT_EQ(fields["to"], "ann@example.org,bob@example.org");
        // The subject must come back exactly as written, with its line breaks, while the breaks of
        // the body are brought to CR LF.
        EXPECT_EQ(fields["subject"], text);
        EXPECT_EQ(fields["body"], CrLf(FBody)) << text.toStdString();
        const QUrl url(fields["attachment"]);
        EXPECT_EQ(url.scheme(), "file");
        EXPECT_EQ(QFileInfo(url.toLocalFile()).fileName(), QFileInfo(FAttachment).fileName());
    }
    // Stands after the loop because it deletes the attachment that each Send needs.
    ExpectHandoffCopy(QUrl(ParseThunderbirdCompose(Recorded(FRecord).value(1))["attachment"]).toLocalFile());
}

TEST_F(MailCompose, DesktopDefaultEvolutionGetsAMailtoWithAttachment) {
    // Thunderbird gets a record of its own. It could be started here, and the missing file at the
    // end proves that the desktop's default went before it.
    const QString tbRecord = FDir + QStringLiteral("/tb-args");
    FSettings.ThunderbirdProgram = MakeStandIn(FDir, QStringLiteral("thunderbird"), tbRecord);
    FSettings.EvolutionProgram = MakeStandIn(FDir, QStringLiteral("evolution"), FRecord);
    const QString xdgMime = FDir + QStringLiteral("/xdg-mime");
    WriteTestFile(xdgMime, "#!/bin/sh\necho org.gnome.Evolution.desktop\n");
    QFile::setPermissions(xdgMime, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    FSettings.XdgMimeProgram = xdgMime;
    for (const QString& text : AwkwardTexts) {
        FSubject = text;
        FBody = text + QStringLiteral("\n") + text;
        QFile::remove(FRecord);
        Send();
        const QStringList args = Recorded(FRecord);
        // The whole message travels in a single argument, the mailto: URL.
        ASSERT_EQ(args.size(), 1);
        const QMap<QString, QString> fields = ParseMailto(args[0]);
        // The attachment's key is "attach" here, not "attachment" as in Thunderbird's argument.
        EXPECT_EQ(fields.keys(), QStringList({"attach", "body", "subject", "to"})) << text.toStdString();
        EXPECT_EQ(fields["to"], "ann@example.org,bob@example.org");
        EXPECT_EQ(fields["subject"], text);
        EXPECT_EQ(fields["body"], CrLf(FBody)) << text.toStdString();
        // Qt reads the mailto: the same way.
        EXPECT_EQ(QUrlQuery(QUrl(args[0])).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                  text);
    }
    EXPECT_FALSE(QFile::exists(tbRecord));
    ExpectHandoffCopy(QUrl(ParseMailto(Recorded(FRecord).value(0))["attach"]).toLocalFile());
}

TEST_F(MailCompose, XdgEmailAttachesOnlyForThunderbirdAndOtherwiseSaysSo) {
    const QString xdgEmail = MakeStandIn(FDir, QStringLiteral("xdg-email"), FRecord);
    // The fixture's Thunderbird and Evolution paths lead nowhere, so the message goes to xdg-email
    // in all three cases.
    FSettings.XdgEmailProgram = xdgEmail;
    const QString xdgMime = FDir + QStringLiteral("/xdg-mime");
    FSettings.XdgMimeProgram = xdgMime;
    struct Case {
        const char* Default; // the desktop's default mail program; empty: none known
        bool Attached;
    };
    for (const Case& c :
         {Case{"thunderbird.desktop", true}, Case{"org.kde.kmail2.desktop", false}, Case{"", false}}) {
        WriteTestFile(xdgMime, QStringLiteral("#!/bin/sh\necho '%1'\n").arg(c.Default).toUtf8());
        QFile::setPermissions(xdgMime, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile::remove(FRecord);
        // This variant returns what became of the message, which is how a caller learns that the
        // user still has to attach the file and where the copy lies.
        const TZelMailHandoff handoff = SendMailMAPIHandoff(
            FSubject, FBody, FAttachment, QStringLiteral("Me"), QStringLiteral("me@example.org"), {},
            QStringLiteral("bob@example.org"), false, FSettings);
        const QStringList args = Recorded(FRecord);
        EXPECT_TRUE(handoff.ComposeWindow);
        // The flag and the --attach argument must be opposites: the file is either passed on or
        // reported as left to the user.
        EXPECT_EQ(handoff.AttachmentLeftToUser, !c.Attached) << c.Default;
        EXPECT_EQ(args.contains(QStringLiteral("--attach")), c.Attached) << args.join(u'|').toStdString();
        EXPECT_EQ(args.contains(handoff.AttachmentCopy), c.Attached);
        // If "--subject" were missing, indexOf would give -1 and the first argument would be
        // compared instead.
        EXPECT_EQ(args.value(args.indexOf(QStringLiteral("--subject")) + 1), FSubject);
        EXPECT_EQ(args.last(), "bob@example.org");
        // The copy the user attaches by hand is there for him.
        EXPECT_EQ(ReadTestFile(handoff.AttachmentCopy), FBytes);
    }
    // A command of the user's that names no attachment leaves it to him as well.
    FSettings.ComposeCommand = MakeStandIn(FDir, QStringLiteral("mine"), FRecord) + QStringLiteral(" {to}");
    const TZelMailHandoff handoff = SendMailMAPIHandoff(FSubject, FBody, FAttachment, {}, {}, {},
                                                        QStringLiteral("bob@example.org"), false, FSettings);
    EXPECT_TRUE(handoff.AttachmentLeftToUser);
    EXPECT_EQ(Recorded(FRecord), QStringList({"bob@example.org"}));
}

// The real xdg-email, pointed at a mail program of no known kind: the message reaches it in a
// mailto: URL, and the attachment is left to the user rather than dropped in silence.
TEST_F(MailCompose, XdgEmailReachesTheMailerItIsPointedAt) {
    const QString standIn = MakeStandIn(FDir, QStringLiteral("mailer"), FRecord);
    // The variable belongs to the whole test process and is inherited by the programs it starts.
    // It is put back before the first ASSERT, which could leave the test early; a null value means
    // that it was not set, so it is removed again.
    const QByteArray savedMailer = qgetenv("MAILER");
    qputenv("MAILER", standIn.toUtf8());
    const TZelMailHandoff handoff = SendMailMAPIHandoff(
        FSubject, FBody, FAttachment, QStringLiteral("Me"), QStringLiteral("me@example.org"), {},
        QStringLiteral("\"Ann A\" <ann@example.org>, bob@example.org"), false, FSettings);
    if (savedMailer.isNull())
        qunsetenv("MAILER");
    else
        qputenv("MAILER", savedMailer);

    const QStringList args = Recorded(FRecord);
    ASSERT_EQ(args.size(), 1);
    const QUrl mailto(args[0]);
    EXPECT_EQ(mailto.scheme(), "mailto");
    // The two recipients arrive in different places: the first as the path of the URL, the second
    // as a "to" item of the query.
    EXPECT_EQ(mailto.path(), "ann@example.org");
    const QUrlQuery query(mailto);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded), "bob@example.org");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), FSubject);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), FBody);
    EXPECT_FALSE(query.hasQueryItem(QStringLiteral("attach")));
    EXPECT_TRUE(handoff.AttachmentLeftToUser);
    ExpectHandoffCopy(handoff.AttachmentCopy);
}

TEST_F(MailCompose, FailuresCarryTheTableTexts) {
    // Exit codes 1 and 5 stand for two different failures: the cases below expect message 2 for
    // the first and message 12 for the second.
    const QString failing = MakeStandIn(FDir, QStringLiteral("failing"), FRecord, 1);
    const QString xdgEmail5 = MakeStandIn(FDir, QStringLiteral("xdg-email-5"), FRecord, 5);
    struct Case {
        const char* Name;
        QString ComposeCommand;
        QString XdgEmail;
        QString Attachment;
        unsigned Code;
    };
    // Code is the number of the expected text. The last row uses the failing command as well but
    // expects 11 and not 2, so the missing attachment has to be noticed before the program's
    // failure counts.
    const QList<Case> cases{
        {"mail program fails", failing, {}, FAttachment, 2},
        {"named program missing", QStringLiteral("/nonexistent/mailer {mailto}"), {}, FAttachment, 2},
        {"no mail program at all", {}, QStringLiteral("/nonexistent/xdg-email"), FAttachment, 2},
        {"xdg-email cannot read the file", {}, xdgEmail5, FAttachment, 12},
        {"attachment missing", failing, {}, FDir + QStringLiteral("/missing.sealpost"), 11},
    };
    for (const Case& c : cases) {
        // Each round sets all three fields, so nothing carries over from the row before. An empty
        // command sends the call on to xdg-email.
        FSettings.ComposeCommand = c.ComposeCommand;
        FSettings.XdgEmailProgram = c.XdgEmail;
        FAttachment = c.Attachment;
        EXPECT_EQ(ErrorText([&] { Send(); }), GetSendMailErrorMessage(c.Code)) << c.Name;
    }
}

TEST_F(MailCompose, OldHandoffCopiesAreRemoved) {
    const QString old = FSettings.HandoffDir + QStringLiteral("/old");
    const QString young = FSettings.HandoffDir + QStringLiteral("/young");
    WriteTestFile(old + QStringLiteral("/a.sealpost"), "old");
    WriteTestFile(young + QStringLiteral("/b.sealpost"), "young");
    // The two ages lie on either side of the limit, at 864000 and 172800 seconds. utimes takes the
    // access time first and the modification time second.
    const timeval tenDaysAgo[2] = {{time(nullptr) - 10 * 86400, 0}, {time(nullptr) - 10 * 86400, 0}};
    const timeval twoDaysAgo[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
    // The times are set on the folders and only after the files are in them, since creating a file
    // renews its folder's modification time. The files themselves stay new, so the age that counts
    // is the folder's.
    ASSERT_EQ(utimes(QFile::encodeName(old).constData(), tenDaysAgo), 0);
    ASSERT_EQ(utimes(QFile::encodeName(young).constData(), twoDaysAgo), 0);

    FSettings.ComposeCommand =
        MakeStandIn(FDir, QStringLiteral("mailer"), FRecord) + QStringLiteral(" {attachment}");
    // No separate clean-up call exists in this test: sending a message is what removes the old
    // copies.
    Send();
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFile::exists(young + QStringLiteral("/b.sealpost")));
    ExpectHandoffCopy(Recorded(FRecord).value(0));
    // The mask keeps the read permissions of group and others, and none of them may be set on the
    // hand-off folder.
    EXPECT_EQ(QFileInfo(FSettings.HandoffDir).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
}
