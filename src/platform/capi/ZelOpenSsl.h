#pragma once

// Owning pointers to OpenSSL's objects, each freed by its own free function. Only the
// certificate service's sources include this (and with it OpenSSL).

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace ZelOpenSsl {

template <typename T, void (*Free)(T*)> struct TFree {
    void operator()(T* p) const { Free(p); }
};

// A stack of certificates that owns them.
struct TX509StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
// A stack that holds certificates owned elsewhere.
struct TX509StackViewFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
// Bytes OpenSSL allocated (the output of i2d_...).
struct TBytesFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

} // namespace ZelOpenSsl

using TX509Ptr = std::unique_ptr<X509, ZelOpenSsl::TFree<X509, X509_free>>;
using TEvpPkeyPtr = std::unique_ptr<EVP_PKEY, ZelOpenSsl::TFree<EVP_PKEY, EVP_PKEY_free>>;
using TEvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, ZelOpenSsl::TFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using TBioPtr = std::unique_ptr<BIO, ZelOpenSsl::TFree<BIO, BIO_free_all>>;
using TPkcs12Ptr = std::unique_ptr<PKCS12, ZelOpenSsl::TFree<PKCS12, PKCS12_free>>;
using TPkcs7Ptr = std::unique_ptr<PKCS7, ZelOpenSsl::TFree<PKCS7, PKCS7_free>>;
using TPkcs8Ptr =
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, ZelOpenSsl::TFree<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using TBignumPtr = std::unique_ptr<BIGNUM, ZelOpenSsl::TFree<BIGNUM, BN_free>>;
using TX509ExtensionPtr =
    std::unique_ptr<X509_EXTENSION, ZelOpenSsl::TFree<X509_EXTENSION, X509_EXTENSION_free>>;
using TX509StorePtr = std::unique_ptr<X509_STORE, ZelOpenSsl::TFree<X509_STORE, X509_STORE_free>>;
using TX509StoreCtxPtr =
    std::unique_ptr<X509_STORE_CTX, ZelOpenSsl::TFree<X509_STORE_CTX, X509_STORE_CTX_free>>;
using TX509StackPtr = std::unique_ptr<STACK_OF(X509), ZelOpenSsl::TX509StackFree>;
using TX509StackViewPtr = std::unique_ptr<STACK_OF(X509), ZelOpenSsl::TX509StackViewFree>;
using TOpenSslBytesPtr = std::unique_ptr<unsigned char, ZelOpenSsl::TBytesFree>;
