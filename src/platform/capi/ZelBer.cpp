#include "ZelBer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

ZEL_RESOURCESTRING(STruncated, "The encoded data ends in the middle of an element.");
ZEL_RESOURCESTRING(SBadLength, "The encoded data holds a length that cannot be read.");
ZEL_RESOURCESTRING(STooLong, "An encoded element is longer than the element that holds it.");
ZEL_RESOURCESTRING(SBadTag, "The encoded data holds a tag that cannot be read.");
ZEL_RESOURCESTRING(SIndefinitePrimitive, "The encoded data holds a primitive element of indefinite length.");
ZEL_RESOURCESTRING(STooDeep, "The encoded data is nested too deeply.");
ZEL_RESOURCESTRING(STooLarge, "An encoded element is too large to be read here.");
ZEL_RESOURCESTRING(SNotOctets, "A piece of an octet string is not an octet string.");
ZEL_RESOURCESTRING(SBadEnd, "The encoded data holds a misplaced end-of-contents marker.");

// Bounds the recursion of CaptureContent, which goes one call deeper for each level of
// indefinite-length nesting.
constexpr int MaxDepth = 64;

[[noreturn]] void Fail(const ZelResString& text) {
    throw EZelBerError(text.Text());
}

} // namespace

// Puts the first identifier octet together again: class 0, constructed and tag 16 give 0x30. A tag
// of 31 or more would spill into the other bits, so it never matches.
bool TZelBerHeader::Is(quint8 identifier) const {
    return Tag < 31 && quint8(Class | (Constructed ? 0x20 : 0) | Tag) == identifier;
}

int ZelDerLengthSize(quint64 length) {
    if (length < 0x80)
        return 1;
    int bytes = 0;
    for (quint64 rest = length; rest != 0; rest >>= 8)
        ++bytes;
    return 1 + bytes;
}

QByteArray ZelDerHeader(quint8 identifier, quint64 length) {
    QByteArray out;
    out.append(char(identifier));
    const int size = ZelDerLengthSize(length);
    if (size == 1) {
        out.append(char(length));
        return out;
    }
    // The first octet counts those that follow, most significant first: length 300 has size 3 and
    // gives 0x82, 0x01, 0x2C.
    out.append(char(0x80 | (size - 1)));
    for (int shift = 8 * (size - 2); shift >= 0; shift -= 8)
        out.append(char((length >> shift) & 0xFF));
    return out;
}

quint64 ZelBerAdd(quint64 a, quint64 b) {
    if (a > std::numeric_limits<quint64>::max() - b)
        Fail(STooLarge);
    return a + b;
}

namespace {

// The chunks a thread released, for its next ones of the same size.
struct TChunkPool {
    static constexpr size_t MaxKept = 8;
    std::vector<std::pair<size_t, std::unique_ptr<char[]>>> Kept;
};
thread_local TChunkPool ChunkPool;

} // namespace

TZelChunk::TZelChunk(size_t size) : FSize(size) {
    auto& kept = ChunkPool.Kept;
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->first == size) {
            FData = std::move(it->second);
            kept.erase(it);
            return;
        }
    FData.reset(new char[size]);
}

TZelChunk::~TZelChunk() {
    Release();
}

TZelChunk::TZelChunk(TZelChunk&& other) noexcept : FData(std::move(other.FData)), FSize(other.FSize) {
    other.FSize = 0;
}

TZelChunk& TZelChunk::operator=(TZelChunk&& other) noexcept {
    if (this != &other) {
        Release();
        FData = std::move(other.FData);
        FSize = other.FSize;
        other.FSize = 0;
    }
    return *this;
}

void TZelChunk::Release() noexcept {
    if (!FData)
        return;
    auto& kept = ChunkPool.Kept;
    if (kept.size() < TChunkPool::MaxKept) {
        try {
            kept.emplace_back(FSize, std::move(FData));
        } catch (...) {
            // Not kept: freed below.
        }
    }
    FData.reset();
    FSize = 0;
}

TZelBerReader::TZelBerReader(TZelByteSource source, qint64 bufferSize)
    : FSource(std::move(source)), FBuffer(size_t(std::max<qint64>(bufferSize, 64))) {}

