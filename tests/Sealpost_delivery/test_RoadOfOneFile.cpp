// The road of one file between two users on one machine, each with his own profile: Alice
// sends to Carol, who has no Digital ID in Alice's address book; the file waits in Alice's
// cache, Carol answers the invitation, Alice accepts the answer and the waiting file goes
// out; Carol opens it. Every message goes through a real SMTP server and is read back from it.
#include "../Sealpost_containers/ContainersFixture.h"
#include "SealpostCache.h"
#include "SealpostDelivery.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "ZelTestMailSink.h"

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>

namespace {

// Points the per-user folders (certificate stores, settings, cache) at one profile.
void UseProfile(const QString& home) {
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + "/.cache"));
}

class RoadOfOneFileTest : public ContainersTest {
protected:
    void SetUp() override {
        ContainersTest::SetUp();
        AliceHome = QFile::decodeName(qgetenv("HOME"));
        CarolHome = MakeTestDir("carol-profile") + "/home";
        RemoveTree(Options()->GetCacheFolder(QString()));
        UseProfile(CarolHome);
        AddCertificateToStore(StoreRoot, Capi(Pki->Root));
        AddCertificateToStore(StoreCA, Capi(Pki->Intermediate));
        BecomeUser(*Carol);
        // Two separate users: Carol has neither Alice's address book nor her cache.
        EXPECT_FALSE(GetPreferredDigitalIDByEmailAddress("bob@example.org", StoreAddressBook));
        EXPECT_TRUE(Options()->GetCacheFolder(QString()).startsWith(CarolHome));
        UseProfile(AliceHome);
        EXPECT_TRUE(GetPreferredDigitalIDByEmailAddress("bob@example.org", StoreAddressBook));
    }
    void TearDown() override {
        UseProfile(AliceHome);
        ContainersTest::TearDown();
    }
    QStringList Log(const QString& address) {
        QStringList rows;
        for (const QString& line :
             ReadTextFileLines(Options()->GetCacheFolder(address) + "logfile.csv").mid(1))
            rows << line.section(u',', 3, 4);
        return rows;
    }
    static int Yes(QDialog& d) { return ZelPressButton(d, "Yes"); }

    QString AliceHome;
    QString CarolHome;
    TTestMailSink Sink;
};

} // namespace

TEST_F(RoadOfOneFileTest, FileWaitsForTheInviteeAndReachesHimByteForByte) {
    ASSERT_TRUE(Sink.Running());
    QByteArray content;
    for (int i = 0; i < 30001; ++i)
        content.append(char((i * 131 + 7) & 0xFF));
    const QString report = Dir + "/report.doc";
    WriteTestFile(report, content);

    // Alice: Carol has no Digital ID here, so the file waits and an invitation goes out.
    EncryptFileAndSendToEmailRecipient(report, "carol@example.org", true, true, "", "", "");
    EXPECT_EQ(GetCachedFileList("carol@example.org").size(), 1);
    ASSERT_EQ(Sink.Received().size(), 1);
    const QJsonObject invitationMail = Sink.Message(0);
    EXPECT_EQ(TTestMailSink::To(invitationMail), "carol@example.org");

    // Carol: accepts the invitation, keeps her Digital ID and answers by e-mail.
    UseProfile(CarolHome);
    const QString invitation = TTestMailSink::SaveAttachment(invitationMail, MakeTestDir("carol-in"));
    {
        TZelTestModalScript script;
        script.Expect("TSealpostSignerWarningForm", Yes)
            .Expect("TSealpostChooseMyCertForm",
                    [](QDialog& d) {
                        d.findChild<QPushButton*>("SendCertBtn")->click();
                        return int(mrOk);
                    })
            .Expect("TSealpostSendMyCertForm", [](QDialog& d) {
                EXPECT_TRUE(ZelDialogText(d).contains("Send my Digital ID to: alice@example.org"));
                return ZelPressButton(d, "Next >>");
            });
        OpenSealpostFile(invitation);
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(Log("alice@example.org"), QStringList({"\"new_digital_id.sealpost\",\"Sent\""}));
    ASSERT_EQ(Sink.Received().size(), 2);
    const QJsonObject answer = Sink.Message(1);
    EXPECT_EQ(TTestMailSink::To(answer), "alice@example.org");
    EXPECT_EQ(answer["subject"].toString(), "Response to Sealpost Invitation");

    // Alice: accepts Carol's Digital ID and sends the waiting file from the Unsent files dialog.
    UseProfile(AliceHome);
    const QString update = TTestMailSink::SaveAttachment(answer, MakeTestDir("alice-in"));
    EXPECT_TRUE(update.endsWith("/new_digital_id.sealpost"));
    {
        TZelTestModalScript script;
        script
            .Expect("TSealpostSignerWarningForm",
                    [](QDialog& d) {
                        EXPECT_TRUE(
                            ZelDialogText(d).contains("NOTE:  This is in response to an invitation."));
                        return ZelPressButton(d, "Yes");
                    })
            .Expect("TSealpostUnsentCacheFilesForm",
                    [](QDialog& d) {
                        auto& form = static_cast<TSealpostUnsentCacheFilesForm&>(d);
                        form.SelectAll();
                        form.SendImmediatelyBox->setChecked(true);
                        form.PerformOK();
                        return d.result();
                    })
            .Expect("TSealpostSignerWarningForm", Yes); // extracting the cached copy
        OpenSealpostFile(update);
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(NumberOfCachedFiles("carol@example.org"), 0);
    EXPECT_EQ(Log("carol@example.org"),
              QStringList({"\"report.doc.sealpost\",\"Saved to cache\"",
                           "\"invitation_to.sealpost\",\"Sent\"", "\"report.doc.sealpost\",\"Sent\""}));
    ASSERT_EQ(Sink.Received().size(), 3);
    const QJsonObject fileMail = Sink.Message(2);
    EXPECT_EQ(TTestMailSink::To(fileMail), "carol@example.org");

    // Carol: opens the file.
    UseProfile(CarolHome);
    const QString container = TTestMailSink::SaveAttachment(fileMail, MakeTestDir("carol-file"));
    EXPECT_TRUE(container.endsWith("/report.doc.sealpost"));
    EXPECT_EQ(ReadTestFile(ExtractAccepting(container, MakeTestDir("carol-out") + "/")), content);
}
