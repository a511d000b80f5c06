#include "DeliveryFixture.h"
#include "SealpostCache.h"
#include "SealpostDelivery.h"
#include "SealpostMainFrm.h"
#include "SealpostTestRequests.h"
#include "ZelExceptions.h"
#include "ZelLXListView.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <memory>

namespace {

using CacheTest = DeliveryTest;

const QString BobEmail = "bob@example.org";
const QString CarolEmail = "carol@example.org";
// The full text expected when the current user is not among the recipients of a cached file.
const QString NotForUs =
    "You do not have the appropriate Digital ID to open this file installed on your computer.";

// Reduces full paths to bare file names and sorts them, so a comparison depends neither on the
// location of the cache nor on the order in which it lists files.
QStringList Names(const QStringList& files) {
    QStringList names;
    for (const QString& f : files)
        names << QFileInfo(f).fileName();
    names.sort();
    return names;
}

// Lists files only, without subfolders, and includes logfile.csv, unlike the cached file list. The
// sort is by character code, so a space comes before ".": "report (2).doc.sealpost" precedes
// "report.doc.sealpost" in the expected lists.
QStringList FolderEntries(const QString& emailAddress) {
    QStringList entries = QDir(Options()->GetCacheFolder(emailAddress)).entryList(QDir::Files);
    entries.sort();
    return entries;
}

// The folder holds five files, of which two count. The extension matches in any letter case, the
// log and notes.txt are left out, and sub/deep.sealpost shows that subfolders are not searched.
TEST_F(CacheTest, CachedFilesAreTheSealpostFilesDirectlyInTheFolder) {
    EXPECT_EQ(NumberOfCachedFiles(BobEmail), 0);
    AddCached(BobEmail, "report.doc.sealpost", "report.doc", "r");
    AddCached(BobEmail, "OLD.SEALPOST", "OLD", "o");
    WriteTestFile(Options()->GetCacheFolder(BobEmail) + "logfile.csv", "log");
    WriteTestFile(Options()->GetCacheFolder(BobEmail) + "notes.txt", "n");
    WriteTestFile(Options()->GetCacheFolder(BobEmail) + "sub/deep.sealpost", "d");
    const QStringList files = GetCachedFileList(BobEmail);
    // Upper-case letters sort before lower-case ones, hence "OLD.SEALPOST" first, although it was
    // added second.
    EXPECT_EQ(Names(files), QStringList({"OLD.SEALPOST", "report.doc.sealpost"}));
    // The list carries full paths, which can be passed straight on to the sending and deleting
    // functions.
    EXPECT_TRUE(files[0].startsWith(Options()->GetCacheFolder(BobEmail)));
    EXPECT_EQ(NumberOfCachedFiles(BobEmail), 2);
    EXPECT_EQ(NumberOfCachedFiles(CarolEmail), 0);
}

// A cached file may be given by bare name or by full path, and both yield the full path. Carol
// gets a file of the same name, so that the refused paths below point at a file that really
// exists.
TEST_F(CacheTest, CachedFileNamesAreChecked) {
    const QString cached = AddCached(BobEmail, "report.doc.sealpost", "report.doc", "r");
    AddCached(CarolEmail, "report.doc.sealpost", "report.doc", "r");
    EXPECT_EQ(CheckCachedFileName(BobEmail, "report.doc.sealpost"), cached);
    EXPECT_EQ(CheckCachedFileName(BobEmail, cached), cached);
    // The letter case of the address does not matter: the upper-case form leads to the same
    // folder.
    EXPECT_EQ(CheckCachedFileName(BobEmail.toUpper(), cached), cached);

    const QString carolsFile = Options()->GetCacheFolder(CarolEmail) + "report.doc.sealpost";
    // As text this path begins with Bob's folder, yet the ".." leads into Carol's, where the file
    // exists. Neither a comparison of the beginning nor a check for existence would refuse it.
    const QString escaping =
        Options()->GetCacheFolder(BobEmail) + "../" + CarolEmail + "/report.doc.sealpost";
    // Each row pairs a name with its exact error. "report.txt" does not exist either but is
    // refused for its ending, so the ending is checked before existence. Ending errors quote the
    // bare file name, path errors the path as given.
    const struct {
        QString Name;
        QString Error;
    } cases[] = {
        {"report.txt", "Error: File \"report.txt\" doesn't end with \".sealpost\"."},
        {Options()->GetCacheFolder(BobEmail) + "report.doc",
         "Error: File \"report.doc\" doesn't end with \".sealpost\"."},
        {carolsFile, "Error: For email \"" + BobEmail + "\", the cached file \"" + carolsFile +
                         "\" had an unexpected path."},
        {escaping, "Error: For email \"" + BobEmail + "\", the cached file \"" + escaping +
                       "\" had an unexpected path."},
        {"gone.sealpost",
         "Internal Error: File does not exist: " + Options()->GetCacheFolder(BobEmail) + "gone.sealpost"},
    };
    for (const auto& c : cases) {
        // ADD_FAILURE records an accepted name without throwing, so the remaining cases still run.
        try {
            CheckCachedFileName(BobEmail, c.Name);
            ADD_FAILURE() << "accepted " << c.Name.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Error);
        }
        // Neither sending nor deleting touches anything for such a name.
        EXPECT_ANY_THROW(SendCachedFile(BobEmail, c.Name, false));
        EXPECT_ANY_THROW(DeleteCachedFile(BobEmail, c.Name));
    }
    // Checked after all the cases: no compose window opened, neither log gained a row, and both
    // real files are still there.
    EXPECT_TRUE(Composed().isEmpty());
    EXPECT_TRUE(LogRows(BobEmail).isEmpty());
    EXPECT_TRUE(LogRows(CarolEmail).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(cached));
    EXPECT_TRUE(QFileInfo::exists(carolsFile));
}

