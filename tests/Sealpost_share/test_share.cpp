// Containers through a WebDAV file share: uploaded in chunks to a real Apache with mod_dav (its
// password in a real private keyring), fetched back and checked, with a proxy in front that
// breaks, stalls or refuses partial uploads.

#include "SealpostLargeFiles.h"
#include "SealpostShare.h"
#include "SealpostTestRequests.h"
#include "ZelTestKeyring.h"
#include "ZelTestSupport.h"
#include "ZelTestWebDav.h"

#include <QCryptographicHash>
#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <exception>

namespace {

// Xorshift generator: the same size and seed give the same bytes on each run, and another seed
// gives other content. The state must not be zero, since xorshift would stay there; the start
// value plus at most 255 neither reaches zero nor wraps around 32 bits.
QByteArray Bytes(qsizetype size, char seed = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u + quint8(seed);
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

// Lower-case hex, because the tests compare it directly with the Sha256 field of a link.
QString Sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Hidden entries count too, so a temporary file with a leading dot left behind by a failed
// transfer shows up in the checks for an empty folder.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Runs the work of a Progress request on a thread of its own, as the program's window does.
void RunOnWorker(TSealpostRequest& request) {
    // The work gets a progress callback that does nothing, so this handler never cancels a
    // transfer.
    request.As<TProgressRequest>().Run = [](const TProgressRequest::TWork& work) {
        // An exception must not leave the thread's function, so it is caught there, kept here and
        // thrown again on the calling thread, where the code under test and the test can catch it.
        std::exception_ptr failure;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            try {
                work([](quint64, quint64) {});
            } catch (...) {
                failure = std::current_exception();
            }
        }));
        worker->start();
        // Blocks until the work is done. The lambda holds references to locals of this function,
        // and failure may be read only after the thread has ended.
        worker->wait();
        if (failure)
            std::rethrow_exception(failure);
    };
}

// googletest builds a new fixture for each test, so each one has its own server object, settings
// and folders, and nothing put on the share by one test is seen by the next.
class ShareTest : public testing::Test {
protected:
    // Skipping here keeps the test body from running at all when the server could not start; the
    // reason is printed with the skip.
    void SetUp() override {
        if (!Server.Ready)
            GTEST_SKIP() << Server.Why.toStdString();
        Dir = MakeTestDir("share-files");
        Dest = MakeTestDir("share-dest");
        Settings.ShareUrl = Server.ShareUrl();
        Settings.ShareUser = Server.User;
        Settings.ShareLinkUrl = Server.PublicUrl();
        Settings.ShareTimeoutSeconds = 5;
    }
    // Keeps the share's password in a private keyring (started once a test).
    void StorePassword(const QString& password, const TLargeFileSettings* settings = nullptr) {
        // Started on the first call rather than in SetUp, so that a test can first see what
        // happens without a keyring. Later calls in the same test use the same keyring and can add
        // passwords for other settings.
        if (!Keyring)
            Keyring = std::make_unique<TTestKeyring>();
        if (!Keyring->Ready)
            GTEST_SKIP() << "gnome-keyring-daemon could not serve on a private session bus";
        // Without settings the password goes with the fixture's own share. Tests that go through a
        // proxy pass theirs, since the ShareUrl there has another port.
        ASSERT_TRUE(StoreSharePassword(settings ? *settings : Settings, TCapiSecret::FromText(password)));
    }
    // The bytes need not form a real container: the tests share pseudo-random content under a
    // container's name.
    QString Container(const QString& name, const QByteArray& bytes) {
        WriteTestFile(Dir + u'/' + name, bytes);
        return Dir + u'/' + name;
    }
    // Settings for the share reached through the proxy.
    TLargeFileSettings Through(const TTestFaultyProxy& proxy) const {
        // A changed copy, so the fixture's Settings still lead straight to the server. The link
        // address is cleared because it would otherwise name the server's own port and not the
        // proxy's.
        TLargeFileSettings settings = Settings;
        settings.ShareUrl = TTestWebDavServer::UrlAt(proxy.Port, "/dav");
        settings.ShareLinkUrl.clear();
        return settings;
    }
    QByteArray OnShare(const TSealpostLink& link) const {
        // Reads from the server's disk, so an upload is checked without relying on the download
        // code. The folder is the second to last part of the link's path: for
        // /public/ab12/c.sealpost, section -2 is ab12. The file name comes from Container, which
        // is not percent-encoded.
        return ReadTestFile(Server.DataFolder + u'/' + QUrl(link.Url).path().section(u'/', -2, -2) + u'/' +
                            link.Container);
    }
    // A file put on the share by hand, and a link to it that announces `announced`.
    TSealpostLink Planted(const QByteArray& held, const QByteArray& announced) {
        // The path is the same on each call, so a second call in a test replaces what the first
        // one planted. Size and hash come from announced alone; passing different held bytes gives
        // a link that does not fit its file.
        QDir().mkpath(Server.DataFolder + "/planted");
        WriteTestFile(Server.DataFolder + "/planted/c.sealpost", held);
        return {Server.PublicUrl() + "/planted/c.sealpost", "c.sealpost", announced.size(), Sha(announced)};
    }

