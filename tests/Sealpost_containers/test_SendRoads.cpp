// The encrypt-and-send road with a real SMTP server: what is mailed, cached and logged.
#include "ContainersFixture.h"
#include "SealpostCache.h"
#include "SealpostChooseMyCertFrm.h"
#include "SealpostDelivery.h"
#include "SealpostMainFrm.h"
#include "ZelAccessKeys.h"
#include "ZelLXListView.h"

#include "ZelTestMailSink.h"
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QStatusBar>

#include <QJsonArray>

namespace {

// Runs the encrypt-and-send calls as Alice and judges them by what they leave behind: mails in
// Sink, sealed files in an address's cache folder and rows in that folder's log. A recipient whose
// Digital ID is known is mailed the file itself; one without gets an invitation while the file
// waits in the cache, sealed for the sender. Later tests go through the main window and its
// dialogs, which a modal script answers and which must be scripted before the action that opens
// them. The two RecipientText tests need no server and check how typed recipient text becomes a
// list of addresses.
class SendRoadsTest : public ContainersTest {
protected:
    void SetUp() override {
        ContainersTest::SetUp();
        // An empty address gives the root above the per-address folders. Removing it resets file
        // counts, logs and name numbering: a leftover report.doc.sealpost would turn the next one
        // into "report (2).doc.sealpost".
        RemoveTree(Options()->GetCacheFolder(QString()));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a server that did not
        // start shows up here and not as missing mail.
        ASSERT_TRUE(Sink.Running());
    }
    void TearDown() override { ContainersTest::TearDown(); }
    // Returns the file name and comment of each log row, quotes and the comma between them
    // included, as in "report.doc.sealpost","Sent". The row is cut at plain commas, so a comma
    // inside one of the quoted fields would shift the columns; the names used here have none.
    QStringList LogComments(const QString& address) {
        QStringList comments;
        const QString log = Options()->GetCacheFolder(address) + "logfile.csv";
        // An address nothing was logged for may have no log at all; both cases give an empty list.
        if (!FileExists(log))
            return comments;
        // The first line holds the column headings.
        for (const QString& line : ReadTextFileLines(log).mid(1))
            comments << line.section(u',', 3, 4);
        return comments;
    }
    // Turns the outcome into text that can be compared: empty when the action returns normally,
    // "<abort>" for an abort, otherwise the class name, a colon and the message. Tests match the
    // start of it to check the exception class.
    QString ErrorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const EAbort&) {
            return QStringLiteral("<abort>");
        } catch (const Exception& e) {
            return e.ClassName() + QStringLiteral(": ") + e.Message();
        }
        return {};
    }

    // GoogleTest builds a new fixture object for each test, so message indexes count from the
    // start of the test, not of the run.
    TTestMailSink Sink;
};

} // namespace