// Follows one file through a successful send and a second one through every way of failing. The
// cached file may go only after the mail has been handed over, while the decrypted copy in the
// temporary folder must go in either case.
TEST_F(CacheTest, SendingDecryptsSendsAndOnlyThenDeletes) {
    const QString cached = AddCached(BobEmail, "report.doc.sealpost", "report.doc", "the report");
    const QString second = AddCached(BobEmail, "b.txt.sealpost", "b.txt", "b");
    {
        TZelTestModalScript script; // no question, and the file waiting beside it is not offered
        // The last argument chooses the route: true mails at once without a question, false goes
        // through the mail program's compose window.
        SendCachedFile(BobEmail, "report.doc.sealpost", true);
        EXPECT_TRUE(script.Done());
    }
    // Sent at once, with the program's own subject and text, encrypted for Bob.
    const QList<TDeliveredMail> sent = SentImmediately();
    // An ASSERT, because the lines below index sent[0] and must not run on an empty list.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(Composed().isEmpty());
    EXPECT_EQ(sent[0].To, BobEmail);
    EXPECT_EQ(sent[0].Subject, "Encrypted file from: alice@example.org");
    EXPECT_TRUE(sent[0].Body.startsWith("Attached is the file: report.doc.sealpost"));
    EXPECT_EQ(sent[0].AttachmentName, "report.doc.sealpost");
    // Opening as Bob shows that the attachment was encrypted for him. Its manifest names
    // "report.doc" and its payload is the text itself, so the cached container was unpacked and
    // packed anew, not wrapped in a second container.
    const TZelCmsOpened opened = OpenAs(sent[0].Attachment, Bob);
    EXPECT_TRUE(opened.Encrypted);
    EXPECT_EQ(ReadManifest(opened.Payload).FileName, "report.doc");
    EXPECT_EQ(ReadPayloadFile(opened.Payload), "the report");
    EXPECT_EQ(LogRows(BobEmail), QStringList({"\"report.doc.sealpost\",\"Sent\""}));
    EXPECT_FALSE(QFileInfo::exists(cached));
    EXPECT_TRUE(QFileInfo::exists(second));
    EXPECT_TRUE(InTemp("report.doc").isEmpty());

    // A failed or refused hand-over keeps the cached file and still removes the decrypted copy.
    {
        TFailingMailProgram failing;
        // A failing mail program gives EZelGeneralError, distinct from the EAbort of a user who
        // declines. Neither may delete the cached file.
        EXPECT_THROW(SendCachedFile(BobEmail, second, false), EZelGeneralError);
        // The mail program was handed the file decrypted and encrypted again for Bob.
        EXPECT_EQ(ReadPayloadFile(OpenAs(ReadTestFile(failing.Kept + "/b.txt.sealpost"), Bob).Payload), "b");
    }
    EXPECT_TRUE(QFileInfo::exists(second));
    EXPECT_TRUE(InTemp("b.txt").isEmpty());
    {
        // Alice has marked her own Digital ID "Never trust": she opens the cached file all the
        // same, but then has no Digital ID to send with and declines to choose one.
        RemoveCertificateFromStore(StoreTrustedPeople, (*Alice)->Thumbprint());
        AddCertificateToStore(StoreDisallowed, Capi(*Alice));
        TZelTestModalScript script;
        script
            .Expect("TSealpostCertWarningForm",
                    [](QDialog& d) {
                        d.findChild<QCheckBox*>("IgnoreIssueBox")->setChecked(true);
                        return ZelPressButton(d, "OK");
                    })
            .Expect("TSealpostSignerWarningForm", Yes)
            .Expect("TSealpostChooseMyCertForm", [](QDialog& d) {
                // Proves that the decrypted copy exists while this dialog is open. Without it, the
                // later check for an empty temporary folder would also pass if nothing had ever
                // been decrypted.
                EXPECT_EQ(InTemp("b.txt").size(), 1); // decrypted by now
                return ZelPressButton(d, "Cancel");
            });
        EXPECT_THROW(SendCachedFile(BobEmail, second, false), EAbort);
        EXPECT_TRUE(script.Done());
        // Restores the trust in Alice's Digital ID. The next case expects the privacy warning as
        // its only question, and a distrusted signer would bring up others.
        RemoveCertificateFromStore(StoreDisallowed, (*Alice)->Thumbprint());
        AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    }
    EXPECT_TRUE(QFileInfo::exists(second));
    EXPECT_TRUE(InTemp("b.txt").isEmpty());

    // A refused decryption sends nothing: the usual questions of extracting, the privacy
    // warning for a file that was not encrypted and the signer warning once Alice's Digital ID
    // is no longer always trusted.
    const QString plain = WriteCached(BobEmail, "p.txt.sealpost", "p.txt", "p", *Alice, {});
    {
        TZelTestModalScript script;
        // The file was written with an empty recipient list, so it is signed but not encrypted.
        // Answering No to the warning aborts the send before any mail is made.
        script.ExpectMessage("PRIVACY WARNING:", mrNo);
        EXPECT_THROW(SendCachedFile(BobEmail, plain, false), EAbort);
        EXPECT_TRUE(script.Done());
    }
    // Alice is now neither trusted nor distrusted, which is what brings up the signer warning
    // alone. She stays that way for the rest of the test.
    RemoveCertificateFromStore(StoreTrustedPeople, (*Alice)->Thumbprint());
    {
        TZelTestModalScript script;
        script.Expect("TSealpostSignerWarningForm", [](QDialog& d) {
            EXPECT_TRUE(ZelDialogText(d).contains("Do you want to extract the file:"));
            EXPECT_TRUE(ZelDialogText(d).contains("b.txt"));
            return No(d);
        });
        EXPECT_THROW(SendCachedFile(BobEmail, second, false), EAbort);
        EXPECT_TRUE(script.Done());
    }
    // The totals still stand at the single mail and the single log row of the first send, so none
    // of the failed attempts left a trace.
    EXPECT_EQ(SentImmediately().size(), 1);
    EXPECT_TRUE(Composed().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(second));
    EXPECT_TRUE(QFileInfo::exists(plain));
    EXPECT_EQ(LogRows(BobEmail).size(), 1);
}

