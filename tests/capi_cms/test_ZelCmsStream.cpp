// The streaming writer and reader of messages: the same bytes as the whole-message writer,
// messages of another CMS writer (BER with indefinite lengths, other digests and recipient
// kinds), 64-bit lengths, and damaged input at every header the reader walks.

#include "CmsTestIds.h"
#include "ZelBer.h"
#include "ZelCapiCms.h"
#include "ZelExceptions.h"
#include "ZelTestSupport.h"

#include <openssl/cms.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

QByteArray Pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xFF);
    return bytes;
}

QByteArray WriteStream(const QByteArray& payload, const TId& signer, const QList<X509*>& recipients) {
    TZelCmsBytesContent content(payload);
    QByteArray out;
    ZelCmsWriteMessageStream(content, signer.Pair(), recipients, {},
                             [&out](const char* data, qint64 size) { out.append(data, size); });
    return out;
}

// Reads in small, uneven pieces, so that headers and contents straddle the reads.
TZelCmsOpened ReadStream(const QByteArray& message, const QList<TZelCmsKeyPair>& ids) {
    qsizetype at = 0;
    QByteArray content;
    TZelCmsOpened opened = ZelCmsReadMessageStream(
        [&](char* buffer, qint64 capacity) {
            const qint64 n = std::min<qint64>({capacity, message.size() - at, 1000 + at % 7});
            memcpy(buffer, message.constData() + at, size_t(n));
            at += n;
            return n;
        },
        ids, [&content](const char* data, qint64 size) { content.append(data, size); },
        quint64(message.size()));
    opened.Payload = content;
    return opened;
}

qint32 StreamErrorOf(const QByteArray& message, const QList<TZelCmsKeyPair>& ids) {
    try {
        ReadStream(message, ids);
    } catch (const EOleSysError& e) {
        return e.ErrorCode();
    }
    return 0;
}

using TCmsPtr = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;

TCmsPtr Parse(const QByteArray& der) {
    const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
    return TCmsPtr(d2i_CMS_ContentInfo(nullptr, &in, long(der.size())), CMS_ContentInfo_free);
}

QByteArray Encode(CMS_ContentInfo* cms) {
    if (!cms)
        return {};
    QByteArray der(i2d_CMS_ContentInfo(cms, nullptr), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_CMS_ContentInfo(cms, &out);
    return der;
}

// A signed message with what changes from one signing to the next (the signing time, and the
// signature itself) set to fixed values; everything else as it was.
QByteArray WithoutVaryingParts(const QByteArray& signedDer) {
    TCmsPtr cms = Parse(signedDer);
    if (!cms)
        return {};
    CMS_SignerInfo* info = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    X509_ATTRIBUTE_free(
        CMS_signed_delete_attr(info, CMS_signed_get_attr_by_NID(info, NID_pkcs9_signingTime, -1)));
    ASN1_TIME* time = ASN1_TIME_set(nullptr, 0);
    CMS_signed_add1_attr_by_NID(info, NID_pkcs9_signingTime, time->type, time, -1);
    ASN1_TIME_free(time);
    ASN1_STRING_set(CMS_SignerInfo_get0_signature(info), "signature", 9);
    return Encode(cms.get());
}

// An enveloped message around any content (OpenSSL's own writer).
QByteArray Envelop(const QByteArray& content, X509* recipient) {
    STACK_OF(X509)* to = sk_X509_new_null();
    sk_X509_push(to, recipient);
    BIO* in = BIO_new_mem_buf(content.constData(), int(content.size()));
    TCmsPtr cms(CMS_encrypt(to, in, EVP_aes_256_cbc(), CMS_BINARY), CMS_ContentInfo_free);
    BIO_free(in);
    sk_X509_free(to);
    return Encode(cms.get());
}

// Where every header lies, down to `maxDepth` levels (in definite-length DER).
struct THeaderAt {
    qsizetype Offset;
    QByteArray Bytes;
};
void ListHeaders(TZelBerReader& r, quint64 end, int depth, int maxDepth, QList<THeaderAt>& out) {
    while (r.Offset() < end) {
        const qsizetype offset = qsizetype(r.Offset());
        const TZelBerHeader h = r.ReadHeader();
        out.append({offset, h.Bytes});
        if (h.Constructed && depth < maxDepth) {
            ListHeaders(r, r.Offset() + h.Length, depth + 1, maxDepth, out);
        } else {
            QByteArray skipped;
            r.CaptureContent(h, skipped, std::numeric_limits<quint64>::max());
        }
    }
}
QList<THeaderAt> Headers(const QByteArray& der, int maxDepth) {
    TZelBerReader r(der);
    QList<THeaderAt> out;
    ListHeaders(r, quint64(der.size()), 0, maxDepth, out);
    return out;
}

// The message with the length of the header at `at` one larger than what it holds.
QByteArray OverLong(const QByteArray& message, const THeaderAt& at) {
    QByteArray bad = message;
    const qsizetype last = at.Offset + at.Bytes.size() - 1;
    if (quint8(bad[last]) == 0x7F || quint8(bad[last]) == 0xFF)
        return {};
    bad[last] = char(bad[last] + 1);
    return bad;
}

class CmsStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Alice = new TId(MakeId("alice@example.com"));
        Bob = new TId(MakeId("bob@example.com"));
        Carol = new TId(MakeId("carol@example.com", true));
    }
    static void TearDownTestSuite() {
        delete Alice;
        delete Bob;
        delete Carol;
    }
    static inline TId* Alice = nullptr; // RSA
    static inline TId* Bob = nullptr;   // RSA
    static inline TId* Carol = nullptr; // EC
};

} // namespace

