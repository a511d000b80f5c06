#include "ZelCapiCms.h"

#include "ZelExceptions.h"

#include <QThread>

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>

namespace {

ZEL_RESOURCESTRING(SNotEnveloped, "The data is not an encrypted message.");
ZEL_RESOURCESTRING(SNoDecryptKey, "None of your Digital IDs on this computer can decrypt this message.");
ZEL_RESOURCESTRING(SBadData, "The encrypted data is damaged or cannot be read on this computer.");
ZEL_RESOURCESTRING(SBadSignature,
                   "The signature does not match the signed data: the message was changed after "
                   "it was signed, or it is damaged.");
ZEL_RESOURCESTRING(SNotSigned, "The data is not a signed message, or it is damaged.");
ZEL_RESOURCESTRING(SNoSignerCertificate,
                   "The signed message does not carry the signer's Digital ID, so its signature cannot be "
                   "checked.");
ZEL_RESOURCESTRING(SDetachedContent,
                   "The signed message does not hold what was signed (its signature was made to travel apart "
                   "from the content), so there is nothing here to open.");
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

// Gives a parsed enveloped message the content key, decrypted with the first of our IDs that
// it names.
void SetDecryptKey(CMS_ContentInfo* cms, const QList<TZelCmsKeyPair>& ourIds) {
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
        EVP_PKEY* key = id.PrivateKey ? id.PrivateKey : id.OpenPrivateKey ? id.OpenPrivateKey() : nullptr;
        if (!key || !CMS_decrypt_set1_pkey_and_peer(cms, key, id.Certificate, nullptr))
            Fail(SBadData, ZEL_E_BAD_DATA);
        return;
    }
    Fail(SNoDecryptKey, ZEL_E_NO_DECRYPT_KEY);
}

// Decrypts a parsed enveloped message with the first of our IDs that it names.
QByteArray DecryptParsed(CMS_ContentInfo* cms, const QList<TZelCmsKeyPair>& ourIds) {
    SetDecryptKey(cms, ourIds);
    QByteArray content;
    TBio out = WriteBio(content, ContentLength(cms));
    if (!CMS_decrypt(cms, nullptr, nullptr, nullptr, out.get(), CMS_BINARY))
        Fail(SBadData, ZEL_E_BAD_DATA);
    return content;
}

// What the program takes from a verified signed message besides its content.
void ReadSignerFacts(CMS_ContentInfo* cms, TZelCmsOpened& opened) {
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
}

TZelCmsOpened VerifyParsed(CMS_ContentInfo* cms) {
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed)
        Fail(SNotSigned, ZEL_E_NOT_SIGNED);
    TZelCmsOpened opened;
    opened.SignerCount = sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms));
    TBio out = WriteBio(opened.Payload, ContentLength(cms));
    const ASN1_OCTET_STRING* const* content = CMS_get0_content(cms);
    if (!content || !*content)
        Fail(SDetachedContent, ZEL_E_BAD_SIGNATURE);
    CMS_set1_signers_certs(cms, nullptr, 0);
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
        X509* certificate = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, i), nullptr, &certificate, nullptr, nullptr);
        if (!certificate)
            Fail(SNoSignerCertificate, ZEL_E_BAD_SIGNATURE);
    }
    // The signature alone: whether the signer's certificate is to be trusted is decided by
    // the caller, with the user.
    if (!CMS_verify(cms, nullptr, nullptr, nullptr, out.get(), CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY)) {
        opened.Payload = QByteArray();
        Fail(SBadSignature, ZEL_E_BAD_SIGNATURE);
    }
    out.reset();
    ReadSignerFacts(cms, opened);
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

