// S/MIME messages Sealpost writes, read by openssl (cms and smime) and parsed by GMime.

#include "SealpostSmimeWrite.h"
#include "SmimeFixture.h"
#include "ZelMailMimeRead.h"

#include <QStandardPaths>

namespace {

// The one attachment of a decrypted and verified entity: its name and bytes.
std::pair<QString, QByteArray> OnlyAttachment(const QByteArray& entity) {
    const TZelMimeTree tree(entity, false);
    const TZelMimeNode& root = tree.Root();
    EXPECT_EQ(root.MediaType(), "multipart/mixed");
    for (const TZelMimeNode* child : root.Children())
        if (child->IsAttachment())
            return {child->FileName(), child->Decoded(1 << 30)};
    ADD_FAILURE() << "no attachment";
    return {};
}

} // namespace

// For an EC and an RSA recipient: openssl decrypts as the recipient and as the sender, verifies
// the signature with the root alone (the chain travels in the message), and the file comes
// out byte for byte under its non-ASCII name.
TEST_F(SmimeTest, OpensslReadsWhatWeWrite) {
    // RSA for both (the older smime command knows no EC recipients), with a larger file.
    const TTestCertPtr ralf = Pki->User("Ralf", "ralf@example.org", -1, 365, TTestKeyType::Rsa2048);
    SavePem(*ralf, Dir + "/ralf");
    const struct {
        const char* Sender;
        TTestCertPtr Signer;
        const char* Recipient;
        TTestCertPtr* Cert;
        qsizetype Size;
    } cases[] = {{"alice", *Alice, "bob", Bob, 3000}, {"ralf", ralf, "rita", Rita, 5 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Recipient);
        BecomeUser(c.Signer);
        const QString file = Dir + QStringLiteral("/Bericht März 2024.pdf");
        const QByteArray content = BinaryContent(c.Size);
        WriteTestFile(file, content);
        TSealpostSmimeMessage message;
        message.To = {QStringLiteral("Empfänger"), QString::fromLatin1(c.Recipient) + "@example.org"};
        message.Subject = QStringLiteral("Zahlen für März");
        message.Text = QStringLiteral("Hallo,\nanbei die Zahlen.\n");
        message.AttachmentPath = file;
        const QString eml = Dir + "/message.eml";
        TSealpostTestRequests requests;
        WriteSmimeMessageFile(message, Capi(*c.Cert), nullptr, eml);

        const QByteArray mail = "\n" + ReadTestFile(eml);
        EXPECT_FALSE(mail.contains('\r')) << "LF line ends for sendmail";
        EXPECT_TRUE(mail.contains("\nFrom: " + QByteArray(c.Sender) + "@example.org\n"));
        for (const char* header :
             {"\nTo: ", "\nSubject: ", "\nDate: ", "\nMessage-Id: ", "\nMIME-Version: 1.0",
              "smime-type=enveloped-data", "name=smime.p7m", "Content-Transfer-Encoding: base64"})
            EXPECT_TRUE(mail.contains(header)) << header;

        for (const QString& who : {QString::fromLatin1(c.Recipient), QString::fromLatin1(c.Sender)}) {
            SCOPED_TRACE(who.toStdString());
            OpenSsl({"cms", "-decrypt", "-in", eml, "-recip", Dir + u'/' + who + ".pem", "-inkey",
                     Dir + u'/' + who + ".key", "-out", Dir + "/signed.mime"});
            const QByteArray entity = OpenSsl({"cms", "-verify", "-in", Dir + "/signed.mime", "-CAfile",
                                               Dir + "/root.pem", "-purpose", "any"});
            const auto [name, bytes] = OnlyAttachment(entity);
            EXPECT_EQ(name, QStringLiteral("Bericht März 2024.pdf"));
            EXPECT_TRUE(bytes == content);
            EXPECT_TRUE(entity.toLower().contains("filename*=utf-8''bericht%20m%c3%a4rz%202024.pdf"))
                << "RFC 2231";
        }
        // AES-256, for the two of them.
        const QByteArray printed = OpenSsl({"cms", "-cmsout", "-print", "-in", eml});
        EXPECT_TRUE(printed.contains("aes-256-cbc"));
        EXPECT_EQ(printed.count("d.ktri:") + printed.count("d.kari:"), 2);
        if (QByteArray(c.Sender) == "alice")
            continue;
        // The older smime command reads it as well, and the text comes out.
        const QByteArray inner = OpenSsl({"smime", "-decrypt", "-in", eml, "-recip",
                                          Dir + u'/' + QLatin1String(c.Recipient) + ".pem", "-inkey",
                                          Dir + u'/' + QLatin1String(c.Recipient) + ".key"});
        WriteTestFile(Dir + "/inner.mime", inner);
        const QByteArray verified =
            OpenSsl({"smime", "-verify", "-in", Dir + "/inner.mime", "-CAfile", Dir + "/root.pem"});
        EXPECT_TRUE(verified.contains("anbei die Zahlen.")) << verified.left(400).toStdString();
    }
}

