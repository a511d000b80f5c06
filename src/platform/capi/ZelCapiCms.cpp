#include "ZelCapiCms.h"

#include "ZelExceptions.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include <algorithm>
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
ZEL_RESOURCESTRING(SNoReasonGiven, "the cryptographic library gave no reason (the message may be too large)");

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
    // A failure is never reported without a reason.
    return text.isEmpty() ? SNoReasonGiven.Text() : text;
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

// A write-only BIO that appends to a QByteArray: CMS_decrypt and CMS_verify write their output
// straight into its final place, reserved once, instead of into a growing buffer that would
// then be copied.
int ByteArrayBioWrite(BIO* bio, const char* data, size_t length, size_t* written) {
    static_cast<QByteArray*>(BIO_get_data(bio))->append(data, qsizetype(length));
    *written = length;
    return 1;
}

long ByteArrayBioCtrl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int ByteArrayBioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* ByteArrayBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "QByteArray sink");
        BIO_meth_set_write_ex(m, ByteArrayBioWrite);
        BIO_meth_set_ctrl(m, ByteArrayBioCtrl);
        BIO_meth_set_create(m, ByteArrayBioCreate);
        return m;
    }();
    return method;
}

TBio WriteBio(QByteArray& out, qsizetype expected) {
    out.reserve(expected);
    TBio bio(BIO_new(ByteArrayBioMethod()));
    if (!bio)
        FailEncode();
    BIO_set_data(bio.get(), &out);
    return bio;
}

// The length of a message's (encrypted or signed) content, to reserve its output.
qsizetype ContentLength(CMS_ContentInfo* cms) {
    ASN1_OCTET_STRING** content = CMS_get0_content(cms);
    return content && *content ? qsizetype(ASN1_STRING_length(*content)) : 0;
}

QByteArray CertificateDer(X509* certificate) {
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0)
        FailEncode();
    QByteArray der(length, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_X509(certificate, &out) != length)
        FailEncode();
    return der;
}

QByteArray Sign(QByteArray&& payload, const TZelCmsKeyPair& signer, const QList<X509*>& extraCertificates) {
    // The digest is taken straight from the payload (signing "detached", so OpenSSL keeps no
    // growing copy of it); the content is then attached with one exact copy and the payload
    // released before the DER is made.
    constexpr unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | CMS_DETACHED;
    TCertRefs extra(sk_X509_new_null());
    for (X509* certificate : extraCertificates)
        sk_X509_push(extra.get(), certificate);
    TCms cms(CMS_sign(nullptr, nullptr, extra.get(), nullptr, flags));
    if (!cms || !CMS_add1_signer(cms.get(), signer.Certificate, signer.PrivateKey, EVP_sha256(), flags))
        FailEncode();
    TBio in = ReadBio(payload);
    if (!CMS_final(cms.get(), in.get(), nullptr, flags) || !CMS_set_detached(cms.get(), 0))
        FailEncode();
    in.reset();
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    if (!content || !*content || !ASN1_STRING_set(*content, payload.constData(), int(payload.size())))
        FailEncode();
    payload = QByteArray();
    return ToDer(cms.get());
}

QByteArray Envelop(QByteArray&& content, const QList<X509*>& recipients) {
    TCertRefs stack(sk_X509_new_null());
    for (X509* certificate : recipients)
        sk_X509_push(stack.get(), certificate);
    constexpr unsigned flags = CMS_BINARY | CMS_PARTIAL;
    TCms cms(CMS_encrypt(stack.get(), nullptr, EVP_aes_256_cbc(), flags));
    if (!cms)
        FailEncode();
    // The ciphertext goes into a buffer sized once for all of it (a growing one would be
    // copied again and again, and held twice while it grows).
    TBio chain(CMS_dataInit(cms.get(), nullptr));
    if (!chain)
        FailEncode();
    if (BIO* sink = BIO_find_type(chain.get(), BIO_TYPE_MEM)) {
        BUF_MEM* buffer = nullptr;
        BIO_get_mem_ptr(sink, &buffer);
        if (!buffer || !BUF_MEM_grow(buffer, size_t(content.size()) + 64) || BIO_reset(sink) != 1)
            FailEncode();
    }
    for (qsizetype done = 0; done < content.size();) {
        const int chunk = int(std::min<qsizetype>(content.size() - done, 1 << 20));
        if (BIO_write(chain.get(), content.constData() + done, chunk) != chunk)
            FailEncode();
        done += chunk;
    }
    if (BIO_flush(chain.get()) <= 0)
        FailEncode();
    content = QByteArray();
    if (!CMS_dataFinal(cms.get(), chain.get()))
        FailEncode();
    chain.reset();
    return ToDer(cms.get());
}

