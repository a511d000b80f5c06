#include "ZelCapiKeys.h"

#include "ZelCapi.h"
#include "ZelExceptions.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

ZEL_RESOURCESTRING(SCapiKeyProtectFailed, "The private key could not be encrypted.");

constexpr std::uint64_t ScryptN = 1 << 14;
constexpr std::uint64_t ScryptR = 8;
constexpr std::uint64_t ScryptP = 1;
constexpr int SaltLength = 16;

ICapiKeyPassphrases* InstalledPassphrases = nullptr;

struct TBioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using TBio = std::unique_ptr<BIO, TBioFree>;

TBio ReadBio(const QByteArray& bytes) {
    return TBio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Secret bytes

TCapiSecret::TCapiSecret(const char* data, std::size_t size) {
    if (size == 0)
        return;
    FData.reset(new char[size]);
    std::memcpy(FData.get(), data, size);
    FSize = size;
}

TCapiSecret TCapiSecret::FromText(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    TCapiSecret result(utf8.constData(), std::size_t(utf8.size()));
    OPENSSL_cleanse(utf8.data(), std::size_t(utf8.size()));
    return result;
}

TCapiSecret::~TCapiSecret() {
    Clear();
}

TCapiSecret::TCapiSecret(TCapiSecret&& other) noexcept
    : FData(std::move(other.FData)), FSize(std::exchange(other.FSize, 0)) {}

TCapiSecret& TCapiSecret::operator=(TCapiSecret&& other) noexcept {
    if (this != &other) {
        Clear();
        FData = std::move(other.FData);
        FSize = std::exchange(other.FSize, 0);
    }
    return *this;
}

bool TCapiSecret::Equals(const TCapiSecret& other) const {
    return FSize == other.FSize && CRYPTO_memcmp(Data(), other.Data(), FSize) == 0;
}

void TCapiSecret::Clear() {
    if (FData)
        OPENSSL_cleanse(FData.get(), FSize);
    FData.reset();
    FSize = 0;
}

// ---------------------------------------------------------------------------------------------

ICapiKeyPassphrases* CapiSetKeyPassphrases(ICapiKeyPassphrases* passphrases) {
    return std::exchange(InstalledPassphrases, passphrases);
}

ICapiKeyPassphrases* CapiKeyPassphrases() {
    return InstalledPassphrases;
}

bool CapiIsEncryptedKeyPem(const QByteArray& pem) {
    return pem.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || pem.contains("Proc-Type: 4,ENCRYPTED");
}

QByteArray CapiEncryptKeyPem(EVP_PKEY* key, const TCapiSecret& passphrase) {
    unsigned char salt[SaltLength];
    PKCS8_PRIV_KEY_INFO* info = key ? EVP_PKEY2PKCS8(key) : nullptr;
    X509_ALGOR* algorithm = nullptr;
    if (info && RAND_bytes(salt, sizeof salt) == 1)
        algorithm =
            PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), salt, sizeof salt, nullptr, ScryptN, ScryptR, ScryptP);
    // On success the encrypted form takes the algorithm over.
    X509_SIG* sealed =
        algorithm ? PKCS8_set0_pbe(passphrase.Data(), int(passphrase.Size()), info, algorithm) : nullptr;
    if (!sealed)
        X509_ALGOR_free(algorithm);
    PKCS8_PRIV_KEY_INFO_free(info);
    QByteArray result;
    TBio bio(sealed ? BIO_new(BIO_s_mem()) : nullptr);
    if (bio && PEM_write_bio_PKCS8(bio.get(), sealed) == 1) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio.get(), &data);
        if (n > 0 && data)
            result = QByteArray(data, int(n));
    }
    X509_SIG_free(sealed);
    ERR_clear_error();
    if (result.isEmpty())
        throw EOleSysError(SCapiKeyProtectFailed.Text(), ZelCapi::ResultFail);
    return result;
}

EVP_PKEY* CapiDecryptKeyPem(const QByteArray& pem, const TCapiSecret& passphrase) {
    TBio bio = ReadBio(pem);
    X509_SIG* sealed = bio ? PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    PKCS8_PRIV_KEY_INFO* info =
        sealed ? PKCS8_decrypt(sealed, passphrase.Data(), int(passphrase.Size())) : nullptr;
    EVP_PKEY* key = info ? EVP_PKCS82PKEY(info) : nullptr;
    PKCS8_PRIV_KEY_INFO_free(info);
    X509_SIG_free(sealed);
    ERR_clear_error();
    return key;
}

EVP_PKEY* CapiReadPlainKeyPem(const QByteArray& pem) {
    if (CapiIsEncryptedKeyPem(pem))
        return nullptr;
    TBio bio = ReadBio(pem);
    // No passphrase callback: an encrypted key must never reach a terminal prompt.
    static const auto noPassphrase = [](char*, int, int, void*) {
        return -1;
    };
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr;
    ERR_clear_error();
    return key;
}
