// Certificates: decoding, the facts they show, their private keys and collections of them.

#include "ZelCapiInternal.h"

#include "ZelCapiKeys.h"
#include "ZelExceptions.h"

#include <QDateTime>
#include <QHash>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <mutex>

using namespace ZelCapiInternal;

namespace {

// Returns null unless the bytes are exactly one certificate.
X509Ptr DecodeDer(const QByteArray& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
    // d2i_X509 moves p past what it consumed, so p short of the end means trailing bytes: a
    // 900-byte certificate in a 902-byte array is dropped.
    if (cert && p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        cert.reset();
    return cert;
}

// Decoding a certificate is costly in OpenSSL 3.0 (its public key goes through the provider
// decoders), and every store look-up reads its files anew. The decoded form of the exact
// same bytes is therefore reused: the key is the whole DER encoding, so a changed, added or
// removed file is always seen as it is on disk; only the decoding work is saved.
class TDecodedCertificates {
public:
    // Returns a reference that the caller owns, or null. Equal bytes can yield the same X509
    // object to several callers, so none of them may modify it. The lock covers only the table, so
    // look-ups by other threads need not wait while a certificate is decoded.
    X509Ptr Decode(const QByteArray& der) {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            auto it = FDecoded.constFind(der);
            if (it != FDecoded.constEnd()) {
                // The caller's reference is taken while the lock is held; after unlocking, another
                // thread could empty the table and free the certificate first.
                X509_up_ref(it.value());
                return X509Ptr(it.value());
            }
        }
        X509Ptr cert = DecodeDer(der);
        // Failures are not kept, so bad bytes are decoded again each time.
        if (!cert)
            return cert;
        std::lock_guard<std::mutex> lock(FMutex);
        // A full table is emptied as a whole instead of tracking which entries are old.
        // Certificates already handed out survive, since their holders have references of their
        // own.
        if (FDecoded.size() >= MaxEntries)
            Clear();
        // This second reference belongs to the table; the one in cert goes to the caller.
        X509_up_ref(cert.get());
        FDecoded.insert(der, cert.get());
        return cert;
    }
    ~TDecodedCertificates() { Clear(); }

private:
    // Drops the table's references. Decode calls it with FMutex held, and any new caller must do
    // the same, because it does not lock by itself.
    void Clear() {
        for (X509* cert : std::as_const(FDecoded))
            X509_free(cert);
        FDecoded.clear();
    }
    static constexpr qsizetype MaxEntries = 50000;
    std::mutex FMutex;
    // From the DER bytes to the certificate, with one reference owned by the table for each value.
    QHash<QByteArray, X509*> FDecoded;
};

} // namespace

