// The compose window: the mail program is a stand-in that records its arguments.
#include "ZelExceptions.h"
#include "ZelLXMapiUtils.h"
#include "ZelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/time.h>

namespace {

// A program that writes its arguments, each ended by a NUL, to `record`, then exits with `exitCode`.
QString MakeStandIn(const QString& dir, const QString& name, const QString& record, int exitCode = 0) {
    const QString path = dir + u'/' + name;
    WriteTestFile(
        path, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '%1'\nexit %2\n")
                  .arg(record)
                  .arg(exitCode)
                  .toUtf8());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QStringList Recorded(const QString& record) {
    if (!QFile::exists(record))
        return {};
    QByteArray bytes = ReadTestFile(record);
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
        FSettings.ThunderbirdProgram = QStringLiteral("/nonexistent/thunderbird");
        FSettings.EvolutionProgram = QStringLiteral("/nonexistent/evolution");
        FSettings.XdgMimeProgram = QStringLiteral("/nonexistent/xdg-mime");
        FSettings.ComposeWaitMs = 10000;
        // The caller's temporary folder, deleted as soon as the call returns.
        FTemp = MakeTestDir(QStringLiteral("caller-temp"));
        FAttachment = FTemp + QStringLiteral("/Bericht, 'Q1' – Ärzte.sealpost");
        FBytes = QByteArray("\x00\x01\xff binary \r\n content", 22);
        WriteTestFile(FAttachment, FBytes);
    }

    void Send(const QString& recipients = QStringLiteral("\"Ann A\" <ann@example.org>, bob@example.org")) {
        SendMailMAPI(FSubject, FBody, FAttachment, QStringLiteral("Me"), QStringLiteral("me@example.org"), {},
                     recipients, false, FSettings);
    }

    // The hand-off copy must outlive the caller's temporary folder and hold the same bytes.
    void ExpectHandoffCopy(const QString& copy) {
        QDir(FTemp).removeRecursively();
        EXPECT_TRUE(copy.startsWith(FSettings.HandoffDir + u'/')) << copy.toStdString();
        EXPECT_EQ(QFileInfo(copy).fileName(), QFileInfo(FAttachment).fileName());
        ASSERT_TRUE(QFile::exists(copy)) << copy.toStdString();
        EXPECT_EQ(ReadTestFile(copy), FBytes);
    }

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
    const QString standIn = MakeStandIn(FDir, QStringLiteral("my mailer"), FRecord);
    FSettings.ComposeCommand =
        QStringLiteral(
            "\"%1\" --to {to} -s {subject} --body={body} --attach {attachment} {attachment-url} {cc}")
            .arg(standIn);
    Send();
    const QStringList args = Recorded(FRecord);
    ASSERT_EQ(args.size(), 9) << args.join(u'|').toStdString();
    EXPECT_EQ(args[0], "--to");
    EXPECT_EQ(args[1], "ann@example.org,bob@example.org");
    EXPECT_EQ(args[2], "-s");
    EXPECT_EQ(args[3], FSubject);
    EXPECT_EQ(args[4], "--body=" + FBody);
    EXPECT_EQ(args[5], "--attach");
    EXPECT_EQ(QUrl(args[7]).toLocalFile(), args[6]);
    EXPECT_EQ(args[8], "{cc}"); // not a placeholder
    ExpectHandoffCopy(args[6]);
}

TEST_F(MailCompose, ThunderbirdComposeArgument) {
    FSettings.ThunderbirdProgram = MakeStandIn(FDir, QStringLiteral("thunderbird"), FRecord);
    Send();
    const QStringList args = Recorded(FRecord);
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[0], "-compose");
    // Fields name='value', separated by commas; no value holds a comma or quote of its own.
    QMap<QString, QString> fields;
    for (const QString& field : args[1].split(u',', Qt::KeepEmptyParts)) {
        if (!field.contains(u'=')) { // the second address of "to"
            fields[QStringLiteral("to")] += u',' + field.chopped(1);
            continue;
        }
        const QString key = field.section(u'=', 0, 0);
        QString value = field.section(u'=', 1);
        ASSERT_TRUE(value.startsWith(u'\'')) << field.toStdString();
        value = value.mid(1);
        if (value.endsWith(u'\''))
            value.chop(1);
        fields[key] = value;
    }
    EXPECT_EQ(fields["to"], "ann@example.org,bob@example.org");
    EXPECT_EQ(QUrl::fromPercentEncoding(fields["subject"].toLatin1()), FSubject);
    EXPECT_EQ(QUrl::fromPercentEncoding(fields["body"].toLatin1()), FBody);
    const QUrl url(fields["attachment"]);
    EXPECT_EQ(url.scheme(), "file");
    ExpectHandoffCopy(url.toLocalFile());
}

