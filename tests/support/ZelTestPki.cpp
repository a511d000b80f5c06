/*
 * Builds throwaway X.509 certificates with OpenSSL for tests. MakeTestCert turns a spec into a
 * signed certificate with its key, and TTestPki uses it to make a root, an intermediate signed by
 * the root, and users signed by the intermediate. A TTestCert owns its certificate and key and
 * exports them as DER, PEM or a thumbprint. Checked OpenSSL failures surface as exceptions.
 */
#include "ZelTestPki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace {

void Check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test PKI: ") + what);
}

// Takes over the BIO: the data pointer leads into the BIO's own memory, so the bytes are copied
// before it is freed.
QByteArray BioBytes(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    QByteArray result(data, int(n));
    BIO_free(bio);
    return result;
}

// Every type but the two RSA ones gives a P-256 key. The result may be null, which the callers
// check.
EVP_PKEY* NewKey(TTestKeyType type) {
    switch (type) {
    case TTestKeyType::Rsa2048:
        return EVP_RSA_gen(2048);
    case TTestKeyType::Rsa3072:
        return EVP_RSA_gen(3072);
    default:
        return EVP_EC_gen("P-256");
    }
}

// The context lets values such as "hash" and "keyid:always" be computed from the subject and
// issuer certificates. X509_add_ext stores a copy, so the extension is freed here.
void AddExt(X509* cert, X509* issuer, int nid, const QByteArray& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    Check(ext && X509_add_ext(cert, ext, -1), "extension");
    X509_EXTENSION_free(ext);
}

void AddName(X509_NAME* name, int nid, const QString& value) {
    if (value.isEmpty())
        return;
    const QByteArray utf8 = value.toUtf8();
    Check(X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(utf8.constData()), -1, -1, 0),
          "name");
}

} // namespace

// Takes ownership of both pointers; the destructor frees them.
TTestCert::TTestCert(X509* cert, EVP_PKEY* key) : FCert(cert), FKey(key) {}

TTestCert::~TTestCert() {
    X509_free(FCert);
    EVP_PKEY_free(FKey);
}

QByteArray TTestCert::Der() const {
    unsigned char* der = nullptr;
    const int n = i2d_X509(FCert, &der);
    QByteArray result(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return result;
}

QByteArray TTestCert::Pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, FCert);
    return BioBytes(bio);
}

QByteArray TTestCert::KeyPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, FKey, nullptr, nullptr, 0, nullptr, nullptr);
    return BioBytes(bio);
}

// Uppercase hex of the SHA-1 digest over the DER form: 20 bytes give 40 digits.
QString TTestCert::Thumbprint() const {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    X509_digest(FCert, EVP_sha1(), md, &size);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(size)).toHex().toUpper());
}

std::shared_ptr<EVP_PKEY> MakeTestKey(TTestKeyType type) {
    EVP_PKEY* key = NewKey(type);
    Check(key, "key");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

TTestCertPtr MakeTestCert(const TTestCertSpec& spec, const TTestCert* issuer) {
    EVP_PKEY* key = nullptr;
    if (spec.SharedKey) {
        key = spec.SharedKey.get();
        // The certificate object frees its key, so a shared key needs a reference of its own.
        EVP_PKEY_up_ref(key);
    } else {
        key = NewKey(spec.KeyType);
    }
    Check(key, "key");
    X509* cert = X509_new();
    // From here on a throwing Check releases the certificate and key through this object.
    auto result = std::make_shared<TTestCert>(cert, key);

    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit (0xFF becomes 0x7F) keeps the positive serial within 16 encoded bytes;
    // otherwise DER would add a leading zero byte.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // The value 2 means version 3, which extensions require.
    X509_set_version(cert, 2);
    // Days count from now, so a negative number starts the validity in the past.
    X509_time_adj_ex(X509_getm_notBefore(cert), spec.NotBeforeDays, 0, nullptr);
    // A non-zero NotAfterTime is absolute, in seconds since 1970, and overrides the offsets from
    // now.
    if (spec.NotAfterTime)
        ASN1_TIME_set(X509_getm_notAfter(cert), time_t(spec.NotAfterTime));
    else
        X509_time_adj_ex(X509_getm_notAfter(cert), spec.NotAfterDays, spec.NotAfterSeconds, nullptr);
    // Must come before the subject key identifier, whose "hash" is taken from this key.
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    AddName(subject, NID_organizationName, spec.Organization);
    AddName(subject, NID_commonName, spec.CommonName);
    AddName(subject, NID_pkcs9_emailAddress, spec.SubjectEmail);
    // The name is copied, so the subject must be complete by now. With no issuer the certificate
    // names itself.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->Cert()) : subject);
    X509* issuerCert = issuer ? issuer->Cert() : cert;
    if (spec.IsCa) {
        AddExt(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExt(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExt(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        if (!spec.KeyUsage.isEmpty())
            AddExt(cert, issuerCert, NID_key_usage, spec.KeyUsage);
        if (!spec.ExtendedKeyUsage.isEmpty())
            AddExt(cert, issuerCert, NID_ext_key_usage, spec.ExtendedKeyUsage);
    }
    // An e-mail address takes precedence: when both are set, the IP address is left out.
    if (!spec.SanEmail.isEmpty())
        AddExt(cert, issuerCert, NID_subject_alt_name, "email:" + spec.SanEmail.toUtf8());
    else if (!spec.SanIp.isEmpty())
        AddExt(cert, issuerCert, NID_subject_alt_name, "IP:" + spec.SanIp.toUtf8());
    AddExt(cert, issuerCert, NID_subject_key_identifier, "hash");
    if (issuer)
        AddExt(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
    // Signing comes last because the signature covers all the fields and extensions above.
    // X509_sign returns the signature's size, hence the test for more than zero.
    Check(X509_sign(cert, issuer ? issuer->Key() : key, EVP_sha256()) > 0, "sign");
    return result;
}

// The root must exist first, since its key signs the intermediate. The intermediate's 3000 days
// end before the root's 3650.
TTestPki::TTestPki(TTestKeyType caKeyType) {
    TTestCertSpec root;
    root.CommonName = QStringLiteral("Test Root CA");
    root.IsCa = true;
    root.KeyType = caKeyType;
    root.NotAfterDays = 3650;
    Root = MakeTestCert(root, nullptr);
    TTestCertSpec intermediate;
    intermediate.CommonName = QStringLiteral("Test Intermediate CA");
    intermediate.IsCa = true;
    intermediate.KeyType = caKeyType;
    intermediate.NotAfterDays = 3000;
    Intermediate = MakeTestCert(intermediate, Root.get());
}

TTestCertPtr TTestPki::User(const QString& name, const QString& email, int notBeforeDays, int notAfterDays,
                            TTestKeyType keyType) const {
    TTestCertSpec spec;
    spec.KeyType = keyType;
    spec.CommonName = name;
    spec.SanEmail = email;
    spec.NotBeforeDays = notBeforeDays;
    spec.NotAfterDays = notAfterDays;
    return MakeTestCert(spec, Intermediate.get());
}
