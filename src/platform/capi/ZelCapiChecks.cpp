/*
 * Puts OpenSSL's certificate checks behind plain answers and small enums. The checks that run
 * OpenSSL's verification calls clear its error queue before returning, so a negative answer does
 * not show up later as another operation's error.
 */
#include "ZelCapiChecks.h"

#include "ZelCapi.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// The header repeats the number so that its users need no OpenSSL header; a mismatch stops the
// build here.
static_assert(CapiVerifyErrorUnspecified == X509_V_ERR_UNSPECIFIED);

bool CapiIsCa(const TCapiCertificate& cert) {
    const bool ca = X509_check_ca(cert.Handle()) > 0;
    ERR_clear_error();
    return ca;
}

bool CapiIsSelfSigned(const TCapiCertificate& cert) {
    const bool selfSigned = X509_self_signed(cert.Handle(), 0) == 1;
    ERR_clear_error();
    return selfSigned;
}

bool CapiMarkedSelfSigned(const TCapiCertificate& cert) {
    return (X509_get_extension_flags(cert.Handle()) & EXFLAG_SS) != 0;
}

bool CapiIssuerMatches(const TCapiCertificate& issuer, const TCapiCertificate& subject) {
    const bool issued = X509_check_issued(issuer.Handle(), subject.Handle()) == X509_V_OK;
    ERR_clear_error();
    return issued;
}

bool CapiSignedBy(const TCapiCertificate& subject, const TCapiCertificate& issuer) {
    // X509_verify gives 0 for a bad signature and a negative number when it could not check; both
    // answer false.
    const bool verified = X509_verify(subject.Handle(), X509_get0_pubkey(issuer.Handle())) == 1;
    ERR_clear_error();
    return verified;
}

TCapiEncryptionBar CapiEncryptionBarOf(quint32 extensionFlags, quint32 keyUsage, quint32 extendedKeyUsage) {
    // A bar applies only when its extension is present. With a key usage of digital signature
    // alone, 0x80 & (0x20 | 0x08) is 0 and the answer is KeyUsage, even if the extended usage
    // would bar it too.
    if ((extensionFlags & EXFLAG_KUSAGE) && !(keyUsage & (KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT)))
        return TCapiEncryptionBar::KeyUsage;
    if ((extensionFlags & EXFLAG_XKUSAGE) && !(extendedKeyUsage & (XKU_SMIME | XKU_ANYEKU)))
        return TCapiEncryptionBar::NotForEmail;
    return TCapiEncryptionBar::None;
}

TCapiEncryptionBar CapiEncryptionBarOf(const TCapiCertificate& cert) {
    X509* x = cert.Handle();
    return CapiEncryptionBarOf(X509_get_extension_flags(x), X509_get_key_usage(x),
                               X509_get_extended_key_usage(x));
}

QString CapiVerifyErrorText(int verifyError) {
    return QString::fromUtf8(X509_verify_cert_error_string(verifyError));
}

TCapiDigestSafety CapiDigestSafetyOf(int digestNid) {
    if (digestNid == NID_md5 || digestNid == NID_md5_sha1)
        return TCapiDigestSafety::Forgeable;
    if (digestNid == NID_sha1)
        return TCapiDigestSafety::Weak;
    return TCapiDigestSafety::Sound;
}
