#pragma once

// PKCS#12 files: a certificate with its private key and the certificates that came with it,
// under a password.

#include "ZelCapi.h"

#include <QByteArray>
#include <QList>

// Whether the bytes are a PKCS#12 file (DER), whatever its password.
bool CapiIsPkcs12(const QByteArray& bytes);

struct TCapiPkcs12Contents {
    TCapiCertificatePtr Own; // with its private key
    QList<TCapiCertificatePtr> Others;
};
enum class TCapiPkcs12Result {
    Read,
    NotPkcs12,
    WrongPassword,
    Unreadable, // not to be decrypted or decoded here (an obsolete encryption, say)
    NoKey,      // no certificate with its private key in it
};
// Reads a PKCS#12 file. A file without a password is opened by an empty one. Older files
// protected with RC2-40 or 3DES are read where OpenSSL's legacy provider is installed.
TCapiPkcs12Result CapiReadPkcs12(const QByteArray& bytes, const QByteArray& password,
                                 TCapiPkcs12Contents& contents);

// One's own Digital ID as PKCS#12: the private key, the certificate and `chain` encrypted with
// AES-256-CBC under PBKDF2 (PBES2), the whole under a SHA-256 MAC, the certificate named
// `friendlyName`. Opens a protected private key (as TCapiCertificate::PrivateKey). Empty when
// OpenSSL cannot make the file.
QByteArray CapiPkcs12Create(const TCapiCertificate& cert, const QList<TCapiCertificatePtr>& chain,
                            const QByteArray& password, const QByteArray& friendlyName);
