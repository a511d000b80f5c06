// The WebDAV requests against a real server: Apache with mod_dav on 127.0.0.1, and a proxy in
// front of it that breaks or stalls the connection.
#include "ZelTestSupport.h"
#include "ZelTestWebDav.h"
#include "ZelWebDav.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Gives each test a WebDAV server and a scratch folder of its own, since gtest builds a new
// fixture per test. Data normally starts in a local file made by File, goes up through a client
// from Dav, and is read back either with Fetch or straight from the server's data folder, so both
// ends of a transfer are checked. Failures are judged by the exception's kind, status and message.
class WebDavTest : public testing::Test {
protected:
    void SetUp() override {
        // Skipping returns from SetUp before Dir is set, and gtest then leaves the test body out,
        // so no test runs without a server.
        if (!Server.Ready)
            GTEST_SKIP() << Server.Why.toStdString();
        Dir = MakeTestDir(QStringLiteral("webdav-files"));
    }
    QUrl At(const QString& path) const { return QUrl(Server.ShareUrl() + path); }
    TZelWebDav Dav() const {
        return TZelWebDav(QUrl(Server.ShareUrl()), Server.User, TCapiSecret::FromText(Server.Password));
    }
    // The content comes in pieces that are appended in order; the result is complete only because
    // Get returns after the last piece.
    QByteArray Fetch(TZelWebDav& dav, const QUrl& url) {
        QByteArray bytes;
        dav.Get(url, [&bytes](const QByteArray& more) { bytes += more; });
        return bytes;
    }
    // The counter rises before use, giving f1, f2 and so on, so a second call in one test leaves
    // the first file intact.
    QString File(const QByteArray& bytes) {
        const QString name = Dir + QStringLiteral("/f%1").arg(++FFiles);
        WriteTestFile(name, bytes);
        return name;
    }

    TTestWebDavServer Server;
    QString Dir;

private:
    int FFiles = 0;
};

// The i / 251 term keeps the pattern from repeating every 256 bytes: with seed 0, byte 0 is 0,
// byte 256 is 1 and byte 1048576 is 81. A range sent from the wrong offset therefore changes the
// content.
QByteArray Bytes(qsizetype size, char seed = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251 + seed) & 0xff);
    return bytes;
}

TEST_F(WebDavTest, StoresInRangesReadsSizesAndRemoves) {
    TZelWebDav dav = Dav();
    const QByteArray content = Bytes(3 * 1024 * 1024 + 17);
    const QString file = File(content);
    dav.MakeCollection(At("/folder/"));
    qint64 reported = 0;
    // Offset and length select a part of the local file: first 1048576 bytes, then the remaining
    // 2097169 of 3145745. The last argument is true only for the range that continues the
    // resource.
    dav.Put(At("/folder/a%20b.bin"), file, 0, 1024 * 1024, false, [&reported](qint64 done, qint64 total) {
        EXPECT_LE(done, total);
        reported = done;
    });
    // Progress counts the bytes of this range, not of the whole file.
    EXPECT_EQ(reported, 1024 * 1024);
    dav.Put(At("/folder/a%20b.bin"), file, 1024 * 1024, content.size() - 1024 * 1024, true);
    EXPECT_EQ(dav.Size(At("/folder/a%20b.bin")), content.size());
    // The %20 of the URL must be a plain space in the name on disk.
    EXPECT_EQ(ReadTestFile(Server.DataFolder + "/folder/a b.bin"), content);
    EXPECT_EQ(Fetch(dav, At("/folder/a%20b.bin")), content);
    // A missing resource is an empty result, not an exception.
    EXPECT_EQ(dav.Size(At("/folder/none")), std::nullopt);

    dav.Remove(At("/folder/"));
    EXPECT_TRUE(Server.Entries().isEmpty());
    dav.Remove(At("/folder/")); // gone already: no error
}

TEST_F(WebDavTest, ErrorsNameTheServerAndItsAnswer) {
    TZelWebDav wrong(QUrl(Server.ShareUrl()), Server.User, TCapiSecret::FromText("not it"));
    try {
        wrong.MakeCollection(At("/x/"));
        FAIL() << "a wrong password was taken";
    } catch (const EZelWebDavError& e) {
        EXPECT_EQ(e.Failure(), TZelWebDavFailure::Status);
        EXPECT_EQ(e.Status(), 401);
        // Sections 0 to 2 between slashes are the scheme, the host and the port, without the path.
        EXPECT_TRUE(e.Message().contains(Server.ShareUrl().section('/', 0, 2))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("password")) << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains(Server.Password));
    }
    TZelWebDav dav = Dav();
    try {
        // The parent collection was never made, which the server answers with 409.
        dav.Put(At("/missing/x.bin"), File("x"), 0, 1, false);
        FAIL();
    } catch (const EZelWebDavError& e) {
        EXPECT_EQ(e.Status(), 409) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("409 Conflict")) << e.Message().toStdString();
    }
    // Nothing listens on port 1.
    TZelWebDav nowhere(QUrl(TTestWebDavServer::UrlAt(1, "/dav")), {}, {});
    try {
        nowhere.Size(QUrl(TTestWebDavServer::UrlAt(1, "/dav/x")));
        FAIL();
    } catch (const EZelWebDavError& e) {
        EXPECT_TRUE(e.Broken());
        EXPECT_TRUE(e.Message().contains("127.0.0.1:1")) << e.Message().toStdString();
    }
}