namespace ZelCapiInternal {

X509Ptr ParseDer(const QByteArray& der) {
    // Built on the first call and shared by all threads for the rest of the program; C++ makes
    // that first construction thread-safe.
    static TDecodedCertificates decoded;
    return decoded.Decode(der);
}

// A thumbprint in its file-name form: 40 upper-case hex digits, or empty when it is not one.
QString NormalizeThumbprint(const QString& text) {
    // Blanks are skipped wherever they stand, so a thumbprint copied in groups of digits is
    // accepted, but one separated by colons gives an empty result.
    QString result;
    result.reserve(40);
    for (QChar c : text) {
        if (c.isSpace())
            continue;
        const char16_t u = c.toUpper().unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F')))
            return {};
        result.append(QChar(u));
    }
    // SHA-1 has 20 bytes, hence 40 digits; 39 or 41 give an empty string, which callers must treat
    // as "not a thumbprint".
    return result.size() == 40 ? result : QString();
}

// Gives 0 when the time cannot be read, so callers get no exception for a malformed date.
TDateTime AsnTimeToDateTime(const ASN1_TIME* time) {
    struct tm tm {};
    if (!ASN1_TIME_to_tm(time, &tm))
        return 0;
    // struct tm counts years from 1900 and months from 0: March 2025 arrives as 125 and 2. The
    // fields are in UTC, so reading them as local time would shift the validity limits.
    const QDateTime utc(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                        QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
    return DateTimeFromQt(utc);
}

} // namespace ZelCapiInternal

namespace {

QString HexUpper(const unsigned char* data, unsigned size) {
    // Two digits per byte in upper case, the form NormalizeThumbprint produces, so the two can be
    // compared directly.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(data), int(size)).toHex().toUpper());
}

QString AsnToString(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    // A negative length means the conversion failed and there is no buffer to free.
    if (n < 0)
        return {};
    // The explicit length keeps an embedded zero byte in the text instead of cutting the value off
    // there.
    QString result = QString::fromUtf8(reinterpret_cast<const char*>(utf8), n);
    OPENSSL_free(utf8);
    return result;
}

QString NameEntry(const X509_NAME* name, int nid) {
    // Starting at -1 searches from the first entry, so the first of several entries of this kind
    // is used. A missing entry and an empty one look the same to the caller.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    return AsnToString(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

QStringList SanEmails(X509* cert) {
    QStringList result;
    // Null covers an absent extension as well as one that cannot be decoded; both give an empty
    // list.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return result;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        // The value is a union, so rfc822Name may be read only after the type is checked.
        if (name->type == GEN_EMAIL)
            result << AsnToString(name->d.rfc822Name);
    }
    GENERAL_NAMES_free(names);
    return result;
}

QString SimpleName(const X509_NAME* name, const QString& email) {
    // The first non-empty name wins: with no common name, a unit "Sales" is preferred to the
    // organization "Example". The e-mail address is the last resort and may itself be empty.
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
        const QString text = NameEntry(name, nid);
        if (!text.isEmpty())
            return text;
    }
    return email;
}

QString NameText(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Clearing the ESC_MSB flag leaves non-ASCII letters as UTF-8; otherwise "é" would appear as
    // \C3\A9.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // The data pointer refers to memory of the BIO, so the text must be copied out before bio is
    // released.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, int(n));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Certificate

TCapiCertificate::TCapiCertificate(X509* cert, EVP_PKEY* key) : FCert(cert), FKey(key) {
    // The caller keeps its own references and still has to release them. The certificate must not
    // be null; the key may be.
    X509_up_ref(FCert);
    if (FKey)
        EVP_PKEY_up_ref(FKey);
}

TCapiCertificate::~TCapiCertificate() {
    // Both functions accept null. FKey may be the key given at construction or one that PrivateKey
    // opened later.
    EVP_PKEY_free(FKey);
    X509_free(FCert);
}

// FKey stays null until PrivateKey opens the sealed form. With empty sealedKey the result is a
// certificate without a private key.
TCapiCertificatePtr TCapiCertificate::WithSealedKey(X509* cert, const QByteArray& sealedKey) {
    auto result = std::make_shared<TCapiCertificate>(cert);
    result->FSealedKey = sealedKey;
    return result;
}

// The pointer returned is borrowed: it is valid while this certificate lives and must not be freed
// by the caller.
EVP_PKEY* TCapiCertificate::PrivateKey() const {
    // Covers a plain key, a protected key opened earlier, and a certificate without any key, for
    // which null is returned.
    if (FKey || FSealedKey.isEmpty())
        return FKey;
    ICapiKeyPassphrases* passphrases = CapiKeyPassphrases();
    if (!passphrases)
        throw EOleSysError(Format(SCapiKeyLocked, {Thumbprint()}), ZelCapi::ResultKeyLocked);
    EVP_PKEY* opened = nullptr;
    // The callback tests one passphrase and answers whether it opened the key. A rejected attempt
    // leaves opened null, so another can follow without leaking a key.
    passphrases->Unlock(*this, [&](const TCapiSecret& passphrase) {
        opened = CapiDecryptKeyPem(FSealedKey, passphrase);
        // Decrypting is not enough: a key that does not match the certificate's public key is
        // rejected just like a wrong passphrase.
        if (opened && X509_check_private_key(FCert, opened) != 1) {
            EVP_PKEY_free(opened);
            opened = nullptr;
        }
        // Failed attempts leave entries in OpenSSL's error queue for the thread, which a later,
        // unrelated call could mistake for its own.
        ERR_clear_error();
        return opened != nullptr;
    });
    // The source returns only once a passphrase has served.
    if (!opened)
        throw EOleSysError(Format(SCapiKeyLocked, {Thumbprint()}), ZelCapi::ResultKeyLocked);
    // The reference passes to FKey and is released by the destructor, so no further one is taken.
    // FSealedKey stays, and IsKeyProtected therefore remains true after unlocking.
    FKey = opened;
    return FKey;
}

TCapiCertificatePtr TCapiCertificate::FromEncoded(const QByteArray& bytes) {
    // DER is tried first, through the shared table; only when that fails are the bytes read as PEM
    // text, from which the first certificate is taken.
    X509Ptr cert = ParseDer(bytes);
    if (!cert) {
        BioPtr bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
        cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }
    if (!cert)
        throw EOleSysError(SCapiNotEncoded.Text(), ZelCapi::ResultBadEncoding);
    // The constructor adds its own reference; the one held by cert is dropped on return.
    return std::make_shared<TCapiCertificate>(cert.get());
}

QString TCapiCertificate::Thumbprint() const {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    // The digest covers the whole DER encoding and sets size to 20, giving 40 digits.
    X509_digest(FCert, EVP_sha1(), md, &size);
    return HexUpper(md, size);
}

QString TCapiCertificate::Sha256Fingerprint() const {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    X509_digest(FCert, EVP_sha256(), md, &size);
    return HexUpper(md, size);
}

QString TCapiCertificate::GetInfo(int kind) const {
    switch (kind) {
    case ZelCapi::InfoSubjectSimpleName:
        // The address is looked up even when a name exists, because the argument is evaluated
        // before the call.
        return SimpleName(X509_get_subject_name(FCert), GetInfo(ZelCapi::InfoSubjectEmailName));
    case ZelCapi::InfoIssuerSimpleName: {
        const X509_NAME* issuer = X509_get_issuer_name(FCert);
        // An issuer's address can come only from its name: the alternative names in this
        // certificate describe the subject.
        return SimpleName(issuer, NameEntry(issuer, NID_pkcs9_emailAddress));
    }
    case ZelCapi::InfoSubjectEmailName: {
        // An address in subjectAltName takes precedence over the one in the subject name.
        const QStringList san = SanEmails(FCert);
        if (!san.isEmpty())
            return san.first();
        return NameEntry(X509_get_subject_name(FCert), NID_pkcs9_emailAddress);
    }
    default:
        throw EOleSysError(Format(SCapiBadFindType, {kind}), ZelCapi::ResultInvalidArg);
    }
}

TDateTime TCapiCertificate::ValidFromDate() const {
    return AsnTimeToDateTime(X509_get0_notBefore(FCert));
}
TDateTime TCapiCertificate::ValidToDate() const {
    return AsnTimeToDateTime(X509_get0_notAfter(FCert));
}

QString TCapiCertificate::SerialNumber() const {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(FCert), nullptr);
    if (!bn)
        return {};
    // BN_bn2hex writes whole bytes in upper case, so serial number 500 reads "01F4"; a negative
    // one starts with "-". Both the number and the text are allocated here and must be freed.
    char* hex = BN_bn2hex(bn);
    QString result = QString::fromLatin1(hex);
    OPENSSL_free(hex);
    BN_free(bn);
    return result;
}

TCapiPublicKey TCapiCertificate::PublicKey() const {
    // The key still belongs to the certificate and is not freed. Null means it could not be
    // decoded, which is reported as a length of 0.
    EVP_PKEY* key = X509_get0_pubkey(FCert);
    return TCapiPublicKey(key ? EVP_PKEY_get_bits(key) : 0);
}

QString TCapiCertificate::KeyAlgorithmName() const {
    EVP_PKEY* key = X509_get0_pubkey(FCert);
    if (!key)
        return {};
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        return QStringLiteral("RSA");
    case EVP_PKEY_EC:
        return QStringLiteral("EC");
    case EVP_PKEY_ED25519:
        return QStringLiteral("Ed25519");
    case EVP_PKEY_ED448:
        return QStringLiteral("Ed448");
    default:
        // Key types without a case above get OpenSSL's own name; RSA-PSS comes here too, since its
        // identifier differs from that of plain RSA.
        return QString::fromLatin1(EVP_PKEY_get0_type_name(key));
    }
}

