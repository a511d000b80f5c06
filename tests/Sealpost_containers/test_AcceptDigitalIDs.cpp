// Opening an invitation or an updated Digital ID: what enters the address book, what moves in
// the cache, and the unsent files offered.
#include "ContainersFixture.h"
#include "SealpostCache.h"
#include "SealpostDelivery.h"
#include "ZelAccessKeys.h"

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>

namespace {

// Tests act as Alice, with Bob in her address book, unless they call BecomeUser. Each one scripts
// the dialogs it expects, opens a container and then looks at the address book and the cache.
class AcceptTest : public ContainersTest {
protected:
    void SetUp() override {
        ContainersTest::SetUp();
        // Files left in the cache by an earlier test would upset the counts and the "(2)" name
        // checked below.
        RemoveTree(Options()->GetCacheFolder(QString()));
    }
    void TearDown() override { ContainersTest::TearDown(); }
    // `user`'s updated-Digital-ID container, answering an invitation sent to invitedEmail.
    QString UpdateFrom(const TTestCertPtr& user, const QString& invitedEmail) {
        const QString folder = MakeTestDir("update") + "/";
        WriteTestFile(folder + "x", "");
        const QString name = folder + "new_digital_id.sealpost";
        // There is no source file: the container carries just its manifest, with the action and
        // the invited address. The signer is `user`, who is thus the sender when Alice opens it;
        // an empty invitedEmail means that no invitation is being answered.
        SignAndEncryptFile("", name, BuildManifestBinaryString(ActionUpdateCert, "", invitedEmail), nullptr,
                           Capi(user, true));
        return name;
    }
    // Looks for the thumbprint, so another certificate with the same address does not count.
    static bool InAddressBook(const TTestCertPtr& user) {
        TCapiCertificatePtr found;
        FindCertificate(StoreAddressBook, user->Thumbprint(), found);
        return bool(found);
    }
    // The button's name is captured by value, because the script calls the action later, when the
    // argument of Press may be gone.
    static TZelModalScript::TAction Press(const QString& button) {
        return [button](QDialog& d) {
            return ZelPressButton(d, button);
        };
    }
};

} // namespace

TEST_F(AcceptTest, InvitationAddsTheInviterAndAsksForMyDigitalID) {
    const QString folder = MakeTestDir("invite") + "/";
    // Taken while the test still acts as Alice, since it is her Digital ID that signs the
    // invitation. BecomeUser comes only after the file is written.
    const std::unique_ptr<TDigitalID> mine = GetDigitalIDByThumbprint((*Alice)->Thumbprint(), StoreMy, true);
    WriteTestFile(Dir + "/r.txt", "r");
    QString invitation;
    EncryptFileForEmailRecipient(Dir + "/r.txt", "carol@example.org", mine.get(), nullptr, folder, invitation,
                                 "");

    BecomeUser(*Carol);
    // Makes Alice a stranger to Carol. Without this the last check could pass on an entry that was
    // there before the invitation was opened.
    RemoveCertificateFromStore(StoreAddressBook, (*Alice)->Thumbprint());
    // The script must be complete before OpenSealpostFile, which shows the dialogs and returns
    // only when they are answered. They are expected in the order given here, and Done() tells
    // whether all of them came.
    TZelTestModalScript script;
    script
        .Expect("TSealpostSignerWarningForm",
                [](QDialog& d) {
                    EXPECT_TRUE(
                        ZelDialogText(d).contains("Do you want to accept an invitation to use Sealpost?"));
                    return ZelPressButton(d, "Yes");
                })
        .Expect("TSealpostChooseMyCertForm", [](QDialog& d) {
            EXPECT_EQ(ZelStripAccessKeys(d.findChild<QPushButton*>("SendCertBtn")->text()),
                      "Respond to Invitation...");
            // Carol closes the form without responding. Alice must be in the address book all the
            // same, so accepting an inviter does not depend on sending an answer.
            return int(mrCancel);
        });
    OpenSealpostFile(invitation);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(InAddressBook(*Alice));
}

TEST_F(AcceptTest, UpdateAlreadyInTheAddressBookAddsNothingButOffersUnsentFiles) {
    // Only the presence of this file matters; its content is plain text and no real container,
    // which is enough because the offer is cancelled.
    WriteTestFile(Options()->GetCacheFolder("bob@example.org") + "w.txt.sealpost", "waiting");
    const QString update = UpdateFrom(*Bob, "");
    TZelTestModalScript script;
    script.ExpectMessage("You already have the updated Digital ID for: Bob", mrOk)
        .Expect("TSealpostUnsentCacheFilesForm", Press("Cancel"));
    OpenSealpostFile(update);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(InAddressBook(*Bob));
    // Cancelling the offer neither sends nor drops the file.
    EXPECT_EQ(NumberOfCachedFiles("bob@example.org"), 1);
}

