#pragma once

// A certificate authority for tests, made with OpenSSL at test time: keys and certificates
// with the names, e-mail addresses, dates and issuers a test asks for.

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

enum class TTestKeyType { Ec256, Rsa2048, Rsa3072 };

class TTestCert {
public:
    TTestCert(X509* cert, EVP_PKEY* key); // takes ownership of both
    ~TTestCert();
    TTestCert(const TTestCert&) = delete;
    TTestCert& operator=(const TTestCert&) = delete;

    X509* Cert() const { return FCert; }
    EVP_PKEY* Key() const { return FKey; }
    QByteArray Der() const;
    QByteArray Pem() const;
    QByteArray KeyPem() const;  // PKCS#8, unencrypted
    QString Thumbprint() const; // upper-case SHA-1 hex

private:
    X509* FCert;
    EVP_PKEY* FKey;
};
using TTestCertPtr = std::shared_ptr<TTestCert>;

struct TTestCertSpec {
    QString CommonName;      // empty: no CN
    QString SubjectEmail;    // emailAddress attribute of the subject
    QString SanEmail;        // rfc822Name in subjectAltName
    QString SanIp;           // iPAddress in subjectAltName (a server's), when there is no SanEmail
    QString Organization;    // O attribute
    int NotBeforeDays = -1;  // relative to now
    int NotAfterDays = 365;  // relative to now
    int NotAfterSeconds = 0; // added to NotAfterDays, for equal or nearly equal expirations
    qint64 NotAfterTime = 0; // when set: the expiration in seconds since 1970 (equal expirations)
    bool IsCa = false;
    QByteArray KeyUsage = "critical,digitalSignature,keyEncipherment"; // of an end entity; empty: none
    QByteArray ExtendedKeyUsage = "emailProtection";                   // empty: none
    TTestKeyType KeyType = TTestKeyType::Ec256;
    std::shared_ptr<EVP_PKEY> SharedKey; // use this key instead of a new one
};

// Issues a certificate; a null issuer makes it self-signed.
TTestCertPtr MakeTestCert(const TTestCertSpec& spec, const TTestCert* issuer);
// A key to share between many certificates (benchmarks).
std::shared_ptr<EVP_PKEY> MakeTestKey(TTestKeyType type);

// The usual chain: a root, an intermediate below it.
struct TTestPki {
    TTestCertPtr Root;
    TTestCertPtr Intermediate;
    explicit TTestPki(TTestKeyType caKeyType = TTestKeyType::Ec256);
    // A user certificate issued by the intermediate.
    TTestCertPtr User(const QString& name, const QString& email, int notBeforeDays = -1,
                      int notAfterDays = 365, TTestKeyType keyType = TTestKeyType::Ec256) const;
};
