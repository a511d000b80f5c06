#pragma once

#include <QByteArray>
#include <QList>

#include <openssl/evp.h>
#include <openssl/x509.h>

// The two layers of a cryptographic message as the program writes and reads them: a CMS
// SignedData with the content attached (SHA-256, one signer whose certificate travels in the
// message), wrapped, when there are recipients, in a CMS EnvelopedData (AES-256-CBC). Both are
// DER. These are the only two entry points; everything about the message format stays here.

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
    X509* Certificate = nullptr; // not owned
    EVP_PKEY* PrivateKey = nullptr;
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

// The two layers alone, for callers that handle them separately.
QByteArray ZelCmsDecrypt(const QByteArray& message, const QList<TZelCmsKeyPair>& ourIds);
TZelCmsOpened ZelCmsVerify(const QByteArray& signedMessage);
