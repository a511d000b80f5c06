#pragma once

// A small reader of BER (and so of DER) that works on a stream: headers are read one at a time,
// small elements are taken whole, and the content of a large OCTET STRING is handed on in pieces
// without ever being held. Lengths are 64-bit; every length is checked against the element that
// holds it and against the end of the input. Malformed input raises EZelBerError.

#include "ZelExceptions.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

ZEL_DECLARE_EXCEPTION(EZelBerError, Exception);

// Bytes to read into, not cleared. A released chunk goes back to a small pool of the thread that
// releases it, so that messages read one after another reuse their pieces instead of having
// megabytes mapped and cleared for each.
class TZelChunk {
public:
    TZelChunk() = default;
    explicit TZelChunk(size_t size);
    ~TZelChunk();
    TZelChunk(TZelChunk&& other) noexcept;
    TZelChunk& operator=(TZelChunk&& other) noexcept;
    char* data() const { return FData.get(); }
    unsigned char* bytes() const { return reinterpret_cast<unsigned char*>(FData.get()); }
    size_t size() const { return FSize; }

private:
    void Release() noexcept;
    std::unique_ptr<char[]> FData;
    size_t FSize = 0;
};

// Reads up to `capacity` bytes into `buffer`; returns how many, 0 only at the end.
using TZelByteSource = std::function<qint64(char* buffer, qint64 capacity)>;

// Identifier octets of the elements the program reads and writes.
enum : quint8 {
    ZEL_BER_INTEGER = 0x02,
    ZEL_BER_OCTET_STRING = 0x04,
    ZEL_BER_OID = 0x06,
    ZEL_BER_SEQUENCE = 0x30,
    ZEL_BER_SET = 0x31,
    ZEL_BER_CONTEXT_0 = 0x80,             // [0] IMPLICIT, primitive
    ZEL_BER_CONTEXT_0_CONSTRUCTED = 0xA0, // [0], constructed
};

struct TZelBerHeader {
    quint8 Class = 0; // 0x00 universal, 0x40 application, 0x80 context-specific, 0xC0 private
    bool Constructed = false;
    quint32 Tag = 0;
    bool Indefinite = false;
    quint64 Length = 0; // the content's length when definite
    QByteArray Bytes;   // the identifier and length octets as read

    // The first identifier octet for tags below 31 (the only ones the program looks for).
    bool Is(quint8 identifier) const;
};

// The number of length octets DER uses for `length`, and a DER header.
int ZelDerLengthSize(quint64 length);
QByteArray ZelDerHeader(quint8 identifier, quint64 length);
// Sum of lengths, raising EZelBerError instead of wrapping around.
quint64 ZelBerAdd(quint64 a, quint64 b);

class TZelBerReader {
public:
    explicit TZelBerReader(TZelByteSource source, qint64 bufferSize = 1 << 20);
    // Reads from bytes in memory.
    explicit TZelBerReader(const QByteArray& bytes);

    // Bytes taken from the input so far.
    quint64 Offset() const { return FOffset; }
    // Whether the input has no byte left.
    bool AtInputEnd();
    TZelBerHeader ReadHeader();
    // Takes an end-of-contents marker (two zero bytes) when one comes next.
    bool TakeEndOfContents();
    void Read(char* out, quint64 size);
    // Appends the content of the element whose header was just read, at most `limit` bytes
    // in all in `out`.
    void CaptureContent(const TZelBerHeader& header, QByteArray& out, quint64 limit, int depth = 0);
    // Appends one whole element (header and content) as it was read.
    QByteArray CaptureElement(quint64 limit);

private:
    bool Fill(qint64 need);

    TZelByteSource FSource;
    TZelChunk FBuffer;
    qint64 FBegin = 0, FEnd = 0;
    quint64 FOffset = 0;
    bool FSourceEnded = false;
};

// Where an element's content ends: at a known offset, or at its end-of-contents marker.
class TZelBerExtent {
public:
    TZelBerExtent(const TZelBerReader& reader, const TZelBerHeader& header);
    // Whether the content has ended; takes the end-of-contents marker of an indefinite one.
    bool AtEnd(TZelBerReader& reader) const;
    // Raises unless an element with this header, just read, fits in this content.
    void CheckChild(const TZelBerReader& reader, const TZelBerHeader& child) const;
    // Reads the next header inside this content and checks that it fits.
    TZelBerHeader ReadChild(TZelBerReader& reader) const;

private:
    bool FIndefinite;
    quint64 FEnd;
};

// The octets of an OCTET STRING (or of an IMPLICIT-tagged one) as a stream: a primitive string,
// or a constructed one whose pieces are OCTET STRINGs, of definite or indefinite length.
class TZelBerOctets {
public:
    TZelBerOctets(TZelBerReader& reader, const TZelBerHeader& header);
    // Up to `capacity` bytes; 0 once the string has ended.
    qint64 Read(char* out, qint64 capacity);
    bool Ended() const { return FEnded; }

private:
    void NextPiece();

    TZelBerReader& FReader;
    std::vector<TZelBerExtent> FLevels;
    quint64 FLeft = 0;
    bool FEnded = false;
};