// Decrypts a parsed enveloped message with the first of our IDs that it names.
QByteArray DecryptParsed(CMS_ContentInfo* cms, const QList<TZelCmsKeyPair>& ourIds) {
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_enveloped)
        Fail(SNotEnveloped, ZEL_E_NOT_ENVELOPED);
    // Only our own IDs that the message names as a recipient are tried.
    STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms);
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
        if (!CMS_decrypt_set1_pkey_and_peer(cms, id.PrivateKey, id.Certificate, nullptr))
            Fail(SBadData, ZEL_E_BAD_DATA);
        QByteArray content;
        TBio out = WriteBio(content, ContentLength(cms));
        if (!CMS_decrypt(cms, nullptr, nullptr, nullptr, out.get(), CMS_BINARY))
            Fail(SBadData, ZEL_E_BAD_DATA);
        return content;
    }
    Fail(SNoDecryptKey, ZEL_E_NO_DECRYPT_KEY);
}

TZelCmsOpened VerifyParsed(CMS_ContentInfo* cms) {
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed)
        Fail(SNotSigned, ZEL_E_NOT_SIGNED);
    TZelCmsOpened opened;
    opened.SignerCount = sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms));
    TBio out = WriteBio(opened.Payload, ContentLength(cms));
    // The signature alone: whether the signer's certificate is to be trusted is decided by
    // the caller, with the user.
    if (!CMS_verify(cms, nullptr, nullptr, nullptr, out.get(), CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY)) {
        opened.Payload = QByteArray();
        Fail(SBadSignature, ZEL_E_BAD_SIGNATURE);
    }
    out.reset();
    if (CMS_SignerInfo* first = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0)) {
        X509_ALGOR* digest = nullptr;
        CMS_SignerInfo_get0_algs(first, nullptr, nullptr, &digest, nullptr);
        if (digest)
            opened.SignerDigestNid = OBJ_obj2nid(digest->algorithm);
    }
    TCertRefs signers(CMS_get0_signers(cms));
    if (signers && sk_X509_num(signers.get()) > 0)
        opened.SignerCertificate = CertificateDer(sk_X509_value(signers.get(), 0));
    TCerts all(CMS_get1_certs(cms));
    for (int i = 0; all && i < sk_X509_num(all.get()); ++i)
        opened.Certificates.append(CertificateDer(sk_X509_value(all.get(), i)));
    return opened;
}

} // namespace

QByteArray ZelCmsWriteMessage(QByteArray&& payload, const TZelCmsKeyPair& signer,
                              const QList<X509*>& recipients, const QList<X509*>& extraCertificates) {
    QByteArray message = Sign(std::move(payload), signer, extraCertificates);
    if (recipients.isEmpty())
        return message;
    return Envelop(std::move(message), recipients);
}

QByteArray ZelCmsDecrypt(const QByteArray& message, const QList<TZelCmsKeyPair>& ourIds) {
    TCms cms = FromDer(message);
    return DecryptParsed(cms.get(), ourIds);
}

TZelCmsOpened ZelCmsVerify(const QByteArray& signedMessage) {
    TCms cms = FromDer(signedMessage);
    return VerifyParsed(cms.get());
}

TZelCmsOpened ZelCmsReadMessage(QByteArray&& message, const QList<TZelCmsKeyPair>& ourIds) {
    // Each layer is parsed, its input released, and its output made once: the whole message
    // is never held more than twice.
    TCms cms = FromDer(message);
    const bool encrypted = cms && OBJ_obj2nid(CMS_get0_type(cms.get())) == NID_pkcs7_enveloped;
    if (encrypted) {
        message = QByteArray();
        QByteArray inner = DecryptParsed(cms.get(), ourIds);
        cms.reset();
        cms = FromDer(inner);
    } else if (cms) {
        message = QByteArray();
    }
    TZelCmsOpened opened = VerifyParsed(cms.get());
    opened.Encrypted = encrypted;
    return opened;
}