QStringList TCapiCertificate::EmailAddresses() const {
    QStringList result = SanEmails(FCert);
    const QString subject = NameEntry(X509_get_subject_name(FCert), NID_pkcs9_emailAddress);
    // Many certificates carry the same address in both places; the comparison ignores letter case
    // so that it is listed once.
    if (!subject.isEmpty() && !result.contains(subject, Qt::CaseInsensitive))
        result << subject;
    return result;
}

QString TCapiCertificate::SubjectText() const {
    return NameText(X509_get_subject_name(FCert));
}
QString TCapiCertificate::IssuerText() const {
    return NameText(X509_get_issuer_name(FCert));
}

QList<TCapiCertificatePtr> TCapiCertificate::BuildChain() const {
    QList<TCapiCertificatePtr> chain;
    // The chain is built anew on each call, under the check flags currently set on the status
    // object that IsValid returns.
    VerifyChain(*this, FStatus.CheckFlag(), &chain);
    return chain;
}

QByteArray TCapiCertificate::ToDer() const {
    unsigned char* der = nullptr;
    // With a null pointer passed in, i2d_X509 allocates the buffer itself, which is why it is
    // freed after copying.
    const int n = i2d_X509(FCert, &der);
    if (n <= 0)
        return {};
    QByteArray result(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return result;
}

QByteArray TCapiCertificate::ToPem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), FCert) != 1)
        return {};
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // An encoding failure shows only as an empty result, so callers that write it to a file must
    // test for that.
    if (n <= 0 || !data)
        return {};
    return QByteArray(data, int(n));
}