// The streaming writer makes the bytes the whole-message writer makes: the signed layer is the
// same but for the signing time and the signature; the enveloped layer is DER as OpenSSL writes
// it, of the same length (the content key and the IV are random), and opens to that signed
// layer. Sizes around the cipher's blocks and the writer's pieces, with an RSA signer (one
// pass) and an EC signer (digest first, then a second pass).
TEST_F(CmsStreams, SameBytesAsTheWholeMessageWriter) {
    const qsizetype MiB = 1 << 20;
    const qsizetype sizes[] = {0, 1, 15, 16, 17, 4095, 4096, 4097, MiB - 1, MiB, MiB + 1, 3 * MiB + 5};
    for (const TId* signer : {Alice, Carol}) {
        const bool rsa = signer == Alice;
        for (const qsizetype size : sizes) {
            SCOPED_TRACE((rsa ? "RSA, " : "EC, ") + std::to_string(size) + " bytes");
            const QByteArray payload = Pattern(size);
            const QList<X509*> to{Bob->Cert.get(), signer->Cert.get()};

            const QByteArray oldSigned = ZelCmsWriteMessage(QByteArray(payload), signer->Pair(), {});
            const QByteArray newSigned = WriteStream(payload, *signer, {});
            EXPECT_EQ(Encode(Parse(newSigned).get()), newSigned) << "not DER as OpenSSL writes it";
            EXPECT_EQ(WithoutVaryingParts(newSigned), WithoutVaryingParts(oldSigned));
            if (rsa) {
                EXPECT_EQ(newSigned.size(), oldSigned.size());
            }

            const QByteArray oldMessage = ZelCmsWriteMessage(QByteArray(payload), signer->Pair(), to);
            const QByteArray newMessage = WriteStream(payload, *signer, to);
            EXPECT_EQ(Encode(Parse(newMessage).get()), newMessage) << "not DER as OpenSSL writes it";
            if (rsa) {
                EXPECT_EQ(newMessage.size(), oldMessage.size());
            }
            const QByteArray inner = ZelCmsDecrypt(newMessage, {Bob->Pair()});
            EXPECT_EQ(Encode(Parse(inner).get()), inner);
            EXPECT_EQ(WithoutVaryingParts(inner), WithoutVaryingParts(oldSigned));

            // Each reader reads what the other writer made.
            EXPECT_EQ(ZelCmsReadMessage(QByteArray(newMessage), {signer->Pair()}).Payload, payload);
            const TZelCmsOpened opened = ReadStream(oldMessage, {Bob->Pair()});
            EXPECT_EQ(opened.Payload, payload);
            EXPECT_TRUE(opened.Encrypted);
            EXPECT_EQ(opened.SignerCount, 1);
            EXPECT_EQ(opened.SignerCertificate, Der(signer->Cert.get()));
            EXPECT_EQ(opened.SignerDigestNid, NID_sha256);
            EXPECT_EQ(ReadStream(newSigned, {}).Payload, payload);
        }
    }
}

