#include "ZelCapiCms.h"

#include "ZelExceptions.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include <memory>

namespace {

ZEL_RESOURCESTRING(SNotEnveloped, "The data is not an encrypted message.");
ZEL_RESOURCESTRING(SNoDecryptKey, "None of your Digital IDs on this computer can decrypt this message.");
ZEL_RESOURCESTRING(SBadData, "The encrypted data is damaged or cannot be read on this computer.");
ZEL_RESOURCESTRING(SBadSignature,
                   "The signature does not match the signed data: the message was changed after "
                   "it was signed, or it is damaged.");
ZEL_RESOURCESTRING(SNotSigned, "The data is not a signed message, or it is damaged.");
ZEL_RESOURCESTRING(SEncodeFailed, "The message could not be made: %s");

template <auto Free> struct TFree {
    template <class T> void operator()(T* p) const { Free(p); }
};
using TBio = std::unique_ptr<BIO, TFree<BIO_free_all>>;
using TCms = std::unique_ptr<CMS_ContentInfo, TFree<CMS_ContentInfo_free>>;
using TCerts = std::unique_ptr<STACK_OF(X509), TFree<[](STACK_OF(X509) * s) {
                                   sk_X509_pop_free(s, X509_free);
                               }>>;
using TCertRefs = std::unique_ptr<STACK_OF(X509), TFree<[](STACK_OF(X509) * s) {
                                      sk_X509_free(s);
                                  }>>;

QString OpenSslErrors() {
    QString text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromLatin1(buffer);
    }
    return text;
}

[[noreturn]] void Fail(const ZelResString& message, qint32 code) {
    ERR_clear_error();
    throw EOleSysError(message.Text(), code);
}

[[noreturn]] void FailEncode() {
    throw EOleSysError(Format(SEncodeFailed, {OpenSslErrors()}), ZEL_E_ENCODE_FAILED);
}

// A read-only memory BIO over the bytes, without copying them.
TBio ReadBio(const QByteArray& bytes) {
    TBio bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    if (!bio)
        FailEncode();
    return bio;
}

QByteArray ToDer(CMS_ContentInfo* cms) {
    const int length = i2d_CMS_ContentInfo(cms, nullptr);
    if (length <= 0)
        FailEncode();
    QByteArray der(length, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_CMS_ContentInfo(cms, &out) != length)
        FailEncode();
    return der;
}

TCms FromDer(const QByteArray& der) {
    const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
    TCms cms(d2i_CMS_ContentInfo(nullptr, &in, long(der.size())));
    // Trailing bytes after the message mean it is not one of ours.
    if (cms && in != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        cms.reset();
    return cms;
}

// The content of a CMS object as bytes, read from the BIO that CMS_verify/CMS_decrypt filled.
QByteArray TakeContent(BIO* out) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    return QByteArray(data, length);
}

QByteArray CertificateDer(X509* certificate) {
    const int length = i2d_X509(certificate, nullptr);
    QByteArray der(length > 0 ? length : 0, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(certificate, &out);
    return der;
}

QByteArray Sign(const QByteArray& payload, const TZelCmsKeyPair& signer,
                const QList<X509*>& extraCertificates) {
    constexpr unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    TCertRefs extra(sk_X509_new_null());
    for (X509* certificate : extraCertificates)
        sk_X509_push(extra.get(), certificate);
    TCms cms(CMS_sign(nullptr, nullptr, extra.get(), nullptr, flags));
    if (!cms || !CMS_add1_signer(cms.get(), signer.Certificate, signer.PrivateKey, EVP_sha256(), flags))
        FailEncode();
    TBio in = ReadBio(payload);
    if (!CMS_final(cms.get(), in.get(), nullptr, flags))
        FailEncode();
    return ToDer(cms.get());
}

QByteArray Envelop(const QByteArray& content, const QList<X509*>& recipients) {
    TCertRefs stack(sk_X509_new_null());
    for (X509* certificate : recipients)
        sk_X509_push(stack.get(), certificate);
    TBio in = ReadBio(content);
    TCms cms(CMS_encrypt(stack.get(), in.get(), EVP_aes_256_cbc(), CMS_BINARY));
    if (!cms)
        FailEncode();
    return ToDer(cms.get());
}

} // namespace