    TTestWebDavServer Server;
    std::unique_ptr<TTestKeyring> Keyring;
    TLargeFileSettings Settings;
    QString Dir, Dest;
};

TEST_F(ShareTest, UploadedContainerComesBackWholeAndChecked) {
    StorePassword(Server.Password);
    // 20971523 bytes, an odd number, so an upload in chunks of any even size ends with a shorter
    // one.
    const QByteArray content = Bytes(20 * 1024 * 1024 + 3);
    // The space, the percent sign and the # each need encoding in a URL: a bare # would start the
    // fragment and cut the name short.
    const QString file = Container("Report 100% #1.sealpost", content);
    TSealpostTestRequests requests;
    requests.Expect(TSealpostRequestKind::Progress, RunOnWorker);
    const TSealpostLink link = ShareContainer(file, Settings);
    EXPECT_EQ(link.Container, "Report 100% #1.sealpost");
    EXPECT_EQ(link.Size, content.size());
    EXPECT_EQ(link.Sha256, Sha(content));
    // Into a fresh folder of 128 random bits, the name percent-encoded, at the address for recipients.
    EXPECT_TRUE(QRegularExpression(
                    QRegularExpression::anchoredPattern(QRegularExpression::escape(Server.PublicUrl()) +
                                                        "/[0-9a-f]{32}/Report%20100%25%20%231\\.sealpost"))
                    .match(link.Url)
                    .hasMatch())
        << link.Url.toStdString();
    EXPECT_EQ(OnShare(link), content);

    requests.Expect(TSealpostRequestKind::Progress, RunOnWorker);
    const QString fetched = FetchLinkedContainer(link, Dest);
    EXPECT_EQ(fetched, Dest + "/Report 100% #1.sealpost");
    EXPECT_EQ(ReadTestFile(fetched), content);
    // The fetched file is the only entry, so no partial or temporary file stays beside it.
    EXPECT_EQ(Entries(Dest), QStringList{"Report 100% #1.sealpost"});
    // A file of that name stays as it is.
    EXPECT_THROW(FetchLinkedContainer(link, Dest), EZelUserError);
}

// The proxy cuts the upload where it passes the offset, as often as Qt sends it again by
// itself; the upload goes on from what the server holds.
TEST_F(ShareTest, UploadGoesOnAfterTheConnectionBreaks) {
    const QByteArray content = Bytes(20 * 1024 * 1024, 1);
    const QString file = Container("big.sealpost", content);
    // One break early in the 20971520 bytes and one past the middle, each with a proxy and an
    // upload of its own.
    for (const char* offset : {"3000000", "12000000"}) {
        SCOPED_TRACE(offset);
        TTestFaultyProxy proxy(Server.Port, {"break-upload", offset, "3"});
        ASSERT_TRUE(proxy.Ready);
        const TLargeFileSettings settings = Through(proxy);
        StorePassword(Server.Password, &settings);
        TSealpostTestRequests requests;
        const TSealpostLink link = ShareContainer(file, settings);
        EXPECT_EQ(OnShare(link), content);
    }
}

TEST_F(ShareTest, AServerThatRefusesPartialUploadsGetsTheWholeFile) {
    const QByteArray content = Bytes(10 * 1024 * 1024, 2);
    TTestFaultyProxy proxy(Server.Port, {"refuse-ranges"});
    ASSERT_TRUE(proxy.Ready);
    const TLargeFileSettings settings = Through(proxy);
    StorePassword(Server.Password, &settings);
    TSealpostTestRequests requests;
    const TSealpostLink link = ShareContainer(Container("whole.sealpost", content), settings);
    EXPECT_EQ(OnShare(link), content);
}