bool ZelCmsLooksLikeMessage(const QByteArray& head) {
    // SEQUENCE, its length (definite in any form, or indefinite), then the content type: the
    // OBJECT IDENTIFIER 1.2.840.113549.1.7.2 (signed data) or .3 (enveloped data).
    static const QByteArray pkcs7 = QByteArray::fromHex("06092A864886F70D0107");
    if (head.size() < 2 || quint8(head[0]) != 0x30)
        return false;
    const quint8 length = quint8(head[1]);
    qsizetype at = 2;
    if (length & 0x80)
        at += length & 0x7F;
    if (length == 0xFF || head.size() < at + pkcs7.size() + 1 || head.mid(at, pkcs7.size()) != pkcs7)
        return false;
    const quint8 type = quint8(head[at + pkcs7.size()]);
    return type == 0x02 || type == 0x03;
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

// ---- Streams ----

namespace {

ZEL_RESOURCESTRING(SLayerNotAsExpected, "the cryptographic library made a message of an unexpected form");

constexpr qint64 ChunkSize = 1 << 20;
// The parts of a message apart from its content (certificates, recipients, signatures) are held
// in memory; no real message comes near this.
constexpr quint64 MaxHeaderBytes = 16u << 20;
// Content lengths stay far enough below 2^64 for every sum of lengths around them.
constexpr quint64 MaxContentLength = quint64(1) << 62;

[[noreturn]] void FailLayout() {
    ERR_clear_error();
    throw EOleSysError(Format(SEncodeFailed, {SLayerNotAsExpected.Text()}), ZEL_E_ENCODE_FAILED);
}

// A message's DER with a content of `contentLength` bytes put where the detached message has
// none: Head goes before the content, Tail after it.
struct TFrame {
    QByteArray Head;
    QByteArray Tail;
};

QByteArray Wrap(quint8 identifier, const QByteArray& content) {
    return ZelDerHeader(identifier, quint64(content.size())) + content;
}

// The header of an element whose content is `innerLength` bytes.
QByteArray WrapHead(quint8 identifier, quint64 innerLength) {
    return ZelDerHeader(identifier, innerLength);
}

// ContentInfo { contentType, [0] EXPLICIT SEQUENCE { ... } }: reads up to the inner SEQUENCE's
// header (into `inner`) and returns the content type element.
QByteArray OpenContentInfo(TZelBerReader& r, TZelBerHeader& inner) {
    const TZelBerHeader ci = r.ReadHeader();
    QByteArray oid = r.CaptureElement(MaxHeaderBytes);
    const TZelBerHeader explicit0 = r.ReadHeader();
    inner = r.ReadHeader();
    if (!ci.Is(ZEL_BER_SEQUENCE) || !explicit0.Is(ZEL_BER_CONTEXT_0_CONSTRUCTED) ||
        !inner.Is(ZEL_BER_SEQUENCE))
        FailLayout();
    return oid;
}

// The heads of ContentInfo and its [0] before an inner element whose head is `innerHead` and
// whose content is `innerLength` bytes, that head included at the end.
QByteArray ContentInfoHead(const QByteArray& oid, const QByteArray& innerHead, quint64 innerLength) {
    const quint64 explicitLength = quint64(innerHead.size()) + innerLength;
    const QByteArray explicitHead = WrapHead(ZEL_BER_CONTEXT_0_CONSTRUCTED, explicitLength);
    const quint64 ciLength = quint64(oid.size() + explicitHead.size()) + explicitLength;
    return WrapHead(ZEL_BER_SEQUENCE, ciLength) + oid + explicitHead + innerHead;
}

// SignedData with its content attached: ContentInfo { signedData, [0] { SignedData { version,
// digestAlgorithms, EncapsulatedContentInfo { eContentType, [0] { OCTET STRING } }, rest } } }.
TFrame SignedFrame(const QByteArray& detachedDer, quint64 contentLength) {
    if (contentLength > MaxContentLength)
        FailLayout();
    TZelBerReader r(detachedDer);
    TZelBerHeader sd;
    const QByteArray oid = OpenContentInfo(r, sd);
    const TZelBerExtent sdExtent(r, sd);
    const QByteArray version = r.CaptureElement(MaxHeaderBytes);
    const QByteArray digests = r.CaptureElement(MaxHeaderBytes);
    const TZelBerHeader encap = r.ReadHeader();
    const TZelBerExtent encapExtent(r, encap);
    const QByteArray contentType = r.CaptureElement(MaxHeaderBytes);
    if (!encap.Is(ZEL_BER_SEQUENCE) || !encapExtent.AtEnd(r))
        FailLayout();
    QByteArray rest;
    while (!sdExtent.AtEnd(r))
        rest += r.CaptureElement(MaxHeaderBytes);

    const QByteArray octets = WrapHead(ZEL_BER_OCTET_STRING, contentLength);
    const quint64 octetsLength = quint64(octets.size()) + contentLength;
    const QByteArray content0 = WrapHead(ZEL_BER_CONTEXT_0_CONSTRUCTED, octetsLength);
    const quint64 encapLength = quint64(contentType.size() + content0.size()) + octetsLength;
    const QByteArray encapHead = WrapHead(ZEL_BER_SEQUENCE, encapLength);
    const quint64 sdLength =
        quint64(version.size() + digests.size() + encapHead.size() + rest.size()) + encapLength;
    TFrame frame;
    frame.Head = ContentInfoHead(oid, WrapHead(ZEL_BER_SEQUENCE, sdLength), sdLength) + version + digests +
                 encapHead + contentType + content0 + octets;
    frame.Tail = rest;
    return frame;
}

// EnvelopedData with its encrypted content: ContentInfo { envelopedData, [0] { EnvelopedData {
// version, [originatorInfo], recipientInfos, EncryptedContentInfo { contentType, algorithm,
// [0] IMPLICIT OCTET STRING }, rest } } }.
TFrame EnvelopedFrame(const QByteArray& detachedDer, quint64 contentLength) {
    if (contentLength > MaxContentLength)
        FailLayout();
    TZelBerReader r(detachedDer);
    TZelBerHeader env;
    const QByteArray oid = OpenContentInfo(r, env);
    const TZelBerExtent envExtent(r, env);
    QByteArray before;
    TZelBerHeader h;
    for (;;) {
        h = r.ReadHeader();
        if (h.Is(ZEL_BER_SEQUENCE))
            break; // EncryptedContentInfo
        before += h.Bytes;
        r.CaptureContent(h, before, MaxHeaderBytes);
    }
    const TZelBerExtent eciExtent(r, h);
    const QByteArray contentType = r.CaptureElement(MaxHeaderBytes);
    const QByteArray algorithm = r.CaptureElement(MaxHeaderBytes);
    if (!eciExtent.AtEnd(r))
        FailLayout();
    QByteArray rest;
    while (!envExtent.AtEnd(r))
        rest += r.CaptureElement(MaxHeaderBytes);

    const QByteArray content0 = WrapHead(ZEL_BER_CONTEXT_0, contentLength);
    const quint64 eciLength =
        quint64(contentType.size() + algorithm.size() + content0.size()) + contentLength;
    const QByteArray eciHead = WrapHead(ZEL_BER_SEQUENCE, eciLength);
    const quint64 envLength = quint64(before.size() + eciHead.size() + rest.size()) + eciLength;
    TFrame frame;
    frame.Head = ContentInfoHead(oid, WrapHead(ZEL_BER_SEQUENCE, envLength), envLength) + before + eciHead +
                 contentType + algorithm + content0;
    frame.Tail = rest;
    return frame;
}

// The digest contexts of a chain made by CMS_dataInit for a signed message.
QList<EVP_MD_CTX*> DigestContexts(BIO* chain) {
    QList<EVP_MD_CTX*> contexts;
    for (BIO* b = chain; (b = BIO_find_type(b, BIO_TYPE_MD)); b = BIO_next(b)) {
        EVP_MD_CTX* context = nullptr;
        BIO_get_md_ctx(b, &context);
        if (context)
            contexts.append(context);
    }
    return contexts;
}

EVP_CIPHER_CTX* CipherContext(BIO* chain) {
    BIO* b = BIO_find_type(chain, BIO_TYPE_CIPHER);
    EVP_CIPHER_CTX* context = nullptr;
    if (b)
        BIO_get_cipher_ctx(b, &context);
    return context;
}

// The signed layer being made: a detached SignedData whose digest is fed as the content passes.
struct TSigning {
    TCms Cms;
    TBio Chain;
    QList<EVP_MD_CTX*> Digests;

    TSigning(const TZelCmsKeyPair& signer, const QList<X509*>& extraCertificates) {
        constexpr unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | CMS_DETACHED;
        TCertRefs extra(sk_X509_new_null());
        for (X509* certificate : extraCertificates)
            sk_X509_push(extra.get(), certificate);
        Cms.reset(CMS_sign(nullptr, nullptr, extra.get(), nullptr, flags));
        if (!Cms || !CMS_add1_signer(Cms.get(), signer.Certificate, signer.PrivateKey, EVP_sha256(), flags))
            FailEncode();
        Chain.reset(CMS_dataInit(Cms.get(), nullptr));
        if (!Chain)
            FailEncode();
        Digests = DigestContexts(Chain.get());
        if (Digests.isEmpty())
            FailLayout();
    }
    TFrame Finish(quint64 contentLength) {
        if (!CMS_dataFinal(Cms.get(), Chain.get()))
            FailEncode();
        return SignedFrame(ToDer(Cms.get()), contentLength);
    }
};

// Takes the digest of the content on a thread of its own while the caller goes on with the same
// pieces (encrypting and writing them, or handing them on): the caller reads each piece into a
// buffer from a small fixed pool, submits it, and keeps using it read-only; the buffer returns
// to the pool once digested, so memory stays the pool's few pieces whatever the content's size.
// The thread only digests: it never calls back into the caller, which waits for it only while
// the pool is empty or at the end, so a failure on either side ends both. Destroying the object
// (also while an exception passes) stops the thread and waits for it.
class TParallelDigest {
public:
    explicit TParallelDigest(QList<EVP_MD_CTX*> contexts, int pieces = 4)
        : FContexts(std::move(contexts)), FBuffers(size_t(pieces)) {
        for (int i = 0; i < pieces; ++i)
            FFree.push_back(i);
    }
    ~TParallelDigest() {
        if (!FThread)
            return;
        {
            const std::lock_guard lock(FMutex);
            FStop = true;
        }
        FChanged.notify_all();
        FThread->wait();
    }
    TParallelDigest(const TParallelDigest&) = delete;
    TParallelDigest& operator=(const TParallelDigest&) = delete;

    // A free buffer of ChunkSize bytes; waits while every buffer is being digested.
    char* Piece() {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return !FFree.empty() || FFailed; });
        if (FFailed)
            FailEncode();
        const int index = FFree.front();
        FFree.pop_front();
        TZelChunk& buffer = FBuffers[size_t(index)];
        if (!buffer.data())
            buffer = TZelChunk(size_t(ChunkSize));
        return buffer.data();
    }
    // Digests `size` bytes of a buffer from Piece(); the caller may read the buffer until it
    // asks for the next piece that would reuse it. A size of 0 gives the buffer back as it is.
    void Submit(const char* piece, qint64 size) {
        const int index = IndexOf(piece);
        // Content of one piece is digested here at once: a thread pays only for more.
        if (!FThread && size > 0 && FDigestedHere + size <= ChunkSize) {
            FDigestedHere += size;
            for (EVP_MD_CTX* context : FContexts)
                if (!EVP_DigestUpdate(context, piece, size_t(size)))
                    FailEncode();
            FFree.push_front(index);
            return;
        }
        if (!FThread && size > 0)
            Start();
        {
            const std::lock_guard lock(FMutex);
            if (size > 0)
                FQueue.push_back({index, size});
            else
                FFree.push_back(index);
        }
        FChanged.notify_all();
    }
    // Waits until everything submitted has been digested.
    void Finish() {
        if (!FThread)
            return;
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return (FQueue.empty() && !FBusy) || FFailed; });
        if (FFailed)
            FailEncode();
    }

