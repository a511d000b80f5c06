#include "ZelCapiCreate.h"

#include "ZelOpenSsl.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <utility>

namespace {

bool SetRandomSerial(X509* cert) {
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return false;
    serial[0] &= 0x7F;
    const TBignumPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
    return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert));
}

bool SetSubject(X509* cert, const QString& commonName, const QString& emailAddress) {
    X509_NAME* subject = X509_get_subject_name(cert);
    const QByteArray cn = commonName.toUtf8(), mail = emailAddress.toUtf8();
    return X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0) &&
           X509_NAME_add_entry_by_NID(subject, NID_pkcs9_emailAddress, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(mail.constData()), -1, -1, 0) &&
           X509_set_issuer_name(cert, subject);
}

bool AddExtensions(X509* cert, const QString& emailAddress) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    const QByteArray san = "email:" + emailAddress.toUtf8();
    const std::pair<int, QByteArray> extensions[] = {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature,nonRepudiation,keyEncipherment"},
        {NID_ext_key_usage, "emailProtection"},
        {NID_subject_alt_name, san},
        {NID_subject_key_identifier, "hash"},
    };
    for (const auto& [nid, value] : extensions) {
        const TX509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData()));
        if (!ext || !X509_add_ext(cert, ext.get(), -1))
            return false;
    }
    return true;
}

} // namespace

TCapiCertificatePtr CapiCreateSelfSigned(const QString& commonName, const QString& emailAddress, int days) {
    const TEvpPkeyPtr key(EVP_RSA_gen(3072));
    const TX509Ptr cert(X509_new());
    const bool good =
        key && cert && SetRandomSerial(cert.get()) && X509_set_version(cert.get(), 2) &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) &&
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr) &&
        X509_set_pubkey(cert.get(), key.get()) && SetSubject(cert.get(), commonName, emailAddress) &&
        AddExtensions(cert.get(), emailAddress) && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    ERR_clear_error();
    if (!good)
        return nullptr;
    return std::make_shared<TCapiCertificate>(cert.get(), key.get());
}