TEST_F(ShareTest, FailuresSayWhyAndLeaveNothingOnTheShare) {
    const QString file = Container("c.sealpost", Bytes(10 * 1024 * 1024, 3));
    TSealpostTestRequests requests;
    // Returns the text of the user error. "no error" contains none of the expected fragments, so
    // an upload that succeeds fails the check. Exceptions of other types pass through and fail the
    // test.
    const auto message = [&](const TLargeFileSettings& settings) {
        try {
            ShareContainer(file, settings);
        } catch (const EZelUserError& e) {
            return e.Message();
        }
        return QStringLiteral("no error");
    };
    TLargeFileSettings none;
    EXPECT_TRUE(message(none).contains("Tools > Mail Settings")) << message(none).toStdString();
    // No keyring, then a keyring without the password.
    EXPECT_TRUE(message(Settings).contains("Tools > Mail Settings")) << message(Settings).toStdString();
    // Storing and then clearing leaves a running keyring without the entry, a case that has its
    // own message, unlike the one above with no keyring at all.
    StorePassword("wrong password");
    ClearSharePassword(Settings);
    EXPECT_TRUE(message(Settings).contains("not in the desktop's keyring"))
        << message(Settings).toStdString();

    ASSERT_TRUE(StoreSharePassword(Settings, TCapiSecret::FromText("wrong password")));
    const QString wrong = message(Settings);
    EXPECT_TRUE(wrong.contains("127.0.0.1:" + QString::number(Server.Port))) << wrong.toStdString();
    EXPECT_TRUE(wrong.contains("user name and password")) << wrong.toStdString();
    // The message may speak of a password but must not show the stored one, which is the text
    // "wrong password".
    EXPECT_FALSE(wrong.contains("wrong password"));
    EXPECT_TRUE(Server.Entries().isEmpty()) << Server.Entries().join(", ").toStdString();

    // Cancelled half-way: the folder goes again.
    ASSERT_TRUE(StoreSharePassword(Settings, TCapiSecret::FromText(Server.Password)));
    // Returning false cancels. For a total of 10485760 bytes that happens once done reaches
    // 7864320, when part of the file has already been reported as sent.
    requests.Expect(TSealpostRequestKind::Progress, [](TSealpostRequest& request) {
        request.As<TProgressRequest>().Update = [](quint64 done, quint64 total) {
            return done < total * 3 / 4;
        };
    });
    // Cancelling throws EAbort and not EZelUserError, so the message helper, which catches just
    // the latter, is of no use here.
    EXPECT_THROW(ShareContainer(file, Settings), EAbort);
    EXPECT_TRUE(Server.Entries().isEmpty()) << Server.Entries().join(", ").toStdString();

    // A server that stops answering.
    TTestFaultyProxy stalled(Server.Port, {"stall-after", "0"});
    TLargeFileSettings slow = Through(stalled);
    slow.ShareTimeoutSeconds = 1;
    // The password has to be there for the proxy's address as well, or the upload would end at the
    // keyring check before it meets the stalled server.
    StorePassword(Server.Password, &slow);
    EXPECT_TRUE(message(slow).contains("stopped answering")) << message(slow).toStdString();
}

