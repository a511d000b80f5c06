#pragma once

#include <QByteArray>
#include <QList>

#include "ZelBer.h"

#include <functional>
#include <memory>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// The two layers of a cryptographic message as the program writes and reads them: a CMS
// SignedData with the content attached (SHA-256, one signer whose certificate travels in the
// message), wrapped, when there are recipients, in a CMS EnvelopedData (AES-256-CBC). Both are
// DER. Everything about the message format stays here.

// Result codes of failures, carried by EOleSysError.
enum : qint32 {
    ZEL_E_NOT_ENVELOPED = qint32(0x80880281),  // the data is not an enveloped message
    ZEL_E_NO_DECRYPT_KEY = qint32(0x80880283), // no Digital ID here can decrypt it
    ZEL_E_BAD_DATA = qint32(0x80090005),       // the encrypted data is damaged
    ZEL_E_BAD_SIGNATURE = qint32(0x80090006),  // the signature does not match the content
    ZEL_E_NOT_SIGNED = qint32(0x8009310B),     // the data is not a signed message
    ZEL_E_ENCODE_FAILED = qint32(0x80093000),  // the message could not be made
};

struct TZelCmsKeyPair {
    TZelCmsKeyPair(X509* certificate = nullptr, EVP_PKEY* privateKey = nullptr)
        : Certificate(certificate), PrivateKey(privateKey) {}
    TZelCmsKeyPair(X509* certificate, std::function<EVP_PKEY*()> openPrivateKey)
        : Certificate(certificate), OpenPrivateKey(std::move(openPrivateKey)) {}
    X509* Certificate = nullptr; // not owned
    EVP_PKEY* PrivateKey = nullptr;
    // When PrivateKey is null: gives the key when it is needed (only for a recipient the
    // message names), so that a key protected by a passphrase is opened only then. It may
    // raise (EAbort when the user declines).
    std::function<EVP_PKEY*()> OpenPrivateKey;
};

// Signs `payload` with the signer and, when `recipients` is not empty, envelops the signed
// message for them in the given order. `extraCertificates` travel in the signed layer too
// (the signer's chain). The payload is consumed to keep memory low.
QByteArray ZelCmsWriteMessage(QByteArray&& payload, const TZelCmsKeyPair& signer,
                              const QList<X509*>& recipients, const QList<X509*>& extraCertificates = {});

struct TZelCmsOpened {
    QByteArray Payload;
    bool Encrypted = false;
    int SignerCount = 0;
    QByteArray SignerCertificate;   // DER of the first signer's certificate
    QList<QByteArray> Certificates; // DER of every certificate the signed layer carries
    int SignerDigestNid = 0;        // the digest algorithm of the first signer (OpenSSL's NID)
};

// Opens a message written as above, or an unencrypted signed message. Only the key pairs
// whose certificate matches a recipient of the message are tried. The signature is checked
// against the signer's certificate only; judging that certificate is the caller's business.
// Raises EOleSysError with ZEL_E_NO_DECRYPT_KEY, ZEL_E_BAD_DATA, ZEL_E_BAD_SIGNATURE or
// ZEL_E_NOT_SIGNED; nothing is returned from a message that fails any check.
TZelCmsOpened ZelCmsReadMessage(QByteArray&& message, const QList<TZelCmsKeyPair>& ourIds);

// Whether bytes from the start of a file begin a message these functions read: a ContentInfo
// (DER or BER) of signed or enveloped data. A damaged message may still begin as one; bytes of
// any other kind (a certificate, a text) never do. A few dozen bytes are enough.
bool ZelCmsLooksLikeMessage(const QByteArray& head);

// The two layers alone, for callers that handle them separately.
QByteArray ZelCmsDecrypt(const QByteArray& message, const QList<TZelCmsKeyPair>& ourIds);
TZelCmsOpened ZelCmsVerify(const QByteArray& signedMessage);

// The same two layers written and read as streams: the content passes through the digest and
// the cipher in fixed-size pieces, so memory does not grow with its size and there is no limit
// on it below 2^62 bytes. The bytes written are the ones ZelCmsWriteMessage makes for the same
// content (apart from the signing time, a signature that varies from one signing to the next,
// and the random content key and IV). OpenSSL's CMS objects make the signature, the recipient
// entries and the cipher; these functions arrange the DER around the content.

// Told how far the work has come; it may raise (EAbort) to stop it.
using TZelCmsProgress = std::function<void(quint64 done, quint64 total)>;
// Receives bytes in order.
using TZelCmsSink = std::function<void(const char* data, qint64 size)>;

// The content of a signed message, readable from its start as often as needed.
class IZelCmsContent {
public:
    virtual ~IZelCmsContent() = default;
    virtual quint64 Size() const = 0;
    // Starts reading from the first byte (again).
    virtual void Rewind() = 0;
    // Up to `capacity` bytes; exactly Size() bytes in all, then 0.
    virtual qint64 Read(char* buffer, qint64 capacity) = 0;
};

