// Writing and opening containers report their progress; a cancel on the way leaves no
// container, no extracted file and no log row behind.

#include "ContainersFixture.h"
#include "SealpostActivityLog.h"
#include "SealpostTestRequests.h"
#include "ZelModalTestScript.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>

namespace {

// Answers the Progress request: records the reports and cancels at the report numbered
// `cancelAt` (0: never).
struct TProgressLog {
    QList<quint64> Done;
    quint64 Total = 0;
    int CancelAt = 0;

    TSealpostTestRequests::TStep Step() {
        return [this](TSealpostRequest& request) {
            request.As<TProgressRequest>().Update = [this](quint64 done, quint64 total) {
                Done.append(done);
                Total = total;
                return CancelAt == 0 || Done.size() < CancelAt;
            };
        };
    }
};

class ProgressTest : public ContainersTest {
protected:
    void SetUp() override {
        ContainersTest::SetUp();
        WriteTestFile(Dir + "/data.bin", QByteArray(3 << 20, 'd'));
    }
};

TEST_F(ProgressTest, WritingAndOpeningReportUntilDone) {
    TProgressLog writing;
    {
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::Progress, writing.Step());
        Create_EncryptedFileForRecipient(Dir + "/data.bin", "bob@example.org");
    }
    ASSERT_GT(writing.Done.size(), 3);
    EXPECT_EQ(writing.Done.last(), writing.Total);
    EXPECT_TRUE(std::is_sorted(writing.Done.begin(), writing.Done.end()));

    BecomeUser(*Bob);
    TProgressLog opening;
    TSealpostTestRequests requests;
    requests.Expect(TSealpostRequestKind::Progress, opening.Step());
    requests.Expect(TSealpostRequestKind::AcceptSigner,
                    [](TSealpostRequest& r) { r.As<TAcceptSignerRequest>().Accepted = true; });
    QString extracted;
    ExtractFileFromSealpostFile(Dir + "/data.bin.sealpost", QString(), true, MakeTestDir("dest"), extracted);
    EXPECT_EQ(ReadTestFile(extracted), ReadTestFile(Dir + "/data.bin"));
    ASSERT_GT(opening.Done.size(), 2);
    EXPECT_EQ(opening.Done.last(), opening.Total);
    EXPECT_EQ(opening.Total, quint64(QFileInfo(Dir + "/data.bin.sealpost").size()));
}

TEST_F(ProgressTest, CancelLeavesNothingBehind) {
    // Writing beside the source, with an old container there: it stays as it was.
    WriteTestFile(Dir + "/data.bin.sealpost", "the old container");
    for (const int cancelAt : {1, 3, 5}) {
        TProgressLog writing{{}, 0, cancelAt};
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::Progress, writing.Step());
        EXPECT_THROW(Create_EncryptedFileForRecipient(Dir + "/data.bin", "bob@example.org"), EAbort);
        EXPECT_EQ(Entries(Dir), (QStringList{"data.bin", "data.bin.sealpost"}));
        EXPECT_EQ(ReadTestFile(Dir + "/data.bin.sealpost"), "the old container");
    }

    // Caching for an address without a Digital ID: no cached file, no log row.
    const QString address = "dora@example.org";
    const std::unique_ptr<TDigitalID> mine =
        GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true);
    {
        TProgressLog caching{{}, 0, 2};
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::Progress, caching.Step());
        QString out;
        EXPECT_THROW(EncryptFileForEmailRecipient(Dir + "/data.bin", address, mine.get(), nullptr,
                                                  MakeTestDir("out") + "/", out, QString()),
                     EAbort);
    }
    EXPECT_TRUE(Entries(Options()->GetCacheFolder(address)).isEmpty());

    // Opening: nothing in the destination folder, not even a part.
    QFile::remove(Dir + "/data.bin.sealpost");
    Create_EncryptedFileForRecipient(Dir + "/data.bin", "bob@example.org");
    BecomeUser(*Bob);
    const QString dest = MakeTestDir("dest");
    for (const int cancelAt : {1, 3}) {
        TProgressLog opening{{}, 0, cancelAt};
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::Progress, opening.Step());
        QString extracted;
        EXPECT_THROW(
            ExtractFileFromSealpostFile(Dir + "/data.bin.sealpost", QString(), true, dest, extracted),
            EAbort);
        EXPECT_TRUE(Entries(dest).isEmpty());
    }
}

// With the program's dialogs the work runs beside its progress dialog, shown through the
// modal seam. Cancel there leaves no container, no cached file, no log row and no extracted
// file; left alone, the dialog closes by itself once the work is done.
TEST_F(ProgressTest, CancelInTheProgressDialogLeavesNothing) {
    Dialogs.Handler().ProgressDelayMs = 0; // the dialog shows however short the work
    const auto pressCancel = [](QDialog& d) {
        return ZelPressButton(d, "Cancel");
    };
    const auto leaveAlone = [](QDialog& d) {
        QElapsedTimer waited;
        waited.start();
        while (d.isVisible() && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return d.result();
    };
    const auto withDialog = [](const TZelModalScript::TAction& action, const std::function<void()>& call) {
        TZelTestModalScript script;
        script.Expect("ProgressDialog", action);
        call();
        EXPECT_TRUE(script.Done());
    };

    withDialog(pressCancel, [&] {
        EXPECT_THROW(Create_EncryptedFileForRecipient(Dir + "/data.bin", "bob@example.org"), EAbort);
    });
    EXPECT_EQ(Entries(Dir), QStringList{"data.bin"});

    const QString address = "dora@example.org";
    const std::unique_ptr<TDigitalID> mine =
        GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true);
    withDialog(pressCancel, [&] {
        QString out;
        EXPECT_THROW(EncryptFileForEmailRecipient(Dir + "/data.bin", address, mine.get(), nullptr,
                                                  MakeTestDir("out") + "/", out, QString()),
                     EAbort);
    });
    EXPECT_TRUE(Entries(Options()->GetCacheFolder(address)).isEmpty());

    withDialog(leaveAlone, [&] { Create_EncryptedFileForRecipient(Dir + "/data.bin", "bob@example.org"); });
    BecomeUser(*Bob);
    const QString dest = MakeTestDir("dest");
    withDialog(pressCancel, [&] {
        QString extracted;
        EXPECT_THROW(
            ExtractFileFromSealpostFile(Dir + "/data.bin.sealpost", QString(), true, dest, extracted),
            EAbort);
    });
    EXPECT_TRUE(Entries(dest).isEmpty());

    TZelTestModalScript script;
    script.Expect("ProgressDialog", leaveAlone).Expect("TSealpostSignerWarningForm", [](QDialog& d) {
        return ZelPressButton(d, "Yes");
    });
    QString extracted;
    ExtractFileFromSealpostFile(Dir + "/data.bin.sealpost", QString(), true, dest, extracted);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(ReadTestFile(extracted), ReadTestFile(Dir + "/data.bin"));
}

} // namespace
