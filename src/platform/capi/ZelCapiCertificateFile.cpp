/*
 * Reads the certificates in a file's bytes, and a private key if the bytes are PEM and hold one.
 * PEM input is scanned once per kind of block, so plain certificates come before those from
 * bundles, whatever their order in the file; other input is tried as one encoded certificate, then
 * as a DER bundle. A key is matched to a certificate only after the list has been collected.
 */
#include "ZelCapiCertificateFile.h"

#include "ZelCapiWipe.h"
#include "ZelExceptions.h"
#include "ZelOpenSsl.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <exception>

namespace {

// The password callback of OpenSSL: no exception may pass through OpenSSL, so a failure is
// kept until OpenSSL has returned.
struct TPemPassword {
    const std::function<QByteArray()>& Password;
    std::exception_ptr Failure;
};

int PemPassword(char* buffer, int size, int, void* user) {
    auto* pem = static_cast<TPemPassword*>(user);
    try {
        QByteArray password = pem->Password();
        // The copy is held to the buffer OpenSSL gives: with a size of 1024, a 10-byte password
        // returns 10. The count marks the end, so no terminating zero is written.
        const int n = int(qMin<qsizetype>(password.size(), size));
        memcpy(buffer, password.constData(), size_t(n));
        CapiSecureWipe(password);
        return n;
    } catch (...) {
        pem->Failure = std::current_exception();
        return -1;
    }
}

TBioPtr MemoryBio(const QByteArray& bytes) {
    // The BIO reads the array in place, so `bytes` must outlive it.
    return TBioPtr(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// The certificates a PKCS#7 bundle (.p7b, .p7c: a signed-data message without signers) carries,
// in its order. A signed message is no bundle, whatever certificates travel with it.
void AppendBundleCertificates(PKCS7* p7, QList<TCapiCertificatePtr>& certificates) {
    // The count is -1 for a missing signer set and 0 for an empty one; `<= 0` accepts both.
    const bool bundle =
        PKCS7_type_is_signed(p7) && p7->d.sign && sk_PKCS7_SIGNER_INFO_num(p7->d.sign->signer_info) <= 0;
    const STACK_OF(X509)* certs = bundle ? p7->d.sign->cert : nullptr;
    for (int i = 0; certs && i < sk_X509_num(certs); ++i)
        certificates << std::make_shared<TCapiCertificate>(sk_X509_value(certs, i));
}

} // namespace

TCapiCertificateFileResult CapiReadCertificateFile(const QByteArray& bytes,
                                                   const std::function<QByteArray()>& password,
                                                   TCapiCertificateFileContents& contents) {
    contents = {};
    TEvpPkeyPtr key;
    if (bytes.contains("-----BEGIN")) {
        {
            const TBioPtr bio = MemoryBio(bytes);
            while (const TX509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)})
                contents.Certificates << std::make_shared<TCapiCertificate>(cert.get());
        }
        if (bytes.contains("-----BEGIN PKCS7-----")) {
            const TBioPtr bio = MemoryBio(bytes);
            while (const TPkcs7Ptr p7{PEM_read_bio_PKCS7(bio.get(), nullptr, nullptr, nullptr)})
                AppendBundleCertificates(p7.get(), contents.Certificates);
        }
        // Matching the end of the marker covers the plain, encrypted, RSA and EC forms alike.
        if (bytes.contains("PRIVATE KEY-----")) {
            TPemPassword pem{password, nullptr};
            {
                const TBioPtr bio = MemoryBio(bytes);
                key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, PemPassword, &pem));
            }
            ERR_clear_error();
            // This comes before the test for a key: a callback that raised also leaves `key`
            // empty, and would otherwise be reported as a wrong password.
            if (pem.Failure)
                std::rethrow_exception(pem.Failure);
            if (!key)
                return TCapiCertificateFileResult::WrongPassword;
        }
        ERR_clear_error();
    } else {
        try {
            contents.Certificates << TCapiCertificate::FromEncoded(bytes);
        } catch (const EOleSysError&) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
            if (const TPkcs7Ptr p7{d2i_PKCS7(nullptr, &p, long(bytes.size()))})
                AppendBundleCertificates(p7.get(), contents.Certificates);
            ERR_clear_error();
        }
    }
    if (contents.Certificates.isEmpty())
        return TCapiCertificateFileResult::NotCertificate;
    if (key) {
        // The certificate the key belongs to goes first, and carries the key.
        qsizetype owner = -1;
        for (qsizetype i = 0; i < contents.Certificates.size() && owner < 0; ++i)
            if (X509_check_private_key(contents.Certificates[i]->Handle(), key.get()) == 1)
                owner = i;
        ERR_clear_error();
        if (owner < 0)
            return TCapiCertificateFileResult::KeyWithoutCertificate;
        const TCapiCertificatePtr withKey =
            std::make_shared<TCapiCertificate>(contents.Certificates[owner]->Handle(), key.get());
        // With certificates A, B, C and owner 1 the list becomes B, A, C. `withKey` is made first,
        // because it is built from the entry removed here.
        contents.Certificates.removeAt(owner);
        contents.Certificates.prepend(withKey);
        contents.HasKey = true;
    }
    return TCapiCertificateFileResult::Read;
}