// Messages of openssl cms open as they did: BER with indefinite lengths and content in pieces
// (-stream), other digests and ciphers, and an EC recipient (key agreement).
TEST_F(CmsStreams, MessagesOfAnotherWriterOpen) {
    const QString dir = MakeTestDir("ber");
    const QByteArray payload = Pattern(100000);
    WriteTestFile(dir + "/in", payload);
    struct Case {
        const char* Digest;
        const char* Cipher;
        bool Stream;
    };
    for (const Case c :
         {Case{"sha512", "-aes128", true}, Case{"sha1", "-aes256", false}, Case{"sha384", "-aes192", true}}) {
        SCOPED_TRACE(std::string(c.Digest) + (c.Stream ? " -stream" : ""));
        QStringList sign{"cms",    "-sign",        "-nodetach", "-binary",     "-outform", "DER",
                         "-md",    c.Digest,       "-in",       dir + "/in",   "-signer",  Alice->CertFile,
                         "-inkey", Alice->KeyFile, "-out",      dir + "/s.der"};
        if (c.Stream)
            sign << "-stream";
        TProcessResult r = RunProcess("openssl", sign);
        ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        QStringList encrypt{"cms", "-encrypt", c.Cipher,       "-binary", "-outform",
                            "DER", "-in",      dir + "/s.der", "-out",    dir + "/e.der"};
        if (c.Stream)
            encrypt << "-stream";
        encrypt << Bob->CertFile << Carol->CertFile;
        r = RunProcess("openssl", encrypt);
        ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();

        const QByteArray signedOnly = ReadTestFile(dir + "/s.der");
        if (c.Stream) {
            EXPECT_EQ(quint8(signedOnly[1]), 0x80) << "expected indefinite lengths";
        }
        TZelCmsOpened opened = ReadStream(signedOnly, {});
        EXPECT_EQ(opened.Payload, payload);
        EXPECT_FALSE(opened.Encrypted);
        EXPECT_EQ(opened.SignerDigestNid, OBJ_ln2nid(c.Digest));
        for (const TId* reader : {Bob, Carol}) {
            opened = ReadStream(ReadTestFile(dir + "/e.der"), {reader->Pair()});
            EXPECT_EQ(opened.Payload, payload);
            EXPECT_TRUE(opened.Encrypted);
            EXPECT_EQ(opened.SignerCertificate, Der(Alice->Cert.get()));
        }
    }
}