// Sending and deleting lists work file by file and are not rolled back. With a, b and c given and
// b failing, a is finished, b is kept and c is never reached.
TEST_F(CacheTest, AnErrorStopsTheLoopAndKeepsWhatWasDone) {
    const QString a = AddCached(BobEmail, "a.txt.sealpost", "a.txt", "a");
    // Cached for somebody else: this user cannot decrypt it.
    const QString b = WriteCached(BobEmail, "b.txt.sealpost", "b.txt", "b", *Alice, {*Carol});
    const QString c = AddCached(BobEmail, "c.txt.sealpost", "c.txt", "c");
    try {
        TZelTestModalScript script;
        // One question is enough: a reaches the compose window, while b fails at decryption before
        // any window opens.
        script.ExpectMessage("Was the message to " + BobEmail + " sent?", mrYes);
        SendCachedFiles(BobEmail, {a, b, c}, false);
        ADD_FAILURE() << "no error";
    } catch (const EZelUserError& e) {
        EXPECT_EQ(e.Message(), NotForUs);
    }
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(b));
    EXPECT_TRUE(QFileInfo::exists(c));
    EXPECT_EQ(AttachmentNames(Composed()), QStringList{"a.txt.sealpost"});
    EXPECT_TRUE(SentImmediately().isEmpty());

    // The same rule for deleting: b goes, the missing name throws, and c behind it survives. That
    // b can be deleted shows that deleting does not need to decrypt the file.
    EXPECT_ANY_THROW(DeleteCachedFiles(BobEmail, {b, "missing.sealpost", c}));
    EXPECT_FALSE(QFileInfo::exists(b));
    EXPECT_TRUE(QFileInfo::exists(c));
    EXPECT_EQ(LogRows(BobEmail),
              QStringList({"\"a.txt.sealpost\",\"Sent\"", "\"b.txt.sealpost\",\"Deleted from cache\""}));
}