private:
    struct TItem {
        int Index;
        qint64 Size;
    };
    int IndexOf(const char* piece) const {
        for (size_t i = 0; i < FBuffers.size(); ++i)
            if (FBuffers[i].data() == piece)
                return int(i);
        FailLayout();
    }
    // Starts the digesting thread, owned by this object until it has ended; raises as
    // std::thread does when the system has no thread to give.
    void Start() {
        std::unique_ptr<QThread> thread(QThread::create([this] { Run(); }));
        thread->start();
        if (!thread->isRunning())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        FThread = std::move(thread);
    }
    void Run() {
        std::unique_lock lock(FMutex);
        for (;;) {
            FChanged.wait(lock, [this] { return FStop || !FQueue.empty(); });
            if (FStop)
                return;
            const TItem item = FQueue.front();
            FQueue.pop_front();
            FBusy = true;
            lock.unlock();
            bool good = true;
            for (EVP_MD_CTX* context : FContexts)
                good =
                    good && EVP_DigestUpdate(context, FBuffers[size_t(item.Index)].data(), size_t(item.Size));
            lock.lock();
            FBusy = false;
            FFree.push_back(item.Index);
            FFailed = FFailed || !good;
            FChanged.notify_all();
            if (FFailed)
                return;
        }
    }

    const QList<EVP_MD_CTX*> FContexts;
    std::vector<TZelChunk> FBuffers;
    qint64 FDigestedHere = 0;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<int> FFree;
    std::deque<TItem> FQueue;
    bool FBusy = false;
    bool FFailed = false;
    bool FStop = false;
    std::unique_ptr<QThread> FThread;
};