TEST_F(ShareTest, ADownloadThatIsNotWhatTheLinkAnnouncesIsRefusedAndLeavesNothing) {
    const QByteArray content = Bytes(3 * 1024 * 1024, 4);
    QByteArray changed = content;
    // Flips the lowest bit of one byte. The size stays right, so the hash alone can tell the
    // difference.
    changed[1000] = char(changed[1000] ^ 1);
    // The link announces 3 * 1024 * 1024 = 3145728 bytes in each case, while the server holds
    // 3145729, 3145727, or the right number with one changed byte.
    const struct {
        const char* Case;
        QByteArray Held;
        const char* Says;
    } cases[] = {
        {"longer", content + "x", "more bytes came than the link announces"},
        {"shorter", content.left(content.size() - 1), "of the 3145728 bytes the link announces came"},
        {"different", changed, "SHA-256 differs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TSealpostTestRequests requests;
        try {
            FetchLinkedContainer(Planted(c.Held, content), Dest);
            ADD_FAILURE() << "taken";
        } catch (const EZelUserError& e) {
            EXPECT_TRUE(e.Message().contains(c.Says)) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains("c.sealpost")) << e.Message().toStdString();
        }
        // Checked after each case, as all of them share Dest: a file left by one would make the
        // next fail for another reason.
        EXPECT_TRUE(Entries(Dest).isEmpty()) << Entries(Dest).join(", ").toStdString();
    }
    TSealpostTestRequests requests;
    TSealpostLink missing = Planted(content, content);
    // Size and hash still fit the planted file; just the address leads nowhere, so the server's
    // own answer has to reach the message.
    missing.Url += "-gone";
    try {
        FetchLinkedContainer(missing, Dest);
        ADD_FAILURE() << "taken";
    } catch (const EZelUserError& e) {
        EXPECT_TRUE(e.Message().contains("404 Not Found")) << e.Message().toStdString();
    }
    // Stalled half-way: the time limit of the settings ends it.
    TTestFaultyProxy stalled(Server.Port, {"stall-after", "100000"});
    TLargeFileSettings settings = Settings;
    settings.ShareTimeoutSeconds = 1;
    // FetchLinkedContainer takes no settings, so the shorter time limit has to be set for the
    // whole program.
    SetLargeFileSettings(settings);
    TSealpostLink slow = Planted(content, content);
    slow.Url = TTestWebDavServer::UrlAt(stalled.Port, "/public/planted/c.sealpost");
    try {
        FetchLinkedContainer(slow, Dest);
        ADD_FAILURE() << "taken";
    } catch (const EZelUserError& e) {
        EXPECT_TRUE(e.Message().contains("stopped answering")) << e.Message().toStdString();
    }
    EXPECT_TRUE(Entries(Dest).isEmpty()) << Entries(Dest).join(", ").toStdString();
}

// A link to the user's own share goes with its credentials, any other without.
TEST_F(ShareTest, OnlyTheOwnShareGetsTheCredentials) {
    const QByteArray content = Bytes(1000, 5);
    TSealpostLink link = Planted(content, content);
    link.Url = Server.ShareUrl() + "/planted/c.sealpost";
    TSealpostTestRequests requests;
    // Gives the content or the error text as bytes, so one helper serves both outcomes. It refers
    // to link, so a later change of link.Url applies to the next call.
    const auto fetch = [&] {
        try {
            return ReadTestFile(FetchLinkedContainer(link, Dest));
        } catch (const EZelUserError& e) {
            return e.Message().toUtf8();
        }
    };
    // No password is stored and no settings are set yet, so the request goes without credentials
    // and the share answers 401.
    EXPECT_TRUE(fetch().contains("401")) << fetch().toStdString();
    StorePassword(Server.Password);
    SetLargeFileSettings(Settings);
    EXPECT_EQ(fetch(), content);
    // A fetch refuses to replace an existing file, which would hide the 401 expected next.
    QFile::remove(Dest + "/c.sealpost");
    TTestFaultyProxy elsewhere(Server.Port, {"pass"});
    // Same server and same path, another port. The password is still in the keyring, so a 401
    // shows that it was not sent to an address that differs from the share's in the port alone.
    link.Url = TTestWebDavServer::UrlAt(elsewhere.Port, "/dav/planted/c.sealpost");
    EXPECT_TRUE(fetch().contains("401")) << fetch().toStdString();
}

