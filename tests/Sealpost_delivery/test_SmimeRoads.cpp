// Standard S/MIME mail on the sending road and in the window's opening: the per-address
// setting, the message through the real SMTP server read back by openssl as the recipient, the
// .eml left for the mail program, the mail limit, and a message made by openssl opened in the
// real dialog.

#include "DeliveryFixture.h"
#include "SealpostDelivery.h"
#include "SealpostLargeFiles.h"
#include "SealpostMailFormat.h"
#include "SealpostSmimeMessageFrm.h"
#include "SealpostSmimeSending.h"
#include "ZelLXRegistry.h"
#include "ZelMailMimeRead.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStandardPaths>

namespace {

// Every byte value, and line breaks of both kinds.
QByteArray BinaryContent(qsizetype size) {
    QByteArray bytes;
    for (qsizetype i = 0; i < size; ++i)
        bytes += char((i * 7 + i / 256) & 0xFF);
    return bytes + "\r\n\n\r";
}

class SmimeRoadsTest : public DeliveryTest {
protected:
    void SetUp() override {
        DeliveryTest::SetUp();
        for (const auto& [name, cert] : {std::pair{"alice", Alice}, {"bob", Bob}}) {
            WriteTestFile(Dir + u'/' + QLatin1String(name) + ".pem", (*cert)->Pem());
            WriteTestFile(Dir + u'/' + QLatin1String(name) + ".key", (*cert)->KeyPem());
        }
        WriteTestFile(Dir + "/root.pem", Pki->Root->Pem());
    }

    QByteArray OpenSsl(const QStringList& args, const QByteArray& input = {}) {
        const TProcessResult r = RunProcess(QStringLiteral("openssl"), args, input);
        EXPECT_EQ(r.ExitCode, 0) << args.join(u' ').toStdString() << ": " << (r.Out + r.Err).toStdString();
        return r.Out;
    }

    // The attachment of a message as Bob reads it with openssl: decrypted, verified against the
    // root, taken apart.
    std::pair<QString, QByteArray> ReadAsBob(const QString& eml) {
        OpenSsl({"cms", "-decrypt", "-in", eml, "-recip", Dir + "/bob.pem", "-inkey", Dir + "/bob.key",
                 "-out", Dir + "/signed.mime"});
        const QByteArray entity = OpenSsl(
            {"cms", "-verify", "-in", Dir + "/signed.mime", "-CAfile", Dir + "/root.pem", "-purpose", "any"});
        const TZelMimeTree tree(entity, false);
        for (const TZelMimeNode* child : tree.Root().Children())
            if (child->IsAttachment())
                return {child->FileName(), child->Decoded(1 << 30)};
        ADD_FAILURE() << "no attachment";
        return {};
    }

    QStringList Log(const QString& address) {
        const QString file = Options()->GetCacheFolder(address) + "logfile.csv";
        return QFile::exists(file) ? ReadTextFileLines(file).mid(1) : QStringList();
    }

    static QString Documents() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }
};

// The setting is kept per address without letter case; an address cannot make a key of its
// own or reach another address's value, whatever it holds.
TEST_F(SmimeRoadsTest, TheMailFormatIsKeptPerAddressAndNoAddressEscapesItsValue) {
    EXPECT_EQ(GetMailFormat("bob@example.org"), TMailFormat::Sealpost);
    SetMailFormat("Bob@Example.ORG", TMailFormat::Smime);
    EXPECT_EQ(GetMailFormat("bob@example.org"), TMailFormat::Smime);
    EXPECT_EQ(TMailFormats().Of("BOB@example.org"), TMailFormat::Smime);
    EXPECT_EQ(GetMailFormat("carl@example.org"), TMailFormat::Sealpost);

    const QString hostile[] = {"a\\b@x", "../x@y", "..\\..\\Sealpost@x", "a/b@x", "x@y\nMailLimit", "%5c@x"};
    for (const QString& address : hostile) {
        SCOPED_TRACE(address.toStdString());
        SetMailFormat(address, TMailFormat::Smime);
        EXPECT_EQ(GetMailFormat(address), TMailFormat::Smime);
    }
    TZelRegistryLX registry(regAccessRead);
    registry.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Halvane\\Sealpost\\MailFormat"));
    EXPECT_TRUE(registry.GetKeyNames().isEmpty());
    EXPECT_EQ(registry.GetValueNames().size(), 1 + std::size(hostile));
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Halvane\\Sealpost"));
    EXPECT_EQ(registry.GetKeyNames().filter("MailFormat").size(), 1);
    // "a/b@x" and "a\b@x" and "%5c@x" stay three addresses.
    SetMailFormat("a\\b@x", TMailFormat::Sealpost);
    EXPECT_EQ(GetMailFormat("a\\b@x"), TMailFormat::Sealpost);
    EXPECT_EQ(GetMailFormat("a/b@x"), TMailFormat::Smime);
    EXPECT_EQ(GetMailFormat("%5c@x"), TMailFormat::Smime);
    EXPECT_THROW(SetMailFormat(" ", TMailFormat::Smime), EZelUserError);
}