// Signatures of these keys always have the length of the key.
bool FixedSignatureLength(EVP_PKEY* key) {
    const int id = EVP_PKEY_get_base_id(key);
    return id == EVP_PKEY_RSA || id == EVP_PKEY_RSA_PSS;
}

// Encrypts what is written to it and hands the ciphertext on.
class TEncryptingSink {
public:
    TEncryptingSink(EVP_CIPHER_CTX* context, const TZelCmsSink& out)
        : FContext(context), FOut(out), FBuffer(size_t(ChunkSize) + EVP_MAX_BLOCK_LENGTH) {}
    void Write(const char* data, qint64 size) {
        while (size > 0) {
            const int n = int(std::min(size, ChunkSize));
            int produced = 0;
            if (!EVP_EncryptUpdate(FContext, FBuffer.data(), &produced,
                                   reinterpret_cast<const unsigned char*>(data), n))
                FailEncode();
            Emit(produced);
            data += n;
            size -= n;
        }
    }
    void Finish() {
        int produced = 0;
        if (!EVP_EncryptFinal_ex(FContext, FBuffer.data(), &produced))
            FailEncode();
        Emit(produced);
    }
    quint64 Written() const { return FWritten; }

private:
    void Emit(int size) {
        if (size > 0)
            FOut(reinterpret_cast<const char*>(FBuffer.data()), size);
        FWritten += quint64(size);
    }
    EVP_CIPHER_CTX* FContext;
    const TZelCmsSink& FOut;
    std::vector<unsigned char> FBuffer;
    quint64 FWritten = 0;
};

// The length of the ciphertext of `length` bytes with a block cipher's padding.
quint64 PaddedLength(EVP_CIPHER_CTX* context, quint64 length) {
    const quint64 block = quint64(EVP_CIPHER_CTX_get_block_size(context));
    if (block <= 1)
        return length;
    return ZelBerAdd(length - length % block, block);
}

} // namespace

qint64 TZelCmsBytesContent::Read(char* buffer, qint64 capacity) {
    const qint64 n = std::min<qint64>(capacity, FBytes.size() - FAt);
    memcpy(buffer, FBytes.constData() + FAt, size_t(n));
    FAt += n;
    return n;
}

void ZelCmsWriteMessageStream(IZelCmsContent& content, const TZelCmsKeyPair& signer,
                              const QList<X509*>& recipients, const QList<X509*>& extraCertificates,
                              const TZelCmsSink& out, const TZelCmsProgress& progress) {
    const quint64 contentLength = content.Size();
    if (contentLength > MaxContentLength)
        FailLayout();
    const bool onePass = FixedSignatureLength(signer.PrivateKey);
    const quint64 total = onePass ? contentLength : 2 * contentLength;
    quint64 done = 0;
    std::vector<char> buffer(static_cast<size_t>(ChunkSize));
    // Reads the content once, handing every piece to the digest (on its thread), when one is
    // given, and to `use`, when one is given.
    auto pass = [&](TParallelDigest* digest, const std::function<void(const char*, qint64)>& use) {
        content.Rewind();
        quint64 read = 0;
        while (read < contentLength) {
            char* piece = digest ? digest->Piece() : buffer.data();
            const qint64 n = content.Read(piece, qint64(std::min<quint64>(contentLength - read, ChunkSize)));
            if (n <= 0)
                FailLayout();
            if (digest)
                digest->Submit(piece, n);
            if (use)
                use(piece, n);
            read += quint64(n);
            done += quint64(n);
            if (progress)
                progress(done, total);
        }
        if (digest)
            digest->Finish();
    };
    if (progress)
        progress(0, total);

    TSigning signing(signer, extraCertificates);
    TFrame frame;
    if (onePass) {
        // The frame of a signature made over nothing has the length the real one will have.
        TSigning trial(signer, extraCertificates);
        frame = trial.Finish(contentLength);
    } else {
        {
            TParallelDigest digest(signing.Digests);
            pass(&digest, {});
        }
        frame = signing.Finish(contentLength);
    }
    const quint64 signedLength = ZelBerAdd(quint64(frame.Head.size() + frame.Tail.size()), contentLength);

    TCms envelope;
    TBio cipherChain;
    std::unique_ptr<TEncryptingSink> encrypting;
    TFrame envelopeFrame;
    if (!recipients.isEmpty()) {
        TCertRefs stack(sk_X509_new_null());
        for (X509* certificate : recipients)
            sk_X509_push(stack.get(), certificate);
        constexpr unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_DETACHED;
        envelope.reset(CMS_encrypt(stack.get(), nullptr, EVP_aes_256_cbc(), flags));
        if (!envelope)
            FailEncode();
        // Makes the content key, the IV and the recipient entries.
        cipherChain.reset(CMS_dataInit(envelope.get(), nullptr));
        EVP_CIPHER_CTX* context = cipherChain ? CipherContext(cipherChain.get()) : nullptr;
        if (!context)
            FailEncode();
        envelopeFrame = EnvelopedFrame(ToDer(envelope.get()), PaddedLength(context, signedLength));
        out(envelopeFrame.Head.constData(), envelopeFrame.Head.size());
        encrypting = std::make_unique<TEncryptingSink>(context, out);
    }
    auto write = [&](const char* data, qint64 size) {
        if (encrypting)
            encrypting->Write(data, size);
        else
            out(data, size);
    };

    write(frame.Head.constData(), frame.Head.size());
    if (onePass) {
        {
            // The digest on one thread, the cipher and the writing on this one.
            TParallelDigest digest(signing.Digests);
            pass(&digest, write);
        }
        const TFrame real = signing.Finish(contentLength);
        if (real.Head != frame.Head || real.Tail.size() != frame.Tail.size())
            FailLayout();
        frame.Tail = real.Tail;
    } else {
        pass(nullptr, write);
    }
    write(frame.Tail.constData(), frame.Tail.size());

    if (encrypting) {
        encrypting->Finish();
        if (encrypting->Written() != PaddedLength(CipherContext(cipherChain.get()), signedLength) ||
            !CMS_dataFinal(envelope.get(), cipherChain.get()))
            FailLayout();
        out(envelopeFrame.Tail.constData(), envelopeFrame.Tail.size());
    }
}

