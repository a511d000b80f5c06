// The directory on the road of a file: an address only the directory knows gets the file
// encrypted for the Digital ID found there once the user said Yes, and an invitation otherwise;
// through the core with a scripted user, and through the built sealpost-cli. The mail goes
// to a real SMTP server, the directory is a real slapd.

#include "DirectoryFixture.h"
#include "SealpostCache.h"
#include "SealpostContainerWrite.h"
#include "SealpostDelivery.h"
#include "SealpostDirectoryOffer.h"
#include "SealpostOptions.h"
#include "SealpostSenderCheck.h"
#include "ZelTestMailSink.h"

#include <QJsonArray>

namespace {

const QString Alice = QStringLiteral("alice@example.org");
const QString Dora = QStringLiteral("dora@example.org");

// Adds a sender to the directory fixture: Me, whose certificate and key are in the personal store,
// and directory settings stored where the sending code reads them itself. The static suite
// functions hide the base's instead of overriding them, so each has to call its counterpart.
class DirectorySendingTest : public DirectoryTest {
protected:
    static void SetUpTestSuite() {
        DirectoryTest::SetUpTestSuite();
        Me = new TTestCertPtr(Pki->User(QStringLiteral("Me"), QStringLiteral("me@example.org")));
        // Dora's entry holds only Alice's Digital ID: nothing fit for Dora.
        QString error;
        ASSERT_TRUE(Server->Add(
            TTestSlapd::PersonLdif(Server->Suffix, QStringLiteral("Dora"), {Dora}, {Certs->Fit->Der()}),
            &error))
            << error.toStdString();
    }
    static void TearDownTestSuite() {
        delete Me;
        DirectoryTest::TearDownTestSuite();
    }
    void SetUp() override {
        // Must come first, as it removes the stores; a certificate added to StoreMy earlier would
        // be gone.
        DirectoryTest::SetUp();
        AddCertificateToStore(StoreMy, std::make_shared<TCapiCertificate>((*Me)->Cert(), (*Me)->Key()));
        Options()->SetMyCertificateThumbprint((*Me)->Thumbprint());
        // Files still waiting from an earlier test would spoil the counts of NumberOfCachedFiles
        // and could be sent along with a later mail.
        RemoveTree(Options()->GetCacheFolder(QString()));
        SetDirectorySettings(Settings());
        File = MakeTestDir(QStringLiteral("work")) + QStringLiteral("/report.doc");
        WriteTestFile(File, "quarterly report");
    }

    // Whether the message's attachment is encrypted for the certificate's key.
    static bool EncryptedFor(const QJsonObject& message, const TTestCertPtr& cert) {
        const QString dir = MakeTestDir(QStringLiteral("decrypt"));
        const QString attachment = TTestMailSink::SaveAttachment(message, dir);
        WriteTestFile(dir + QStringLiteral("/cert.pem"), cert->Pem());
        WriteTestFile(dir + QStringLiteral("/key.pem"), cert->KeyPem());
        // Proves the recipient by really decrypting: openssl ends with 0 only if the attachment
        // has an entry for this certificate and the key opens it. The decrypted content is not
        // compared.
        const TProcessResult r = RunProcess(
            QStringLiteral("openssl"),
            {QStringLiteral("cms"), QStringLiteral("-decrypt"), QStringLiteral("-inform"),
             QStringLiteral("DER"), QStringLiteral("-in"), attachment, QStringLiteral("-recip"),
             dir + QStringLiteral("/cert.pem"), QStringLiteral("-inkey"), dir + QStringLiteral("/key.pem"),
             QStringLiteral("-out"), dir + QStringLiteral("/out")});
        return r.ExitCode == 0;
    }
    static QString AttachmentName(const QJsonObject& message) {
        // With no attachment the JSON lookups yield undefined values and the result is an empty
        // string, so a comparison fails without a crash.
        return message["attachments"].toArray().at(0).toObject()["filename"].toString();
    }

