// Several program instances at work on one cache at once (child processes): nothing is lost
// and nothing is mailed twice.

#include "DeliveryFixture.h"
#include "SealpostCache.h"
#include "SealpostDelivery.h"
#include "SealpostTestRequests.h"

#include <QDir>

namespace {

using ParallelTest = DeliveryTest;

constexpr qint64 NoLimit = qint64(1) << 40;
const QString BobAddress = "bob@example.org";

// Eight instances cache the same file for an address without a Digital ID at the same moment:
// eight cached files under eight names, eight log rows.
TEST_F(ParallelTest, SimultaneousCachingKeepsEveryFile) {
    const QString address = "dora@example.org";
    WriteTestFile(Dir + "/report.doc", "the report");
    const std::unique_ptr<TDigitalID> mine = GetDigitalIDByThumbprint((*Alice)->Thumbprint(), StoreMy, true);
    QList<pid_t> children;
    for (int i = 0; i < 8; ++i)
        children << StartWithFileSizeLimit(NoLimit, [&] {
            QString out;
            EncryptFileForEmailRecipient(Dir + "/report.doc", address, mine.get(), nullptr,
                                         MakeTestDir(QStringLiteral("out-%1").arg(::getpid())) + "/", out,
                                         QString());
            return 0;
        });
    for (pid_t child : children)
        EXPECT_EQ(WaitForChild(child), 0);
    EXPECT_EQ(NumberOfCachedFiles(address), 8);
    EXPECT_EQ(LogRows(address).size(), 8);
    // Each is whole: it opens for Alice and holds the file.
    for (const QString& cached : GetCachedFileList(address))
        EXPECT_EQ(ReadPayloadFile(OpenAs(ReadTestFile(cached), Alice).Payload), "the report")
            << cached.toStdString();
}

// Two instances deliver the same address's waiting files at once: each file goes out once,
// and neither instance fails on a file the other has sent.
TEST_F(ParallelTest, SimultaneousDeliveryMailsEachFileOnce) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        AddCached(BobAddress, QString::fromLatin1(name) + ".sealpost", QString::fromLatin1(name), name);
    QList<pid_t> children;
    for (int i = 0; i < 2; ++i)
        children << StartWithFileSizeLimit(NoLimit, [] {
            TSealpostTestRequests requests;
            requests.Allow(TSealpostRequestKind::Busy);
            OfferUnsentFiles(BobAddress, true);
            return 0;
        });
    for (pid_t child : children)
        EXPECT_EQ(WaitForChild(child), 0);
    EXPECT_EQ(NumberOfCachedFiles(BobAddress), 0);
    QStringList attachments = AttachmentNames(SentImmediately());
    attachments.sort();
    EXPECT_EQ(attachments, QStringList({"a.txt.sealpost", "b.txt.sealpost", "c.txt.sealpost"}));
}

} // namespace
