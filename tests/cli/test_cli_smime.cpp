// sealpost-cli and standard S/MIME mail: "send --smime" through the real SMTP server, read back
// by openssl as the recipient, and "extract" of messages made by openssl.

#include "../Sealpost_containers/ContainersFixture.h"
#include "CliFixture.h"
#include "SealpostCache.h"
#include "ZelMailMimeRead.h"
#include "ZelTestMailSink.h"

#include <QDir>

namespace {

// Checks both directions of S/MIME exchange against openssl, so that an error made alike in
// writing and reading would still show. SetUp exports the certificates and keys of Alice and Bob
// and the root certificate as PEM files for openssl. For sending, a mail sink catches the message,
// which openssl decrypts as Bob and verifies. For extraction, BobsMessage has openssl make a mail
// to Alice, the current user, and the tests add the consent flags step by step.
class CliSmimeTest : public ContainersTest {
protected:
    void SetUp() override {
        ContainersTest::SetUp();
        for (const auto& [name, cert] : {std::pair{"alice", Alice}, {"bob", Bob}}) {
            WriteTestFile(Dir + u'/' + QLatin1String(name) + ".pem", (*cert)->Pem());
            WriteTestFile(Dir + u'/' + QLatin1String(name) + ".key", (*cert)->KeyPem());
        }
        // The root lets openssl check the sender's certificate chain when it verifies a sent mail.
        WriteTestFile(Dir + "/root.pem", Pki->Root->Pem());
    }
    // Runs openssl and returns its standard output. A failure is recorded without ending the test,
    // since the fatal ASSERT macros can't be used in a function that returns a value.
    QByteArray OpenSsl(const QStringList& args) {
        const TProcessResult r = RunProcess(QStringLiteral("openssl"), args);
        EXPECT_EQ(r.ExitCode, 0) << args.join(u' ').toStdString() << ": " << Describe(r);
        return r.Out;
    }
    // A message from Bob to Alice as another mail program sends it: the entity signed, and
    // with `encrypt` encrypted for Alice.
    QString BobsMessage(const QByteArray& text, const QByteArray& attachment, bool encrypt) {
        // The text goes in as it is, so it can carry raw control characters; the attachment is in
        // base64, so that any bytes survive the mail format.
        const QByteArray entity =
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
            "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
            text +
            "\r\n--b1\r\nContent-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename=\"numbers.csv\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" +
            attachment.toBase64() + "\r\n--b1--\r\n";
        WriteTestFile(Dir + "/entity.mime", entity);
        const QString eml = Dir + (encrypt ? "/encrypted.eml" : "/signed.eml");
        // The mail headers belong on the outermost layer. With encrypt the signed entity goes to
        // signed.mime without them and encrypted.eml gets them; without it signed.eml is the
        // finished mail and gets them from the signing step.
        const QStringList head{"-from", "bob@example.org", "-to", "alice@example.org", "-subject", "Numbers"};
        OpenSsl(QStringList{"cms", "-sign", "-in", Dir + "/entity.mime", "-signer", Dir + "/bob.pem",
                            "-inkey", Dir + "/bob.key", "-out", encrypt ? Dir + "/signed.mime" : eml} +
                (encrypt ? QStringList() : head));
        if (encrypt)
            OpenSsl(QStringList{"cms", "-encrypt", "-aes256", "-in", Dir + "/signed.mime", "-out", eml} +
                    head + QStringList{Dir + "/alice.pem"});
        return eml;
    }
};

TEST_F(CliSmimeTest, SendSmimeMailsStandardMailOnlyToAnAddressWithADigitalID) {
    TTestMailSink sink;
    ASSERT_TRUE(sink.Running());
    // Starts from an empty cache, so that the count of cached files for Carol below can't include
    // earlier ones.
    RemoveTree(Options()->GetCacheFolder(QString()));
    WriteTestFile(Dir + "/report.doc", "smime report");

    TProcessResult r = Cli({"send", Dir + "/report.doc", "--to", "bob@example.org", "--smime"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("bob@example.org: sent report.doc")) << Describe(r);
    ASSERT_EQ(sink.Received().size(), 1);
    // Undoes the layers from the outside in: decrypting with Bob's key gives the signed message,
    // and verifying that gives the MIME entity.
    OpenSsl({"cms", "-decrypt", "-in", sink.Received().at(0), "-recip", Dir + "/bob.pem", "-inkey",
             Dir + "/bob.key", "-out", Dir + "/signed.mime"});
    // The signer must chain to the test root; "-purpose any" drops the demand that the certificate
    // be meant for a certain use.
    const QByteArray entity = OpenSsl(
        {"cms", "-verify", "-in", Dir + "/signed.mime", "-CAfile", Dir + "/root.pem", "-purpose", "any"});
    const TZelMimeTree tree(entity, false);
    QByteArray attached;
    // Looks at the direct children of the root, where the attached document is expected; if none
    // is an attachment, attached stays empty and the comparison fails.
    for (const TZelMimeNode* child : tree.Root().Children())
        if (child->IsAttachment())
            attached = child->Decoded(1 << 20);
    EXPECT_EQ(attached, "smime report");

    // Carol has no Digital ID: refused, nothing sent or cached.
    r = Cli({"send", Dir + "/report.doc", "--to", "carol@example.org", "--smime"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("carol@example.org has no Digital ID in your address book")) << Describe(r);
    // Still the one mail to Bob: the sink counts over the whole test, so a mail sent despite a
    // refusal would raise the number.
    EXPECT_EQ(sink.Received().size(), 1);
    EXPECT_EQ(NumberOfCachedFiles("carol@example.org"), 0);

    // Standard mail and sending in parts exclude each other, which is a usage error (2) and not a
    // refusal (1).
    r = Cli({"send", Dir + "/report.doc", "--to", "bob@example.org", "--smime", "--parts"});
    EXPECT_EQ(r.ExitCode, 2) << Describe(r);
    EXPECT_TRUE(r.Err.contains("--smime")) << Describe(r);
    // Too large for the mail limit given: refused before anything is sent.
    WriteTestFile(Dir + "/big.bin", QByteArray(200'000, 'x'));
    // The file's 200,000 bytes exceed 150 kB even before base64 makes them about a third larger.
    r = Cli({"send", Dir + "/big.bin", "--to", "bob@example.org", "--smime", "--mail-limit", "150 kB"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("at most 150 kB")) << Describe(r);
    EXPECT_EQ(sink.Received().size(), 1);
}

// The attachment is saved under its name, the texts printed (control characters escaped); an
// existing file stays unless --yes, the signer and a message without encryption need their flags,
// and a refusal leaves nothing in the destination.
TEST_F(CliSmimeTest, ExtractSavesTheAttachmentsAndPrintsTheTexts) {
    // A bare line feed, a control character and a byte that is not valid UTF-8: any conversion as
    // text would change the saved file.
    const QByteArray numbers = "1;2;3\n\x01\xff";
    const QString eml = BobsMessage("Hi Alice\x1b[31m, the numbers.", numbers, true);
    const QString dest = MakeTestDir("out");

    // Encryption alone is not enough: without a terminal answer or flag, the signer is not
    // accepted.
    TProcessResult r = Cli({"extract", eml, "--dest", dest});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("--accept-signer")) << Describe(r);
    EXPECT_TRUE(QDir(dest).isEmpty());

    r = Cli({"extract", eml, "--dest", dest, "--accept-signer"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest + "/numbers.csv"), numbers);
    EXPECT_TRUE(r.Out.contains("From: bob@example.org\nSubject: Numbers\nSigned by: bob@example.org"))
        << Describe(r);
    EXPECT_TRUE(r.Out.contains("Text (signed by bob@example.org; encrypted):\nHi Alice")) << Describe(r);
    // The message text contains an escape sequence that would colour a terminal; the raw escape
    // byte must not reach the output.
    EXPECT_FALSE(r.Out.contains('\x1b')) << Describe(r);
    EXPECT_TRUE(
        r.Out.contains("Extracted " + dest.toUtf8() + "/numbers.csv (signed by bob@example.org; encrypted)"))
        << Describe(r);

    // Different contents under the attachment's name show whether the next run left the file
    // alone.
    WriteTestFile(dest + "/numbers.csv", "mine");
    r = Cli({"extract", eml, "--dest", dest, "--accept-signer"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("exists already; give --yes")) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest + "/numbers.csv"), "mine");
    // Hidden entries are counted too, so a leftover temporary file would be noticed beside the one
    // existing file.
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
    r = Cli({"extract", eml, "--dest", dest, "--accept-signer", "--yes"});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest + "/numbers.csv"), numbers);

    // Signed only: the privacy warning is answered by its flag alone.
    const QString signedOnly = BobsMessage("plain", "x", false);
    const QString dest2 = MakeTestDir("out2");
    // Accepting the signer does not cover the missing encryption; each question has its own flag.
    r = Cli({"extract", signedOnly, "--dest", dest2, "--accept-signer"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("--allow-unencrypted")) << Describe(r);
    EXPECT_TRUE(QDir(dest2).isEmpty());
    r = Cli({"extract", signedOnly, "--dest", dest2, "--accept-signer", "--allow-unencrypted"});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("(signed by bob@example.org; not encrypted)")) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest2 + "/numbers.csv"), "x");
}

} // namespace