    QString File;
    static inline TTestCertPtr* Me = nullptr;
};

TEST_F(DirectorySendingTest, AYesSendsTheFileToTheDigitalIDFromTheDirectory) {
    ASSERT_TRUE(Server->IsRunning());
    TTestMailSink sink;
    ASSERT_TRUE(sink.Running());
    TSealpostTestRequests requests;
    // Allow lets a request come or not, whereas Expect names one the test counts on; Done tells
    // whether the expected ones came.
    requests.Allow(TSealpostRequestKind::Busy);
    requests.Expect(TSealpostRequestKind::DirectoryDigitalID, [&](TSealpostRequest& request) {
        auto& found = request.As<TDirectoryDigitalIDRequest>();
        EXPECT_EQ(found.Address, Alice);
        EXPECT_EQ(found.Server, Server->LdapUrl());
        EXPECT_TRUE(found.Text.contains(Server->LdapUrl())) << found.Text.toStdString();
        ASSERT_GE(found.DigitalIDs.size(), 2);
        // The one valid longest first; the unfit ones are there with their reasons.
        EXPECT_EQ(found.DigitalIDs.at(0).Thumbprint, Certs->FitLonger->Thumbprint());
        EXPECT_TRUE(found.DigitalIDs.at(1).Fit);
        EXPECT_FALSE(found.DigitalIDs.constLast().Fit);
        // The scripted Yes: an index into DigitalIDs, here the one valid longest.
        found.Chosen = 0;
    });
    const TRecipientOutcome outcome = SendFileToRecipient(File, Alice, true, false);
    EXPECT_EQ(outcome.Result, TRecipientResult::Sent) << outcome.Error.toStdString();
    EXPECT_TRUE(ThumbprintInStore(StoreAddressBook, Certs->FitLonger->Thumbprint()));
    // The Yes covers the one chosen, not the other fit one offered with it.
    EXPECT_FALSE(ThumbprintInStore(StoreAddressBook, Certs->Fit->Thumbprint()));
    EXPECT_EQ(NumberOfCachedFiles(Alice), 0);
    ASSERT_EQ(sink.Received().size(), 1);
    const QJsonObject mail = sink.Message(0);
    EXPECT_EQ(TTestMailSink::To(mail), Alice);
    EXPECT_EQ(AttachmentName(mail), QStringLiteral("report.doc.sealpost"));
    EXPECT_TRUE(EncryptedFor(mail, Certs->FitLonger));

    // Now the address book has it: the directory is not asked again.
    TSealpostTestRequests again;
    again.Allow(TSealpostRequestKind::Busy);
    EXPECT_EQ(SendFileToRecipient(File, Alice, true, false).Result, TRecipientResult::Sent);
    EXPECT_FALSE(again.Asked.contains(TSealpostRequestKind::DirectoryDigitalID));
}

// Whatever keeps the directory's Digital ID from the file, the address gets its invitation and
// the file waits; the notice says why where there is something to say.
TEST_F(DirectorySendingTest, OtherwiseTheAddressIsInvitedAndTheNoticeSaysWhy) {
    ASSERT_TRUE(Server->IsRunning());
    TTestMailSink sink;
    ASSERT_TRUE(sink.Running());
    const TTestSilentServer silent;
    // Asked says whether the user is to be asked about a Digital ID: that happens only when a fit
    // one was found, so of these cases only the No has it.
    struct TCase {
        const char* Name;
        QString Address;
        QString Url; // empty: the fixture's server
        bool Asked;
        QStringList Notice; // what the notice holds; empty: no notice
    };
    // The first and third cases bring no notice: a No is the user's own decision, and an address
    // the directory does not list is nothing unusual. A server that stays silent, one that is not
    // there and Digital IDs that do not fit are each explained.
    const TCase cases[] = {
        {"the user says No", Alice, {}, true, {}},
        {"nothing fit",
         Dora,
         {},
         false,
         {Server->LdapUrl(), QStringLiteral("it is the Digital ID of alice@example.org")}},
        {"nothing found", QStringLiteral("carol@example.org"), {}, false, {}},
        {"the directory does not answer",
         Alice,
         silent.Url(),
         false,
         {silent.Url(), QStringLiteral("did not answer within 1 seconds")}},
        {"the directory is not there",
         Alice,
         QStringLiteral("ldap://127.0.0.1:%1").arg(ZelFreeTcpPort()),
         false,
         {QStringLiteral("cannot be reached")}},
    };
    // One sink serves the five cases, so the count grows by one each time and the newest message
    // is at mails - 1.
    int mails = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDirectorySettings settings = Settings();
        // Keeps the wait for the silent server short, and is the 1 in the notice expected for it.
        settings.TimeLimitSeconds = 1;
        if (!c.Url.isEmpty())
            settings.Urls = {c.Url};
        SetDirectorySettings(settings);
        TSealpostTestRequests requests;
        requests.Allow(TSealpostRequestKind::Busy);
        // Without a handler the request goes back with nothing chosen, which counts as No.
        if (c.Asked)
            requests.Expect(TSealpostRequestKind::DirectoryDigitalID);
        if (!c.Notice.isEmpty())
            requests.Expect(TSealpostRequestKind::Notice, [&c](TSealpostRequest& request) {
                for (const QString& part : c.Notice)
                    EXPECT_TRUE(request.Text.contains(part)) << request.Text.toStdString();
                EXPECT_TRUE(request.Text.contains(QStringLiteral("gets an invitation")));
            });
        const TRecipientOutcome outcome = SendFileToRecipient(File, c.Address, true, false);
        EXPECT_EQ(outcome.Result, TRecipientResult::Invited) << outcome.Error.toStdString();
        EXPECT_TRUE(requests.Done());
        // The file waits under the address until a Digital ID is there. The folder is removed
        // afterwards because Alice comes up in three cases and her count would otherwise not start
        // from zero.
        EXPECT_EQ(NumberOfCachedFiles(c.Address), 1);
        RemoveTree(Options()->GetCacheFolder(QString()));
        ASSERT_EQ(sink.Received().size(), ++mails);
        EXPECT_EQ(AttachmentName(sink.Message(mails - 1)), QStringLiteral("invitation_to.sealpost"));
    }
    EXPECT_FALSE(ThumbprintInStore(StoreAddressBook, Certs->FitLonger->Thumbprint()));
}

