// Writing and opening containers report their progress; a cancel on the way leaves no
// container, no extracted file and no log row behind. Questions asked on the way reach the
// window thread.

#include "ContainersFixture.h"
#include "SealpostActivityLog.h"
#include "SealpostKeyPassphrases.h"
#include "SealpostTestRequests.h"
#include "ZelModalTestScript.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QThread>

#include <memory>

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

// Questions are answered on the thread that answers requests, whatever thread the work runs
// on: the passphrase of one's own key, asked while a container is written or opened beside the
// progress dialog, comes up in the program's dialog on the window thread; the progress dialog
// steps aside meanwhile; a thread that nobody answers is told so at once.

const QByteArray Passphrase = "window thread";

class QuestionsTest : public ContainersTest {
protected:
    void SetUp() override {
        ContainersTest::SetUp();
        WriteTestFile(Dir + "/data.bin", QByteArray(3 << 20, 'q'));
    }

    // Makes `user` My Digital ID with the private key under the passphrase, as after a restart:
    // the passphrase owner of the next run has kept nothing.
    static void BecomeProtectedUser(const TTestCertPtr& user) {
        TSealpostKeyPassphrases run;
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::KeyPassphrase, [](TSealpostRequest& request) {
            auto& asked = request.As<TKeyPassphraseRequest>();
            asked.Passphrase = TCapiSecret(Passphrase.constData(), size_t(Passphrase.size()));
            asked.Confirmation = asked.Passphrase.Copy();
            asked.Given = true;
        });
        BecomeUser(user);
    }

    // The passphrase dialog's step: records on which thread it came, then types or cancels.
    TZelModalScript::TAction TypePassphrase(bool type = true) {
        return [this, type](QDialog& d) {
            OnWindowThread.append(QThread::currentThread() == qApp->thread() && d.thread() == qApp->thread());
            if (!type)
                return ZelPressButton(d, "Cancel");
            d.findChild<QLineEdit*>("PassphraseEdit")->setText(QString::fromLatin1(Passphrase));
            return ZelPressButton(d, "OK");
        };
    }

    // Leaves the progress dialog alone until it closes: by itself, or stepping aside.
    static int LeaveAlone(QDialog& d) {
        QElapsedTimer waited;
        waited.start();
        while (d.isVisible() && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return d.result();
    }

    QList<bool> OnWindowThread;
};

TEST_F(QuestionsTest, TheSigningKeyIsUnlockedOnTheWindowThreadBeforeTheWorkStarts) {
    BecomeProtectedUser(*Alice);
    for (const int delayMs : {60000, 0}) {
        SCOPED_TRACE(delayMs);
        QFile::remove(Dir + "/data.bin.sealpost");
        TSealpostKeyPassphrases run;
        Dialogs.Handler().ProgressDelayMs = delayMs;
        TZelTestModalScript script;
        script.Expect("SealpostPassphraseForm", TypePassphrase());
        if (delayMs == 0)
            script.Expect("ProgressDialog", LeaveAlone);
        Create_EncryptedFileForRecipient(Dir + "/data.bin", "bob@example.org");
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(QFile::exists(Dir + "/data.bin.sealpost"));
    }
    EXPECT_EQ(OnWindowThread, (QList<bool>{true, true}));
}