// Both folders hold a "report.doc.sealpost" and a log, so the move has to rename instead of
// overwriting. Contents are compared byte for byte, since names alone would not show two files
// swapped.
TEST_F(CacheTest, TransferKeepsEveryFileAndBothLogs) {
    const QString carol = Options()->GetCacheFolder(CarolEmail);
    const QString bob = Options()->GetCacheFolder(BobEmail);
    AddEmailLog(CarolEmail, AddCached(CarolEmail, "report.doc.sealpost", "report.doc", "carol's old"),
                "Saved to cache", nullptr);
    AddEmailLog(BobEmail, AddCached(BobEmail, "report.doc.sealpost", "report.doc", "for bob"),
                "Saved to cache", nullptr);
    AddCached(BobEmail, "plan.sealpost", "plan", "plan");
    // A log moved in earlier from the same address keeps its name; the new one gets " (2)" before
    // the last "." of the name before the extension, as every unique name of the cache does.
    WriteTestFile(carol + BobEmail + "_logfile.csv", "earlier");
    // Read before the transfer, because afterwards Bob's files are no longer at these paths.
    const QByteArray carolsReport = ReadTestFile(carol + "report.doc.sealpost");
    const QByteArray bobsReport = ReadTestFile(bob + "report.doc.sealpost");
    const QByteArray bobsPlan = ReadTestFile(bob + "plan.sealpost");
    const QByteArray bobsLog = ReadTestFile(bob + "logfile.csv");

    TransferCacheFiles(BobEmail, CarolEmail);

    // Six files: Carol's own three and the three moved ones. In "report.doc.sealpost" the name
    // before the extension is "report.doc", whose last "." precedes "doc", giving "report
    // (2).doc.sealpost". "plan.sealpost" meets no clash and keeps its name.
    EXPECT_EQ(FolderEntries(CarolEmail),
              QStringList({"bob@example (2).org_logfile.csv", BobEmail + "_logfile.csv", "logfile.csv",
                           "plan.sealpost", "report (2).doc.sealpost", "report.doc.sealpost"}));
    EXPECT_EQ(ReadTestFile(carol + "report (2).doc.sealpost"), bobsReport);
    EXPECT_EQ(ReadTestFile(carol + "plan.sealpost"), bobsPlan);
    EXPECT_EQ(ReadTestFile(carol + "report.doc.sealpost"), carolsReport);
    EXPECT_EQ(ReadTestFile(carol + "bob@example (2).org_logfile.csv"), bobsLog);
    EXPECT_EQ(ReadTestFile(carol + BobEmail + "_logfile.csv"), "earlier");
    EXPECT_TRUE(FolderEntries(BobEmail).isEmpty());
    EXPECT_TRUE(QFileInfo(bob).isDir());

    // Carol's log keeps its rows and gains the log first, then each file.
    const QStringList rows = LogRows(CarolEmail);
    // One row of Carol's own and three for what was moved: the log, the plan and the report.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], "\"report.doc.sealpost\",\"Saved to cache\"");
    const QString from = ",\"transferred from: " + BobEmail + "\"";
    EXPECT_EQ(rows[1], "\"bob@example (2).org_logfile.csv\"" + from);
    // The order in which the two files move is not fixed, so their rows are sorted before
    // comparing. Only the log's row has a set place, ahead of them.
    QStringList movedFiles = rows.mid(2);
    movedFiles.sort();
    EXPECT_EQ(movedFiles, QStringList({"\"plan.sealpost\"" + from, "\"report (2).doc.sealpost\"" + from}));
}