// GMime finds the shape mail programs look for: the outer entity, and inside it multipart/signed
// with a SHA-256 signature part next to multipart/mixed.
TEST_F(SmimeTest, GMimeParsesTheStructure) {
    TSealpostSmimeMessage message;
    message.To = {QString(), QStringLiteral("bob@example.org")};
    message.Text = QStringLiteral("Nur Text.");
    QByteArray mail;
    TSealpostTestRequests requests;
    WriteSmimeMessage(message, Capi(*Bob), nullptr, [&mail](const char* d, qint64 n) { mail.append(d, n); });
    const TZelMimeTree tree(mail, true);
    ASSERT_EQ(tree.Root().Kind(), TZelMimeNode::TKind::Message);
    EXPECT_EQ(tree.Root().FromAddress(), QStringLiteral("alice@example.org"));
    ASSERT_EQ(tree.Root().Children().size(), 1);
    const TZelMimeNode& outer = *tree.Root().Children()[0];
    EXPECT_EQ(outer.MediaType(), "application/pkcs7-mime");
    EXPECT_EQ(outer.Parameter("smime-type"), QStringLiteral("enveloped-data"));
    EXPECT_EQ(outer.FileName(), QStringLiteral("smime.p7m"));

    WriteTestFile(Dir + "/m.eml", mail);
    const QByteArray inner = OpenSsl(
        {"cms", "-decrypt", "-in", Dir + "/m.eml", "-recip", Dir + "/bob.pem", "-inkey", Dir + "/bob.key"});
    EXPECT_FALSE(inner.contains("\n\n")) << "canonical CR LF inside";
    const TZelMimeTree signedTree(inner, false);
    const TZelMimeNode& root = signedTree.Root();
    EXPECT_EQ(root.MediaType(), "multipart/signed");
    EXPECT_EQ(root.Parameter("protocol"), QStringLiteral("application/pkcs7-signature"));
    EXPECT_EQ(root.Parameter("micalg"), QStringLiteral("sha-256"));
    ASSERT_EQ(root.Children().size(), 2);
    EXPECT_EQ(root.Children()[0]->MediaType(), "multipart/mixed");
    EXPECT_EQ(root.Children()[1]->MediaType(), "application/pkcs7-signature");
    EXPECT_EQ(root.Children()[0]->Children().size(), 1);
    EXPECT_EQ(root.Children()[0]->Children()[0]->Text(1000), QStringLiteral("Nur Text.\r\n"));
}

TEST_F(SmimeTest, AnAddressThatCannotStandInAHeaderIsRefused) {
    TSealpostSmimeMessage message;
    message.To = {QString(), QStringLiteral("bob@example.org\nBcc: eve@example.org")};
    TSealpostTestRequests requests;
    QByteArray mail;
    EXPECT_THROW(WriteSmimeMessage(message, Capi(*Bob), nullptr,
                                   [&mail](const char* d, qint64 n) { mail.append(d, n); }),
                 EZelUserError);
    EXPECT_TRUE(mail.isEmpty());
}

// gpgsm, a reader apart from OpenSSL, decrypts what we write for an RSA recipient (from a
// scratch GNUPGHOME with the recipient's key imported from PKCS#12).
TEST_F(SmimeTest, GpgsmDecryptsWhatWeWrite) {
    if (QStandardPaths::findExecutable(QStringLiteral("gpgsm")).isEmpty())
        GTEST_SKIP() << "gpgsm is not installed";
    const TTestCertPtr ralf = Pki->User("Ralf", "ralf@example.org", -1, 365, TTestKeyType::Rsa2048);
    BecomeUser(ralf);
    const QString file = Dir + "/daten.bin";
    WriteTestFile(file, BinaryContent());
    TSealpostSmimeMessage message;
    message.To = {QString(), QStringLiteral("rita@example.org")};
    message.AttachmentPath = file;
    {
        TSealpostTestRequests requests;
        WriteSmimeMessageFile(message, Capi(*Rita), nullptr, Dir + "/m.eml");
    }
    // The body of the message as DER, for gpgsm reads a CMS object, not mail.
    const QByteArray mail = ReadTestFile(Dir + "/m.eml");
    WriteTestFile(Dir + "/m.der", QByteArray::fromBase64(mail.mid(mail.indexOf("\n\n") + 2)));

    const QString home = MakeTestDir("gnupg");
    QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    WriteTestFile(home + "/gpg-agent.conf", "allow-loopback-pinentry\n");
    const QByteArray previous = qgetenv("GNUPGHOME");
    qputenv("GNUPGHOME", QFile::encodeName(home));
    // The message is encrypted for the sender too, in an order of recipients that varies with
    // their serial numbers; gpgsm reports an error for a first recipient whose key it lacks, so
    // it gets both keys. It reads only the older PKCS#12 encryption.
    const QStringList loopback{"--batch", "--pinentry-mode", "loopback", "--passphrase-fd", "0"};
    WriteTestFile(Dir + "/ralf.pem", ralf->Pem());
    WriteTestFile(Dir + "/ralf.key", ralf->KeyPem());
    for (const QString name : {"rita", "ralf"}) {
        OpenSsl({"pkcs12", "-export", "-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES", "-macalg",
                 "sha1", "-inkey", Dir + "/" + name + ".key", "-in", Dir + "/" + name + ".pem", "-passout",
                 "pass:test", "-out", Dir + "/" + name + ".p12"});
        const TProcessResult imported =
            RunProcess("gpgsm", loopback + QStringList{"--import", Dir + "/" + name + ".p12"}, "test\n");
        EXPECT_EQ(imported.ExitCode, 0) << Describe(imported);
    }
    const TProcessResult decrypted =
        RunProcess("gpgsm", loopback + QStringList{"--decrypt", Dir + "/m.der"}, "test\n");
    EXPECT_EQ(decrypted.ExitCode, 0) << Describe(decrypted);
    RunProcess("gpgconf", {"--kill", "gpg-agent"});
    if (previous.isNull())
        qunsetenv("GNUPGHOME");
    else
        qputenv("GNUPGHOME", previous);

    const TZelMimeTree tree(decrypted.Out, false);
    ASSERT_EQ(tree.Root().MediaType(), "multipart/signed");
    const auto [name, bytes] = OnlyAttachment(tree.Root().Children()[0]->Serialized());
    EXPECT_EQ(name, QStringLiteral("daten.bin"));
    EXPECT_TRUE(bytes == BinaryContent());
}