// One kind of separator is picked for the whole text, and the others then stay inside the items.
TEST(RecipientText, SplitsAsTyped) {
    struct Case {
        QString Text;
        QStringList Expected;
    };
    const QList<Case> cases{
        {"a@x.org", {"a@x.org"}},
        {"a@x.org; b@x.org", {"a@x.org", "b@x.org"}},
        {"a@x.org, b@x.org", {"a@x.org", "b@x.org"}},
        {"a@x.org,b@x.org;c@x.org", {"a@x.org,b@x.org", "c@x.org"}},
        {";a@x.org,b@x.org", {";a@x.org", "b@x.org"}},
        {"a@x.org b@x.org\tc@x.org", {"a@x.org", "b@x.org", "c@x.org"}},
        {"  a@x.org ;  b@x.org  ", {"a@x.org", "b@x.org"}},
        {"a@x.org;", {"a@x.org", ""}},
        {"a@x.org;;b@x.org", {"a@x.org", "", "b@x.org"}},
        {"\"j doe\"@x.org; b@x.org", {"\"j doe\"@x.org", "b@x.org"}},
        {"\"a;b\"@x.org; c@x.org", {"\"a;b\"@x.org", "c@x.org"}},
        {"   ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitRecipientText(c.Text), c.Expected) << c.Text.toStdString();
}

// The direct case: the file is mailed at once, so the log has a single row and nothing stays in
// the cache.
TEST_F(SendRoadsTest, RecipientWithDigitalIDGetsTheFileAndASentRow) {
    const QString file = Dir + "/report.doc";
    WriteTestFile(file, "the report");
    EncryptFileAndSendToEmailRecipient(file, "bob@example.org", true, true, "", "", "");

    ASSERT_EQ(Sink.Received().size(), 1);
    const QJsonObject m = Sink.Message(0);
    EXPECT_EQ(TTestMailSink::To(m), "bob@example.org");
    EXPECT_EQ(m["subject"].toString(), "Encrypted file from: alice@example.org");
    // The sender is a list of pairs; index 1 of the first pair is the address.
    EXPECT_EQ(m["from"].toArray().at(0).toArray().at(1).toString(), "alice@example.org");
    EXPECT_TRUE(m["body"].toString().startsWith("Attached is the file: report.doc.sealpost"));
    const QString attached = TTestMailSink::SaveAttachment(m, MakeTestDir("in"));
    EXPECT_TRUE(attached.endsWith("/report.doc.sealpost"));

    // The attachment is encrypted for Bob, so his key is needed to open it. Getting the original
    // text back proves that the mailed file was sealed for the recipient and not merely named
    // after him.
    BecomeUser(*Bob);
    AddCertificateToStore(StoreAddressBook, Capi(*Alice));
    EXPECT_EQ(ReadTestFile(ExtractAccepting(attached, MakeTestDir("out") + "/")), "the report");

    EXPECT_EQ(LogComments("bob@example.org"), QStringList({"\"report.doc.sealpost\",\"Sent\""}));
    EXPECT_EQ(NumberOfCachedFiles("bob@example.org"), 0);
}

// Without a certificate there is no key to encrypt for, so what goes out is an invitation.
TEST_F(SendRoadsTest, RecipientWithoutDigitalIDIsInvitedAndTheFileWaitsTwice) {
    const QString file = Dir + "/report.doc";
    WriteTestFile(file, "for carol");
    // The second round meets the cached file of the first, which must be neither overwritten nor
    // skipped.
    for (int i = 0; i < 2; ++i)
        EncryptFileAndSendToEmailRecipient(file, "carol@example.org", true, true, "", "", "");

    const QString cache = Options()->GetCacheFolder("carol@example.org");
    EXPECT_TRUE(FileExists(cache + "report.doc.sealpost"));
    // The number goes before the inner extension: "report (2).doc.sealpost", so the name without
    // .sealpost still ends in .doc.
    EXPECT_TRUE(FileExists(cache + "report (2).doc.sealpost"));
    // Each round logs the cached file before its invitation, which fixes the order: save first,
    // then mail.
    EXPECT_EQ(LogComments("carol@example.org"),
              QStringList(
                  {"\"report.doc.sealpost\",\"Saved to cache\"", "\"invitation_to.sealpost\",\"Sent\"",
                   "\"report (2).doc.sealpost\",\"Saved to cache\"", "\"invitation_to.sealpost\",\"Sent\""}));

    ASSERT_EQ(Sink.Received().size(), 2);
    const QJsonObject m = Sink.Message(0);
    EXPECT_EQ(TTestMailSink::To(m), "carol@example.org");
    EXPECT_TRUE(m["body"].toString().contains("is inviting you to use Sealpost"));
    const QString invitation = TTestMailSink::SaveAttachment(m, MakeTestDir("in"));
    EXPECT_TRUE(invitation.endsWith("/invitation_to.sealpost"));
    // No keys are passed: the invitation has to be readable by someone who has no Digital ID yet,
    // so it is signed but not encrypted.
    TZelCmsOpened opened = ZelCmsReadMessage(ReadTestFile(invitation), {});
    EXPECT_FALSE(opened.Encrypted);
    EXPECT_EQ(ReadManifest(opened.Payload).Action, "Invite");
    EXPECT_EQ(ReadManifest(opened.Payload).InvitedEmail, "carol@example.org");

    // The cached copy opens for the sender only.
    EXPECT_EQ(ReadTestFile(ExtractAccepting(cache + "report.doc.sealpost", MakeTestDir("mine") + "/")),
              "for carol");
    // The switch comes after the sender's own check above, because from here on Alice's key is no
    // longer the one in use. Carol must fail on the same cached file that Alice could open.
    BecomeUser(*Carol);
    EXPECT_TRUE(ErrorOf([&] {
                    QString out;
                    ExtractFileFromSealpostFile(cache + "report.doc.sealpost", "", true, "", out);
                }).startsWith("EZelUserError"));
}

// Pins the order of saving and mailing: because the file is cached before the invitation goes out,
// a failed send loses nothing.
TEST_F(SendRoadsTest, FailedSendKeepsTheCachedCopyButLogsNoSent) {
    const QString file = Dir + "/report.doc";
    WriteTestFile(file, "x");
    // With PATH naming a folder that does not exist, programs can no longer be found by name,
    // which makes the mailing step fail.
    qputenv("PATH", "/nonexistent");
    const QString error = ErrorOf(
        [&] { EncryptFileAndSendToEmailRecipient(file, "carol@example.org", true, true, "", "", ""); });
    EXPECT_TRUE(error.startsWith("EZelGeneralError")) << error.toStdString();
    EXPECT_EQ(NumberOfCachedFiles("carol@example.org"), 1);
    // A "Sent" row may appear only after the mail was handed over, so the log stops at the cached
    // copy.
    EXPECT_EQ(LogComments("carol@example.org"), QStringList({"\"report.doc.sealpost\",\"Saved to cache\""}));
}

// The callback reports each address in typed order; its flag is true when the recipient had a
// Digital ID and got the file, false when an invitation went out instead.
TEST_F(SendRoadsTest, SeveralRecipientsEachGetTheirKindOfMessage) {
    const QString file = Dir + "/a.txt";
    WriteTestFile(file, "several");
    QStringList seen;
    // A trailing separator names no further recipient.
    EncryptFileAndSendToRecipients(
        file, "bob@example.org; carol@example.org;", true, true,
        [&](const QString& address, bool had) { seen << address + (had ? " sent" : " invited"); });
    EXPECT_EQ(seen, QStringList({"bob@example.org sent", "carol@example.org invited"}));
    ASSERT_EQ(Sink.Received().size(), 2);
    // Mails arrive in the order of the recipients, so index 0 is Bob's and index 1 is Carol's.
    EXPECT_EQ(Sink.Message(0)["attachments"].toArray().at(0).toObject()["filename"].toString(),
              "a.txt.sealpost");
    EXPECT_EQ(Sink.Message(1)["attachments"].toArray().at(0).toObject()["filename"].toString(),
              "invitation_to.sealpost");
}

// Goes one step beyond splitting: names are dropped, empty items ignored, and a single bad item
// refuses the whole text with a message quoting it.
TEST(RecipientText, EachItemIsReadAsNameAndAddress) {
    struct Case {
        QString Text;
        QStringList Expected; // empty: refused
        // Accepted rows leave this empty. Should such a row throw after all, the message
        // comparison in the handler fails against the empty text.
        QString Error = {};
    };
    const QList<Case> cases{
        {"\"Bob Demo\" <bob@example.org>", {"bob@example.org"}},
        {"Demo, Bob <bob@example.org>; carol@example.org", {"bob@example.org", "carol@example.org"}},
        {"\"Bob Demo\" <bob@example.org>, Carol <carol@example.org>",
         {"bob@example.org", "carol@example.org"}},
        {"bob@example.org carol@example.org", {"bob@example.org", "carol@example.org"}},
        {"bob@example.org\r\ncarol@example.org\r\n", {"bob@example.org", "carol@example.org"}},
        {"  bob@example.org ;; BOB@example.org; \"B\" <bob@EXAMPLE.org>;", {"bob@example.org"}},
        {"\"Bob <bob@example.org>, carol@example.org", {"bob@example.org", "carol@example.org"}},
        {"bob@example.org, Bob Demo", {}, "\"Bob Demo\" holds no e-mail address. Nothing was sent."},
        {"\"Bob Demo\"", {}, "\"Bob Demo\" holds no e-mail address. Nothing was sent."},
        {"Bob <bob@example.org:25>",
         {},
         "\"bob@example.org:25\" is not an e-mail address that can be mailed to. Nothing was sent."},
        {" ; ", {}, "No e-mail address was given. Nothing was sent."},
    };
    for (const Case& c : cases) {
        try {
            EXPECT_EQ(ParseRecipientText(c.Text), c.Expected) << c.Text.toStdString();
            // Needed for the refused rows: if the parser returned an empty list instead of
            // throwing, it would equal their empty expectation above and go unnoticed.
            EXPECT_FALSE(c.Expected.isEmpty()) << "accepted " << c.Text.toStdString();
        } catch (const EZelUserError& e) {
            EXPECT_EQ(e.Message(), c.Error) << c.Text.toStdString();
        }
    }
}

// A display name typed with the address is no recipient of its own: Bob has a Digital ID and
// gets the file; nothing is cached, logged or invited for his name.
TEST_F(SendRoadsTest, TypedDisplayNameGoesWithItsAddress) {
    const QString file = Dir + "/a.txt";
    WriteTestFile(file, "for bob");
    QStringList seen;
    EncryptFileAndSendToRecipients(
        file, "\"Bob Demo\" <bob@example.org>", true, true,
        [&](const QString& address, bool had) { seen << address + (had ? " sent" : " invited"); });
    EXPECT_EQ(seen, QStringList({"bob@example.org sent"}));
    ASSERT_EQ(Sink.Received().size(), 1);
    EXPECT_EQ(Sink.Message(0)["attachments"].toArray().at(0).toObject()["filename"].toString(),
              "a.txt.sealpost");
    QStringList folders;
    // Lists the address folders below the cache root. A name taken for a recipient would have left
    // a folder of its own, without Bob's address in it.
    GetDirsInPath(Options()->GetCacheFolder(QString()), folders, false);
    for (const QString& folder : folders)
        EXPECT_TRUE(folder.contains("bob@example.org")) << folder.toStdString();
    EXPECT_EQ(LogComments("bob@example.org"), QStringList({"\"a.txt.sealpost\",\"Sent\""}));

    // An item without an address is refused before anything is cached, logged or sent.
    seen.clear();
    // The good address stands first on purpose. If items were handled while the text is still
    // being read, Carol would already have been invited when "Carol Demo" is refused.
    EXPECT_THROW(EncryptFileAndSendToRecipients(file, "carol@example.org, Carol Demo", true, true,
                                                [&](const QString& address, bool) { seen << address; }),
                 EZelUserError);
    EXPECT_TRUE(seen.isEmpty());
    // The one message is still Bob's from the first half of the test.
    EXPECT_EQ(Sink.Received().size(), 1);
    EXPECT_EQ(NumberOfCachedFiles("carol@example.org"), 0);
    EXPECT_TRUE(LogComments("carol@example.org").isEmpty());
}

// Carol first has no Digital ID, so waiting.txt is cached and message 0 is her invitation. Once
// her certificate is in the address book, sending now.txt also delivers what was waiting.
TEST_F(SendRoadsTest, SendingImmediatelyToARecipientWithCachedFilesSendsThemWithoutTheDialog) {
    const QString file = Dir + "/waiting.txt";
    WriteTestFile(file, "waited");
    EncryptFileAndSendToEmailRecipient(file, "carol@example.org", true, true, "", "", "");
    AddCertificateToStore(StoreAddressBook, Capi(*Carol));
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice)); // our own Digital ID: no question

    const QString now = Dir + "/now.txt";
    WriteTestFile(now, "now");
    // Cached files are sealed for Alice and have to be opened before they can go to Carol. An
    // empty script means that not even this step may ask anything.
    TZelTestModalScript script; // no dialog at all
    EncryptFileAndSendToEmailRecipient(now, "carol@example.org", true, true, "", "", "");
    EXPECT_TRUE(script.Done());

    EXPECT_EQ(NumberOfCachedFiles("carol@example.org"), 0);
    // Invitation, new file, waiting file: the new one goes out before the cached one.
    ASSERT_EQ(Sink.Received().size(), 3);
    const QString in = MakeTestDir("in");
    const QString second = TTestMailSink::SaveAttachment(Sink.Message(1), in);
    const QString third = TTestMailSink::SaveAttachment(Sink.Message(2), in);
    EXPECT_TRUE(second.endsWith("/now.txt.sealpost"));
    EXPECT_TRUE(third.endsWith("/waiting.txt.sealpost"));
    // Carol could not open the cached copy, so her reading this attachment shows that it was
    // encrypted anew for her and not just forwarded.
    BecomeUser(*Carol);
    AddCertificateToStore(StoreAddressBook, Capi(*Alice));
    // Our Digital ID is always trusted in this profile: no question.
    EXPECT_EQ(ReadTestFile(ExtractAccepting(third, MakeTestDir("out") + "/", false)), "waited");
}