// An answer from a Digital ID the user accepts but does not trust (self-signed, not "Always
// trust"): the waiting files cannot go to it, so they are not offered (sending would only cache
// them again behind another invitation); a notice says what to do.
TEST_F(AcceptTest, WaitingFilesAreNotOfferedToAnAnswerThatIsNotTrusted) {
    TTestCertSpec spec;
    spec.CommonName = "Dora";
    spec.SanEmail = "dora@example.org";
    // No issuer is passed, so Dora's certificate is self-signed, and nothing in the test marks it
    // as trusted.
    const TTestCertPtr dora = MakeTestCert(spec, nullptr);
    WriteTestFile(Options()->GetCacheFolder("dora@example.org") + "w.txt.sealpost", "waiting");
    TZelTestModalScript script;
    script
        .Expect("TSealpostCertWarningForm",
                [](QDialog& d) {
                    // The box is ticked before OK is pressed, so the issue with the certificate is
                    // accepted and the signer question can follow.
                    d.findChild<QCheckBox*>("IgnoreIssueBox")->setChecked(true);
                    return ZelPressButton(d, "OK");
                })
        .Expect("TSealpostSignerWarningForm", Press("Yes"))
        .ExpectMessage("the 1 file(s) waiting for this address stay waiting", mrOk);
    // The script ends with the notice. The form for unsent files is left out on purpose, as it
    // must not come for this sender.
    OpenSealpostFile(UpdateFrom(dora, "dora@example.org"));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(InAddressBook(dora));
    // Dora is in the address book now, yet her file is still waiting: being accepted and being
    // trusted are separate things.
    EXPECT_EQ(NumberOfCachedFiles("dora@example.org"), 1);
}

TEST_F(AcceptTest, NewDigitalIDIsAskedForWithTheNoteOfItsInvitation) {
    struct Case {
        QString Invited;
        QString Note;
    };
    // The first update answers no invitation. The second names Carol's own address in capitals,
    // which must count as the same address and give the plain note, not the caution shown for a
    // different one.
    for (const Case& c :
         {Case{"", ""}, Case{"CAROL@example.org", "NOTE:  This is in response to an invitation."}}) {
        // The round before has added Carol, so she is removed again; otherwise the second update
        // would not be a new Digital ID.
        RemoveCertificateFromStore(StoreAddressBook, (*Carol)->Thumbprint());
        const QString update = UpdateFrom(*Carol, c.Invited);
        TZelTestModalScript script;
        script.Expect("TSealpostSignerWarningForm", [&c](QDialog& d) {
            const QString text = ZelDialogText(d);
            EXPECT_TRUE(text.contains("Do you want to accept a new Digital ID?"));
            if (!c.Note.isEmpty()) {
                EXPECT_TRUE(text.contains(c.Note)) << text.toStdString();
            }
            return ZelPressButton(d, "Yes");
        });
        OpenSealpostFile(update);
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(InAddressBook(*Carol));
    }
    // Refused: nothing is added.
    RemoveCertificateFromStore(StoreAddressBook, (*Carol)->Thumbprint());
    TZelTestModalScript script;
    script.Expect("TSealpostSignerWarningForm", Press("No"));
    // Answering No surfaces as EAbort, the silent abort, and not as an error with a message.
    EXPECT_THROW(OpenSealpostFile(UpdateFrom(*Carol, "")), EAbort);
    EXPECT_FALSE(InAddressBook(*Carol));
}

