// Containers read by openssl cms, and containers built by openssl cms opened by the program.

#include "ContainersFixture.h"
#include "SealpostTestRequests.h"

#include <QDialog>
#include <QPlainTextEdit>

namespace {

// The certificate and its private key go into separate files because openssl takes them through
// separate options: the .pem for -signer, -recip or as an encryption target, the .key for -inkey.
void SavePem(const TTestCertPtr& cert, const QString& base) {
    WriteTestFile(base + ".pem", cert->Pem());
    WriteTestFile(base + ".key", cert->KeyPem());
}

// Both streams are joined because openssl writes its complaints to stderr, so a failed exit code
// shows its reason in the test log.
std::string Describe(const TProcessResult& r) {
    return (r.Out + r.Err).toStdString();
}

} // namespace

// The two layers are peeled from the outside in. Bob's key turns the container into signed.der,
// and verifying that gives payload.bin, which must equal the expected payload byte for byte.
TEST_F(ContainersTest, OpensslDecryptsAndVerifiesOurContainers) {
    WriteTestFile(Dir + "/odd.txt", "odd length");
    Create_EncryptedFileForRecipient(Dir + "/odd.txt", "bob@example.org");
    SavePem(*Bob, Dir + "/bob");
    SavePem(Pki->Root, Dir + "/root");
    // -binary keeps openssl from treating the data as text and changing its line ends, which would
    // spoil both the signature check and the byte comparison below.
    TProcessResult r = RunProcess("openssl", {"cms", "-decrypt", "-binary", "-inform", "DER", "-in",
                                              Dir + "/odd.txt.sealpost", "-recip", Dir + "/bob.pem", "-inkey",
                                              Dir + "/bob.key", "-out", Dir + "/signed.der"});
    // The next command reads the file this one writes, so a failure has to end the test here.
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    // The signer's chain travels in the message: the root alone verifies it.
    r = RunProcess("openssl",
                   {"cms", "-verify", "-binary", "-inform", "DER", "-in", Dir + "/signed.der", "-CAfile",
                    Dir + "/root.pem", "-purpose", "any", "-out", Dir + "/payload.bin"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(ReadTestFile(Dir + "/payload.bin"),
              FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=odd.txt\r\n", "odd length"));
    // Printing the structure needs no key, so this runs on the outer container itself. It shows
    // the cipher name that decryption alone would not reveal.
    r = RunProcess("openssl",
                   {"cms", "-cmsout", "-print", "-inform", "DER", "-in", Dir + "/odd.txt.sealpost"});
    EXPECT_TRUE(r.Out.contains("aes-256-cbc")) << Describe(r);
}

// The opposite direction: openssl signs as Alice and encrypts for Bob, and the program has to
// accept a message whose encoding it did not choose.
TEST_F(ContainersTest, ContainerBuiltByOpensslOpens) {
    SavePem(*Alice, Dir + "/alice");
    SavePem(*Bob, Dir + "/bob");
    // The length is given because the text holds a null byte, where a plain C string would end.
    // "made by openssl" is 15 bytes, and with 0, 1 and 2 after it the content is 18.
    const QByteArray content("made by openssl\0\1\2", 18);
    WriteTestFile(Dir + "/payload.bin",
                  FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=tool.dat\r\n", content));
    // -nodetach puts the payload inside the signed message. Without it, openssl would write the
    // signature alone and the encrypted file would carry no content to extract.
    TProcessResult r =
        RunProcess("openssl", {"cms", "-sign", "-nodetach", "-binary", "-outform", "DER", "-md", "sha256",
                               "-signer", Dir + "/alice.pem", "-inkey", Dir + "/alice.key", "-in",
                               Dir + "/payload.bin", "-out", Dir + "/signed.der"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    r = RunProcess("openssl", {"cms", "-encrypt", "-aes256", "-binary", "-outform", "DER", "-in",
                               Dir + "/signed.der", "-out", Dir + "/tool.dat.sealpost", Dir + "/bob.pem"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    // Bob's certificate is the single recipient passed to openssl, so the switch has to come
    // before the extraction. Alice signed the message but holds no key that opens it.
    BecomeUser(*Bob);
    EXPECT_EQ(ReadTestFile(ExtractAccepting(Dir + "/tool.dat.sealpost", MakeTestDir("interop"))), content);
}

// A signed layer made by another CMS writer without the signer's certificate, or with the
// content sent apart: the message says what is missing, not that the content was changed.
TEST_F(ContainersTest, ASignatureThatCannotBeCheckedSaysWhatIsMissing) {
    SavePem(*Alice, Dir + "/alice");
    SavePem(*Bob, Dir + "/bob");
    WriteTestFile(Dir + "/payload.bin",
                  FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=tool.dat\r\n", "content"));
    // Each row pairs an extra openssl option with the words the error must contain. -nocerts
    // leaves the signer's certificate out. -nosmimecap only drops an optional attribute and causes
    // no error itself; that row fails because -nodetach is not added for it.
    const struct {
        const char* Option;
        const char* Says;
    } cases[] = {{"-nocerts", "does not carry the signer's Digital ID"},
                 {"-nosmimecap", "does not hold what was signed"}};
    // One switch before the loop is enough: openssl works from the saved key files and does not
    // depend on who the current user is.
    BecomeUser(*Bob);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Option);
        QStringList sign{"cms",
                         "-sign",
                         "-binary",
                         "-outform",
                         "DER",
                         "-md",
                         "sha256",
                         "-signer",
                         Dir + "/alice.pem",
                         "-inkey",
                         Dir + "/alice.key",
                         "-in",
                         Dir + "/payload.bin",
                         "-out",
                         Dir + "/signed.der",
                         c.Option};
        // The second case signs detached: the content travels apart from its signature.
        if (QByteArray(c.Option) == "-nocerts")
            sign << "-nodetach";
        // Both rows write the same signed.der and tool.dat.sealpost, so signing and encrypting
        // must both succeed in each turn. Otherwise the second row could open what the first one
        // left behind.
        TProcessResult r = RunProcess("openssl", sign);
        ASSERT_EQ(r.ExitCode, 0) << Describe(r);
        r = RunProcess("openssl",
                       {"cms", "-encrypt", "-aes256", "-binary", "-outform", "DER", "-in",
                        Dir + "/signed.der", "-out", Dir + "/tool.dat.sealpost", Dir + "/bob.pem"});
        ASSERT_EQ(r.ExitCode, 0) << Describe(r);
        const QString dest = MakeTestDir("missing");
        TSealpostTestRequests requests; // no question may come
        QString extracted;
        // ErrorOf turns the outcome into text: the exception's class and message, "<abort>" for a
        // silent stop, or an empty string on success.
        const QString error = ErrorOf(
            [&] { ExtractFileFromSealpostFile(Dir + "/tool.dat.sealpost", "", true, dest, extracted); });
        EXPECT_TRUE(error.contains(c.Says)) << error.toStdString();
        // A reader told that the content was changed would suspect tampering, so that wording must
        // stay away when something is merely absent.
        EXPECT_FALSE(error.contains("changed after")) << error.toStdString();
        EXPECT_TRUE(Entries(dest).isEmpty());
    }
}

// Signatures over weak digests made by another CMS writer: MD5 is refused before anything is
// asked; SHA-1 brings the sender warning's caution even for a Digital ID trusted always.
TEST_F(ContainersTest, WeakDigestsAreRefusedOrCautioned) {
    // An RSA signer: MD5 signatures exist only for RSA keys.
    TTestCertSpec spec;
    spec.CommonName = "Old Tool";
    spec.SanEmail = "oldtool@example.org";
    spec.KeyType = TTestKeyType::Rsa2048;
    // The signer is issued by the test intermediate rather than self-signed, so its chain adds no
    // issue of its own. The warning box checked below must hold the SHA-1 sentence and nothing
    // else.
    const TTestCertPtr signer = MakeTestCert(spec, Pki->Intermediate.get());
    SavePem(signer, Dir + "/signer");
    SavePem(*Bob, Dir + "/bob");
    WriteTestFile(Dir + "/payload.bin",
                  FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=w.dat\r\n", "w"));
    // Builds one container per digest and returns its path. The digest is part of each output
    // name, so the runs do not overwrite each other. EXPECT is used because ASSERT returns without
    // a value, which a lambda returning a QString cannot do.
    const auto make = [&](const QString& digest) {
        const QString signedFile = Dir + "/signed-" + digest + ".der";
        const QString container = Dir + "/w-" + digest + ".dat.sealpost";
        TProcessResult r =
            RunProcess("openssl", {"cms", "-sign", "-nodetach", "-binary", "-outform", "DER", "-md", digest,
                                   "-signer", Dir + "/signer.pem", "-inkey", Dir + "/signer.key", "-in",
                                   Dir + "/payload.bin", "-out", signedFile});
        EXPECT_EQ(r.ExitCode, 0) << Describe(r);
        r = RunProcess("openssl", {"cms", "-encrypt", "-aes256", "-binary", "-outform", "DER", "-in",
                                   signedFile, "-out", container, Dir + "/bob.pem"});
        EXPECT_EQ(r.ExitCode, 0) << Describe(r);
        // The container's name shows the enclosed file's type.
        const QString named = Dir + "/" + digest + " w.dat.sealpost";
        QFile::rename(container, named);
        return named;
    };
    const QString md5 = make("md5");
    const QString sha1 = make("sha1");
    BecomeUser(*Bob);
    // With the signer trusted always, the dialog expected for SHA-1 cannot be put down to an
    // unknown sender.
    AddCertificateToStore(StoreTrustedPeople, Capi(signer));
    {
        // The empty script lives in its own block, so it is gone before the script for the SHA-1
        // container is set up.
        TZelTestModalScript script; // no question may come
        QString extracted;
        EXPECT_TRUE(ErrorOf([&] {
                        ExtractFileFromSealpostFile(md5, "", true, MakeTestDir("md5"), extracted);
                    }).contains("was signed with MD5, which can be forged. It cannot be opened."));
    }
    TZelTestModalScript script;
    script.Expect("TSealpostCertWarningForm", [](QDialog& d) {
        EXPECT_EQ(d.findChild<QPlainTextEdit*>("IssuesBox")->toPlainText(),
                  "The sender signed with SHA-1, which is no longer safe against forgery.");
        return ZelPressButton(d, "OK"); // without ticking "Ignore"
    });
    QString extracted;
    // OK with the issue not ignored counts as a refusal: extraction stops with EAbort, the silent
    // cancel. Done() then proves that the warning was really shown and that the stop did not come
    // from somewhere earlier.
    EXPECT_THROW(ExtractFileFromSealpostFile(sha1, "", true, MakeTestDir("sha1"), extracted), EAbort);
    EXPECT_TRUE(script.Done());
}