namespace {

// The plaintext of an encrypted content, as a source for the walker of the signed layer.
class TDecryptingSource {
public:
    TDecryptingSource(TZelBerOctets& in, EVP_CIPHER_CTX* context)
        : FIn(in), FContext(context), FInBuffer(size_t(ChunkSize)),
          FOutBuffer(size_t(ChunkSize) + EVP_MAX_BLOCK_LENGTH) {}
    qint64 Read(char* out, qint64 capacity) {
        while (FAt == FEnd) {
            if (FFinished)
                return 0;
            const qint64 n = FIn.Read(FInBuffer.data(), ChunkSize);
            int produced = 0;
            if (n > 0) {
                if (!EVP_DecryptUpdate(FContext, FOutBuffer.bytes(), &produced, FInBuffer.bytes(), int(n)))
                    Fail(SBadData, ZEL_E_BAD_DATA);
            } else {
                // The padding is checked here: a wrong key or damaged ciphertext shows.
                if (!EVP_DecryptFinal_ex(FContext, FOutBuffer.bytes(), &produced))
                    Fail(SBadData, ZEL_E_BAD_DATA);
                FFinished = true;
            }
            FAt = 0;
            FEnd = produced;
        }
        const qint64 n = std::min<qint64>(capacity, FEnd - FAt);
        memcpy(out, FOutBuffer.data() + FAt, size_t(n));
        FAt += n;
        return n;
    }
    // Reads what is left, for the padding check.
    void Drain() {
        const TZelChunk sink{size_t(ChunkSize)};
        while (Read(sink.data(), ChunkSize) > 0) {
        }
    }

private:
    TZelBerOctets& FIn;
    EVP_CIPHER_CTX* FContext;
    TZelChunk FInBuffer;
    TZelChunk FOutBuffer;
    qint64 FAt = 0, FEnd = 0;
    bool FFinished = false;
};

TCms ParseDetached(const QByteArray& der) {
    return FromDer(der);
}

// Reads a SignedData after its ContentInfo's header and type: checks the content's digest as
// it passes to `content`, then the signatures.
TZelCmsOpened ReadSignedLayer(TZelBerReader& r, const TZelBerExtent& ciExtent, const QByteArray& oid,
                              const TZelCmsSink& content) {
    const TZelBerHeader explicit0 = ciExtent.ReadChild(r);
    if (!explicit0.Is(ZEL_BER_CONTEXT_0_CONSTRUCTED))
        throw EZelBerError(SNotSigned.Text());
    const TZelBerExtent explicitExtent(r, explicit0);
    const TZelBerHeader sd = explicitExtent.ReadChild(r);
    if (!sd.Is(ZEL_BER_SEQUENCE))
        throw EZelBerError(SNotSigned.Text());
    const TZelBerExtent sdExtent(r, sd);
    auto capture = [&r](const TZelBerExtent& in, quint8 identifier) {
        const TZelBerHeader h = in.ReadChild(r);
        if (!h.Is(identifier))
            throw EZelBerError(SNotSigned.Text());
        QByteArray element = h.Bytes;
        r.CaptureContent(h, element, MaxHeaderBytes);
        return element;
    };
    const QByteArray version = capture(sdExtent, ZEL_BER_INTEGER);
    const QByteArray digests = capture(sdExtent, ZEL_BER_SET);
    const TZelBerHeader encap = sdExtent.ReadChild(r);
    if (!encap.Is(ZEL_BER_SEQUENCE))
        throw EZelBerError(SNotSigned.Text());
    const TZelBerExtent encapExtent(r, encap);
    const QByteArray contentType = capture(encapExtent, ZEL_BER_OID);
    const QByteArray encapDetached = Wrap(ZEL_BER_SEQUENCE, contentType);
    auto message = [&](const QByteArray& rest) {
        const QByteArray body = version + digests + encapDetached + rest;
        return Wrap(ZEL_BER_SEQUENCE,
                    oid + Wrap(ZEL_BER_CONTEXT_0_CONSTRUCTED, Wrap(ZEL_BER_SEQUENCE, body)));
    };

    // The digests the message names, ready before its content comes.
    TCms heads = ParseDetached(message(QByteArray("\x31\x00", 2)));
    if (!heads)
        throw EZelBerError(SNotSigned.Text());
    TBio chain(CMS_dataInit(heads.get(), nullptr));
    if (!chain)
        Fail(SBadSignature, ZEL_E_BAD_SIGNATURE);
    const QList<EVP_MD_CTX*> contexts = DigestContexts(chain.get());

    bool hasContent = false;
    if (!encapExtent.AtEnd(r)) {
        const TZelBerHeader content0 = encapExtent.ReadChild(r);
        if (!content0.Is(ZEL_BER_CONTEXT_0_CONSTRUCTED))
            throw EZelBerError(SNotSigned.Text());
        const TZelBerExtent content0Extent(r, content0);
        const TZelBerHeader octetsHeader = content0Extent.ReadChild(r);
        if (octetsHeader.Class != 0 || octetsHeader.Tag != ZEL_BER_OCTET_STRING)
            throw EZelBerError(SNotSigned.Text());
        TZelBerOctets octets(r, octetsHeader);
        {
            // The digest on one thread; reading, decrypting and handing on on this one.
            TParallelDigest digest(contexts);
            for (;;) {
                char* piece = digest.Piece();
                const qint64 n = octets.Read(piece, ChunkSize);
                digest.Submit(piece, n);
                if (n == 0)
                    break;
                content(piece, n);
            }
            digest.Finish();
        }
        if (!content0Extent.AtEnd(r) || !encapExtent.AtEnd(r))
            throw EZelBerError(SNotSigned.Text());
        hasContent = true;
    }
    QByteArray rest;
    while (!sdExtent.AtEnd(r)) {
        const TZelBerHeader h = sdExtent.ReadChild(r);
        rest += h.Bytes;
        r.CaptureContent(h, rest, MaxHeaderBytes);
    }
    if (!explicitExtent.AtEnd(r) || !ciExtent.AtEnd(r))
        throw EZelBerError(SNotSigned.Text());

    TCms cms = ParseDetached(message(rest));
    if (!cms)
        throw EZelBerError(SNotSigned.Text());
    TZelCmsOpened opened;
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    opened.SignerCount = sk_CMS_SignerInfo_num(infos);
    // As CMS_verify does with the signer's certificate left to the caller: every signer's
    // certificate is in the message, the signed attributes carry each signature, and the digest
    // of the content is the one signed.
    // What is missing is named: a signature that cannot be checked is no sign of a change.
    if (!hasContent)
        Fail(SDetachedContent, ZEL_E_BAD_SIGNATURE);
    bool good = opened.SignerCount > 0;
    if (good)
        CMS_set1_signers_certs(cms.get(), nullptr, 0);
    for (int i = 0; good && i < opened.SignerCount; ++i) {
        CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, i);
        X509* certificate = nullptr;
        CMS_SignerInfo_get0_algs(info, nullptr, &certificate, nullptr, nullptr);
        if (!certificate)
            Fail(SNoSignerCertificate, ZEL_E_BAD_SIGNATURE);
        good = CMS_signed_get_attr_count(info) < 0 || CMS_SignerInfo_verify(info) > 0;
    }
    for (int i = 0; good && i < opened.SignerCount; ++i)
        good = CMS_SignerInfo_verify_content(sk_CMS_SignerInfo_value(infos, i), chain.get()) > 0;
    if (!good)
        Fail(SBadSignature, ZEL_E_BAD_SIGNATURE);
    ReadSignerFacts(cms.get(), opened);
    return opened;
}