// Sent at once to an address set to S/MIME (in other letter case): one standard message reaches
// the SMTP server, openssl decrypts and verifies it as Bob, the file comes out byte for byte,
// and the log says "Sent".
TEST_F(SmimeRoadsTest, AnAddressSetToSmimeGetsStandardMailThatOpensslReads) {
    SetMailFormat("BOB@example.org", TMailFormat::Smime);
    const QByteArray content = BinaryContent(200000);
    WriteTestFile(Dir + "/Bericht März.pdf", content);
    const TRecipientOutcome outcome =
        SendFileToRecipient(Dir + "/Bericht März.pdf", "bob@example.org", true, false);
    ASSERT_EQ(outcome.Result, TRecipientResult::Sent) << outcome.Error.toStdString();
    ASSERT_EQ(Sink.Received().size(), 1);
    const QString eml = Sink.Received().at(0);
    EXPECT_TRUE(ReadTestFile(eml).contains("smime-type=enveloped-data"));
    EXPECT_EQ(TTestMailSink::To(Sink.Message(0)), "bob@example.org");
    const auto [name, bytes] = ReadAsBob(eml);
    EXPECT_EQ(name, QStringLiteral("Bericht März.pdf"));
    EXPECT_TRUE(bytes == content);
    ASSERT_EQ(Log("bob@example.org").size(), 1);
    EXPECT_TRUE(Log("bob@example.org").at(0).contains("\"Sent\""))
        << Log("bob@example.org").at(0).toStdString();
    EXPECT_TRUE(Sink.Composed().isEmpty());
}

// Without sending at once the message becomes a .eml in Documents: the notice names it, its
// folder opens, and a second one does not replace the first.
TEST_F(SmimeRoadsTest, WithoutSendingAtOnceTheMessageIsSavedInDocumentsAndTold) {
    SetMailFormat("bob@example.org", TMailFormat::Smime);
    WriteTestFile(Dir + "/plan.txt", "the plan");
    const QString first = Documents() + "/plan.txt - bob@example.org.eml";
    const QString second = Documents() + "/plan.txt - bob@example.org (2).eml";
    for (const QString& expected : {first, second}) {
        SCOPED_TRACE(expected.toStdString());
        TZelTestModalScript script;
        script.ExpectMessage(expected, mrOk);
        EncryptFileAndSendToEmailRecipient(Dir + "/plan.txt", "bob@example.org", false, false, QString(),
                                           QString(), QString());
        EXPECT_TRUE(script.Done());
        ASSERT_TRUE(QFile::exists(expected));
        EXPECT_EQ(ReadAsBob(expected).second, "the plan");
    }
    EXPECT_EQ(Sink.Opened(), QStringList({Documents(), Documents()}));
    EXPECT_TRUE(Sink.Received().isEmpty());
    EXPECT_TRUE(Sink.Composed().isEmpty());
    ASSERT_EQ(Log("bob@example.org").size(), 2);
    EXPECT_TRUE(Log("bob@example.org").at(0).contains("for the mail program"));
}

// A message above the mail limit is refused before anything is written or sent, naming both
// sizes and the container instead; a file that fits just below goes.
TEST_F(SmimeRoadsTest, AMessageLargerThanTheMailLimitIsRefusedBeforeAnythingIsWritten) {
    TLargeFileSettings settings = GetLargeFileSettings();
    settings.MailLimit = 300'000;
    SetLargeFileSettings(settings);
    SetMailFormat("bob@example.org", TMailFormat::Smime);
    const qint64 largest = LargestSmimeFile(settings.MailLimit);
    EXPECT_LE(SmimeMessageBytes(largest), settings.MailLimit);
    WriteTestFile(Dir + "/big.bin", QByteArray(largest + 1, 'x'));
    for (bool atOnce : {true, false}) {
        SCOPED_TRACE(atOnce);
        try {
            EncryptFileAndSendToEmailRecipient(Dir + "/big.bin", "bob@example.org", atOnce, false, QString(),
                                               QString(), QString());
            ADD_FAILURE() << "sent";
        } catch (const EZelUserError& e) {
            EXPECT_TRUE(e.Message().contains("300 kB")) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(SizeText(largest + 1))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains("Sealpost file instead")) << e.Message().toStdString();
        }
    }
    EXPECT_TRUE(Sink.Received().isEmpty());
    EXPECT_FALSE(QDir(Documents()).exists() && !QDir(Documents()).isEmpty());
    EXPECT_TRUE(Log("bob@example.org").isEmpty());

    WriteTestFile(Dir + "/fits.bin", BinaryContent(largest - 4)); // 4 bytes of line breaks added
    EncryptFileAndSendToEmailRecipient(Dir + "/fits.bin", "bob@example.org", true, false, QString(),
                                       QString(), QString());
    ASSERT_EQ(Sink.Received().size(), 1);
    EXPECT_LE(QFileInfo(Sink.Received().at(0)).size(), settings.MailLimit);
}