TEST_F(MailCompose, DesktopDefaultEvolutionGetsAMailtoWithAttachment) {
    const QString tbRecord = FDir + QStringLiteral("/tb-args");
    FSettings.ThunderbirdProgram = MakeStandIn(FDir, QStringLiteral("thunderbird"), tbRecord);
    FSettings.EvolutionProgram = MakeStandIn(FDir, QStringLiteral("evolution"), FRecord);
    const QString xdgMime = FDir + QStringLiteral("/xdg-mime");
    WriteTestFile(xdgMime, "#!/bin/sh\necho org.gnome.Evolution.desktop\n");
    QFile::setPermissions(xdgMime, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    FSettings.XdgMimeProgram = xdgMime;
    Send();
    EXPECT_FALSE(QFile::exists(tbRecord));
    const QStringList args = Recorded(FRecord);
    ASSERT_EQ(args.size(), 1);
    const QUrl mailto(args[0]);
    EXPECT_EQ(mailto.scheme(), "mailto");
    EXPECT_EQ(mailto.path(), "ann@example.org,bob@example.org");
    const QUrlQuery query(mailto);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), FSubject);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), FBody);
    ExpectHandoffCopy(QUrl(query.queryItemValue(QStringLiteral("attach"), QUrl::FullyDecoded)).toLocalFile());
}

TEST_F(MailCompose, XdgEmailReachesTheMailerItIsPointedAt) {
    const QString standIn = MakeStandIn(FDir, QStringLiteral("mailer"), FRecord);
    const QByteArray savedMailer = qgetenv("MAILER");
    qputenv("MAILER", standIn.toUtf8());
    Send();
    if (savedMailer.isNull())
        qunsetenv("MAILER");
    else
        qputenv("MAILER", savedMailer);

    const QStringList args = Recorded(FRecord);
    ASSERT_EQ(args.size(), 1);
    const QUrl mailto(args[0]);
    EXPECT_EQ(mailto.scheme(), "mailto");
    EXPECT_EQ(mailto.path(), "ann@example.org");
    const QUrlQuery query(mailto);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded), "bob@example.org");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), FSubject);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), FBody);
    ExpectHandoffCopy(query.queryItemValue(QStringLiteral("attach"), QUrl::FullyDecoded));
}

TEST_F(MailCompose, FailuresCarryTheTableTexts) {
    const QString failing = MakeStandIn(FDir, QStringLiteral("failing"), FRecord, 1);
    const QString xdgEmail5 = MakeStandIn(FDir, QStringLiteral("xdg-email-5"), FRecord, 5);
    struct Case {
        const char* Name;
        QString ComposeCommand;
        QString XdgEmail;
        QString Attachment;
        unsigned Code;
    };
    const QList<Case> cases{
        {"mail program fails", failing, {}, FAttachment, 2},
        {"named program missing", QStringLiteral("/nonexistent/mailer {mailto}"), {}, FAttachment, 2},
        {"no mail program at all", {}, QStringLiteral("/nonexistent/xdg-email"), FAttachment, 2},
        {"xdg-email cannot read the file", {}, xdgEmail5, FAttachment, 12},
        {"attachment missing", failing, {}, FDir + QStringLiteral("/missing.sealpost"), 11},
    };
    for (const Case& c : cases) {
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
    const timeval tenDaysAgo[2] = {{time(nullptr) - 10 * 86400, 0}, {time(nullptr) - 10 * 86400, 0}};
    const timeval twoDaysAgo[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
    ASSERT_EQ(utimes(QFile::encodeName(old).constData(), tenDaysAgo), 0);
    ASSERT_EQ(utimes(QFile::encodeName(young).constData(), twoDaysAgo), 0);

    FSettings.ComposeCommand =
        MakeStandIn(FDir, QStringLiteral("mailer"), FRecord) + QStringLiteral(" {attachment}");
    Send();
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFile::exists(young + QStringLiteral("/b.sealpost")));
    ExpectHandoffCopy(Recorded(FRecord).value(0));
    EXPECT_EQ(QFileInfo(FSettings.HandoffDir).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
}