// The failures the whole-message reader reports, reported alike.
TEST_F(CmsStreams, FailuresAsTheWholeMessageReader) {
    const QByteArray payload = Pattern(5000);
    const QByteArray signedOnly = WriteStream(payload, *Alice, {});
    const QByteArray encrypted = WriteStream(payload, *Alice, {Bob->Cert.get()});
    EXPECT_EQ(StreamErrorOf(encrypted, {Carol->Pair()}), ZEL_E_NO_DECRYPT_KEY);
    EXPECT_EQ(StreamErrorOf("not a message at all", {}), ZEL_E_NOT_SIGNED);
    EXPECT_EQ(StreamErrorOf("", {}), ZEL_E_NOT_SIGNED);
    EXPECT_EQ(StreamErrorOf(encrypted + "x", {Bob->Pair()}), ZEL_E_NOT_SIGNED) << "trailing bytes";
    EXPECT_EQ(StreamErrorOf(signedOnly + "x", {}), ZEL_E_NOT_SIGNED) << "trailing bytes";
    QByteArray bad = signedOnly;
    bad[bad.indexOf(payload) + 100] = 'q';
    EXPECT_EQ(StreamErrorOf(bad, {}), ZEL_E_BAD_SIGNATURE);
    EXPECT_EQ(StreamErrorOf(Envelop(bad, Bob->Cert.get()), {Bob->Pair()}), ZEL_E_BAD_SIGNATURE);
    for (const qsizetype at : {encrypted.size() - 5, encrypted.size() - 20, encrypted.size() / 2}) {
        bad = encrypted;
        bad[at] = char(bad[at] ^ 0x01);
        EXPECT_NE(StreamErrorOf(bad, {Bob->Pair()}), 0) << at;
    }
    // Ciphertext whose padding is wrong: damaged data, whatever the plaintext looks like. The
    // message ends with its ciphertext; changing the last byte of the block before the last one
    // changes the padding length byte (1..16) into 0x41..0x54, which no padding can have. (Changing
    // the last byte itself would leave valid padding now and then.)
    bad = encrypted;
    bad[bad.size() - 17] = char(bad[bad.size() - 17] ^ 0x55);
    EXPECT_EQ(StreamErrorOf(bad, {Bob->Pair()}), ZEL_E_BAD_DATA);
    // A message without content verifies nothing.
    const QByteArray detached = [&] {
        TCmsPtr cms = Parse(signedOnly);
        CMS_set_detached(cms.get(), 1);
        return Encode(cms.get());
    }();
    EXPECT_EQ(StreamErrorOf(detached, {}), ZEL_E_BAD_SIGNATURE);
}

// Content that raises after `failAt` bytes.
class TFailingContent : public IZelCmsContent {
public:
    TFailingContent(quint64 size, quint64 failAt) : FSize(size), FFailAt(failAt) {}
    quint64 Size() const override { return FSize; }
    void Rewind() override { FAt = 0; }
    qint64 Read(char* buffer, qint64 capacity) override {
        if (FAt >= FFailAt)
            throw EOSError(5);
        const qint64 n = qint64(std::min<quint64>({quint64(capacity), FSize - FAt, FFailAt - FAt}));
        memset(buffer, 'c', size_t(n));
        FAt += quint64(n);
        return n;
    }

private:
    quint64 FSize, FFailAt, FAt = 0;
};