// Bytes in memory as content.
class TZelCmsBytesContent : public IZelCmsContent {
public:
    explicit TZelCmsBytesContent(QByteArray bytes) : FBytes(std::move(bytes)) {}
    quint64 Size() const override { return quint64(FBytes.size()); }
    void Rewind() override { FAt = 0; }
    qint64 Read(char* buffer, qint64 capacity) override;

private:
    QByteArray FBytes;
    qsizetype FAt = 0;
};

// Signs the content and, when `recipients` is not empty, envelops the signed message for them;
// the message goes to `out` piece by piece. With a signer whose signatures have a fixed length
// (RSA) the content is read once; otherwise it is read twice, first for the digest.
void ZelCmsWriteMessageStream(IZelCmsContent& content, const TZelCmsKeyPair& signer,
                              const QList<X509*>& recipients, const QList<X509*>& extraCertificates,
                              const TZelCmsSink& out, const TZelCmsProgress& progress = {});

// Opens a message from `in` as ZelCmsReadMessage does, handing the signed content to `content`
// as it is read, before the signature has been checked: the receiver keeps it aside until this
// function has returned. Payload of the result stays empty. `inputSize` (the message's size, 0
// when not known) scales the progress. Raises the errors of ZelCmsReadMessage.
TZelCmsOpened ZelCmsReadMessageStream(const TZelByteSource& in, const QList<TZelCmsKeyPair>& ourIds,
                                      const TZelCmsSink& content, quint64 inputSize = 0,
                                      const TZelCmsProgress& progress = {});

// ---- Pieces of S/MIME (RFC 8551) ----
// S/MIME puts MIME entities inside the layers: its signed entity may carry the signature apart
// from the content (multipart/signed), and its encrypted content is a MIME entity rather than
// a signed message. These functions make and read those layers; the MIME is the caller's.

// What a ContentInfo's first bytes say it is (see ZelCmsLooksLikeMessage).
enum class TZelCmsKind { None, Signed, Enveloped };
TZelCmsKind ZelCmsKindOf(const QByteArray& head);

// Signs content that passes by piece by piece, keeping none of it: Finish gives the DER of a
// SignedData without its content (a "detached" signature, SHA-256, the signer's certificate and
// `extraCertificates` in it). The signer's key must be open (PrivateKey).
class TZelCmsDetachedSigner {
public:
    TZelCmsDetachedSigner(const TZelCmsKeyPair& signer, const QList<X509*>& extraCertificates);
    ~TZelCmsDetachedSigner();
    TZelCmsDetachedSigner(const TZelCmsDetachedSigner&) = delete;
    TZelCmsDetachedSigner& operator=(const TZelCmsDetachedSigner&) = delete;
    void Write(const char* data, qint64 size);
    QByteArray Finish();

private:
    struct TState;
    std::unique_ptr<TState> F;
};

// Encrypts content that passes by piece by piece for the recipients (RSA or EC, AES-256-CBC)
// into an EnvelopedData handed to `out` as it grows: BER with indefinite lengths, as streaming
// CMS writers make it, so that its size need not be known first. Memory stays at a few
// kilobytes whatever the content's size. An exception `out` raises reaches the caller of Write
// or Finish; after one, the object is only destroyed.
class TZelCmsEnvelopeWriter {
public:
    TZelCmsEnvelopeWriter(const QList<X509*>& recipients, TZelCmsSink out);
    ~TZelCmsEnvelopeWriter();
    TZelCmsEnvelopeWriter(const TZelCmsEnvelopeWriter&) = delete;
    TZelCmsEnvelopeWriter& operator=(const TZelCmsEnvelopeWriter&) = delete;
    void Write(const char* data, qint64 size);
    void Finish();

private:
    struct TState;
    std::unique_ptr<TState> F;
};

// The content with every line break CR LF (a bare LF becomes CR LF), the canonical form a
// signature over a MIME entity covers.
QByteArray ZelCmsCanonicalLines(const QByteArray& content);

// Checks a signature made apart from its content (a ".p7s" file, the signature part of a
// multipart/signed entity) against the content, as ZelCmsVerify checks an attached one.
// With `canonicalise` the content is a MIME entity whose line breaks are put into canonical
// form first; should the signature not match that, it is tried on the bytes as they are
// (writers that signed what they sent without canonicalising). Payload of the result stays
// empty. Raises EOleSysError with ZEL_E_NOT_SIGNED or ZEL_E_BAD_SIGNATURE.
TZelCmsOpened ZelCmsVerifyDetached(const QByteArray& content, const QByteArray& signature, bool canonicalise);