TEST_F(CacheTest, TransferWithinOneFolderMovesNothing) {
    AddEmailLog(BobEmail, AddCached(BobEmail, "report.doc.sealpost", "report.doc", "r"), "Saved to cache",
                nullptr);
    const QByteArray log = ReadTestFile(Options()->GetCacheFolder(BobEmail) + "logfile.csv");
    // Both addresses lead to one folder. Treating them as different would show up as a renamed
    // file or an extra log row, so both the names and the log's bytes are compared.
    TransferCacheFiles(BobEmail, BobEmail.toUpper());
    EXPECT_EQ(FolderEntries(BobEmail), QStringList({"logfile.csv", "report.doc.sealpost"}));
    EXPECT_EQ(ReadTestFile(Options()->GetCacheFolder(BobEmail) + "logfile.csv"), log);
    // Nothing cached, no log: nothing to do either.
    TransferCacheFiles("nobody@example.org", BobEmail);
    EXPECT_EQ(FolderEntries(BobEmail), QStringList({"logfile.csv", "report.doc.sealpost"}));
    EXPECT_EQ(ReadTestFile(Options()->GetCacheFolder(BobEmail) + "logfile.csv"), log);
}

// The compose window says nothing when it closes: the user's No is his cancel. The cached
// file stays and nothing is logged as sent; only Yes deletes it and logs "Sent".
TEST_F(CacheTest, OnlyTheUsersYesCountsAComposeWindowAsSent) {
    const QString cached = AddCached(BobEmail, "report.doc.sealpost", "report.doc", "r");
    // Builds a handler that checks the question and gives the chosen answer. The inner lambda
    // copies "sent", since the parameter is gone by the time the handler runs.
    const auto answer = [](bool sent) {
        return [sent](TSealpostRequest& request) {
            EXPECT_EQ(request.Text, "Was the message to " + BobEmail + " sent?");
            EXPECT_EQ(request.As<TMailSentRequest>().Recipient, BobEmail);
            request.As<TMailSentRequest>().Sent = sent;
        };
    };
    {
        TSealpostTestRequests requests;
        requests.Allow(TSealpostRequestKind::Busy).Expect(TSealpostRequestKind::MailSent, answer(false));
        EXPECT_THROW(SendCachedFile(BobEmail, cached, false), EAbort);
    }
    // The window did open before the No, so the abort comes from the answer and not from an
    // earlier failure.
    EXPECT_EQ(AttachmentNames(Composed()), QStringList{"report.doc.sealpost"});
    EXPECT_TRUE(QFileInfo::exists(cached));
    EXPECT_TRUE(LogRows(BobEmail).isEmpty());
    {
        TSealpostTestRequests requests;
        requests.Allow(TSealpostRequestKind::Busy).Expect(TSealpostRequestKind::MailSent, answer(true));
        SendCachedFile(BobEmail, cached, false);
    }
    // The list adds up over the whole test: one window from the attempt answered No and one from
    // the attempt answered Yes.
    EXPECT_EQ(Composed().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(cached));
    EXPECT_EQ(LogRows(BobEmail), QStringList({"\"report.doc.sealpost\",\"Sent\""}));

    // An invitation discarded the same way: the file waits, and no "Sent" row follows the
    // "Saved to cache" row.
    const QString file = Dir + "/plan.txt";
    WriteTestFile(file, "plan");
    {
        TSealpostTestRequests requests;
        // This handler leaves the request's Sent untouched, and the abort below shows that an
        // unanswered question counts as not sent.
        requests.Allow(TSealpostRequestKind::Busy)
            .Expect(TSealpostRequestKind::MailSent, [](TSealpostRequest& request) {
                EXPECT_EQ(request.Text, "Was the message to " + CarolEmail + " sent?");
            });
        EXPECT_THROW(EncryptFileAndSendToEmailRecipient(file, CarolEmail, false, true, "", "", ""), EAbort);
    }
    // The file was cached before the invitation was composed, so abandoning the invitation does
    // not lose it.
    EXPECT_EQ(Names(GetCachedFileList(CarolEmail)), QStringList{"plan.txt.sealpost"});
    EXPECT_EQ(LogRows(CarolEmail), QStringList({"\"plan.txt.sealpost\",\"Saved to cache\""}));
    EXPECT_TRUE(SentImmediately().isEmpty());
}

