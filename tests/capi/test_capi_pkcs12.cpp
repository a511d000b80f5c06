/*
 * Checks the making and reading of PKCS#12 files, the creation of a self-signed e-mail
 * certificate, and the functions that tell authorities, issuers and signers apart. Everything
 * stays in memory and no certificate store is opened. The PKCS#12 test makes one good file, reads
 * it back, and then offers altered or unsuitable input that must each give its own result.
 */
#include "ZelCapi.h"
#include "ZelCapiChecks.h"
#include "ZelCapiCreate.h"
#include "ZelCapiPkcs12.h"
#include "ZelTestPki.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace {

TCapiCertificatePtr Capi(const TTestCertPtr& cert, bool withKey = false) {
    return std::make_shared<TCapiCertificate>(cert->Cert(), withKey ? cert->Key() : nullptr);
}

// A PKCS#12 file of certificates alone, as some tools export an address book.
QByteArray CertificatesOnlyPkcs12(const TTestCertPtr& cert, const char* password) {
    STACK_OF(X509)* certs = sk_X509_new_null();
    // The stack does not take over the certificate, which is why only the stack itself is freed
    // below.
    sk_X509_push(certs, cert->Cert());
    // Key and own certificate are null, so the file holds just the list. The -1 leaves out the
    // MAC.
    PKCS12* p12 = PKCS12_create(password, nullptr, nullptr, nullptr, certs, NID_aes_256_cbc, NID_aes_256_cbc,
                                1000, -1, 0);
    sk_X509_free(certs);
    unsigned char* der = nullptr;
    const int size = p12 ? i2d_PKCS12(p12, &der) : 0;
    // A failed encoding gives a size of zero or less and so an empty array. The bytes are copied,
    // so OpenSSL's buffer can be freed afterwards.
    QByteArray result(reinterpret_cast<const char*>(der), qMax(size, 0));
    OPENSSL_free(der);
    PKCS12_free(p12);
    return result;
}

QStringList Thumbprints(const QList<TCapiCertificatePtr>& certs) {
    QStringList result;
    for (const TCapiCertificatePtr& cert : certs)
        result << cert->Thumbprint();
    return result;
}

} // namespace

TEST(CapiPkcs12, MadeFileReadsBackWithKeyAndChainAndRefusesWhatItIsNot) {
    const TTestPki pki;
    const TTestCertPtr user = pki.User(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
    const QByteArray file = CapiPkcs12Create(*Capi(user, true), {Capi(pki.Intermediate)}, "s3cret", "Ann");
    ASSERT_FALSE(file.isEmpty());
    EXPECT_TRUE(CapiIsPkcs12(file));
    EXPECT_FALSE(CapiIsPkcs12(user->Der()));

    TCapiPkcs12Contents contents;
    ASSERT_EQ(CapiReadPkcs12(file, "s3cret", contents), TCapiPkcs12Result::Read);
    ASSERT_TRUE(contents.Own);
    EXPECT_EQ(contents.Own->Thumbprint(), user->Thumbprint());
    EXPECT_TRUE(contents.Own->HasPrivateKey());
    EXPECT_EQ(Thumbprints(contents.Others), QStringList{pki.Intermediate->Thumbprint()});

    // Half a file is shorter than its outer DER length says, so it counts as no PKCS#12 at all and
    // not as a wrong password.
    const struct {
        const char* What;
        QByteArray Bytes, Password;
        TCapiPkcs12Result Expected;
    } cases[] = {
        {"wrong password", file, "secret", TCapiPkcs12Result::WrongPassword},
        {"empty password", file, "", TCapiPkcs12Result::WrongPassword},
        {"a certificate", user->Der(), "s3cret", TCapiPkcs12Result::NotPkcs12},
        {"truncated", file.left(file.size() / 2), "s3cret", TCapiPkcs12Result::NotPkcs12},
        {"certificates only", CertificatesOnlyPkcs12(user, "s3cret"), "s3cret", TCapiPkcs12Result::NoKey},
    };
    for (const auto& c : cases) {
        // New for each case, so an own certificate read earlier cannot hide a reader that fills it
        // on failure.
        TCapiPkcs12Contents read;
        EXPECT_EQ(CapiReadPkcs12(c.Bytes, c.Password, read), c.Expected) << c.What;
        EXPECT_FALSE(read.Own) << c.What;
    }
}

TEST(CapiCreateSelfSigned, AnEndEntityForEmailThatIssuedItself) {
    const TCapiCertificatePtr created =
        CapiCreateSelfSigned(QStringLiteral("Jörg Ann"), QStringLiteral("ann@example.org"), 30);
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->HasPrivateKey());
    EXPECT_EQ(created->GetInfo(ZelCapi::InfoSubjectSimpleName), QStringLiteral("Jörg Ann"));
    EXPECT_EQ(created->EmailAddresses(), QStringList{QStringLiteral("ann@example.org")});
    EXPECT_EQ(created->PublicKey().Length(), 3072);
    // The dates count in days; 0.01 of a day is a little over 14 minutes.
    EXPECT_NEAR(created->ValidToDate() - created->ValidFromDate(), 30.0, 0.01);
    EXPECT_TRUE(CapiIsSelfSigned(*created));
    EXPECT_TRUE(CapiMarkedSelfSigned(*created));
    EXPECT_FALSE(CapiIsCa(*created));
    EXPECT_EQ(CapiEncryptionBarOf(*created), TCapiEncryptionBar::None);
}

// Both relations hold for the direct issuer alone: the root stands two steps above the user and
// neither matches nor signed it.
TEST(CapiChecks, IssuersAndSignaturesOfAChain) {
    const TTestPki pki;
    const TCapiCertificatePtr root = Capi(pki.Root), intermediate = Capi(pki.Intermediate);
    const TCapiCertificatePtr user = Capi(pki.User(QStringLiteral("Ann"), QStringLiteral("ann@example.org")));
    EXPECT_TRUE(CapiIsCa(*root) && CapiIsCa(*intermediate));
    EXPECT_TRUE(CapiIsSelfSigned(*root));
    // Neither function may hold for the intermediate, as the root issued it.
    EXPECT_FALSE(CapiIsSelfSigned(*intermediate) || CapiMarkedSelfSigned(*intermediate));
    EXPECT_TRUE(CapiIssuerMatches(*intermediate, *user));
    EXPECT_FALSE(CapiIssuerMatches(*root, *user));
    EXPECT_TRUE(CapiSignedBy(*user, *intermediate));
    EXPECT_FALSE(CapiSignedBy(*user, *root));
}