// The second argument returns in the manifest as the invited address. The new Digital ID itself
// travels as the signer certificate of the message, which is why the thumbprint is compared there.
TEST_F(SendRoadsTest, CertUpdateAsBase64Text) {
    const QString text = MakeCertUpdate_Base64String("bob@example.org", "old@example.org");
    TZelCmsOpened opened = ZelCmsReadMessage(QByteArray::fromBase64(text.toLatin1()), {});
    EXPECT_FALSE(opened.Encrypted);
    EXPECT_EQ(ReadManifest(opened.Payload).Action, "UpdateCert");
    EXPECT_EQ(ReadManifest(opened.Payload).InvitedEmail, "old@example.org");
    EXPECT_EQ(TCapiCertificate::FromEncoded(opened.SignerCertificate)->Thumbprint(), (*Alice)->Thumbprint());
}

// The same road by way of the menu, with compose windows in place of SMTP: the user is asked after
// each one whether the message was sent, and a closing message names those who were invited.
TEST_F(SendRoadsTest, MainWindowSendsToEachTypedAddressAndOpensBase64Text) {
    TSealpostMainForm form;
    WriteTestFile(Dir + "/m.txt", "main window");
    {
        // The answers are queued before the action is triggered, because trigger() returns only
        // after the dialogs have run. The inner block ends this script before the next one is set
        // up.
        TZelTestModalScript script;
        script
            .Expect("OpenAnyFileDialog",
                    [this](QDialog& d) {
                        static_cast<QFileDialog&>(d).selectFile(Dir + "/m.txt");
                        return int(QDialog::Accepted);
                    })
            .Expect("TSealpostSelectRecipientForm",
                    [](QDialog& d) {
                        d.findChild<QComboBox*>("RecipientBox")
                            ->setEditText("bob@example.org; carol@example.org");
                        return ZelPressButton(d, "OK");
                    })
            .ExpectMessage("Was the message to bob@example.org sent?", mrYes)
            .ExpectMessage("Was the message to carol@example.org sent?", mrYes)
            .ExpectMessage("an invitation to use Sealpost was sent to:\r\n  carol@example.org", mrOk);
        form.FileEncryptFileAndSendToRecipientAction->trigger();
        EXPECT_TRUE(script.Done());
    }
    // Each address got its own compose window: the file for Bob, an invitation for Carol.
    const QStringList composed = Sink.Composed();
    // Fatal, since the lines below index both entries.
    ASSERT_EQ(composed.size(), 2);
    EXPECT_TRUE(composed[0].contains("bob@example.org") && composed[0].contains("m.txt.sealpost"));
    EXPECT_TRUE(composed[1].contains("carol@example.org") && composed[1].contains("invitation_to.sealpost"));
    // The question answered with Yes concerned Carol's invitation; her file keeps waiting in the
    // cache.
    EXPECT_EQ(NumberOfCachedFiles("carol@example.org"), 1);
    // Carol was invited, not sent the file: the status line tells them apart.
    EXPECT_EQ(form.StatusBar->currentMessage(), "Sent to bob@example.org; invited carol@example.org");

    // "Unsent files" for Bob: nothing waits for him.
    form.RefreshAddressBook();
    // The list has to be filled before its first row can be selected. That row is Bob, as the
    // message expected below confirms.
    form.WaitForAddressBook();
    form.DigitalIDListView->setCurrentItem(form.DigitalIDListView->topLevelItem(0));
    {
        TZelTestModalScript script;
        script.ExpectMessage("There are no files to send for: bob@example.org", mrOk);
        ASSERT_TRUE(form.ToolsUnsentCachedFilesAction->isEnabled());
        form.ToolsUnsentCachedFilesAction->trigger();
        EXPECT_TRUE(script.Done());
    }
    // "Open from base-64 text..." shows the Enter Base64 Text dialog.
    {
        TZelTestModalScript script;
        script.Expect("TSealpostEnterBase64TextForm", [](QDialog& d) { return ZelPressButton(d, "Cancel"); });
        form.FileOpenFromBase64TextAction->trigger();
        EXPECT_TRUE(script.Done());
    }
}