// While the user is asked whether a compose window's message went out, the sending holds no
// notice and no delivery lock (another instance may deliver the address's other files), and the
// file asked about is offered to nobody else; No brings it back, Yes deletes it.
TEST_F(CacheTest, TheSentQuestionComesAfterTheNoticeAndTheLockWithTheFileClaimed) {
    const QString cached = AddCached(BobEmail, "report.doc.sealpost", "report.doc", "r");
    const QString lock = Options()->GetCacheFolder(BobEmail) + ".delivery.lock";
    for (const bool sent : {false, true}) {
        std::weak_ptr<void> notice;
        bool asked = false;
        TSealpostTestRequests requests;
        requests
            .Expect(TSealpostRequestKind::Busy,
                    [&](TSealpostRequest& request) {
                        auto token = std::make_shared<int>(0);
                        notice = token;
                        request.As<TBusyRequest>().Token = token;
                    })
            .Expect(TSealpostRequestKind::MailSent, [&](TSealpostRequest& request) {
                asked = true;
                EXPECT_TRUE(notice.expired()) << "the busy notice still shows";
                EXPECT_EQ(QProcess::execute("flock", {"-n", lock, "true"}), 0) << "the delivery lock is held";
                EXPECT_TRUE(GetCachedFileList(BobEmail).isEmpty()) << "the file asked about is offered";
                EXPECT_EQ(SendCachedFiles(BobEmail, {cached}, false), 0);
                request.As<TMailSentRequest>().Sent = sent;
            });
        if (sent)
            SendCachedFile(BobEmail, cached, false);
        else
            EXPECT_THROW(SendCachedFile(BobEmail, cached, false), EAbort);
        EXPECT_TRUE(asked);
        EXPECT_EQ(QFileInfo::exists(cached), !sent);
    }
    EXPECT_EQ(Composed().size(), 2);
    EXPECT_EQ(FolderEntries(BobEmail), QStringList{"logfile.csv"});
    EXPECT_EQ(LogRows(BobEmail), QStringList({"\"report.doc.sealpost\",\"Sent\""}));
}

// A file claimed by a delivery whose process is gone (killed while its user was asked) is back
// in the cache at the next look; one of a living process stays claimed.
TEST_F(CacheTest, AFileClaimedByAGoneProcessComesBack) {
    QProcess gone;
    gone.start("true");
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 gonePid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    const QString folder = Options()->GetCacheFolder(BobEmail);
    const QString cached = AddCached(BobEmail, "plan.sealpost", "plan", "p");
    ASSERT_TRUE(QFile::rename(cached, folder + ".plan.sealpost.sending-" + QString::number(gonePid)));
    const QString other = AddCached(BobEmail, "other.sealpost", "other", "o");
    const QString living = folder + ".other.sealpost.sending-1"; // init lives as long as the machine
    ASSERT_TRUE(QFile::rename(other, living));
    EXPECT_EQ(Names(GetCachedFileList(BobEmail)), QStringList{"plan.sealpost"});
    EXPECT_TRUE(QFileInfo::exists(living));
}

// A link planted at the log's name is replaced by a log of its own, never read: its target's
// content does not reach the log, and the target stays as it was.
TEST_F(CacheTest, ALinkAtTheLogIsReplacedNotRead) {
    const QString secret = Dir + "/secret.txt";
    WriteTestFile(secret, "\"a secret\",\"row\"\r\n");
    const QString log = Options()->GetCacheFolder(BobEmail) + "logfile.csv";
    ASSERT_TRUE(QFile::link(secret, log));
    const QString cached = AddCached(BobEmail, "report.doc.sealpost", "report.doc", "r");
    DeleteCachedFile(BobEmail, cached);
    EXPECT_FALSE(QFileInfo(log).isSymLink());
    EXPECT_FALSE(ReadTestFile(log).contains("secret"));
    EXPECT_EQ(LogRows(BobEmail), QStringList({"\"report.doc.sealpost\",\"Deleted from cache\""}));
    EXPECT_EQ(ReadTestFile(secret), "\"a secret\",\"row\"\r\n");
}

