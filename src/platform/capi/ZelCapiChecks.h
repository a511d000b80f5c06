#pragma once

// Questions about certificates that need no store: whether one is an authority or its own
// issuer, whether one issued another, what it may be used for, and the words for OpenSSL's
// verification errors and digest algorithms.

#include <QString>

#include <QtGlobal>

class TCapiCertificate;

// Whether the certificate may issue certificates (basic constraints, or an old certificate
// that is taken as an authority).
bool CapiIsCa(const TCapiCertificate& cert);
// Whether it names itself as issuer and its signature verifies under its own key.
bool CapiIsSelfSigned(const TCapiCertificate& cert);
// Whether its extensions mark it as its own issuer (the same name, no key identifier against
// it); its signature is not checked.
bool CapiMarkedSelfSigned(const TCapiCertificate& cert);
// Whether `issuer` is named as the issuer of `subject` (name, key identifier, key usage); the
// signature is not checked.
bool CapiIssuerMatches(const TCapiCertificate& issuer, const TCapiCertificate& subject);
// Whether the signature of `subject` verifies under the public key of `issuer`.
bool CapiSignedBy(const TCapiCertificate& subject, const TCapiCertificate& issuer);

// What keeps a certificate from carrying an encrypted message to its owner.
enum class TCapiEncryptionBar {
    None,
    KeyUsage,    // its key usage allows neither key encipherment nor key agreement
    NotForEmail, // its extended key usage leaves out e-mail protection
};
// From OpenSSL's extension flags, key usage and extended key usage (TCapiListedCertificate).
TCapiEncryptionBar CapiEncryptionBarOf(quint32 extensionFlags, quint32 keyUsage, quint32 extendedKeyUsage);
TCapiEncryptionBar CapiEncryptionBarOf(const TCapiCertificate& cert);

// The verification error that stands for a reason unknown (X509_V_ERR_UNSPECIFIED).
constexpr int CapiVerifyErrorUnspecified = 1;
// OpenSSL's English text for a verification error (TCapiInvalidity::VerifyError).
QString CapiVerifyErrorText(int verifyError);

// How far a signature over a digest algorithm (TZelCmsOpened::SignerDigestNid) can be trusted.
enum class TCapiDigestSafety {
    Sound,
    Weak,      // SHA-1: collisions can be made
    Forgeable, // MD5 (also MD5 with SHA-1): signatures can be forged
};
TCapiDigestSafety CapiDigestSafetyOf(int digestNid);