TEST(ShareLinks, TextsRoundTripAndAreFoundInAMailsText) {
    const TSealpostLink link{"https://dav.example.org/s/0123/report%20one.pdf.sealpost",
                             "report one.pdf.sealpost", 123456789, QString(64, u'a')};
    const QString text = LinkText(link);
    // Compared as a whole, since this text is the format other copies of the program read: field
    // names, their order and the line ends are all fixed here.
    EXPECT_EQ(text, "SEALPOST-LINK 1\nUrl: https://dav.example.org/s/0123/report%20one.pdf.sealpost\n"
                    "Container: report one.pdf.sealpost\nContainer-Size: 123456789\nContainer-SHA256: " +
                        QString(64, u'a') + "\n");
    const QString dir = MakeTestDir("links");
    const QString file = WriteLinkFile(link, dir);
    EXPECT_EQ(file, dir + "/report one.pdf.sealpost-link");
    EXPECT_TRUE(IsLinkFile(file));
    const TSealpostLink read = ReadLinkFile(file);
    EXPECT_EQ(read.Url, link.Url);
    EXPECT_EQ(read.Container, link.Container);
    EXPECT_EQ(read.Size, link.Size);
    EXPECT_EQ(read.Sha256, link.Sha256);

    // A reply as mail programs quote it, with "> " before each line and CRLF line ends. Skipping
    // empty parts drops the piece after the last line break.
    QString quoted = "On Monday Alice wrote:\r\n";
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        quoted += "> " + line + "\r\n";
    // The empty quoted line ends the link, so "Best wishes" after it must be ignored and not be
    // refused as an unknown field.
    quoted += ">\r\n> Best wishes\r\n";
    EXPECT_EQ(ReadLinkText(quoted).Url, link.Url);
    EXPECT_EQ(ReadLinkText("Hello,\n\n" + text + "\nBye").Size, link.Size);

    // The link text itself is valid; the 20000 spaces after it make the file too big to be
    // accepted.
    WriteTestFile(dir + "/big.sealpost-link", text.toUtf8() + QByteArray(20000, ' '));
    EXPECT_THROW(ReadLinkFile(dir + "/big.sealpost-link"), EZelUserError);
    WriteTestFile(dir + "/plain.txt", "hello");
    EXPECT_FALSE(IsLinkFile(dir + "/plain.txt"));
}

TEST(ShareLinks, HostileTextsAreRefusedWithTheirReason) {
    const QString sha(64, u'b');
    // Each case built with this has one bad field among good ones, so the error can be put down to
    // that field.
    const auto text = [&](const QString& url, const QString& name, const QString& size, const QString& hash) {
        return "SEALPOST-LINK 1\nUrl: " + url + "\nContainer: " + name + "\nContainer-Size: " + size +
               "\nContainer-SHA256: " + hash + "\n";
    };
    const QString url = "https://dav.example.org/x/c.sealpost";
    // Says is a fragment of the expected message, so a text refused for the wrong reason fails as
    // well. The 20-digit size is more than 64 bits can hold, and a size of 0 is refused although
    // it is a number. The text of form 2 also lacks fields and has a bad address, yet must be
    // reported as newer, so the form has to be looked at first.
    const struct {
        QString Text;
        const char* Says;
    } cases[] = {
        {"no link here", "holds no Sealpost link"},
        {"SEALPOST-LINK 2\nUrl: x\n", "newer form (2)"},
        {text("file:///etc/passwd", "c.sealpost", "1", sha), "no http or https address"},
        {text("ftp://dav.example.org/c.sealpost", "c.sealpost", "1", sha), "no http or https address"},
        {text("https://user:pw@dav.example.org/c", "c.sealpost", "1", sha), "no http or https address"},
        {text("https:///c.sealpost", "c.sealpost", "1", sha), "no http or https address"},
        {text("https://dav.example.org/a b", "c.sealpost", "1", sha), "no http or https address"},
        {text(url, "../c.sealpost", "1", sha), "not a name of a Sealpost file"},
        {text(url, "c.exe", "1", sha), "not a name of a Sealpost file"},
        {text(url, ".sealpost", "1", sha), "not a name of a Sealpost file"},
        {text(url, "a/b.sealpost", "1", sha), "not a name of a Sealpost file"},
        {text(url, "c.sealpost", "-1", sha), "no number of bytes"},
        {text(url, "c.sealpost", "0x10", sha), "no number of bytes"},
        {text(url, "c.sealpost", "99999999999999999999", sha), "no number of bytes"},
        {text(url, "c.sealpost", "0", sha), "no number of bytes"},
        {text(url, "c.sealpost", "1", sha.left(63)), "not 64 hexadecimal digits"},
        {text(url, "c.sealpost", "1", QString(64, u'g')), "not 64 hexadecimal digits"},
        {"SEALPOST-LINK 1\nUrl: " + url + "\nContainer: c.sealpost\nContainer-Size: 1\n",
         "lacks the field Container-SHA256"},
        {text(url, "c.sealpost", "1", sha) + "Url: " + url + "\n", "more than once"},
        {text(url, "c.sealpost", "1", sha) + "Command: rm\n", "does not know: Command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        try {
            ReadLinkText(c.Text);
            // Reached only if the text was accepted. It records a failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "taken";
        } catch (const EZelUserError& e) {
            EXPECT_TRUE(e.Message().contains(c.Says)) << e.Message().toStdString();
        }
    }
}

} // namespace