// Three dialogs in a row, started from the choice of one's own certificate. The update is mailed
// even though that first dialog ends with Cancel.
TEST_F(SendRoadsTest, ShareDigitalIDAsksForTheRecipientAndMailsTheUpdate) {
    TZelTestModalScript script;
    script
        .Expect("TSealpostChooseMyCertForm",
                [](QDialog& d) {
                    auto* send = d.findChild<QPushButton*>("SendCertBtn");
                    // The label is compared without its access key mark.
                    EXPECT_EQ(ZelStripAccessKeys(send->text()), "Share Digital ID with someone...");
                    // The click runs the button's handler before the dialog is closed by the
                    // result returned below.
                    send->click();
                    return int(mrCancel);
                })
        .Expect("TSealpostSelectRecipientForm",
                [](QDialog& d) {
                    d.findChild<QComboBox*>("RecipientBox")->setEditText("dave@example.org");
                    return ZelPressButton(d, "OK");
                })
        .Expect("TSealpostSendMyCertForm", [](QDialog& d) { return ZelPressButton(d, "Next >>"); });
    PromptToChooseMyCertificate("", "");
    EXPECT_TRUE(script.Done());

    ASSERT_EQ(Sink.Received().size(), 1);
    const QJsonObject m = Sink.Message(0);
    EXPECT_EQ(TTestMailSink::To(m), "dave@example.org");
    EXPECT_EQ(m["subject"].toString(), "My updated Digital ID");
    const QString update = TTestMailSink::SaveAttachment(m, MakeTestDir("in"));
    EXPECT_TRUE(update.endsWith("/new_digital_id.sealpost"));
    TZelCmsOpened opened = ZelCmsReadMessage(ReadTestFile(update), {});
    EXPECT_EQ(ReadManifestText(opened.Payload), "MinVersion=1.0.0\r\nAction=UpdateCert\r\n");
}

