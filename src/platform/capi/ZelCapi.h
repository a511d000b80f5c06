#pragma once

// The certificate service: certificate stores, certificates and the Base64 and binary-string
// utilities, on OpenSSL 3.
//
// Stores are folders under $XDG_DATA_HOME/Halvane/CertStores/<StoreName>/ (mode 0700): one
// DER file per certificate named by its upper-case SHA-1 thumbprint ("<THUMBPRINT>.cer"),
// the private key of a certificate of "MY" beside it as PKCS#8 ("<THUMBPRINT>.key", mode
// 0600, encrypted under the user's passphrase: ZelCapiKeys.h), and the order of addition in
// the file ".order". Changes are made under the store's lock file and written to a temporary
// file first, then renamed, so no process ever sees half a certificate. "Root" is the user's
// folder plus the system's trust anchors (read-only).
//
// Every failure raises EOleSysError with a result code.

#include "ZelDateTime.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace ZelCapi {

// Store locations and open modes.
constexpr int StoreLocationCurrentUser = 2;
constexpr int StoreOpenReadOnly = 0;
constexpr int StoreOpenReadWrite = 1;
// Find types.
constexpr int FindSha1Hash = 0;
// GetInfo kinds.
constexpr int InfoSubjectSimpleName = 0;
constexpr int InfoIssuerSimpleName = 1;
constexpr int InfoSubjectEmailName = 2;
// Check flags of a validity status.
constexpr int CheckTrustedRoot = 0x01;
constexpr int CheckTimeValidity = 0x02;
constexpr int CheckSignatureValidity = 0x04;
constexpr int CheckOnlineRevocationStatus = 0x08;
constexpr int CheckDefault =
    CheckTrustedRoot | CheckTimeValidity | CheckSignatureValidity | CheckOnlineRevocationStatus;

// Result codes.
constexpr qint32 ResultInvalidArg = qint32(0x80070057);
constexpr qint32 ResultAccessDenied = qint32(0x80070005);
constexpr qint32 ResultFileNotFound = qint32(0x80070002);
constexpr qint32 ResultFail = qint32(0x80004005);
constexpr qint32 ResultNotFound = qint32(0x80092004);
constexpr qint32 ResultBadEncoding = qint32(0x80093102);
constexpr qint32 ResultBadData = qint32(0x80090005);
constexpr qint32 ResultKeyMismatch = qint32(0x8009200B);
constexpr qint32 ResultNotEnvelopedMessage = qint32(0x80880281);
constexpr qint32 ResultNoDecryptingCertificate = qint32(0x80880283);

} // namespace ZelCapi

// The folder of a store (no trailing "/"); names are checked, unknown letter case of a
// standard store name is mapped to its standard spelling.
QString CapiStoreFolder(const QString& storeName);
// The standard spelling of a store name, checked to be a plain folder name.
QString CapiCanonicalStoreName(const QString& storeName);

// Why a chain check failed, in the terms a user can act on.
enum class TCapiInvalidReason {
    None,            // the chain is valid
    SelfSigned,      // its own issuer, and not a trusted root
    UntrustedIssuer, // no trusted root: an issuer nobody here vouches for
    Expired,
    NotYetValid,
    WeakAlgorithm,  // signed with a digest refused as unsafe (MD5, ...)
    WeakKey,        // a key too small to be safe
    BadSignature,   // a signature of the chain does not verify
    UnfitForEmail,  // not meant for e-mail protection
    NotAnAuthority, // an issuer that may not issue certificates
    Malformed,      // a certificate of the chain cannot be read as it should
    Other,
};

// The reason for OpenSSL's verification error (X509_V_ERR_...).
TCapiInvalidReason CapiInvalidReasonOf(int verifyError);

// The outcome of a failed chain check: the reason, and the certificate it concerns.
struct TCapiInvalidity {
    TCapiInvalidReason Reason = TCapiInvalidReason::None;
    int VerifyError = 0;   // OpenSSL's X509_V_ERR_...
    bool OfIssuer = false; // about an authority of the chain, not the certificate itself
    TDateTime Date = 0;    // Expired: the end of validity; NotYetValid: its start
};

// The validity status of a certificate: which checks apply, and the result of them.
class TCapiCertificateStatus {
public:
    explicit TCapiCertificateStatus(const class TCapiCertificate& owner) : FOwner(owner) {}
    int CheckFlag() const { return FCheckFlag; }
    void SetCheckFlag(int value) { FCheckFlag = value; }
    // A chain verification against "Root" with "CA" as intermediates, at the current time.
    // Revocation is never checked (there is no revocation source). Results are kept by the
    // certificate's SHA-256 thumbprint until a store that the check reads changes or the
    // time moves out of the span in which the result holds.
    bool Result() const;
    // Why Result is false (Reason None when it is true). Never kept: asked when a warning
    // names the reason.
    TCapiInvalidity Invalidity() const;

private:
    const class TCapiCertificate& FOwner;
    int FCheckFlag = ZelCapi::CheckDefault;
};

