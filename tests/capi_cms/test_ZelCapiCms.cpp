#include "CmsTestIds.h"
#include "ZelCapiCms.h"
#include "ZelExceptions.h"
#include "ZelTestSupport.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

qint32 ErrorOf(const QByteArray& message, const QList<TZelCmsKeyPair>& ids) {
    try {
        ZelCmsReadMessage(QByteArray(message), ids);
    } catch (const EOleSysError& e) {
        return e.ErrorCode();
    }
    return 0;
}

class CmsMessages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Alice = new TId(MakeId("alice@example.com"));
        Bob = new TId(MakeId("bob@example.com"));
        Carol = new TId(MakeId("carol@example.com", true));
    }
    static TId* Alice;
    static TId* Bob;
    static TId* Carol;
};
TId* CmsMessages::Alice;
TId* CmsMessages::Bob;
TId* CmsMessages::Carol;

} // namespace

TEST_F(CmsMessages, RecipientAndSenderOpenWhatWasSentAndNobodyElse) {
    const QByteArray payload("payload \0 with zero", 19);
    const QByteArray message =
        ZelCmsWriteMessage(QByteArray(payload), Alice->Pair(), {Bob->Cert.get(), Alice->Cert.get()});
    for (const TId* reader : {Bob, Alice}) {
        const TZelCmsOpened opened = ZelCmsReadMessage(QByteArray(message), {Carol->Pair(), reader->Pair()});
        EXPECT_EQ(opened.Payload, payload);
        EXPECT_TRUE(opened.Encrypted);
        EXPECT_EQ(opened.SignerCount, 1);
        EXPECT_EQ(opened.SignerCertificate, Der(Alice->Cert.get()));
    }
    EXPECT_EQ(ErrorOf(message, {Carol->Pair()}), ZEL_E_NO_DECRYPT_KEY);
    EXPECT_EQ(ErrorOf(message, {}), ZEL_E_NO_DECRYPT_KEY);
}

TEST_F(CmsMessages, EllipticCurveRecipientsAndSigners) {
    const QByteArray message = ZelCmsWriteMessage("ec", Carol->Pair(), {Carol->Cert.get(), Bob->Cert.get()});
    EXPECT_EQ(ZelCmsReadMessage(QByteArray(message), {Carol->Pair()}).Payload, "ec");
    EXPECT_EQ(ZelCmsReadMessage(QByteArray(message), {Bob->Pair()}).SignerCertificate,
              Der(Carol->Cert.get()));
}

TEST_F(CmsMessages, SignedOnlyAndEmptyPayloads) {
    const TZelCmsOpened opened = ZelCmsReadMessage(ZelCmsWriteMessage("", Alice->Pair(), {}), {});
    EXPECT_FALSE(opened.Encrypted);
    EXPECT_EQ(opened.Payload, "");
    EXPECT_EQ(ErrorOf("not a message at all", {Alice->Pair()}), ZEL_E_NOT_SIGNED);
    EXPECT_EQ(ErrorOf("", {}), ZEL_E_NOT_SIGNED);
}

TEST_F(CmsMessages, TamperedMessagesAreRefused) {
    const QByteArray payload(4096, 'p');
    const QByteArray signedOnly = ZelCmsWriteMessage(QByteArray(payload), Alice->Pair(), {});
    const QByteArray encrypted = ZelCmsWriteMessage(QByteArray(payload), Alice->Pair(), {Bob->Cert.get()});
    // One flipped byte: in the signed payload, in the signature (at the end of the signed
    // layer), and in the ciphertext (middle and last block).
    struct Case {
        const char* What;
        QByteArray Message;
        qsizetype At;
    };
    const Case cases[] = {
        {"payload", signedOnly, signedOnly.indexOf(payload) + 100},
        {"signature", signedOnly, signedOnly.size() - 10},
        {"ciphertext middle", encrypted, encrypted.size() / 2},
        {"ciphertext end", encrypted, encrypted.size() - 5},
    };
    for (const Case& c : cases) {
        QByteArray bad = c.Message;
        bad[c.At] = char(bad[c.At] ^ 0x01);
        EXPECT_NE(ErrorOf(bad, {Bob->Pair()}), 0) << c.What;
    }
    QByteArray bad = signedOnly;
    bad[bad.indexOf(payload) + 100] = 'q';
    EXPECT_EQ(ErrorOf(bad, {}), ZEL_E_BAD_SIGNATURE);
    EXPECT_EQ(ErrorOf(encrypted + "x", {Bob->Pair()}), ZEL_E_NOT_SIGNED) << "trailing bytes";
}

