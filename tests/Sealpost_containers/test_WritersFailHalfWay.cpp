// The program's own writers when the disk refuses a write half-way (a child process with a
// small file-size limit): the old file stays as it was and no partial file is left behind.
// Also a file beyond 4 GiB, written as it is read until the disk refuses more.

#include "ContainersFixture.h"
#include "SealpostTestRequests.h"

#include <QFile>

#include <cerrno>

namespace {

class WritersFailTest : public ContainersTest {
protected:
    // Runs `write` in a child whose files may not grow past `limit` bytes; it must fail with
    // EFBIG and leave `folder` exactly as it was.
    void ExpectFailsLeavingFolderAsItWas(const QString& folder, qint64 limit,
                                         const std::function<void()>& write) {
        const auto before = FolderSnapshot(folder);
        ASSERT_FALSE(before.isEmpty());
        const int code = RunWithFileSizeLimit(limit, [&] {
            // The child answers the questions itself: Yes to the signer, nothing else.
            TSealpostTestRequests requests;
            requests.Allow(TSealpostRequestKind::AcceptSigner,
                           [](TSealpostRequest& r) { r.As<TAcceptSignerRequest>().Accepted = true; });
            requests.Allow(TSealpostRequestKind::Busy);
            write();
            return 0;
        });
        EXPECT_EQ(code, EFBIG);
        EXPECT_EQ(FolderSnapshot(folder), before);
    }
};

QByteArray Pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

TEST_F(WritersFailTest, ContainerOverwriteKeepsTheOldContainer) {
    WriteTestFile(Dir + "/data.bin", Pattern(100000));
    WriteTestFile(Dir + "/data.bin.sealpost", "the old container");
    ExpectFailsLeavingFolderAsItWas(
        Dir, 8192, [&] { Create_EncryptedFileForRecipient(Dir + "/data.bin", "bob@example.org"); });
    // Without the limit the same call replaces it.
    Create_EncryptedFileForRecipient(Dir + "/data.bin", "bob@example.org");
    EXPECT_GT(ReadTestFile(Dir + "/data.bin.sealpost").size(), 100000);
}

TEST_F(WritersFailTest, ExtractionKeepsWhatHadTheNameAndLeavesNoPart) {
    WriteTestFile(Dir + "/data.bin", Pattern(100000));
    Create_EncryptedFileForRecipient(Dir + "/data.bin", "bob@example.org");
    BecomeUser(*Bob);
    const QString dest = MakeTestDir("dest");
    WriteTestFile(dest + "/data.bin", "mine");
    ExpectFailsLeavingFolderAsItWas(dest, 8192, [&] {
        QString extracted;
        ExtractFileFromSealpostFile(Dir + "/data.bin.sealpost", QString(), true, dest, extracted);
    });
}

TEST_F(WritersFailTest, ActivityLogKeepsItsRows) {
    const QString address = "bob@example.org";
    for (int i = 0; i < 20; ++i)
        AddEmailLog(address, QStringLiteral("file%1.txt").arg(i), "Sent", nullptr);
    const QString folder = Options()->GetCacheFolder(address);
    const qint64 size = QFileInfo(folder + LogFileName).size();
    // The log as it is still fits; with one more row it does not.
    ExpectFailsLeavingFolderAsItWas(folder, size + 8,
                                    [&] { AddEmailLog(address, "one-more.txt", "Sent", nullptr); });
    EXPECT_EQ(ReadTextFileLines(folder + LogFileName).size(), 21);
}

TEST_F(WritersFailTest, CachingForAnAddressWithoutDigitalIDLeavesNothingInTheCache) {
    const QString address = "dora@example.org";
    WriteTestFile(Dir + "/data.bin", Pattern(100000));
    const QString cache = Options()->GetCacheFolder(address);
    WriteTestFile(cache + "earlier.txt.sealpost", "an earlier cached file");
    const std::unique_ptr<TDigitalID> mine =
        GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true);
    ExpectFailsLeavingFolderAsItWas(cache, 8192, [&] {
        QString out;
        EncryptFileForEmailRecipient(Dir + "/data.bin", address, mine.get(), nullptr,
                                     MakeTestDir("out") + "/", out, QString());
    });
}

// Files of 2 GiB and more are no longer refused: a container is written as its file is read.
// Beyond 4 GiB here, until the disk refuses more, which leaves nothing behind (the whole run
// is the benchmark's).
TEST_F(WritersFailTest, FilesBeyondFourGibibytesAreWrittenAsTheyAreRead) {
    // An RSA signer: the container's first bytes go out as the file is read the first time.
    TTestCertSpec spec;
    spec.CommonName = "Rita";
    spec.SanEmail = "rita@example.org";
    spec.KeyType = TTestKeyType::Rsa2048;
    BecomeUser(MakeTestCert(spec, Pki->Intermediate.get()));
    const QString folder = MakeTestDir("big");
    const QString big = folder + "/big.iso";
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize((qint64(5) << 30) + 1)); // sparse: no disk space used
    file.close();
    for (const bool signedOnly : {false, true}) {
        const int code = RunWithFileSizeLimit(1 << 20, [&] {
            TSealpostTestRequests requests;
            requests.Allow(TSealpostRequestKind::CreateOrOverwrite,
                           [](TSealpostRequest& r) { r.As<TCreateOrOverwriteRequest>().Proceed = true; });
            requests.Allow(TSealpostRequestKind::Busy);
            if (signedOnly)
                PromptTo_Create_SignedFile(big);
            else
                Create_EncryptedFileForRecipient(big, "bob@example.org");
            return 0;
        });
        EXPECT_EQ(code, EFBIG) << signedOnly;
        EXPECT_EQ(Entries(folder), QStringList{"big.iso"});
    }
}

} // namespace