// The trust anchors ("Root" and the system's) and intermediates ("CA") that chain checks use,
// as the stores are when the scope begins. While a scope lives on a thread, every chain check
// on that thread uses them without looking at the stores again: a caller that checks a whole
// store's certificates in one go opens one for the time of that call. (Outside a scope, every
// check makes sure the stores have not changed since they were read.)
class TCapiVerifyScope {
public:
    TCapiVerifyScope();
    ~TCapiVerifyScope();
    TCapiVerifyScope(const TCapiVerifyScope&) = delete;
    TCapiVerifyScope& operator=(const TCapiVerifyScope&) = delete;

    struct TEnvironment;
    static const TEnvironment* Current();

private:
    std::shared_ptr<const TEnvironment> FEnvironment;
    const TEnvironment* FOuter;
};

class TCapiPublicKey {
public:
    explicit TCapiPublicKey(int bits) : FBits(bits) {}
    int Length() const { return FBits; }

private:
    int FBits;
};

class TCapiCertificate;
using TCapiCertificatePtr = std::shared_ptr<TCapiCertificate>;

// A certificate, with its private key when it came from "MY" (or was imported with one).
class TCapiCertificate {
public:
    // Takes a reference of its own to `cert` (and `key`, which may be null).
    TCapiCertificate(X509* cert, EVP_PKEY* key = nullptr);
    ~TCapiCertificate();
    TCapiCertificate(const TCapiCertificate&) = delete;
    TCapiCertificate& operator=(const TCapiCertificate&) = delete;

    // Reads a DER or PEM certificate; raises EOleSysError with ResultBadEncoding otherwise.
    static TCapiCertificatePtr FromEncoded(const QByteArray& bytes);

    // Upper-case hexadecimal SHA-1 of the DER encoding.
    QString Thumbprint() const;
    QString Sha256Fingerprint() const;
    // Kinds 0, 1, 2 (ZelCapi::Info...); empty when absent.
    QString GetInfo(int kind) const;
    TDateTime ValidFromDate() const;
    TDateTime ValidToDate() const;
    QString SerialNumber() const;
    TCapiPublicKey PublicKey() const;
    QString KeyAlgorithmName() const;
    // All e-mail addresses: the rfc822Names of subjectAltName and the subject's emailAddress.
    QStringList EmailAddresses() const;
    QString SubjectText() const;
    QString IssuerText() const;
    // The same status object every time, so a changed CheckFlag governs Result.
    TCapiCertificateStatus& IsValid() { return FStatus; }
    // The chain as built against the stores (the certificate first); partial when invalid.
    QList<TCapiCertificatePtr> BuildChain() const;
    // Certificates given with a message that may serve as intermediates.
    void SetExtraIntermediates(const QList<TCapiCertificatePtr>& certs) { FExtra = certs; }
    const QList<TCapiCertificatePtr>& ExtraIntermediates() const { return FExtra; }

    bool HasPrivateKey() const { return FKey != nullptr || !FSealedKey.isEmpty(); }
    // Whether the private key came from a store encrypted under a passphrase.
    bool IsKeyProtected() const { return !FSealedKey.isEmpty(); }
    // The encodings; empty when OpenSSL cannot encode the certificate.
    QByteArray ToDer() const;
    QByteArray ToPem() const;
    X509* Handle() const { return FCert; }
    // The private key (null when there is none). A protected key is opened on first use with
    // a passphrase of the installed ICapiKeyPassphrases (ZelCapiKeys.h), which may ask the user:
    // this raises EAbort when he declines, EOleSysError (ResultKeyLocked) when no passphrase
    // opens it.
    EVP_PKEY* PrivateKey() const;
    // A certificate whose private key is `sealedKey`, an encrypted PKCS#8 (PEM) opened on
    // first use.
    static TCapiCertificatePtr WithSealedKey(X509* cert, const QByteArray& sealedKey);
    // The encrypted form of a protected key, as its store holds it; empty otherwise.
    const QByteArray& SealedKey() const { return FSealedKey; }

private:
    X509* FCert;
    mutable EVP_PKEY* FKey;
    QByteArray FSealedKey;
    TCapiCertificateStatus FStatus{*this};
    QList<TCapiCertificatePtr> FExtra;
};