// xdg-email attaches files only for Thunderbird. With another mail program the user is told
// which file to attach, and its folder opens in the file manager.
TEST_F(CacheTest, AMailProgramThatCannotAttachLeavesTheFileToTheUserAndShowsIt) {
    Sink.SetDefaultMailer("org.kde.kmail2.desktop");
    const QString cached = AddCached(BobEmail, "report.doc.sealpost", "report.doc", "the report");
    QString notice;
    {
        TSealpostTestRequests requests;
        requests.Allow(TSealpostRequestKind::Busy)
            .Expect(TSealpostRequestKind::Notice, [&](TSealpostRequest& request) { notice = request.Text; })
            .Expect(TSealpostRequestKind::MailSent,
                    [](TSealpostRequest& request) { request.As<TMailSentRequest>().Sent = true; });
        SendCachedFile(BobEmail, cached, false);
    }
    const QStringList calls = Sink.Composed();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_FALSE(calls[0].contains("--attach")) << calls[0].toStdString();
    EXPECT_TRUE(calls[0].trimmed().endsWith(BobEmail));
    EXPECT_TRUE(notice.startsWith("Your mail program cannot be handed the attachment."))
        << notice.toStdString();
    // Cuts the path out of the notice: everything after the first line break followed by two
    // spaces, up to the next line break. From "...\r\n  /dir/report.doc.sealpost\r\n..." it takes
    // "/dir/report.doc.sealpost".
    const QString copy = notice.section("\r\n  ", 1).section("\r\n", 0, 0);
    EXPECT_EQ(QFileInfo(copy).fileName(), "report.doc.sealpost");
    // The copy named in the notice must outlive the call, because the user attaches it by hand. It
    // is encrypted for Bob like any attachment.
    EXPECT_EQ(ReadPayloadFile(OpenAs(ReadTestFile(copy), Bob).Payload), "the report");
    EXPECT_EQ(Sink.Opened(), QStringList{QFileInfo(copy).absolutePath()});
    EXPECT_EQ(LogRows(BobEmail), QStringList({"\"report.doc.sealpost\",\"Sent\""}));
}

// Addresses may hold "/", "\\" and ":"; each still gets a folder of its own inside the cache,
// found again in any letter case, and its log and cached files work.
TEST_F(CacheTest, EveryAddressGetsACacheFolderOfItsOwn) {
    // An empty address yields the root of the cache, with a trailing "/", so folder names can be
    // appended to it or cut off after it.
    const QString root = Options()->GetCacheFolder(QString());
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFileInfo(root).permissions() & others, QFileDevice::Permissions()); // 0700
    // "a/b" is stored as "a%2Fb", so the address that literally contains "%2F" must get another
    // name or the two would share a folder. "." and ".." would otherwise name the root itself and
    // its parent.
    const QStringList odd{"a/b@example.org",
                          "c\\d@example.org",
                          "e:f@example.org",
                          "100%@example.org",
                          "a%2Fb@example.org",
                          "..",
                          ".",
                          "../x@example.org"};
    QStringList folders;
    for (const QString& address : odd) {
        const QString folder = Options()->GetCacheFolder(address);
        ASSERT_TRUE(folder.startsWith(root)) << folder.toStdString();
        // Removes the root in front and the "/" at the end, leaving the bare folder name.
        const QString name = folder.mid(root.size()).chopped(1);
        EXPECT_FALSE(name.contains(u'/')) << name.toStdString();
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        EXPECT_EQ(Options()->GetCacheFolder(address.toUpper()), folder);
        // The folder name can be turned back into the address, in its original letter case, even
        // after the folder was asked for in upper case.
        EXPECT_EQ(EmailAddressOfCacheFolder(name), address);
        EXPECT_EQ(QFileInfo(folder).permissions() & others, QFileDevice::Permissions());
        folders << folder;
    }
    // Two addresses sharing a folder would shrink this list below the number of addresses.
    folders.removeDuplicates();
    EXPECT_EQ(folders.size(), odd.size());

    const QString odd0 = odd[0];
    AddEmailLog(odd0, AddCached(odd0, "report.doc.sealpost", "report.doc", "r"), "Saved to cache", nullptr);
    EXPECT_EQ(LogRows(odd0), QStringList({"\"report.doc.sealpost\",\"Saved to cache\""}));
    EXPECT_EQ(NumberOfCachedFiles(odd0), 1);
    // Moving its cache names the moved log after the folder, never a path.
    TransferCacheFiles(odd0, BobEmail);
    EXPECT_EQ(FolderEntries(BobEmail),
              QStringList({"a%2Fb@example.org_logfile.csv", "logfile.csv", "report.doc.sealpost"}));
}

