// sealpost-cli join, and extract from a part: the built program on parts of a real container.

#include "../Sealpost_containers/ContainersFixture.h"
#include "CliFixture.h"
#include "SealpostLargeFiles.h"
#include "SealpostParts.h"

#include <QFileInfo>

// Splits a real container and drives join, extract and split on the pieces, comparing the results
// byte for byte with the original. The fixture builds the container from Alice to Bob, splits it
// into PartsDir and then switches to Bob, so that extract has the recipient's key. The tests share
// Container and Parts, and write their results to fresh folders, which lets them check that
// nothing else was left there.
class CliPartsTest : public ContainersTest {
protected:
    // A container from Alice for Bob of a file of 70001 bytes, in parts of at most 20000 bytes.
    void SetUp() override {
        ContainersTest::SetUp();
        Content = QByteArray(70001, 'q');
        WriteTestFile(Dir + "/data.bin", Content);
        Container = WriteRaw("data.bin.sealpost", BuildContainerPayload("File", Dir + "/data.bin", ""),
                             *Alice, {*Bob});
        PartsDir = MakeTestDir("cli-parts");
        Parts = SplitContainerIntoParts(Container, PartsDir, 20000);
        // The tests index Parts[0] to Parts[2]; a fatal failure here in SetUp keeps the test body
        // from running with a shorter list.
        ASSERT_GT(Parts.size(), 2);
        BecomeUser(*Bob);
    }

    QByteArray Content;
    QString Container, PartsDir;
    QStringList Parts;
};

TEST_F(CliPartsTest, JoinFindsTheOtherPartsAndRefusesAMissingOne) {
    const QString dest = MakeTestDir("cli-join");
    // One part from the middle is given; join has to find the others beside it in PartsDir.
    TProcessResult r = Cli({"join", Parts[1], "--dest", dest});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("Joined " + (dest + "/data.bin.sealpost").toUtf8())) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest + "/data.bin.sealpost"), ReadTestFile(Container));

    // With several parts named, just those count: part 2 still lies in PartsDir, yet it is
    // reported as missing. Parts[0] is .001, so the missing Parts[1] is .002.
    const QString refused = MakeTestDir("cli-join-refused");
    r = Cli({"join", Parts[2], Parts[0], "--dest=" + refused});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("Part 2 of data.bin.sealpost is missing (data.bin.sealpost.002)"))
        << Describe(r);
    EXPECT_TRUE(Entries(refused).isEmpty());

    // A wrong command line exits with 2, while a join that was understood but refused exits with
    // 1.
    r = Cli({"join"});
    EXPECT_EQ(r.ExitCode, 2) << Describe(r);
    EXPECT_TRUE(r.Err.contains("PART")) << Describe(r);
}

TEST_F(CliPartsTest, ExtractTakesAPart) {
    const QString dest = MakeTestDir("cli-extract-part");
    const TProcessResult r = Cli({"extract", Parts.constLast(), "--dest", dest, "--accept-signer"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("Extracted " + (dest + "/data.bin").toUtf8())) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest + "/data.bin"), Content);
    // The container joined on the way must stay neither in the destination nor beside the parts.
    EXPECT_EQ(Entries(dest), QStringList{"data.bin"});
    EXPECT_EQ(Entries(PartsDir).size(), Parts.size());
}

TEST_F(CliPartsTest, SplitWritesPartsForTheMailLimitThatJoinBack) {
    const QString dest = MakeTestDir("cli-split");
    TProcessResult r = Cli({"split", Container, "--dest", dest, "--mail-limit", "100 kB"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    const QStringList written = Entries(dest);
    // At least two, since the join below starts from part .002.
    ASSERT_GE(written.size(), 2);
    EXPECT_TRUE(r.Out.contains("Wrote " + (dest + "/data.bin.sealpost.001").toUtf8())) << Describe(r);
    // The limit is for a whole mail, so a part may have at most what AttachmentBytesForMail leaves
    // of 100,000 bytes.
    for (const QString& part : written)
        EXPECT_LE(QFileInfo(dest + u'/' + part).size(), AttachmentBytesForMail(100'000));
    const QString joined = MakeTestDir("cli-split-joined");
    r = Cli({"join", dest + "/data.bin.sealpost.002", "--dest", joined});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(ReadTestFile(joined + "/data.bin.sealpost"), ReadTestFile(Container));

    // Only a send chooses how a file travels.
    r = Cli({"split", Container, "--dest", dest, "--parts"});
    EXPECT_EQ(r.ExitCode, 2) << Describe(r);
}