// The digest runs on a thread of its own beside the cipher and the reading: a failure on the
// way (the input failing mid-way, a cancel from the progress callback, the output failing) ends
// the whole work with that failure, at once and without hanging, before, while and after the
// pool of pieces is full; the next message is made and read as usual.
TEST_F(CmsStreams, AFailureOnTheWayEndsTheWork) {
    const qint64 MiB = 1 << 20;
    const quint64 size = 12 * MiB + 3;
    const QList<X509*> to{Bob->Cert.get()};
    for (const TId* signer : {Alice, Carol}) {
        for (const qint64 at : {qint64(0), MiB / 2, 5 * MiB + 7, 11 * MiB}) {
            SCOPED_TRACE((signer == Alice ? "RSA, at " : "EC, at ") + std::to_string(at));
            TFailingContent failing(size, quint64(at));
            EXPECT_THROW(
                ZelCmsWriteMessageStream(failing, signer->Pair(), to, {}, [](const char*, qint64) {}),
                EOSError);
            TFailingContent content(size, size);
            const auto cancel = [at](quint64 done, quint64) {
                if (done >= quint64(at) && done > 0)
                    throw EAbort();
            };
            EXPECT_THROW(ZelCmsWriteMessageStream(
                             content, signer->Pair(), to, {}, [](const char*, qint64) {}, cancel),
                         EAbort);
            qint64 written = 0;
            EXPECT_THROW(ZelCmsWriteMessageStream(content, signer->Pair(), to, {},
                                                  [&written, at](const char*, qint64 n) {
                                                      written += n;
                                                      if (written > at)
                                                          throw EAbort();
                                                  }),
                         EAbort);
        }
    }

    const QByteArray payload = Pattern(12 * MiB + 3);
    const QByteArray message = WriteStream(payload, *Alice, to);
    for (const qint64 at : {qint64(100), MiB / 2, 5 * MiB + 7, 11 * MiB}) {
        SCOPED_TRACE("reading, at " + std::to_string(at));
        const auto reading = [&](bool failInput, const TZelCmsProgress& progress, const TZelCmsSink& sink) {
            qint64 pos = 0;
            ZelCmsReadMessageStream(
                [&](char* buffer, qint64 capacity) -> qint64 {
                    if (failInput && pos >= at)
                        throw EOSError(5);
                    const qint64 n = std::min<qint64>(capacity, message.size() - pos);
                    memcpy(buffer, message.constData() + pos, size_t(n));
                    pos += n;
                    return n;
                },
                {Bob->Pair()}, sink, quint64(message.size()), progress);
        };
        EXPECT_THROW(reading(true, {}, [](const char*, qint64) {}), EOSError);
        EXPECT_THROW(reading(
                         false,
                         [at](quint64 done, quint64) {
                             if (done >= quint64(at))
                                 throw EAbort();
                         },
                         [](const char*, qint64) {}),
                     EAbort);
        qint64 handed = 0;
        EXPECT_THROW(reading(false, {},
                             [&handed, at](const char*, qint64 n) {
                                 handed += n;
                                 if (handed > at)
                                     throw EAbort();
                             }),
                     EAbort);
    }
    EXPECT_EQ(ReadStream(message, {Bob->Pair()}).Payload, payload);
}

// Every header the reader walks, in the signed layer (alone and inside an envelope) and in the
// enveloped layer: with a length one beyond what it holds, and with the message cut inside the
// header and just after it. Each is refused with one of the reader's errors.
TEST_F(CmsStreams, DamagedLengthsInEveryHeaderAreRefused) {
    const QByteArray payload = Pattern(3000);
    const QByteArray signedOnly = WriteStream(payload, *Alice, {});
    const QByteArray encrypted = WriteStream(payload, *Alice, {Bob->Cert.get()});
    const QList<qint32> known{ZEL_E_NOT_SIGNED, ZEL_E_BAD_SIGNATURE, ZEL_E_BAD_DATA};
    int cases = 0;
    auto expectRefused = [&](const QByteArray& message, bool envelopeIt, const std::string& what) {
        if (message.isEmpty())
            return;
        const QByteArray input = envelopeIt ? Envelop(message, Bob->Cert.get()) : message;
        const qint32 code = StreamErrorOf(input, {Bob->Pair()});
        EXPECT_TRUE(known.contains(code)) << what << ": " << std::hex << code;
        ++cases;
    };
    for (const bool inEnvelope : {false, true}) {
        for (const THeaderAt& h : Headers(signedOnly, 5)) {
            const std::string where =
                (inEnvelope ? "enveloped signed layer at " : "signed layer at ") + std::to_string(h.Offset);
            expectRefused(OverLong(signedOnly, h), inEnvelope, where + ", over-long");
            expectRefused(signedOnly.left(h.Offset + 1), inEnvelope, where + ", cut in the header");
            expectRefused(signedOnly.left(h.Offset + h.Bytes.size()), inEnvelope, where + ", cut after it");
        }
    }
    for (const THeaderAt& h : Headers(encrypted, 6)) {
        const std::string where = "enveloped layer at " + std::to_string(h.Offset);
        expectRefused(OverLong(encrypted, h), false, where + ", over-long");
        expectRefused(encrypted.left(h.Offset + 1), false, where + ", cut in the header");
        expectRefused(encrypted.left(h.Offset + h.Bytes.size()), false, where + ", cut after it");
    }
    EXPECT_GT(cases, 100);
}