QByteArray ReadOid(TZelBerReader& r, const TZelBerExtent& in, int& nid) {
    const TZelBerHeader h = in.ReadChild(r);
    if (!h.Is(ZEL_BER_OID) || h.Length > 64)
        throw EZelBerError(SNotSigned.Text());
    QByteArray element = h.Bytes;
    r.CaptureContent(h, element, 128);
    const auto* p = reinterpret_cast<const unsigned char*>(element.constData());
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, long(element.size()));
    nid = object ? OBJ_obj2nid(object) : NID_undef;
    ASN1_OBJECT_free(object);
    return element;
}

// Reads an EnvelopedData after its ContentInfo's header and type, and the signed layer inside.
TZelCmsOpened ReadEnvelopedLayer(TZelBerReader& r, const TZelBerExtent& ciExtent, const QByteArray& oid,
                                 const QList<TZelCmsKeyPair>& ourIds, const TZelCmsSink& content) {
    const TZelBerHeader explicit0 = ciExtent.ReadChild(r);
    if (!explicit0.Is(ZEL_BER_CONTEXT_0_CONSTRUCTED))
        throw EZelBerError(SNotSigned.Text());
    const TZelBerExtent explicitExtent(r, explicit0);
    const TZelBerHeader env = explicitExtent.ReadChild(r);
    if (!env.Is(ZEL_BER_SEQUENCE))
        throw EZelBerError(SNotSigned.Text());
    const TZelBerExtent envExtent(r, env);
    // version, [0] originatorInfo, recipientInfos
    QByteArray before;
    TZelBerHeader h = envExtent.ReadChild(r);
    if (!h.Is(ZEL_BER_INTEGER))
        throw EZelBerError(SNotSigned.Text());
    before += h.Bytes;
    r.CaptureContent(h, before, MaxHeaderBytes);
    h = envExtent.ReadChild(r);
    if (h.Is(ZEL_BER_CONTEXT_0_CONSTRUCTED)) {
        before += h.Bytes;
        r.CaptureContent(h, before, MaxHeaderBytes);
        h = envExtent.ReadChild(r);
    }
    if (!h.Is(ZEL_BER_SET))
        throw EZelBerError(SNotSigned.Text());
    before += h.Bytes;
    r.CaptureContent(h, before, MaxHeaderBytes);
    const TZelBerHeader eci = envExtent.ReadChild(r);
    if (!eci.Is(ZEL_BER_SEQUENCE))
        throw EZelBerError(SNotSigned.Text());
    const TZelBerExtent eciExtent(r, eci);
    QByteArray eciDetached;
    for (int i = 0; i < 2; ++i) {
        h = eciExtent.ReadChild(r);
        eciDetached += h.Bytes;
        r.CaptureContent(h, eciDetached, MaxHeaderBytes);
    }
    TCms cms = ParseDetached(Wrap(
        ZEL_BER_SEQUENCE, oid + Wrap(ZEL_BER_CONTEXT_0_CONSTRUCTED,
                                     Wrap(ZEL_BER_SEQUENCE, before + Wrap(ZEL_BER_SEQUENCE, eciDetached)))));
    if (!cms)
        throw EZelBerError(SNotSigned.Text());
    SetDecryptKey(cms.get(), ourIds);
    if (eciExtent.AtEnd(r))
        Fail(SBadData, ZEL_E_BAD_DATA); // no encrypted content
    const TZelBerHeader encrypted = eciExtent.ReadChild(r);
    if (encrypted.Class != 0x80 || encrypted.Tag != 0)
        throw EZelBerError(SNotSigned.Text());
    TBio chain(CMS_dataInit(cms.get(), nullptr));
    EVP_CIPHER_CTX* context = chain ? CipherContext(chain.get()) : nullptr;
    if (!context)
        Fail(SBadData, ZEL_E_BAD_DATA);
    TZelBerOctets octets(r, encrypted);
    TDecryptingSource plain(octets, context);
    TZelBerReader inner([&plain](char* out, qint64 capacity) { return plain.Read(out, capacity); });
    TZelCmsOpened opened;
    try {
        const TZelBerHeader innerCi = inner.ReadHeader();
        if (!innerCi.Is(ZEL_BER_SEQUENCE))
            throw EZelBerError(SNotSigned.Text());
        const TZelBerExtent innerExtent(inner, innerCi);
        int nid = NID_undef;
        const QByteArray innerOid = ReadOid(inner, innerExtent, nid);
        if (nid != NID_pkcs7_signed)
            throw EZelBerError(SNotSigned.Text());
        opened = ReadSignedLayer(inner, innerExtent, innerOid, content);
        // Nothing may follow the signed message.
        if (!inner.AtInputEnd())
            throw EZelBerError(SNotSigned.Text());
    } catch (const EZelBerError&) {
        // A wrong key or damaged ciphertext shows as damaged data, as it would when the whole
        // content were decrypted first.
        plain.Drain();
        throw;
    } catch (const EOleSysError& error) {
        if (error.ErrorCode() == ZEL_E_BAD_SIGNATURE)
            plain.Drain();
        throw;
    }
    if (!octets.Ended() || !eciExtent.AtEnd(r))
        throw EZelBerError(SNotSigned.Text());
    while (!envExtent.AtEnd(r)) {
        QByteArray ignored; // unprotected attributes
        h = envExtent.ReadChild(r);
        r.CaptureContent(h, ignored, MaxHeaderBytes);
    }
    if (!explicitExtent.AtEnd(r) || !ciExtent.AtEnd(r))
        throw EZelBerError(SNotSigned.Text());
    opened.Encrypted = true;
    return opened;
}

} // namespace