TEST_F(DirectorySendingTest, ACancelledLookupSendsNothingAndKeepsNothing) {
    const TTestSilentServer silent;
    TTestMailSink sink;
    ASSERT_TRUE(sink.Running());
    TDirectorySettings settings = Settings();
    settings.Urls = {silent.Url()};
    SetDirectorySettings(settings);
    TSealpostTestRequests requests;
    requests.Expect(TSealpostRequestKind::Progress, [](TSealpostRequest& request) {
        // Cancels at the first report, before the time limit can run out. That is the difference
        // from the silent server in the previous test: running out of time leads to an invitation,
        // cancelling stops the sending altogether.
        request.As<TProgressRequest>().Update = [](quint64, quint64) {
            return false;
        };
    });
    const TRecipientOutcome outcome = SendFileToRecipient(File, Alice, true, false);
    EXPECT_EQ(outcome.Result, TRecipientResult::Refused);
    EXPECT_EQ(NumberOfCachedFiles(Alice), 0);
    EXPECT_TRUE(sink.Received().isEmpty());
    EXPECT_TRUE(FileExists(File));
}

// Encrypting for an address requires a Digital ID: the directory's, after Yes; No and a refused
// question end it before anything is written.
TEST_F(DirectorySendingTest, EncryptingForAnAddressTakesTheDirectorysDigitalIDAfterYes) {
    ASSERT_TRUE(Server->IsRunning());
    {
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::DirectoryDigitalID);
        // A No ends in a user error, since encrypting cannot fall back on an invitation as sending
        // does.
        EXPECT_THROW(RequireRecipientDigitalID(Alice), EZelUserError);
    }
    {
        TSealpostTestRequests requests;
        // Refuse is different from a No: it comes out as ESealpostDeclined carrying the kind of
        // the request, so a caller can tell which question went unanswered.
        requests.Expect(TSealpostRequestKind::DirectoryDigitalID,
                        [](TSealpostRequest& request) { request.Refuse(QStringLiteral("no flag")); });
        try {
            RequireRecipientDigitalID(Alice);
            ADD_FAILURE() << "a refused question went on";
        } catch (const ESealpostDeclined& declined) {
            EXPECT_EQ(declined.Kind(), TSealpostRequestKind::DirectoryDigitalID);
        }
    }
    EXPECT_FALSE(ThumbprintInStore(StoreAddressBook, Certs->FitLonger->Thumbprint()));
    TSealpostTestRequests requests;
    requests.Expect(TSealpostRequestKind::DirectoryDigitalID,
                    [](TSealpostRequest& request) { request.As<TDirectoryDigitalIDRequest>().Chosen = 0; });
    // The order counts: this call puts the chosen Digital ID into the address book, and
    // Create_EncryptedFileForRecipient is given only the address.
    RequireRecipientDigitalID(Alice);
    Create_EncryptedFileForRecipient(File, Alice);
    EXPECT_TRUE(FileExists(File + QStringLiteral(".sealpost")));
    EXPECT_TRUE(ThumbprintInStore(StoreAddressBook, Certs->FitLonger->Thumbprint()));
}