// Lengths as DER writes them and as the reader takes them, to 64 bits, and headers it refuses.
TEST(BerWalker, LengthsAndHeaders) {
    const quint64 max = std::numeric_limits<quint64>::max();
    for (const quint64 length : {quint64(0), quint64(1), quint64(0x7F), quint64(0x80), quint64(0xFF),
                                 quint64(0x100), quint64(0xFFFF), quint64(0x10000), quint64(0xFFFFFFFF),
                                 quint64(0x100000000), quint64(5) << 30, quint64(1) << 63, max}) {
        const QByteArray header = ZelDerHeader(ZEL_BER_OCTET_STRING, length);
        EXPECT_EQ(header.size(), 1 + ZelDerLengthSize(length)) << length;
        if (header.size() > 2) {
            EXPECT_NE(header[2], '\0') << "not the shortest form: " << length;
        }
        TZelBerReader r(header);
        const TZelBerHeader h = r.ReadHeader();
        EXPECT_EQ(h.Length, length);
        EXPECT_TRUE(h.Is(ZEL_BER_OCTET_STRING));
        EXPECT_EQ(h.Bytes, header);
    }
    EXPECT_EQ(ZelDerHeader(0x30, 0x1234), QByteArray::fromHex("30821234"));
    EXPECT_EQ(ZelDerHeader(0x04, quint64(5) << 30), QByteArray::fromHex("04850140000000"));

    const char* refused[] = {
        "",                       // nothing
        "30",                     // no length
        "3084000000",             // length cut short
        "3089010000000000000000", // nine length octets
        "30ff",                   // reserved length form
        "0480",                   // indefinite primitive
        "1f",                     // tag cut short
        "1f8181818101",           // tag of five octets
    };
    for (const char* hex : refused) {
        TZelBerReader r(QByteArray::fromHex(hex));
        EXPECT_THROW(r.ReadHeader(), EZelBerError) << hex;
    }
    EXPECT_THROW(ZelBerAdd(max, 1), EZelBerError);
    {
        // A length that would reach past the end of all offsets.
        TZelBerReader r(QByteArray::fromHex("3088ffffffffffffffff"));
        const TZelBerHeader h = r.ReadHeader();
        EXPECT_THROW(TZelBerExtent(r, h), EZelBerError);
    }
}

// Elements inside others: children longer than their parent, end-of-contents markers, and
// octet strings in pieces.
TEST(BerWalker, ExtentsAndOctetStrings) {
    auto octets = [](const char* hex) {
        TZelBerReader r(QByteArray::fromHex(hex));
        TZelBerOctets string(r, r.ReadHeader());
        QByteArray out;
        char buffer[3];
        while (const qint64 n = string.Read(buffer, sizeof buffer))
            out.append(buffer, n);
        return out.toHex();
    };
    EXPECT_EQ(octets("0403abcdef"), "abcdef");
    EXPECT_EQ(octets("0400"), "");
    EXPECT_EQ(octets("2480"
                     "0402abcd"
                     "2480"
                     "0401ef"
                     "0000"
                     "0400"
                     "0000"),
              "abcdef");
    EXPECT_EQ(octets("2409"
                     "0402abcd"
                     "2403"
                     "0401ef"),
              "abcdef");
    EXPECT_EQ(octets("a080"
                     "0402abcd"
                     "0000"),
              "abcd"); // an IMPLICIT tag outside, pieces inside
    EXPECT_THROW(octets("2480"
                        "0201ab"
                        "0000"),
                 EZelBerError); // a piece that is no octet string
    EXPECT_THROW(octets("2404"
                        "0405abcdef0102"),
                 EZelBerError); // a piece longer than its string
    EXPECT_THROW(octets("2480"
                        "0402abcd"),
                 EZelBerError); // no end-of-contents
    EXPECT_THROW(octets("2480"
                        "0402abcd"
                        "0001"),
                 EZelBerError);                                   // a broken end-of-contents
    EXPECT_THROW(octets("0405abcd"), EZelBerError);               // cut short
    EXPECT_THROW(octets("0488ffffffffffffffff00"), EZelBerError); // 2^64 - 1 bytes announced

    TZelBerReader r(QByteArray::fromHex("3003"
                                        "0405abcdef0102"));
    const TZelBerExtent parent(r, r.ReadHeader());
    EXPECT_THROW(parent.ReadChild(r), EZelBerError);
    QByteArray captured;
    TZelBerReader nested(QByteArray::fromHex("3080"
                                             "3080"
                                             "0201ff"
                                             "0000"
                                             "0000"));
    const TZelBerHeader outer = nested.ReadHeader();
    nested.CaptureContent(outer, captured, 64);
    EXPECT_EQ(captured.toHex(), "30800201ff00000000");
    TZelBerReader tooLarge(QByteArray::fromHex("0410") + QByteArray(16, 'x'));
    captured.clear();
    EXPECT_THROW(tooLarge.CaptureContent(tooLarge.ReadHeader(), captured, 8), EZelBerError);
}