// Credentials go to the share's own scheme, host and port only: the same server reached on
// another port (through the proxy) is another origin, and gets none.
TEST_F(WebDavTest, CredentialsGoOnlyToTheSharesOrigin) {
    TTestFaultyProxy proxy(Server.Port, {"pass"});
    ASSERT_TRUE(proxy.Ready);
    WriteTestFile(Server.DataFolder + "/f.bin", "bytes");
    TZelWebDav dav = Dav();
    // Shows that the credentials work at the share's own origin, so the 401 below comes from the
    // changed port.
    EXPECT_EQ(Fetch(dav, At("/f.bin")), "bytes");
    try {
        Fetch(dav, QUrl(TTestWebDavServer::UrlAt(proxy.Port, "/dav/f.bin")));
        FAIL() << "credentials went to another origin";
    } catch (const EZelWebDavError& e) {
        EXPECT_EQ(e.Status(), 401);
    }
    // What anyone may read needs none.
    TZelWebDav anonymous(QUrl(Server.PublicUrl()), {}, {});
    // The same proxy delivers the file here, so it was not the proxy that caused the 401.
    EXPECT_EQ(Fetch(anonymous, QUrl(TTestWebDavServer::UrlAt(proxy.Port, "/public/f.bin"))), "bytes");
    // Scheme and host compare without regard to case, and 443 is the default port of https.
    EXPECT_TRUE(TZelWebDav::SameOrigin(QUrl("HTTPS://Example.org/a"), QUrl("https://example.org:443/b")));
    EXPECT_FALSE(TZelWebDav::SameOrigin(QUrl("https://example.org/a"), QUrl("http://example.org/a")));
    EXPECT_FALSE(TZelWebDav::SameOrigin(QUrl("https://example.org/a"), QUrl("https://example.org.evil/a")));
}

TEST_F(WebDavTest, BrokenStalledAndCancelledTransfersEndWithTheirReason) {
    const QByteArray content = Bytes(4 * 1024 * 1024);
    WriteTestFile(Server.DataFolder + "/big.bin", content);
    {
        // Qt sends a request again on new connections by itself: each of them breaks.
        TTestFaultyProxy proxy(Server.Port, {"break-upload", "300000", "3"});
        ASSERT_TRUE(proxy.Ready);
        // The share is the proxy's own address here, so the credentials are sent and the upload
        // fails by the break, not by a 401.
        TZelWebDav dav(QUrl(TTestWebDavServer::UrlAt(proxy.Port, "/dav")), Server.User,
                       TCapiSecret::FromText(Server.Password));
        try {
            dav.Put(QUrl(TTestWebDavServer::UrlAt(proxy.Port, "/dav/up.bin")), File(content), 0,
                    content.size(), false);
            FAIL() << "the broken upload succeeded";
        } catch (const EZelWebDavError& e) {
            EXPECT_EQ(e.Failure(), TZelWebDavFailure::Network) << e.Message().toStdString();
        }
    }
    {
        TTestFaultyProxy proxy(Server.Port, {"stall-after", "1000"});
        ASSERT_TRUE(proxy.Ready);
        TZelWebDav dav(QUrl(Server.PublicUrl()), {}, {});
        dav.SetTimeout(800);
        try {
            dav.Get(QUrl(TTestWebDavServer::UrlAt(proxy.Port, "/public/big.bin")), [](const QByteArray&) {});
            FAIL() << "the stalled download succeeded";
        } catch (const EZelWebDavError& e) {
            EXPECT_EQ(e.Failure(), TZelWebDavFailure::Timeout) << e.Message().toStdString();
            // The limit of 800 ms is reported as 1 second, not cut down to 0.
            EXPECT_TRUE(e.Message().contains("1 seconds")) << e.Message().toStdString();
        }
    }
    TZelWebDav dav = Dav();
    qint64 taken = 0;
    // Abort is thrown inside the progress callback once more than 1 MiB has arrived, and must
    // leave Get as EAbort, not turned into a WebDAV error.
    EXPECT_THROW(dav.Get(
                     At("/big.bin"), [&taken](const QByteArray& bytes) { taken += bytes.size(); },
                     [](qint64 done, qint64) {
                         if (done > 1024 * 1024)
                             Abort();
                     }),
                 EAbort);
    // Fewer than the full 4 MiB shows that the transfer really stopped; the exact count depends on
    // the size of the pieces.
    EXPECT_LT(taken, content.size());
}

} // namespace