// Opening, the key is known only once the container names its recipients, on the worker: the
// question reaches the window thread, the progress dialog steps aside and comes back.
TEST_F(QuestionsTest, TheDecryptingKeyIsAskedFromTheWorkerAndAnsweredOnTheWindowThread) {
    Create_EncryptedFileForRecipient(Dir + "/data.bin", "bob@example.org");
    BecomeProtectedUser(*Bob);
    const QString dest = MakeTestDir("dest");
    {
        TSealpostKeyPassphrases run;
        Dialogs.Handler().ProgressDelayMs = 0;
        TZelTestModalScript script;
        script.Expect("ProgressDialog", LeaveAlone)
            .Expect("SealpostPassphraseForm", TypePassphrase())
            .Expect("ProgressDialog", LeaveAlone)
            .Expect("TSealpostSignerWarningForm", [](QDialog& d) { return ZelPressButton(d, "Yes"); });
        QString extracted;
        ExtractFileFromSealpostFile(Dir + "/data.bin.sealpost", QString(), true, dest, extracted);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(ReadTestFile(extracted), ReadTestFile(Dir + "/data.bin"));
        QFile::remove(extracted);
    }
    // Cancelled in the passphrase dialog: the work ends with the silent abort and leaves nothing.
    {
        TSealpostKeyPassphrases run;
        Dialogs.Handler().ProgressDelayMs = 60000;
        TZelTestModalScript script;
        script.Expect("SealpostPassphraseForm", TypePassphrase(false));
        QString extracted;
        EXPECT_THROW(
            ExtractFileFromSealpostFile(Dir + "/data.bin.sealpost", QString(), true, dest, extracted),
            EAbort);
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(Entries(dest).isEmpty());
    }
    EXPECT_EQ(OnWindowThread, (QList<bool>{true, true}));
}

TEST_F(QuestionsTest, AThreadThatNobodyAnswersIsToldAtOnce) {
    TSealpostTestRequests requests;
    QString error;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            ShowNotice("from nowhere");
        } catch (const EZelInternalError& e) {
            error = e.Message();
        }
    }));
    thread->start();
    ASSERT_TRUE(thread->wait(10000));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(requests.Asked.isEmpty());
}

// The worker waits for its answer; once the answering side has closed, a waiting or later
// question ends the work with the silent abort instead of waiting for ever.
TEST_F(QuestionsTest, WorkerQuestionsAreAnsweredFromTheEventLoopOrAbortedOnClose) {
    TSealpostTestRequests requests;
    requests.Expect(TSealpostRequestKind::CreateOrOverwrite,
                    [](TSealpostRequest& r) { r.As<TCreateOrOverwriteRequest>().Proceed = true; });
    TSealpostWorkerRequests questions;
    QList<bool> opened;
    questions.OnQuestion = [&](bool open) {
        opened.append(open);
    };
    bool answer = false;
    RunAskingFromWorker(questions, [&] { answer = AskCreateOrOverwrite(Dir + "/new.txt"); });
    EXPECT_TRUE(answer);
    EXPECT_EQ(opened, (QList<bool>{true, false}));

    // Nobody turns the event loop; closing releases the waiting worker.
    bool aborted = false;
    std::unique_ptr<QThread> waiting(QThread::create([&] {
        const TSealpostWorkerRequests::TEnter enter(questions);
        try {
            AskCreateOrOverwrite(Dir + "/other.txt");
        } catch (const EAbort&) {
            aborted = true;
        }
    }));
    waiting->start();
    QThread::msleep(50);
    questions.Close();
    ASSERT_TRUE(waiting->wait(10000));
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(requests.Done());
}

} // namespace

// A handler reads a request's answer through the type its kind names; a request read as another
// type is an internal error, never a write into fields it does not have.
TEST(RequestKinds, ARequestIsReadOnlyAsTheTypeItsKindNames) {
    TPrivacyWarningRequest privacy(QStringLiteral("PRIVACY WARNING"));
    privacy.As<TPrivacyWarningRequest>().Proceed = true;
    EXPECT_TRUE(privacy.Proceed);
    TSealpostRequest& asked = privacy;
    EXPECT_THROW(asked.As<TCreateOrOverwriteRequest>(), EZelInternalError);
    EXPECT_THROW(asked.As<TKeyPassphraseRequest>(), EZelInternalError);
    TNoticeRequest notice(QStringLiteral("read this"));
    EXPECT_NO_THROW(static_cast<TSealpostRequest&>(notice).As<TNoticeRequest>());
    EXPECT_THROW(static_cast<TSealpostRequest&>(notice).As<TBusyRequest>(), EZelInternalError);
}
