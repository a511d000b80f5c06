// sealpost-cli extract of a link to a container on a file share (a real Apache with mod_dav):
// the container is downloaded, checked and opened; a download that is not what the link
// announces leaves nothing.

#include "../Sealpost_containers/ContainersFixture.h"
#include "CliFixture.h"
#include "SealpostShare.h"
#include "ZelTestWebDav.h"

#include <QCryptographicHash>
#include <QDir>

// Serves a container from a local WebDAV server and lets extract fetch it through a link file.
// SetUp writes the container, copies it into the server's data folder and describes that copy in
// Link by address, name, size and SHA-256, then switches to Bob, the recipient. One test uses Link
// as it is; the other changes the hash to provoke a refusal.
class CliShareTest : public ContainersTest {
protected:
    void SetUp() override {
        // Server is a member, so it has been constructed before SetUp runs. Skipping here also
        // skips the test body, so a machine where the server can't run reports a skip, not a
        // failure.
        if (!Server.Ready)
            GTEST_SKIP() << Server.Why.toStdString();
        ContainersTest::SetUp();
        Content = QByteArray(70001, 'q');
        WriteTestFile(Dir + "/data.bin", Content);
        Container = WriteRaw("data.bin.sealpost", BuildContainerPayload("File", Dir + "/data.bin", ""),
                             *Alice, {*Bob});
        // The folder under DataFolder and the path in the link below must match, or the download
        // finds nothing.
        QDir().mkpath(Server.DataFolder + "/f00d");
        QFile::copy(Container, Server.DataFolder + "/f00d/data.bin.sealpost");
        const QByteArray bytes = ReadTestFile(Container);
        Link = {Server.PublicUrl() + "/f00d/data.bin.sealpost", "data.bin.sealpost", bytes.size(),
                QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())};
        BecomeUser(*Bob);
    }

    TTestWebDavServer Server;
    QByteArray Content;
    QString Container;
    TSealpostLink Link;
};

TEST_F(CliShareTest, ExtractDownloadsTheLinkedContainerAndOpensIt) {
    const QString links = MakeTestDir("cli-links");
    const QString dest = MakeTestDir("cli-extract-link");
    const TProcessResult r = Cli({"extract", WriteLinkFile(Link, links), "--dest", dest, "--accept-signer"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("Extracted " + (dest + "/data.bin").toUtf8())) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest + "/data.bin"), Content);
    // The downloaded container must not stay beside the extracted file.
    EXPECT_EQ(Entries(dest), QStringList{"data.bin"});
}

TEST_F(CliShareTest, ExtractRefusesADownloadOtherThanAnnounced) {
    TSealpostLink changed = Link;
    // Still 64 hex digits, and address and size stay true, so the refusal comes from comparing the
    // hash of what was downloaded.
    changed.Sha256 = QString(64, u'0');
    const QString links = MakeTestDir("cli-links");
    const QString dest = MakeTestDir("cli-extract-link");
    const TProcessResult r =
        Cli({"extract", WriteLinkFile(changed, links), "--dest", dest, "--accept-signer"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("SHA-256 differs")) << Describe(r);
    EXPECT_TRUE(Entries(dest).isEmpty());
}