// A trusted Digital ID that files cannot be encrypted for (here: its key usage allows signing
// only) is shown as such, and sending to its address says why instead of caching the file and
// inviting the person, whose answer with the same Digital ID would only start it all again.
TEST_F(SendRoadsTest, ADigitalIDThatCannotEncryptIsNamedAndGetsNoInvitation) {
    TTestCertSpec spec;
    spec.CommonName = "Dora";
    spec.SanEmail = "dora@example.org";
    spec.KeyUsage = "critical,digitalSignature";
    // Issued by the test intermediate, so the certificate counts as trusted and its key usage is
    // the one obstacle left.
    AddCertificateToStore(StoreAddressBook, Capi(MakeTestCert(spec, Pki->Intermediate.get())));
    TDigitalIDList list;
    list.LoadFromStore(StoreAddressBook, false, ZelCapi::InfoSubjectEmailName);
    QStringList trusted;
    for (int i = 0; i < list.Count(); ++i)
        trusted << list.Items(i)->EmailAddress + ": " + list.Items(i)->ListedTrustedText();
    EXPECT_TRUE(trusted.contains("dora@example.org: Yes, cannot encrypt"))
        << trusted.join(", ").toStdString();

    WriteTestFile(Dir + "/memo.txt", "memo");
    const QString error = ErrorOf([&] {
        // The typed spelling differs in case from the certificate's address. The lookup must still
        // find Dora, and the error repeats the address as typed; a missed match would have cached
        // the file and invited her.
        EncryptFileAndSendToEmailRecipient(Dir + "/memo.txt", "Dora@Example.org", true, false, QString(),
                                           QString(), QString());
    });
    EXPECT_TRUE(
        error.startsWith("EZelUserError: The Digital ID of Dora@Example.org cannot be used to encrypt"))
        << error.toStdString();
    EXPECT_TRUE(error.contains("key usage does not allow encryption")) << error.toStdString();
    EXPECT_EQ(NumberOfCachedFiles("dora@example.org"), 0);
    EXPECT_TRUE(Sink.Received().isEmpty());
    // The same refusal comes from the recipient check on its own, with no file involved.
    EXPECT_TRUE(
        ErrorOf([] { RequireRecipientDigitalID("dora@example.org"); }).contains("cannot be used to encrypt"));
}