// An address without a Digital ID is invited as before whatever its setting; S/MIME asked for
// such an address is refused with nothing sent or cached.
TEST_F(SmimeRoadsTest, WithoutADigitalIDTheSettingDoesNotApplyButAskingForSmimeIsRefused) {
    SetMailFormat("carl@example.org", TMailFormat::Smime);
    WriteTestFile(Dir + "/c.txt", "for carl");
    const TRecipientOutcome invited = SendFileToRecipient(Dir + "/c.txt", "carl@example.org", true, false);
    EXPECT_EQ(invited.Result, TRecipientResult::Invited) << invited.Error.toStdString();
    ASSERT_EQ(Sink.Received().size(), 1);
    EXPECT_FALSE(ReadTestFile(Sink.Received().at(0)).contains("smime-type"));

    const TRecipientOutcome refused =
        SendFileToRecipient(Dir + "/c.txt", "dora@example.org", true, false, {}, TMailFormat::Smime);
    EXPECT_EQ(refused.Result, TRecipientResult::Failed);
    EXPECT_TRUE(refused.Error.contains("has no Digital ID")) << refused.Error.toStdString();
    EXPECT_TRUE(refused.CachedFile.isEmpty());
    EXPECT_EQ(Sink.Received().size(), 1);
}

// A message signed and encrypted by openssl (as another mail program would send it) opens in
// the dialog: what it says as plain text, the attachment listed, saved byte for byte.
TEST_F(SmimeRoadsTest, AMessageFromAnotherProgramOpensInTheDialogAndItsAttachmentIsSaved) {
    const QByteArray content = BinaryContent(5000);
    const QByteArray entity =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n<b>Hello</b> & welcome\r\n"
        "--b1\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        content.toBase64() + "\r\n--b1--\r\n";
    WriteTestFile(Dir + "/entity.mime", entity);
    OpenSsl({"cms", "-sign", "-in", Dir + "/entity.mime", "-signer", Dir + "/alice.pem", "-inkey",
             Dir + "/alice.key", "-out", Dir + "/signed.mime"});
    const QString eml = Dir + "/from-alice.eml";
    OpenSsl({"cms", "-encrypt", "-aes256", "-in", Dir + "/signed.mime", "-out", eml, "-from",
             "alice@example.org", "-to", "bob@example.org", "-subject", "Die Daten", Dir + "/bob.pem"});
    BecomeUser(*Bob);
    AddCertificateToStore(StoreAddressBook, Capi(*Alice));
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    ASSERT_TRUE(IsOpenableSealpostFile(eml));

    const QString savedAs = Dir + "/saved.bin";
    TZelTestModalScript script;
    script
        .Expect("SealpostSmimeMessageForm",
                [&](QDialog& d) {
                    auto& form = static_cast<TSealpostSmimeMessageForm&>(d);
                    EXPECT_EQ(form.FromEdit->text(), "alice@example.org");
                    EXPECT_EQ(form.SubjectEdit->text(), "Die Daten");
                    EXPECT_EQ(form.SignerEdit->text(), "alice@example.org");
                    EXPECT_EQ(form.ProtectionEdit->text(), "Encrypted and signed");
                    EXPECT_EQ(form.TextMemo->toPlainText().trimmed(), "<b>Hello</b> & welcome");
                    EXPECT_EQ(form.AttachmentList->count(), 1);
                    EXPECT_EQ(form.AttachmentList->item(0)->text(), "data.bin");
                    ZelPressButton(d, "Save As...");
                    EXPECT_TRUE(d.isVisible());
                    return ZelPressButton(d, "Close");
                })
        .Expect("QFileDialog", [&](QDialog& d) {
            static_cast<QFileDialog&>(d).selectFile(savedAs);
            return int(QDialog::Accepted);
        });
    OpenSealpostFile(eml);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(ReadTestFile(savedAs) == content);
}

} // namespace