// Such an address in the address book: every refresh lists every row.
TEST_F(CacheTest, TheMainWindowListsAnAddressThatIsNoFolderName) {
    const TTestCertPtr odd = Pki->User("Odd", "x/y:z\\w@example.org");
    AddCertificateToStore(StoreAddressBook, Capi(odd));
    AddCertificateToStore(StoreAddressBook, Capi(*Carol));
    AddCached("x/y:z\\w@example.org", "a.sealpost", "a", "a");
    TSealpostMainForm form;
    form.RefreshAddressBook();
    // The rows may be read only after this wait, as the refresh alone does not promise a filled
    // list.
    form.WaitForAddressBook();
    QStringList rows;
    for (int i = 0; i < form.DigitalIDListView->topLevelItemCount(); ++i)
        rows << form.DigitalIDListView->topLevelItem(i)->text(0) + "|" +
                    form.DigitalIDListView->topLevelItem(i)->text(4);
    rows.sort();
    // Column 4 shows the number of waiting files and stays empty for none, so Bob and Carol end in
    // a bare "|". Bob is in the address book already; the other two were added above.
    EXPECT_EQ(rows, QStringList({BobEmail + "|", CarolEmail + "|", "x/y:z\\w@example.org|1"}));
}

// The address book counts every address's unsent files in one look at the cache: each address
// gets the count of the folder the cache itself would use, and no folder is made.
TEST_F(CacheTest, CountsForManyAddressesFindTheFoldersTheCacheUsesAndMakeNone) {
    const QString root = Options()->GetCacheFolder(QString());
    // Makes the folders by their literal names, past the cache's own naming, so that leftovers and
    // names differing only in case can be set up. Every folder also gets a log, which must not be
    // counted.
    const auto fill = [&](const QString& folder, int files) {
        QDir().mkpath(root + folder);
        WriteTestFile(root + folder + "/logfile.csv", "not counted");
        for (int i = 0; i < files; ++i)
            WriteTestFile(root + folder + QStringLiteral("/f%1.sealpost").arg(i), "x");
    };
    fill("anna@example.org", 2);
    fill("Bo@example.org", 1);
    fill("bo@example.org", 3);
    fill("100%@example.org", 4);  // made before "%" was escaped
    fill("a%2Fb@example.org", 5); // the folder of "a/b@example.org", not of "a%2Fb@example.org"
    const QStringList before = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const QStringList addresses{"anna@example.org",
                                "ANNA@EXAMPLE.ORG",
                                "bo@example.org",
                                "Bo@example.org",
                                "BO@EXAMPLE.ORG",
                                "100%@example.org",
                                "a/b@example.org",
                                "A/B@example.org",
                                "a%2Fb@example.org",
                                "nobody@example.org",
                                ""};
    const TCachedFileCounts counts;
    QList<int> counted;
    for (const QString& address : addresses)
        counted << counts.Count(address);
    EXPECT_EQ(counted, QList<int>({2, 2, 3, 1, 1, 4, 5, 5, 0, 0, 0}));
    // Has to come before the comparison below, since asking the cache for an address's folder can
    // create it. The comparison omits the last, empty address, which stands for the root and not
    // for a folder of its own.
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    // The same as asking the cache for each address.
    for (int i = 0; i < addresses.size() - 1; ++i)
        EXPECT_EQ(NumberOfCachedFiles(addresses[i]), counted[i]) << addresses[i].toStdString();
}

} // namespace
