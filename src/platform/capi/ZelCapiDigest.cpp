#include "ZelCapiDigest.h"

#include "ZelExceptions.h"

#include <openssl/evp.h>

namespace {

void Check(int ok) {
    if (ok != 1)
        throw EZelInternalError(QStringLiteral("Internal Error: SHA-256 failed."));
}

} // namespace

struct TCapiSha256::TState {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

TCapiSha256::TCapiSha256() : F(std::make_unique<TState>()) {
    if (!F->Context)
        throw std::bad_alloc();
    Check(EVP_DigestInit_ex(F->Context.get(), EVP_sha256(), nullptr));
}

TCapiSha256::~TCapiSha256() = default;

void TCapiSha256::Add(const char* data, qsizetype size) {
    Check(EVP_DigestUpdate(F->Context.get(), data, std::size_t(size)));
}

QByteArray TCapiSha256::Result() {
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    Check(EVP_DigestFinal_ex(F->Context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length));
    digest.truncate(int(length));
    return digest;
}