// Content beyond 4 GiB: the lengths around it are written with 64 bits. (Only the head of the
// message is made; the whole run is the benchmark's.)
TEST_F(CmsStreams, ContentBeyondFourGibibytesGetsItsLengths) {
    class TZeros : public IZelCmsContent {
    public:
        quint64 Size() const override { return (quint64(5) << 30) + 3; }
        void Rewind() override {}
        qint64 Read(char* buffer, qint64 capacity) override {
            memset(buffer, 0, size_t(capacity));
            return capacity;
        }
    };
    struct TEnough {};
    auto head = [&](const QList<X509*>& recipients) {
        TZeros zeros;
        QByteArray out;
        try {
            ZelCmsWriteMessageStream(zeros, Alice->Pair(), recipients, {},
                                     [&out](const char* data, qint64 size) {
                                         out.append(data, qMin<qint64>(size, 4096));
                                         if (out.size() >= 4096)
                                             throw TEnough();
                                     });
        } catch (const TEnough&) {
        }
        return out;
    };
    // ContentInfo { signedData, [0] { SignedData { version, digests, { data, [0] { OCTET STRING
    const QByteArray signedHead = head({});
    TZelBerReader r(signedHead);
    const TZelBerHeader ci = r.ReadHeader();
    r.CaptureElement(64);
    r.ReadHeader();
    r.ReadHeader();
    r.CaptureElement(64);
    r.CaptureElement(64);
    const TZelBerHeader encap = r.ReadHeader();
    r.CaptureElement(64);
    const TZelBerHeader explicit0 = r.ReadHeader();
    const TZelBerHeader octets = r.ReadHeader();
    EXPECT_EQ(octets.Length, (quint64(5) << 30) + 3);
    EXPECT_EQ(explicit0.Length, octets.Length + quint64(octets.Bytes.size()));
    EXPECT_GT(encap.Length, explicit0.Length);
    EXPECT_GT(ci.Length, encap.Length);
    const quint64 signedSize = quint64(ci.Bytes.size()) + ci.Length;

    // The envelope's content is the signed layer with the cipher's padding.
    const QByteArray envelopedHead = head({Bob->Cert.get()});
    const QList<THeaderAt> headers = [&] {
        QList<THeaderAt> list;
        TZelBerReader e(envelopedHead);
        for (int i = 0; i < 40 && e.Offset() < quint64(envelopedHead.size()); ++i) {
            const qsizetype offset = qsizetype(e.Offset());
            const TZelBerHeader h = e.ReadHeader();
            list.append({offset, h.Bytes});
            if (h.Bytes[0] == char(ZEL_BER_CONTEXT_0))
                break;
            if (!h.Constructed || h.Is(ZEL_BER_SET)) {
                QByteArray skipped;
                e.CaptureContent(h, skipped, 1 << 20);
            }
        }
        return list;
    }();
    ASSERT_FALSE(headers.isEmpty());
    TZelBerReader last(headers.last().Bytes);
    const TZelBerHeader content = last.ReadHeader();
    EXPECT_TRUE(content.Is(ZEL_BER_CONTEXT_0));
    EXPECT_EQ(content.Length, (signedSize / 16 + 1) * 16);
}
