#include "ZelCapiVersion.h"

#include <openssl/crypto.h>

TZelCapiServiceVersion ZelCapiServiceVersion() {
    return {int(OPENSSL_version_major()), int(OPENSSL_version_minor()), int(OPENSSL_version_patch())};
}

TZelCapiServiceVersion ZelCapiMinimumServiceVersion() {
    // The CMS calls, providers and library contexts of the service need OpenSSL 3.0.
    return {3, 0, 0};
}
