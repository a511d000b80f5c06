#pragma once

// Digital IDs made at test time for the message tests: self-signed e-mail certificates with
// fresh RSA or EC keys, also saved as PEM for the openssl tool.

#include "ZelCapiCms.h"
#include "ZelTestSupport.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

struct TId {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> Key{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> Cert{nullptr, X509_free};
    QString CertFile, KeyFile;
    TZelCmsKeyPair Pair() const { return {Cert.get(), Key.get()}; }
};

// A self-signed e-mail certificate with a fresh key, also saved as PEM for the openssl tool.
TId MakeId(const char* email, bool ec = false) {
    TId id;
    id.Key.reset(ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048));
    id.Cert.reset(X509_new());
    X509* c = id.Cert.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(email), -1,
                               -1, 0);
    X509_set_issuer_name(c, name);
    X509_set_pubkey(c, id.Key.get());
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, c, c, nullptr, nullptr, 0);
    const std::string san = std::string("email:") + email;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
    X509_add_ext(c, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(c, id.Key.get(), EVP_sha256());

    const QString dir = MakeTestDir("id");
    id.CertFile = dir + "/cert.pem";
    id.KeyFile = dir + "/key.pem";
    FILE* f = fopen(id.CertFile.toLocal8Bit().constData(), "w");
    PEM_write_X509(f, c);
    fclose(f);
    f = fopen(id.KeyFile.toLocal8Bit().constData(), "w");
    PEM_write_PrivateKey(f, id.Key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    return id;
}

QByteArray Der(X509* c) {
    QByteArray der(i2d_X509(c, nullptr), Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(c, &p);
    return der;
}

} // namespace