// The mail programs the machine has installed (here stand-ins named thunderbird and evolution,
// found in PATH) are never reached by tests: the test's own compose window (xdg-email) takes
// the message.
TEST_F(SendRoadsTest, MailProgramsOfTheMachineAreNotReachedByTests) {
    const QString installed = MakeTestDir("installed");
    for (const QString& name : {QStringLiteral("thunderbird"), QStringLiteral("evolution")}) {
        // When run, each script leaves a mark beside itself, for example thunderbird.ran. A
        // program found through PATH gets its full path as $0, so the mark lands in this folder.
        WriteTestFile(installed + u'/' + name, "#!/bin/sh\ntouch \"$0.ran\"\n");
        // setPermissions replaces the whole set, so read and write are named along with execute,
        // without which the script could not be started and the test would prove nothing.
        QFile::setPermissions(installed + u'/' + name,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    // Added at the end of PATH: the test's own xdg-email keeps its place in front, while both
    // programs can still be found by name.
    qputenv("PATH", path + ':' + QFile::encodeName(installed));
    WriteTestFile(Dir + "/memo.txt", "memo");
    {
        TZelTestModalScript script;
        script.ExpectMessage("Was the message to bob@example.org sent?", mrYes);
        EncryptFileAndSendToEmailRecipient(Dir + "/memo.txt", "bob@example.org", false, false, "", "", "");
        EXPECT_TRUE(script.Done());
    }
    qputenv("PATH", path);
    // The positive half of the proof: the message did go to a compose window, so the missing marks
    // below do not just mean that nothing was sent.
    EXPECT_EQ(Sink.Composed().size(), 1);
    EXPECT_FALSE(QFile::exists(installed + "/thunderbird.ran"));
    EXPECT_FALSE(QFile::exists(installed + "/evolution.ran"));
}
