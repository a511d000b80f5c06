#pragma once

// Private keys at rest. A key of "MY" is kept as PKCS#8 in PEM form, encrypted (PBES2: scrypt
// with N = 2^14, r = 8, p = 1 and a random 16-byte salt, AES-256-CBC) under a passphrase that
// the program supplies through an installed ICapiKeyPassphrases; keys written before keys were
// protected are plain PKCS#8 and are read as they are.
//
// scrypt is memory-hard: every guess costs 16 MiB besides the time, which makes guessing on
// graphics cards and custom chips far dearer than PBKDF2 at the same cost to us. 2^14 is the
// largest N with r = 8 that OpenSSL's PKCS#8 reader (and so `openssl pkcs8`) accepts under its
// default memory limit of 32 MiB; a larger N would leave the key readable by us alone.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;
class TCapiCertificate;

// Secret bytes (a passphrase): never copied implicitly, wiped when they go.
class TCapiSecret {
public:
    TCapiSecret() = default;
    TCapiSecret(const char* data, std::size_t size);
    // The UTF-8 form of a text.
    static TCapiSecret FromText(const QString& text);
    ~TCapiSecret();
    TCapiSecret(TCapiSecret&& other) noexcept;
    TCapiSecret& operator=(TCapiSecret&& other) noexcept;
    TCapiSecret(const TCapiSecret&) = delete;
    TCapiSecret& operator=(const TCapiSecret&) = delete;

    TCapiSecret Copy() const { return TCapiSecret(Data(), Size()); }
    const char* Data() const { return FData ? FData.get() : ""; }
    std::size_t Size() const { return FSize; }
    bool IsEmpty() const { return FSize == 0; }
    // Compares in time that does not depend on where the bytes differ.
    bool Equals(const TCapiSecret& other) const;
    void Clear();

private:
    std::unique_ptr<char[]> FData;
    std::size_t FSize = 0;
};

// Where the certificate service gets the passphrases of private keys. The program installs
// one (CapiSetKeyPassphrases); the certificate service never asks the user itself.
class ICapiKeyPassphrases {
public:
    virtual ~ICapiKeyPassphrases() = default;
    // Opens the protected key of `cert`: hands candidate passphrases to `tryPassphrase` until
    // it returns true. Raises when none opens it or the user declines (EAbort).
    virtual void Unlock(const TCapiCertificate& cert,
                        const std::function<bool(const TCapiSecret&)>& tryPassphrase) = 0;
    // The passphrase that shall protect the keys of `certs` as they are written to "MY".
    // Raises when the user declines (EAbort); nothing has been written then.
    virtual TCapiSecret NewPassphrase(const QList<const TCapiCertificate*>& certs) = 0;
    // The keys of `certs` are now on disk under `passphrase`.
    virtual void KeysProtected(const QList<const TCapiCertificate*>& certs,
                               const TCapiSecret& passphrase) = 0;
    // The key of `cert` has left "MY": whatever was kept for it elsewhere goes as well.
    virtual void KeyRemoved(const TCapiCertificate& cert) = 0;
};

// Installs the passphrase source (null: none) and returns the one installed before. Without
// one, a protected key cannot be opened (ResultKeyLocked), and keys are written to "MY" as
// plain PKCS#8, as keys were before they were protected.
ICapiKeyPassphrases* CapiSetKeyPassphrases(ICapiKeyPassphrases* passphrases);
ICapiKeyPassphrases* CapiKeyPassphrases();

namespace ZelCapi {
// A protected key could not be opened: no passphrase source, or no passphrase was right.
constexpr qint32 ResultKeyLocked = qint32(0x8009000D);
} // namespace ZelCapi

// Whether the bytes of a key file hold an encrypted key.
bool CapiIsEncryptedKeyPem(const QByteArray& pem);
// The key as encrypted PKCS#8 (PEM) under the passphrase; raises EOleSysError on failure.
QByteArray CapiEncryptKeyPem(EVP_PKEY* key, const TCapiSecret& passphrase);
// The key of an encrypted PKCS#8 (PEM), or null when the passphrase does not open it. The
// caller frees it.
EVP_PKEY* CapiDecryptKeyPem(const QByteArray& pem, const TCapiSecret& passphrase);
// The key of a plain PKCS#8 (or other unencrypted PEM key), or null. The caller frees it.
EVP_PKEY* CapiReadPlainKeyPem(const QByteArray& pem);