TEST_F(AcceptTest, AnswerToAnInvitationOfAnotherAddressMovesItsCacheAndLog) {
    const std::unique_ptr<TDigitalID> mine = GetDigitalIDByThumbprint((*Alice)->Thumbprint(), StoreMy, true);
    WriteTestFile(Dir + "/report.doc", "for old");
    QString out;
    EncryptFileForEmailRecipient(Dir + "/report.doc", "old@example.org", mine.get(), nullptr,
                                 MakeTestDir("tmp") + "/", out, "");
    // Takes the name the moved file would have. "report.doc.sealpost" must therefore arrive as
    // "report (2).doc.sealpost", numbered before the inner extension, with this file left in
    // place.
    WriteTestFile(Options()->GetCacheFolder("carol@example.org") + "report.doc.sealpost", "already here");

    const QString update = UpdateFrom(*Carol, "old@example.org");
    TZelTestModalScript script;
    script
        .Expect("TSealpostSignerWarningForm",
                [](QDialog& d) {
                    EXPECT_TRUE(ZelDialogText(d).contains(
                        "CAUTION:  This is in response to an invitation sent to:\n old@example.org"))
                        << ZelDialogText(d).toStdString();
                    return ZelPressButton(d, "Yes");
                })
        .ExpectMessage("to indicate the change of email address from:\r\n  old@example.org\r\n\r\nto:\r\n  "
                       "carol@example.org",
                       mrOk)
        .Expect("TSealpostUnsentCacheFilesForm", [](QDialog& d) {
            EXPECT_TRUE(ZelDialogText(d).contains("Unsent files for: carol@example.org"));
            return ZelPressButton(d, "Cancel");
        });
    OpenSealpostFile(update);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(InAddressBook(*Carol));
    const QString carol = Options()->GetCacheFolder("carol@example.org");
    EXPECT_EQ(NumberOfCachedFiles("old@example.org"), 0);
    EXPECT_TRUE(FileExists(carol + "report.doc.sealpost"));
    EXPECT_TRUE(FileExists(carol + "report (2).doc.sealpost"));
    // The old address's log moves under a name that starts with that address, so it cannot
    // overwrite Carol's own logfile.csv.
    EXPECT_TRUE(FileExists(carol + "old@example.org_logfile.csv"));
    const QStringList log = ReadTextFileLines(carol + "logfile.csv");
    // One line comes before the two transfers, the old log first and then the renamed container.
    // The count also proves that the file already there was not logged as moved.
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log[1].contains("\"old@example.org_logfile.csv\",\"transferred from: old@example.org\""));
    EXPECT_TRUE(log[2].contains("\"report (2).doc.sealpost\",\"transferred from: old@example.org\""));
}

// A known sender's update that names another invited address moves that address's files only
// after the sender check and the signer warning; a refusal, or a Digital ID marked "Never
// trust", moves nothing.
TEST_F(AcceptTest, KnownSenderMovesAnotherAddressesFilesOnlyWhenConfirmedAndTrusted) {
    // Carol is known from the start, so the "already have" message comes first, and the question
    // is about the waiting files and not about a new Digital ID.
    AddCertificateToStore(StoreAddressBook, Capi(*Carol));
    const QString waiting = Options()->GetCacheFolder("old@example.org") + "w.txt.sealpost";
    WriteTestFile(waiting, "waiting");
    // The same container is opened twice. That works because the refusal in the first block leaves
    // the cache as it was.
    const QString update = UpdateFrom(*Carol, "old@example.org");
    const QString name = "Carol";
    const QString already = "You already have the updated Digital ID for: " + name;
    {
        TZelTestModalScript script;
        script.ExpectMessage(already, mrOk).Expect("TSealpostSignerWarningForm", [](QDialog& d) {
            EXPECT_TRUE(ZelDialogText(d).contains(
                "Do you want the files waiting for old@example.org to be sent to carol@example.org"))
                << ZelDialogText(d).toStdString();
            return ZelPressButton(d, "No");
        });
        // The refusal must end the opening before anything is moved, so the file is still under
        // the old address.
        EXPECT_THROW(OpenSealpostFile(update), EAbort);
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(FileExists(waiting));
    }
    // Being in Disallowed is what marks Carol "Never trust". It also brings up a certificate
    // warning that the first block did not have.
    AddCertificateToStore(StoreDisallowed, Capi(*Carol));
    {
        TZelTestModalScript script;
        script.ExpectMessage(already, mrOk)
            .Expect("TSealpostCertWarningForm",
                    [](QDialog& d) {
                        d.findChild<QCheckBox*>("IgnoreIssueBox")->setChecked(true);
                        return ZelPressButton(d, "OK");
                    })
            .Expect("TSealpostSignerWarningForm", Press("Yes"));
        // This time every question is answered with consent, and the move must still be refused,
        // with an error that says why. Both caches are checked afterwards: the file is under the
        // old address and none is under Carol's.
        try {
            OpenSealpostFile(update);
            ADD_FAILURE() << "moved for a Digital ID marked Never trust";
        } catch (const EZelUserError& e) {
            EXPECT_EQ(e.Message(),
                      "The files waiting for old@example.org were not moved to carol@example.org: that "
                      "Digital ID is marked \"Never trust\".");
        }
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(FileExists(waiting));
        EXPECT_EQ(NumberOfCachedFiles("carol@example.org"), 0);
    }
}
