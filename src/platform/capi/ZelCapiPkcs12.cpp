#include "ZelCapiPkcs12.h"

#include "ZelOpenSsl.h"

#include <openssl/err.h>
#include <openssl/provider.h>

namespace {

// Older exporters protect PKCS#12 files with RC2-40 or 3DES, which only OpenSSL's legacy
// provider implements. It is loaded into a library context of its own (with the default
// provider beside it), used for nothing but reading PKCS#12 files: what comes out of a file is
// decoded again in the default context before anyone uses it. Without the legacy provider
// (not installed), current files still read.
class TPkcs12Context {
public:
    TPkcs12Context() : FContext(OSSL_LIB_CTX_new()) {
        if (FContext) {
            FDefault = OSSL_PROVIDER_load(FContext, "default");
            FLegacy = OSSL_PROVIDER_load(FContext, "legacy");
        }
        ERR_clear_error();
    }
    ~TPkcs12Context() {
        if (FLegacy)
            OSSL_PROVIDER_unload(FLegacy);
        if (FDefault)
            OSSL_PROVIDER_unload(FDefault);
        OSSL_LIB_CTX_free(FContext);
    }
    TPkcs12Context(const TPkcs12Context&) = delete;
    TPkcs12Context& operator=(const TPkcs12Context&) = delete;
    OSSL_LIB_CTX* Get() const { return FContext; }

private:
    OSSL_LIB_CTX* FContext;
    OSSL_PROVIDER* FDefault = nullptr;
    OSSL_PROVIDER* FLegacy = nullptr;
};

// Decodes a PKCS#12 file; with a context, every later step on it (MAC, decryption) uses that.
TPkcs12Ptr DecodePkcs12(const QByteArray& bytes, OSSL_LIB_CTX* context = nullptr) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    PKCS12* p12 = nullptr;
    if (context && !(p12 = PKCS12_init_ex(NID_pkcs7_data, context, nullptr))) {
        ERR_clear_error();
        return nullptr;
    }
    // On failure d2i frees the object it was given and clears the pointer.
    p12 = d2i_PKCS12(&p12, &p, long(bytes.size()));
    ERR_clear_error();
    return TPkcs12Ptr(p12);
}

// The certificate and key decoded again in the default library context.
TX509Ptr ToDefaultContext(X509* cert) {
    unsigned char* der = nullptr;
    const int n = cert ? i2d_X509(cert, &der) : 0;
    const TOpenSslBytesPtr owned(der);
    if (n <= 0)
        return nullptr;
    const unsigned char* p = der;
    return TX509Ptr(d2i_X509(nullptr, &p, n));
}

TEvpPkeyPtr ToDefaultContext(EVP_PKEY* key) {
    const TPkcs8Ptr p8(key ? EVP_PKEY2PKCS8(key) : nullptr);
    return TEvpPkeyPtr(p8 ? EVP_PKCS82PKEY_ex(p8.get(), nullptr, nullptr) : nullptr);
}

// What PKCS12_parse gives, owned.
struct TParsed {
    TEvpPkeyPtr Key;
    TX509Ptr Cert;
    TX509StackPtr Chain;
};

bool Parse(PKCS12* p12, const char* pass, TParsed& parsed) {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    const bool good = PKCS12_parse(p12, pass, &key, &cert, &chain) == 1;
    parsed.Key.reset(key);
    parsed.Cert.reset(cert);
    parsed.Chain.reset(chain);
    return good;
}

} // namespace

bool CapiIsPkcs12(const QByteArray& bytes) {
    return DecodePkcs12(bytes) != nullptr;
}

TCapiPkcs12Result CapiReadPkcs12(const QByteArray& bytes, const QByteArray& password,
                                 TCapiPkcs12Contents& contents) {
    contents = {};
    const TPkcs12Context context;
    const TPkcs12Ptr p12 = DecodePkcs12(bytes, context.Get());
    if (!p12)
        return TCapiPkcs12Result::NotPkcs12;
    // A file without a password is protected by an empty one or by none at all.
    const bool hasMac = PKCS12_mac_present(p12.get()) == 1;
    const char* pass = password.constData();
    if (hasMac && !PKCS12_verify_mac(p12.get(), pass, int(password.size()))) {
        if (!(password.isEmpty() && PKCS12_verify_mac(p12.get(), nullptr, 0))) {
            ERR_clear_error();
            return TCapiPkcs12Result::WrongPassword;
        }
        pass = nullptr;
    }
    // A file without a MAC has nothing to check the password against but its decryption.
    // PKCS12_parse of OpenSSL 3.0 insists on a MAC, so our copy of such a file is given one
    // under the password typed: it proves nothing, and a wrong password fails the decryption.
    if (!hasMac && PKCS12_set_mac(p12.get(), pass, -1, nullptr, 0, 1, nullptr) != 1) {
        ERR_clear_error();
        return TCapiPkcs12Result::Unreadable;
    }
    TParsed read;
    const bool parsed = Parse(p12.get(), pass, read);
    ERR_clear_error();
    if (!parsed)
        return hasMac ? TCapiPkcs12Result::Unreadable : TCapiPkcs12Result::WrongPassword;
    if (!read.Key || !read.Cert)
        return TCapiPkcs12Result::NoKey;
    const TEvpPkeyPtr key = ToDefaultContext(read.Key.get());
    const TX509Ptr cert = ToDefaultContext(read.Cert.get());
    bool good = key && cert;
    QList<TCapiCertificatePtr> others;
    for (int i = 0; good && read.Chain && i < sk_X509_num(read.Chain.get()); ++i) {
        const TX509Ptr other = ToDefaultContext(sk_X509_value(read.Chain.get(), i));
        good = other != nullptr;
        if (good)
            others << std::make_shared<TCapiCertificate>(other.get());
    }
    ERR_clear_error();
    if (!good)
        return TCapiPkcs12Result::Unreadable;
    contents.Own = std::make_shared<TCapiCertificate>(cert.get(), key.get());
    contents.Others = std::move(others);
    return TCapiPkcs12Result::Read;
}

QByteArray CapiPkcs12Create(const TCapiCertificate& cert, const QList<TCapiCertificatePtr>& chain,
                            const QByteArray& password, const QByteArray& friendlyName) {
    constexpr int Iterations = 600000;
    const TX509StackViewPtr authorities(sk_X509_new_null());
    bool good = authorities != nullptr;
    for (const TCapiCertificatePtr& authority : chain)
        good = good && sk_X509_push(authorities.get(), authority->Handle()) > 0;
    const TPkcs12Ptr p12(good ? PKCS12_create(password.constData(), friendlyName.constData(),
                                              cert.PrivateKey(), cert.Handle(), authorities.get(),
                                              NID_aes_256_cbc, NID_aes_256_cbc, Iterations, -1, 0)
                              : nullptr);
    good =
        p12 && PKCS12_set_mac(p12.get(), password.constData(), -1, nullptr, 0, Iterations, EVP_sha256()) == 1;
    unsigned char* der = nullptr;
    const int size = good ? i2d_PKCS12(p12.get(), &der) : 0;
    const TOpenSslBytesPtr owned(der);
    ERR_clear_error();
    if (size <= 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(der), size);
}