// ---------------------------------------------------------------------------------------------
// Certificates

TCapiCertificatePtr TCapiCertificates::Item(int index) const {
    // With three certificates, 1 to 3 map to list positions 0 to 2, while 0 and 4 raise; in an
    // empty collection every index raises.
    if (index < 1 || index > FItems.size())
        throw EOleSysError(Format(SCapiIndexRange, {index, int(FItems.size())}), ZelCapi::ResultInvalidArg);
    return FItems.at(index - 1);
}

TCapiCertificates TCapiCertificates::Find(int findType, const QString& criteria, bool validOnly) const {
    if (findType != ZelCapi::FindSha1Hash)
        throw EOleSysError(Format(SCapiBadFindType, {findType}), ZelCapi::ResultInvalidArg);
    TCapiCertificates result;
    const QString thumb = NormalizeThumbprint(criteria);
    // Criteria that are not a thumbprint find nothing instead of raising; only an unknown find
    // type is an error.
    if (thumb.isEmpty())
        return result;
    // Validity is asked only after the thumbprint matches, because it may need a chain check. The
    // result shares the certificate objects with this collection, so a CheckFlag changed through
    // one is seen through the other.
    for (const TCapiCertificatePtr& cert : FItems)
        if (cert->Thumbprint() == thumb && (!validOnly || cert->IsValid().Result()))
            result.Append(cert);
    return result;
}
