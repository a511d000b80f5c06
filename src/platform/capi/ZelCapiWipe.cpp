/*
 * Overwrites secrets in place with OPENSSL_cleanse; the buffers themselves stay allocated.
 */
#include "ZelCapiWipe.h"

#include <openssl/crypto.h>

void CapiSecureWipe(void* data, std::size_t size) {
    OPENSSL_cleanse(data, size);
}

void CapiSecureWipe(QByteArray& bytes) {
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}