TZelCmsOpened ZelCmsReadMessageStream(const TZelByteSource& in, const QList<TZelCmsKeyPair>& ourIds,
                                      const TZelCmsSink& content, quint64 inputSize,
                                      const TZelCmsProgress& progress) {
    quint64 done = 0;
    TZelBerReader r([&](char* out, qint64 capacity) {
        const qint64 n = in(out, std::min(capacity, ChunkSize));
        if (n > 0) {
            done += quint64(n);
            if (progress)
                progress(done, std::max(done, inputSize));
        }
        return n;
    });
    try {
        if (progress)
            progress(0, inputSize);
        const TZelBerHeader ci = r.ReadHeader();
        if (!ci.Is(ZEL_BER_SEQUENCE))
            throw EZelBerError(SNotSigned.Text());
        const TZelBerExtent ciExtent(r, ci);
        int nid = NID_undef;
        const QByteArray oid = ReadOid(r, ciExtent, nid);
        TZelCmsOpened opened;
        if (nid == NID_pkcs7_enveloped)
            opened = ReadEnvelopedLayer(r, ciExtent, oid, ourIds, content);
        else if (nid == NID_pkcs7_signed)
            opened = ReadSignedLayer(r, ciExtent, oid, content);
        else
            throw EZelBerError(SNotSigned.Text());
        // Nothing may follow the message.
        if (!r.AtInputEnd())
            throw EZelBerError(SNotSigned.Text());
        return opened;
    } catch (const EZelBerError&) {
        Fail(SNotSigned, ZEL_E_NOT_SIGNED);
    }
}

// ---- Pieces of S/MIME ----

namespace {

// A write-only BIO that hands its bytes to a sink. An exception of the sink cannot pass
// through OpenSSL: it is kept, the write fails, and the caller raises it again afterwards.
struct TSinkBioTarget {
    TZelCmsSink Sink;
    std::exception_ptr Error;
};

int SinkBioWrite(BIO* bio, const char* data, size_t length, size_t* written) {
    auto* target = static_cast<TSinkBioTarget*>(BIO_get_data(bio));
    if (target->Error)
        return 0;
    try {
        target->Sink(data, qint64(length));
    } catch (...) {
        target->Error = std::current_exception();
        return 0;
    }
    *written = length;
    return 1;
}

const BIO_METHOD* SinkBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sink");
        BIO_meth_set_write_ex(m, SinkBioWrite);
        BIO_meth_set_ctrl(m, ByteArrayBioCtrl);
        BIO_meth_set_create(m, ByteArrayBioCreate);
        return m;
    }();
    return method;
}

void WriteAll(BIO* bio, const char* data, qint64 size) {
    for (qint64 done = 0; done < size;) {
        const int chunk = int(std::min<qint64>(size - done, ChunkSize));
        if (BIO_write(bio, data + done, chunk) != chunk)
            FailEncode();
        done += chunk;
    }
}

} // namespace

TZelCmsKind ZelCmsKindOf(const QByteArray& head) {
    if (!ZelCmsLooksLikeMessage(head))
        return TZelCmsKind::None;
    // The last byte of the content type's OBJECT IDENTIFIER, found as the check above found it.
    const quint8 length = quint8(head[1]);
    const qsizetype at = 2 + ((length & 0x80) ? (length & 0x7F) : 0) + 10;
    return quint8(head[at]) == 0x02 ? TZelCmsKind::Signed : TZelCmsKind::Enveloped;
}