TProcessResult SealpostCli(const QStringList& args) {
    // Runs as a separate process, so it sees what SetUp stored but not the scripted requests of
    // this one.
    return RunProcess(BuiltProgram(QStringLiteral("sealpost-cli")), args);
}

std::string Describe(const TProcessResult& r) {
    return ("exit " + QByteArray::number(r.ExitCode) + "\nout: " + r.Out + "\nerr: " + r.Err).toStdString();
}

// sealpost-cli asks the directory as the window does; --accept-directory is the Yes, and
// without it send invites the address while encrypt fails, each naming the flag.
TEST_F(DirectorySendingTest, TheCommandLineTakesTheDirectorysDigitalIDWithItsFlagOnly) {
    ASSERT_TRUE(Server->IsRunning());
    TTestMailSink sink;
    ASSERT_TRUE(sink.Running());
    TProcessResult r = SealpostCli({QStringLiteral("send"), File, QStringLiteral("--to"), Alice});
    // An invitation sent is a success for send, so the exit code is 0 even though the file itself
    // did not go out.
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("--accept-directory")) << Describe(r);
    EXPECT_TRUE(r.Out.contains(Certs->FitLonger->Thumbprint().toLatin1())) << Describe(r);
    EXPECT_TRUE(r.Out.contains("alice@example.org: no Digital ID yet")) << Describe(r);
    ASSERT_EQ(sink.Received().size(), 1);
    EXPECT_EQ(AttachmentName(sink.Message(0)), QStringLiteral("invitation_to.sealpost"));

    r = SealpostCli({QStringLiteral("encrypt"), File, QStringLiteral("--to"), Alice});
    // For encrypt there is no such way out: it fails and leaves neither an output file nor a new
    // address book entry.
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("Give --accept-directory to add it.")) << Describe(r);
    EXPECT_FALSE(FileExists(File + QStringLiteral(".sealpost")));
    EXPECT_FALSE(ThumbprintInStore(StoreAddressBook, Certs->FitLonger->Thumbprint()));

    r = SealpostCli({QStringLiteral("send"), File, QStringLiteral("--to"), Alice,
                     QStringLiteral("--accept-directory"), QStringLiteral("--accept-signer")});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("alice@example.org: sent report.doc")) << Describe(r);
    EXPECT_TRUE(ThumbprintInStore(StoreAddressBook, Certs->FitLonger->Thumbprint()));
    // The mail to the Digital ID found, and the file that waited since the invitation.
    ASSERT_EQ(sink.Received().size(), 3);
    // Message 0 is the invitation; the run with the flag added two, this one and the file cached
    // by the first run. That empties the cache, as the next line checks.
    EXPECT_TRUE(EncryptedFor(sink.Message(1), Certs->FitLonger));
    EXPECT_EQ(NumberOfCachedFiles(Alice), 0);

    // The flag says Yes only to a fit Digital ID. Dora's entry has none, so the reason is printed
    // on the normal output and the failure for her address on the error output.
    r = SealpostCli({QStringLiteral("encrypt"), File, QStringLiteral("--to"), Dora,
                     QStringLiteral("--accept-directory")});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Out.contains("it is the Digital ID of alice@example.org")) << Describe(r);
    EXPECT_TRUE(r.Err.contains("dora@example.org")) << Describe(r);
}

} // namespace