// The bytes are copied, so the caller's array may go. FSourceEnded keeps Fill from calling the
// source, which is empty here.
TZelBerReader::TZelBerReader(const QByteArray& bytes) : FBuffer(size_t(bytes.size()) + 1) {
    std::memcpy(FBuffer.data(), bytes.constData(), size_t(bytes.size()));
    FEnd = bytes.size();
    FSourceEnded = true;
}

// Makes `need` unread bytes available without consuming them, or returns false when the input ends
// first. `need` must not exceed the buffer's size: a full buffer would ask the source for zero
// bytes and take the answer as the end.
bool TZelBerReader::Fill(qint64 need) {
    while (FEnd - FBegin < need && !FSourceEnded) {
        if (FBegin > 0) {
            std::memmove(FBuffer.data(), FBuffer.data() + FBegin, size_t(FEnd - FBegin));
            FEnd -= FBegin;
            FBegin = 0;
        }
        const qint64 n = FSource(FBuffer.data() + FEnd, qint64(FBuffer.size()) - FEnd);
        if (n <= 0)
            FSourceEnded = true;
        else
            FEnd += n;
    }
    return FEnd - FBegin >= need;
}

bool TZelBerReader::AtInputEnd() {
    return !Fill(1);
}

void TZelBerReader::Read(char* out, quint64 size) {
    while (size > 0) {
        // The source may be read directly only once the buffer is empty, or bytes would arrive out
        // of order.
        if (FBegin == FEnd) {
            // Large reads go straight to their destination.
            if (!FSourceEnded && size >= FBuffer.size()) {
                const qint64 n = FSource(out, qint64(std::min<quint64>(size, 1u << 30)));
                if (n <= 0) {
                    FSourceEnded = true;
                    Fail(STruncated);
                }
                out += n;
                size -= quint64(n);
                FOffset += quint64(n);
                continue;
            }
            if (!Fill(1))
                Fail(STruncated);
        }
        const qint64 n = qint64(std::min<quint64>(size, quint64(FEnd - FBegin)));
        std::memcpy(out, FBuffer.data() + FBegin, size_t(n));
        FBegin += n;
        FOffset += quint64(n);
        out += n;
        size -= quint64(n);
    }
}

TZelBerHeader TZelBerReader::ReadHeader() {
    TZelBerHeader header;
    auto next = [this, &header]() -> quint8 {
        if (!Fill(1))
            Fail(STruncated);
        const quint8 byte = quint8(FBuffer.data()[FBegin++]);
        ++FOffset;
        header.Bytes.append(char(byte));
        return byte;
    };
    const quint8 first = next();
    header.Class = first & 0xC0;
    header.Constructed = (first & 0x20) != 0;
    header.Tag = first & 0x1F;
    if (header.Tag == 0x1F) {
        // High tag numbers, base 128; four octets are more than any tag in use.
        header.Tag = 0;
        for (int i = 0;; ++i) {
            if (i == 4)
                Fail(SBadTag);
            const quint8 byte = next();
            header.Tag = (header.Tag << 7) | (byte & 0x7F);
            if (!(byte & 0x80))
                break;
        }
    }
    const quint8 length = next();
    if (length == 0x80) {
        if (!header.Constructed)
            Fail(SIndefinitePrimitive);
        header.Indefinite = true;
    } else if (length < 0x80) {
        header.Length = length;
    } else {
        const int count = length & 0x7F;
        // Up to eight length octets fit 64 bits; 0xFF is reserved.
        if (count > 8)
            Fail(SBadLength);
        quint64 value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | next();
        header.Length = value;
    }
    return header;
}

bool TZelBerReader::TakeEndOfContents() {
    if (!Fill(2))
        Fail(STruncated);
    if (FBuffer.data()[FBegin] != 0)
        return false;
    if (FBuffer.data()[FBegin + 1] != 0)
        Fail(SBadEnd);
    FBegin += 2;
    FOffset += 2;
    return true;
}