struct TZelCmsDetachedSigner::TState {
    TCms Cms;
    TBio Chain;
};

TZelCmsDetachedSigner::TZelCmsDetachedSigner(const TZelCmsKeyPair& signer,
                                             const QList<X509*>& extraCertificates)
    : F(std::make_unique<TState>()) {
    constexpr unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_DETACHED | CMS_STREAM;
    TCertRefs extra(sk_X509_new_null());
    for (X509* certificate : extraCertificates)
        sk_X509_push(extra.get(), certificate);
    F->Cms.reset(CMS_sign(nullptr, nullptr, extra.get(), nullptr, flags));
    if (!F->Cms || !signer.PrivateKey ||
        !CMS_add1_signer(F->Cms.get(), signer.Certificate, signer.PrivateKey, EVP_sha256(), flags))
        FailEncode();
    // Detached: the content goes through the digest into nothing.
    F->Chain.reset(CMS_dataInit(F->Cms.get(), nullptr));
    if (!F->Chain)
        FailEncode();
}

TZelCmsDetachedSigner::~TZelCmsDetachedSigner() = default;

void TZelCmsDetachedSigner::Write(const char* data, qint64 size) {
    WriteAll(F->Chain.get(), data, size);
}

QByteArray TZelCmsDetachedSigner::Finish() {
    if (BIO_flush(F->Chain.get()) <= 0 || !CMS_dataFinal(F->Cms.get(), F->Chain.get()))
        FailEncode();
    F->Chain.reset();
    return ToDer(F->Cms.get());
}

struct TZelCmsEnvelopeWriter::TState {
    TSinkBioTarget Target;
    TCms Cms;
    TBio Out;   // the sink at the bottom
    BIO* Chain; // the cipher and encoder above it (freed down to Out)
    void FreeChain() {
        while (Chain && Chain != Out.get()) {
            BIO* next = BIO_pop(Chain);
            BIO_free(Chain);
            Chain = next;
        }
        Chain = nullptr;
    }
    ~TState() { FreeChain(); }
    void RaiseKept() {
        if (Target.Error) {
            const std::exception_ptr error = Target.Error;
            ERR_clear_error();
            std::rethrow_exception(error);
        }
    }
};

TZelCmsEnvelopeWriter::TZelCmsEnvelopeWriter(const QList<X509*>& recipients, TZelCmsSink out)
    : F(std::make_unique<TState>()) {
    F->Target.Sink = std::move(out);
    F->Chain = nullptr;
    TCertRefs stack(sk_X509_new_null());
    for (X509* certificate : recipients)
        sk_X509_push(stack.get(), certificate);
    constexpr unsigned flags = CMS_BINARY | CMS_STREAM;
    F->Cms.reset(CMS_encrypt(stack.get(), nullptr, EVP_aes_256_cbc(), flags));
    if (!F->Cms)
        FailEncode();
    F->Out.reset(BIO_new(SinkBioMethod()));
    if (!F->Out)
        FailEncode();
    BIO_set_data(F->Out.get(), &F->Target);
    // Writes the structure's head at once, the encrypted content as it comes, and its end when
    // flushed.
    F->Chain = BIO_new_CMS(F->Out.get(), F->Cms.get());
    F->RaiseKept();
    if (!F->Chain)
        FailEncode();
}

TZelCmsEnvelopeWriter::~TZelCmsEnvelopeWriter() = default;

void TZelCmsEnvelopeWriter::Write(const char* data, qint64 size) {
    for (qint64 done = 0; done < size;) {
        const int chunk = int(std::min<qint64>(size - done, ChunkSize));
        const int n = BIO_write(F->Chain, data + done, chunk);
        F->RaiseKept();
        if (n != chunk)
            FailEncode();
        done += chunk;
    }
}

void TZelCmsEnvelopeWriter::Finish() {
    const int flushed = BIO_flush(F->Chain);
    F->RaiseKept();
    if (flushed <= 0)
        FailEncode();
    F->FreeChain();
}

QByteArray ZelCmsCanonicalLines(const QByteArray& content) {
    QByteArray result;
    result.reserve(content.size() + content.size() / 32 + 2);
    for (qsizetype i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '\n' && (i == 0 || content[i - 1] != '\r'))
            result += '\r';
        result += c;
    }
    return result;
}

TZelCmsOpened ZelCmsVerifyDetached(const QByteArray& content, const QByteArray& signature,
                                   bool canonicalise) {
    TCms cms = FromDer(signature);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        Fail(SNotSigned, ZEL_E_NOT_SIGNED);
    TZelCmsOpened opened;
    opened.SignerCount = sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get()));
    if (opened.SignerCount < 1)
        Fail(SNotSigned, ZEL_E_NOT_SIGNED);
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    CMS_set1_signers_certs(cms.get(), nullptr, 0);
    for (int i = 0; i < opened.SignerCount; ++i) {
        X509* certificate = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, i), nullptr, &certificate, nullptr, nullptr);
        if (!certificate)
            Fail(SNoSignerCertificate, ZEL_E_BAD_SIGNATURE);
    }
    const auto matches = [&cms](const QByteArray& bytes) {
        TBio in = ReadBio(bytes);
        const bool good = CMS_verify(cms.get(), nullptr, nullptr, in.get(), nullptr,
                                     CMS_BINARY | CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY) > 0;
        ERR_clear_error();
        return good;
    };
    bool good = false;
    if (canonicalise) {
        const QByteArray canonical = ZelCmsCanonicalLines(content);
        good = matches(canonical) || (canonical != content && matches(content));
    } else {
        good = matches(content);
    }
    if (!good)
        Fail(SBadSignature, ZEL_E_BAD_SIGNATURE);
    ReadSignerFacts(cms.get(), opened);
    return opened;
}