QByteArray ZelCmsWriteMessage(QByteArray&& payload, const TZelCmsKeyPair& signer,
                              const QList<X509*>& recipients, const QList<X509*>& extraCertificates) {
    QByteArray message = Sign(payload, signer, extraCertificates);
    payload = QByteArray();
    if (recipients.isEmpty())
        return message;
    return Envelop(message, recipients);
}

QByteArray ZelCmsDecrypt(const QByteArray& message, const QList<TZelCmsKeyPair>& ourIds) {
    TCms cms = FromDer(message);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped)
        Fail(SNotEnveloped, ZEL_E_NOT_ENVELOPED);
    // Only our own IDs that the message names as a recipient are tried.
    STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms.get());
    for (const TZelCmsKeyPair& id : ourIds) {
        bool named = false;
        for (int i = 0; i < sk_CMS_RecipientInfo_num(infos) && !named; ++i) {
            CMS_RecipientInfo* info = sk_CMS_RecipientInfo_value(infos, i);
            if (CMS_RecipientInfo_type(info) == CMS_RECIPINFO_TRANS)
                named = CMS_RecipientInfo_ktri_cert_cmp(info, id.Certificate) == 0;
            else if (CMS_RecipientInfo_type(info) == CMS_RECIPINFO_AGREE) {
                STACK_OF(CMS_RecipientEncryptedKey)* keys = CMS_RecipientInfo_kari_get0_reks(info);
                for (int k = 0; k < sk_CMS_RecipientEncryptedKey_num(keys) && !named; ++k)
                    named = CMS_RecipientEncryptedKey_cert_cmp(sk_CMS_RecipientEncryptedKey_value(keys, k),
                                                               id.Certificate) == 0;
            }
        }
        if (!named)
            continue;
        if (!CMS_decrypt_set1_pkey_and_peer(cms.get(), id.PrivateKey, id.Certificate, nullptr))
            Fail(SBadData, ZEL_E_BAD_DATA);
        TBio out(BIO_new(BIO_s_mem()));
        if (!CMS_decrypt(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_BINARY))
            Fail(SBadData, ZEL_E_BAD_DATA);
        return TakeContent(out.get());
    }
    Fail(SNoDecryptKey, ZEL_E_NO_DECRYPT_KEY);
}

TZelCmsOpened ZelCmsVerify(const QByteArray& signedMessage) {
    TCms cms = FromDer(signedMessage);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        Fail(SNotSigned, ZEL_E_NOT_SIGNED);
    TZelCmsOpened opened;
    opened.SignerCount = sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get()));
    TBio out(BIO_new(BIO_s_mem()));
    // The signature alone: whether the signer's certificate is to be trusted is decided by
    // the caller, with the user.
    if (!CMS_verify(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY))
        Fail(SBadSignature, ZEL_E_BAD_SIGNATURE);
    opened.Payload = TakeContent(out.get());
    out.reset();
    TCertRefs signers(CMS_get0_signers(cms.get()));
    if (signers && sk_X509_num(signers.get()) > 0)
        opened.SignerCertificate = CertificateDer(sk_X509_value(signers.get(), 0));
    TCerts all(CMS_get1_certs(cms.get()));
    for (int i = 0; all && i < sk_X509_num(all.get()); ++i)
        opened.Certificates.append(CertificateDer(sk_X509_value(all.get(), i)));
    return opened;
}

TZelCmsOpened ZelCmsReadMessage(QByteArray&& message, const QList<TZelCmsKeyPair>& ourIds) {
    bool encrypted = true;
    try {
        message = ZelCmsDecrypt(message, ourIds);
    } catch (const EOleSysError& error) {
        if (error.ErrorCode() != ZEL_E_NOT_ENVELOPED)
            throw;
        encrypted = false;
    }
    TZelCmsOpened opened = ZelCmsVerify(message);
    message = QByteArray();
    opened.Encrypted = encrypted;
    return opened;
}