void TZelBerReader::CaptureContent(const TZelBerHeader& header, QByteArray& out, quint64 limit, int depth) {
    if (depth > MaxDepth)
        Fail(STooDeep);
    if (!header.Indefinite) {
        // Checked before the resize, so a huge claimed length allocates nothing. The first test
        // keeps the subtraction from wrapping: with limit 100 and 40 bytes held, a length of 60
        // passes and 61 fails.
        if (header.Length > limit || quint64(out.size()) > limit - header.Length)
            Fail(STooLarge);
        const qsizetype at = out.size();
        out.resize(at + qsizetype(header.Length));
        Read(out.data() + at, header.Length);
        return;
    }
    while (!TakeEndOfContents()) {
        const TZelBerHeader child = ReadHeader();
        if (quint64(out.size()) + quint64(child.Bytes.size()) > limit)
            Fail(STooLarge);
        out += child.Bytes;
        CaptureContent(child, out, limit, depth + 1);
    }
    // TakeEndOfContents has consumed the marker, so it is written back to keep the captured
    // encoding complete.
    if (quint64(out.size()) + 2 > limit)
        Fail(STooLarge);
    out.append(2, '\0');
}

QByteArray TZelBerReader::CaptureElement(quint64 limit) {
    const TZelBerHeader header = ReadHeader();
    QByteArray out = header.Bytes;
    CaptureContent(header, out, limit);
    return out;
}

// Must be built right after the header is read, while the offset is still at the content's first
// byte: offset 10 and length 5 end at 15.
TZelBerExtent::TZelBerExtent(const TZelBerReader& reader, const TZelBerHeader& header)
    : FIndefinite(header.Indefinite),
      FEnd(header.Indefinite ? 0 : ZelBerAdd(reader.Offset(), header.Length)) {}

bool TZelBerExtent::AtEnd(TZelBerReader& reader) const {
    if (FIndefinite)
        return reader.TakeEndOfContents();
    // A child of indefinite length has no length for CheckChild to test, so its overrun shows only
    // here.
    if (reader.Offset() > FEnd)
        Fail(STooLong);
    return reader.Offset() == FEnd;
}

void TZelBerExtent::CheckChild(const TZelBerReader& reader, const TZelBerHeader& child) const {
    if (FIndefinite)
        return;
    // The header itself may have crossed the end, so that is tested before subtracting. With FEnd
    // 20 and offset 17, a child of length 4 raises.
    if (reader.Offset() > FEnd || (!child.Indefinite && child.Length > FEnd - reader.Offset()))
        Fail(STooLong);
}

TZelBerHeader TZelBerExtent::ReadChild(TZelBerReader& reader) const {
    TZelBerHeader child = reader.ReadHeader();
    CheckChild(reader, child);
    return child;
}

TZelBerOctets::TZelBerOctets(TZelBerReader& reader, const TZelBerHeader& header) : FReader(reader) {
    if (header.Constructed)
        FLevels.emplace_back(reader, header);
    else
        FLeft = header.Length;
}

void TZelBerOctets::NextPiece() {
    // Loops because empty pieces and finished levels yield no bytes. A primitive string has no
    // levels, so it ends as soon as FLeft reaches zero.
    while (FLeft == 0 && !FEnded) {
        if (FLevels.empty()) {
            FEnded = true;
            return;
        }
        if (FLevels.back().AtEnd(FReader)) {
            FLevels.pop_back();
            continue;
        }
        const TZelBerHeader piece = FLevels.back().ReadChild(FReader);
        if (piece.Class != 0 || piece.Tag != ZEL_BER_OCTET_STRING)
            Fail(SNotOctets);
        if (piece.Constructed) {
            if (FLevels.size() >= 16)
                Fail(STooDeep);
            FLevels.emplace_back(FReader, piece);
        } else {
            FLeft = piece.Length;
        }
    }
}

// Stops at a piece's boundary, so a short count is not the end. Closing markers are taken only by
// the call after the last byte; read until 0 before using the reader for what follows the string.
qint64 TZelBerOctets::Read(char* out, qint64 capacity) {
    NextPiece();
    if (FEnded || capacity <= 0)
        return 0;
    const qint64 n = qint64(std::min<quint64>(FLeft, quint64(capacity)));
    FReader.Read(out, quint64(n));
    FLeft -= quint64(n);
    return n;
}