// An ordered collection of certificates, Item from 1.
class TCapiCertificates {
public:
    TCapiCertificates() = default;
    explicit TCapiCertificates(QList<TCapiCertificatePtr> items) : FItems(std::move(items)) {}
    int Count() const { return int(FItems.size()); }
    TCapiCertificatePtr Item(int index) const;
    // Type 0 (SHA-1 thumbprint, hexadecimal, case and blanks ignored): 0 or 1 certificates.
    TCapiCertificates Find(int findType, const QString& criteria, bool validOnly = false) const;
    void Append(TCapiCertificatePtr cert) { FItems.append(std::move(cert)); }

private:
    QList<TCapiCertificatePtr> FItems;
};

// A certificate store of the current user.
class TCapiStore {
public:
    TCapiStore() = default;
    // Location 2 (current user) only. A read-write open creates the store's folder.
    void Open(int location, const QString& storeName, int mode);
    const QString& Name() const { return FName; }
    // Reads the store in its order (loaded on first use after Open).
    TCapiCertificates& Certificates();
    // The certificate with this thumbprint, or null: reads only that certificate's file.
    TCapiCertificatePtr FindByThumbprint(const QString& thumbprint) const;
    // Adds a copy; an existing certificate is kept (it gains a private key it lacked in "MY").
    void Add(const TCapiCertificate& cert);
    // Adds copies of several certificates in one change of the store, as Add does each of them
    // in turn: all of them or, when a step fails, none. Returns the thumbprints of those that
    // were not in the store before.
    QStringList Add(const QList<TCapiCertificatePtr>& certs);
    // Removes the store's copy (and its key); ResultNotFound when it is not in the store.
    void Remove(const TCapiCertificate& cert);
    // "MY" only: encrypts the plain private keys of the certificates with these thumbprints
    // under one passphrase of the installed ICapiKeyPassphrases, each key file replaced
    // atomically (the plain file stays until the encrypted one is on disk and has been read
    // back). Returns the thumbprints whose keys were protected now; keys protected already
    // are left as they are. Raises ResultNotFound for a thumbprint without a key here.
    QStringList ProtectKeys(const QStringList& thumbprints);

private:
    QStringList AddAll(const QList<const TCapiCertificate*>& certs);
    void CheckOpen() const;
    void CheckWritable() const;
    QString FName;
    QString FFolder;
    int FMode = -1;
    bool FLoaded = false;
    TCapiCertificates FCertificates;
};

// One certificate of a store as a list of Digital IDs shows it: the facts it shows and
// whether its chain is valid now (IsValid with every check but online revocation).
struct TCapiListedCertificate {
    QString Thumbprint;
    QString SubjectSimpleName, IssuerSimpleName, SubjectEmailName;
    TDateTime ValidFrom = 0, ValidTo = 0;
    // OpenSSL's extension flags (EXFLAG_*), key usage (KU_*) and extended key usage (XKU_*).
    quint32 ExtensionFlags = 0, KeyUsage = 0, ExtendedKeyUsage = 0;
    bool Valid = false;
    // As TCapiCertificate::GetInfo.
    QString GetInfo(int kind) const;
};

// The certificates of a store in its order, as TCapiStore::Certificates reads them (damaged
// entries left out), listed. Decoding a certificate and checking its chain are most of the
// cost of a large store, so what a listing found is kept, in memory and in the user's cache
// folder, keyed by the SHA-256 of the certificate's exact bytes: a certificate is decoded again
// only when its bytes are new. A chain result is kept with the SHA-256 of everything the check
// read (the anchors and intermediates, and the library's version) and the span of time in
// which it holds, and used only while all of that is unchanged.
QList<TCapiListedCertificate> CapiListStore(const QString& storeName);

// Base64 and binary strings. A binary string is raw bytes with their own count (QByteArray);
// a byte array is a QByteArray as well.
class TCapiUtilities {
public:
    // Lines of 64 characters, each ended by CR LF; empty input gives an empty text.
    QString Base64Encode(const QByteArray& binaryString) const;
    // Ignores line breaks and blanks; other characters outside Base64 raise ResultBadData.
    QByteArray Base64Decode(const QString& text) const;
    QByteArray BinaryStringToByteArray(const QByteArray& binaryString) const { return binaryString; }
    QByteArray ByteArrayToBinaryString(const QByteArray& bytes) const { return bytes; }
};

// A text placed in a binary string: its UTF-16LE bytes.
QByteArray CapiBinaryStringFromText(const QString& text);