TEST_F(CmsMessages, OpensslReadsOursAndWeReadOpenssl) {
    const QString dir = MakeTestDir("interop");
    const QByteArray payload = QByteArray("interop payload ") + QByteArray(1000, '\x7f');
    WriteTestFile(dir + "/ours.der", ZelCmsWriteMessage(QByteArray(payload), Alice->Pair(),
                                                        {Bob->Cert.get(), Alice->Cert.get()}));
    TProcessResult r = RunProcess("openssl", {"cms", "-decrypt", "-inform", "DER", "-in", dir + "/ours.der",
                                              "-recip", Bob->CertFile, "-inkey", Bob->KeyFile, "-binary",
                                              "-out", dir + "/signed.der"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    r = RunProcess("openssl", {"cms", "-verify", "-inform", "DER", "-in", dir + "/signed.der", "-noverify",
                               "-binary", "-out", dir + "/payload"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_EQ(ReadTestFile(dir + "/payload"), payload);

    WriteTestFile(dir + "/in", payload);
    r = RunProcess("openssl", {"cms", "-sign", "-nodetach", "-binary", "-outform", "DER", "-md", "sha256",
                               "-in", dir + "/in", "-signer", Alice->CertFile, "-inkey", Alice->KeyFile,
                               "-out", dir + "/theirs-signed.der"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    r = RunProcess("openssl",
                   {"cms", "-encrypt", "-aes256", "-binary", "-inform", "DER", "-outform", "DER", "-in",
                    dir + "/theirs-signed.der", "-out", dir + "/theirs.der", Bob->CertFile});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const TZelCmsOpened opened = ZelCmsReadMessage(ReadTestFile(dir + "/theirs.der"), {Bob->Pair()});
    EXPECT_EQ(opened.Payload, payload);
    EXPECT_TRUE(opened.Encrypted);
    EXPECT_EQ(opened.SignerCertificate, Der(Alice->Cert.get()));
}

// A file is told apart from a message by its first bytes: what the program writes, signed or
// enveloped, and what is left of it when damaged, look like a message; certificates and text
// never do.
TEST_F(CmsMessages, MessagesAreRecognisedByTheirFirstBytes) {
    const QByteArray enveloped = ZelCmsWriteMessage("x", Alice->Pair(), {Bob->Cert.get()});
    const QByteArray signedOnly = ZelCmsWriteMessage("x", Alice->Pair(), {});
    const struct {
        const char* Name;
        QByteArray Head;
        bool Message;
    } cases[] = {
        {"enveloped", enveloped.left(64), true},
        {"signed", signedOnly.left(64), true},
        {"damaged after its start", enveloped.left(40) + QByteArray(24, '\xFF'), true},
        {"a certificate (DER)", Der(Alice->Cert.get()).left(64), false},
        {"a certificate (PEM)", "-----BEGIN CERTIFICATE-----\nMIIB", false},
        {"text", "Dear Bob, here is the report.", false},
        {"a sequence of something else", QByteArray::fromHex("3003020101"), false},
        {"cut off in the header", enveloped.left(6), false},
        {"empty", QByteArray(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZelCmsLooksLikeMessage(c.Head), c.Message) << c.Name;
}
