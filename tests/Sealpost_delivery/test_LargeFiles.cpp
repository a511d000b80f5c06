// Containers too large for one mail: sent at once through an SMTP server that refuses larger
// messages, they arrive as numbered parts, one mail each, and the parts open as the container.
#include "DeliveryFixture.h"
#include "SealpostDelivery.h"
#include "SealpostLargeFiles.h"
#include "SealpostParts.h"
#include "SealpostShare.h"
#include "SealpostTestRequests.h"
#include "ZelTestKeyring.h"
#include "ZelTestWebDav.h"

#include <QRandomGenerator>

namespace {

// The mail provider's limit in these tests, and a file whose container needs several mails.
constexpr qint64 Limit = 150'000;

// The bytes depend only on the seed, so a failing run can be repeated with the same content.
// Random bytes hardly compress, so a container made from them stays about as large as its content
// even if it is packed first.
QByteArray Noise(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

class LargeFilesTest : public DeliveryTest {
protected:
    // The base set-up runs first because Dir comes from it. A failed ASSERT here keeps the test
    // body from running, so no test sends to a server that is not up.
    void SetUp() override {
        DeliveryTest::SetUp();
        ASSERT_TRUE(LimitedSink.Running());
        Content = Noise(400'000, 7);
        Report = Dir + QStringLiteral("/report.bin");
        WriteTestFile(Report, Content);
    }
    // Starts from a fresh settings object, so values left by an earlier call are replaced too. The
    // default limit equals the one LimitedSink enforces; a larger one makes the program believe in
    // more room than the server gives.
    static void UseSettings(TLargeFileWay way, qint64 limit = Limit) {
        TLargeFileSettings settings;
        settings.MailLimit = limit;
        settings.Way = way;
        SetLargeFileSettings(settings);
    }
    // The mails the limited server took, parsed.
    QList<QJsonObject> Arrived() const {
        // Keeps the order of Received(), which the parts test relies on when it expects mail i to
        // carry part i + 1.
        QList<QJsonObject> mails;
        for (const QString& eml : LimitedSink.Received())
            mails << TTestMailSink::Parse(eml);
        return mails;
    }
    // The file the opened container holds, read when the program hands it over.
    static TSealpostTestRequests::TStep KeepOpened(QByteArray& opened) {
        // The file is read while the request is being answered, so the tests need not rely on it
        // lasting any longer. The step holds a reference: the byte array must outlive the requests
        // object that runs it.
        return [&opened](TSealpostRequest& request) {
            opened = ReadTestFile(request.As<TOpenOrSaveRequest>().FileName);
        };
    }
    // Report is read anew at each call, so a test can rewrite the file between two sends.
    void Send() { EncryptFileAndSendToEmailRecipient(Report, "bob@example.org", true, false, "", "", ""); }

    // Refuses messages above Limit, headers and encoding included, so a part cut to exactly Limit
    // bytes would not get through.
    TTestMailSink LimitedSink{Limit};
    QByteArray Content;
    QString Report;
};

} // namespace

TEST_F(LargeFilesTest, PartsTravelUnderTheServersLimitAndOpenAsTheContainer) {
    // Mailed whole, the container is more than the server takes: the failure is the server's.
    UseSettings(TLargeFileWay::Parts, 10'000'000);
    {
        TSealpostTestRequests requests;
        requests.Allow(TSealpostRequestKind::Busy);
        // At 10,000,000 the program sees no need to split, while the server still stops at
        // 150,000.
        EXPECT_THROW(Send(), EZelGeneralError);
    }
    EXPECT_TRUE(LimitedSink.Received().isEmpty());

    UseSettings(TLargeFileWay::Parts);
    {
        TSealpostTestRequests requests;
        requests.Allow(TSealpostRequestKind::Busy);
        Send();
    }
    const QList<QJsonObject> mails = Arrived();
    // 400,000 bytes grow to about 533,000 in base64, the usual encoding of attachments; at 150,000
    // a mail that is 3.6 mails, so at least four.
    ASSERT_GE(mails.size(), 4);
    const QString parts = MakeTestDir(QStringLiteral("bob-parts"));
    for (qsizetype i = 0; i < mails.size(); ++i) {
        // File names carry three digits, subjects plain numbers: for i = 0 the attachment ends
        // with ".001" and the subject says "part 1".
        const QString number = QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0'));
        EXPECT_EQ(TTestMailSink::To(mails[i]), "bob@example.org");
        EXPECT_TRUE(mails[i]["subject"].toString().endsWith(
            QStringLiteral("(part %1 of %2)").arg(i + 1).arg(mails.size())))
            << mails[i]["subject"].toString().toStdString();
        EXPECT_TRUE(mails[i]["body"].toString().contains(
            QStringLiteral("This is part %1 of %2 of the encrypted file report.bin.sealpost")
                .arg(i + 1)
                .arg(mails.size())));
        // All attachments go into one folder, because the joining and opening below find the other
        // parts beside the one they are given.
        EXPECT_EQ(QFileInfo(TTestMailSink::SaveAttachment(mails[i], parts)).fileName(),
                  "report.bin.sealpost." + number);
    }
    // One row for the whole file, not one per part, and none from the refused attempt before.
    EXPECT_EQ(LogRows("bob@example.org"), QStringList({"\"report.bin.sealpost\",\"Sent\""}));

    // Bob's side: the joined parts are the container, for him to read.
    const QString joined = JoinContainerParts(FindContainerParts(parts + "/report.bin.sealpost.002"),
                                              MakeTestDir(QStringLiteral("joined")));
    EXPECT_EQ(ReadPayloadFile(OpenAs(ReadTestFile(joined), Bob).Payload), Content);

    // Opening any part opens the container.
    QByteArray opened;
    {
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::OpenOrSave, KeepOpened(opened));
        OpenSealpostFile(parts + "/report.bin.sealpost.003");
        EXPECT_TRUE(requests.Done());
    }
    EXPECT_EQ(opened, Content);
}

TEST_F(LargeFilesTest, TheWayIsAskedTheFirstTimeAndRemembered) {
    UseSettings(TLargeFileWay::Ask);
    {
        // Cancelled: nothing goes out, nothing is logged, and the question stays.
        TSealpostTestRequests requests;
        // The handler leaves Way untouched, and an unanswered question ends the sending with
        // EAbort.
        requests.Expect(TSealpostRequestKind::LargeFileWay, [](TSealpostRequest& request) {
            auto& way = request.As<TLargeFileWayRequest>();
            EXPECT_EQ(way.MailLimit, Limit);
            EXPECT_GT(way.ContainerSize, 400'000);
            // The limit is shown in decimal units: 150,000 bytes read as 150 kB.
            EXPECT_TRUE(request.Text.contains("one mail may carry at most 150 kB"))
                << request.Text.toStdString();
        });
        EXPECT_THROW(Send(), EAbort);
    }
    EXPECT_TRUE(LimitedSink.Received().isEmpty());
    EXPECT_TRUE(LogRows("bob@example.org").isEmpty());
    EXPECT_EQ(GetLargeFileSettings().Way, TLargeFileWay::Ask);

    {
        TSealpostTestRequests requests;
        requests.Allow(TSealpostRequestKind::Busy);
        requests.Expect(TSealpostRequestKind::LargeFileWay, [](TSealpostRequest& request) {
            request.As<TLargeFileWayRequest>().Way = TLargeFileWay::Parts;
        });
        Send();
    }
    // The sink keeps collecting through the whole test, so this count is the base for the total
    // below.
    const qsizetype first = LimitedSink.Received().size();
    EXPECT_GE(first, 4);
    EXPECT_EQ(GetLargeFileSettings().Way, TLargeFileWay::Parts);
    {
        // Asked no more; a file that fits one mail goes whole.
        TSealpostTestRequests requests;
        requests.Allow(TSealpostRequestKind::Busy);
        // No LargeFileWay step is listed here, since the remembered answer has to be enough.
        Send();
        WriteTestFile(Report, "small");
        Send();
    }
    const QList<QJsonObject> mails = Arrived();
    // Same content, same number of parts: if the first sending took 4 mails, the second adds 4 and
    // the small file one, 9 in all.
    ASSERT_EQ(mails.size(), 2 * first + 1);
    // A container sent whole keeps its plain name, without a part number.
    EXPECT_EQ(mails.constLast()["attachments"].toArray().at(0).toObject()["filename"].toString(),
              "report.bin.sealpost");
}

TEST_F(LargeFilesTest, MissingPartsAreLookedForInTheFolderTheUserChooses) {
    const QString container = AddCached("alice@example.org", "data.bin.sealpost", "data.bin", Content);
    const QString here = MakeTestDir(QStringLiteral("here"));
    const QString there = MakeTestDir(QStringLiteral("there"));
    const QStringList parts = SplitContainerIntoParts(container, here, 100'000);
    ASSERT_GE(parts.size(), 4);
    // Index 1 is part 2. The list still holds its old path, so parts.size() remains the full
    // count.
    ASSERT_TRUE(QFile::rename(parts[1], there + "/data.bin.sealpost.002"));
    // The folder is captured by value because the parameter is gone by the time the step runs;
    // parts outlives the steps and can be a reference.
    const auto askedFor = [&](const QString& folder) {
        return [&parts, folder](TSealpostRequest& request) {
            EXPECT_EQ(request.As<TPartsFolderRequest>().PartFile, parts[0]);
            // With 5 parts the text reads "only 4 of its 5 parts": the total is known although a
            // part is absent.
            EXPECT_TRUE(request.Text.contains(
                QStringLiteral("only %1 of its %2 parts").arg(parts.size() - 1).arg(parts.size())))
                << request.Text.toStdString();
            request.As<TPartsFolderRequest>().Folder = folder;
        };
    };
    {
        // Cancelled: the silent end.
        TSealpostTestRequests requests;
        // Without a handler no folder is filled in, which counts as cancelling.
        requests.Expect(TSealpostRequestKind::PartsFolder);
        EXPECT_THROW(OpenSealpostFile(parts[0]), EAbort);
    }
    {
        // A folder without the part: it is named.
        TSealpostTestRequests requests;
        // The question is scripted once: a folder that does not help ends in an error that names
        // the part.
        requests.Expect(TSealpostRequestKind::PartsFolder, askedFor(MakeTestDir(QStringLiteral("empty"))));
        try {
            OpenSealpostFile(parts[0]);
            ADD_FAILURE() << "opened without part 2";
        } catch (const EZelUserError& e) {
            EXPECT_TRUE(e.Message().contains("Part 2 of data.bin.sealpost is missing"))
                << e.Message().toStdString();
        }
    }
    QByteArray opened;
    {
        TSealpostTestRequests requests;
        // Neither folder is complete, so the container opens only if the parts of both are put
        // together.
        requests.Expect(TSealpostRequestKind::PartsFolder, askedFor(there))
            .Expect(TSealpostRequestKind::OpenOrSave, KeepOpened(opened));
        OpenSealpostFile(parts[0]);
        EXPECT_TRUE(requests.Done());
    }
    EXPECT_EQ(opened, Content);
}

TEST_F(LargeFilesTest, AWaitingFileGoesInPartsOnceItIsDelivered) {
    UseSettings(TLargeFileWay::Parts);
    const QString cached = AddCached("bob@example.org", "waited.bin.sealpost", "waited.bin", Content);
    {
        TSealpostTestRequests requests;
        requests.Allow(TSealpostRequestKind::Busy);
        // The result counts cached files, not mails: one file, though it leaves in four or more.
        EXPECT_EQ(SendCachedFiles("bob@example.org", {cached}, true), 1);
    }
    EXPECT_FALSE(QFile::exists(cached));
    const QList<QJsonObject> mails = Arrived();
    ASSERT_GE(mails.size(), 4);
    const QString parts = MakeTestDir(QStringLiteral("waited-parts"));
    for (const QJsonObject& mail : mails)
        TTestMailSink::SaveAttachment(mail, parts);
    const QString joined = JoinContainerParts(FindContainerParts(parts + "/waited.bin.sealpost.001"),
                                              MakeTestDir(QStringLiteral("waited-joined")));
    EXPECT_EQ(ReadPayloadFile(OpenAs(ReadTestFile(joined), Bob).Payload), Content);
}

TEST_F(LargeFilesTest, ThroughTheShareTheMailCarriesALinkThatOpensTheContainer) {
    TTestWebDavServer server;
    if (!server.Ready)
        GTEST_SKIP() << server.Why.toStdString();
    // The keyring has to be up before the password is stored below, and must stay until the
    // sending has used it.
    TTestKeyring keyring;
    if (!keyring.Ready)
        GTEST_SKIP() << "gnome-keyring-daemon could not serve on a private session bus";
    TLargeFileSettings settings;
    settings.MailLimit = Limit;
    settings.Way = TLargeFileWay::Share;
    settings.ShareUrl = server.ShareUrl();
    settings.ShareUser = server.User;
    // Uploading and downloading use different addresses; the mail must name the public one, as the
    // check of "Url:" shows.
    settings.ShareLinkUrl = server.PublicUrl();
    SetLargeFileSettings(settings);
    ASSERT_TRUE(StoreSharePassword(settings, TCapiSecret::FromText(server.Password)));
    {
        TSealpostTestRequests requests;
        requests.Allow(TSealpostRequestKind::Busy);
        Send();
    }
    const QList<QJsonObject> mails = Arrived();
    // Only the link travels by mail, so a single message fits under the limit that the container
    // exceeds.
    ASSERT_EQ(mails.size(), 1);
    const QString body = mails[0]["body"].toString();
    EXPECT_TRUE(body.contains("SEALPOST-LINK 1")) << body.toStdString();
    EXPECT_TRUE(body.contains("Url: " + server.PublicUrl() + "/")) << body.toStdString();
    const QString link = TTestMailSink::SaveAttachment(mails[0], MakeTestDir(QStringLiteral("bob-link")));
    EXPECT_EQ(QFileInfo(link).fileName(), "report.bin.sealpost-link");
    EXPECT_EQ(LogRows("bob@example.org"), QStringList({"\"report.bin.sealpost\",\"Sent\""}));

    QByteArray opened;
    {
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::OpenOrSave, KeepOpened(opened));
        // The small link file takes the place of the container: opening it must end in the same
        // OpenOrSave request, with the full content.
        OpenSealpostFile(link);
        EXPECT_TRUE(requests.Done());
    }
    EXPECT_EQ(opened, Content);
}
