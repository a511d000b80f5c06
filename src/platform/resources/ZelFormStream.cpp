/*
 * Converts forms between their binary stream and their text notation, with one recursive pass over
 * the input in each direction. TStreamToText walks the bytes and appends text; TZelFormTextParser
 * builds on the tokens of the text reader and appends bytes. The two mirror each other, except
 * that UTF-8 strings are read from streams but not written to them. Each converter keeps a read
 * position, its output so far and a nesting count, shared by its recursive methods, and serves a
 * single conversion. Input that can not be read raises an exception, so a caller gets a whole
 * result or none.
 */
#include "ZelFormStream.h"

#include "ZelExceptions.h"

#include <QStringList>

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

ZEL_RESOURCESTRING(SResNotFound, "Resource %s not found");
ZEL_RESOURCESTRING(SStreamDamaged, "The stored form is damaged at byte %d.");
ZEL_RESOURCESTRING(SStreamSignature, "The data is no stored form: it does not begin with \"TPF0\".");
ZEL_RESOURCESTRING(SStreamValueKind,
                   "The stored form holds a value of a kind that can not be read (%d) at byte %d.");
ZEL_RESOURCESTRING(SStreamTrailing, "The stored form has %d bytes after its end.");
ZEL_RESOURCESTRING(SStreamTooDeep,
                   "The stored form nests objects or values more than %d levels deep (byte %d).");
ZEL_RESOURCESTRING(STextTooDeep, "objects or values nest more than %d levels deep");
ZEL_RESOURCESTRING(STextError, "Error in the form text, line %d: %s");
ZEL_RESOURCESTRING(STextExpected, "%s expected");
ZEL_RESOURCESTRING(STextUnexpected, "unexpected \"%s\"");
ZEL_RESOURCESTRING(STextNoFloats, "numbers with a fraction or exponent can not be stored");
ZEL_RESOURCESTRING(STextRange, "the number %s is out of range");
ZEL_RESOURCESTRING(STextCharCode, "the character code #%s is out of range");
ZEL_RESOURCESTRING(STextTooLong, "the name \"%s\" is longer than 255 characters or not 8-bit");
ZEL_RESOURCESTRING(STextOddHex, "binary data must have an even number of hexadecimal digits");
ZEL_RESOURCESTRING(STextAfterChild, "the property \"%s\" follows a child object");
ZEL_RESOURCESTRING(STextTrailing, "text after the end of the form");

// The type byte in front of a value. vaNull also ends lists and collections, and vaList also opens
// each collection item. A number without a name here, such as 5, makes the stream reader raise an
// error.
enum : quint8 {
    vaNull = 0,
    vaList = 1,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaString = 6,
    vaIdent = 7,
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,
    vaSet = 11,
    vaLString = 12,
    vaNil = 13,
    vaCollection = 14,
    vaWString = 18,
    vaInt64 = 19,
    vaUTF8String = 20,
};

// Bits of the low half of the flag byte. ffChildPos is known only so that it can be refused.
enum : quint8 { ffInherited = 1, ffChildPos = 2, ffInline = 4 };

const QString CRLF = QStringLiteral("\r\n");
const QByteArray Signature = QByteArrayLiteral("TPF0");
// Counts characters of the value, not of the notation, so a line of "#" codes can come out longer.
constexpr int MaxLineChars = 64;
constexpr int BinaryBytesPerLine = 32;
// Forms nest a few levels; a deeper stream or text is refused before the recursion runs out
// of stack.
constexpr int MaxDepth = 100;

// Counts one level of nesting for the time of a recursive call.
class TDepth {
public:
    // Counts on entry, before Enter() compares the count. The destructor also runs when an
    // exception leaves the call, so the count stays balanced.
    explicit TDepth(int& depth) : FDepth(++depth) {}
    ~TDepth() { --FDepth; }
    TDepth(const TDepth&) = delete;
    TDepth& operator=(const TDepth&) = delete;

private:
    int& FDepth;
};

QString Spaces(int level) {
    return QString(level * 2, u' ');
}

// ---- stream to text ----------------------------------------------------------------------

class TStreamToText {
public:
    explicit TStreamToText(const QByteArray& stream) : FData(stream) {}

    QString Run() {
        if (!ZelIsFormStream(FData))
            throw EZelGeneralError(SStreamSignature, {});
        FPos = Signature.size();
        Object(0);
        // The root object must use up the stream: bytes left after its closing zero are an error,
        // not ignored.
        if (FPos != FData.size())
            throw EZelGeneralError(SStreamTrailing, {FData.size() - FPos});
        return FOut;
    }

private:
    [[noreturn]] void Damaged() const { throw EZelGeneralError(SStreamDamaged, {FPos}); }

    // Runs before the position moves, so the error names where the read began. Comparing with the
    // bytes left, rather than adding the count to FPos, can not overflow however large a length
    // the stream claims.
    void Need(qint64 count) const {
        if (count < 0 || FData.size() - FPos < count)
            Damaged();
    }
    quint8 Peek() const {
        Need(1);
        return quint8(FData[FPos]);
    }
    quint8 Byte() {
        const quint8 b = Peek();
        ++FPos;
        return b;
    }
    // Little-endian: the bytes 2C 01 give 0x2C + (0x01 << 8) = 300. The cast to quint8 keeps a
    // byte of 0x80 or more from being sign-extended over the higher bytes.
    quint64 Unsigned(int bytes) {
        Need(bytes);
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= quint64(quint8(FData[FPos + i])) << (8 * i);
        FPos += bytes;
        return v;
    }
    QByteArray Bytes(qint64 count) {
        Need(count);
        const QByteArray b = FData.mid(FPos, count);
        FPos += count;
        return b;
    }
    QString ShortString() {
        const int len = Byte();
        return QString::fromLatin1(Bytes(len));
    }

    // The caller's TDepth has already counted it, so level 100 passes and level 101 raises.
    // Objects and values share the count: a list in a property of the root is level 2, its
    // elements level 3.
    void Enter() {
        if (FDepth > MaxDepth)
            throw EZelGeneralError(SStreamTooDeep, {MaxDepth, FPos});
    }

    void Object(int level) {
        const TDepth depth(FDepth);
        Enter();
        quint8 flags = 0;
        // The optional flag byte stands where the length of the class name would be, and a high
        // half of F tells it apart. Peek() leaves a length byte in place for ShortString(); F1 is
        // consumed and gives "inherited".
        if ((Peek() & 0xF0) == 0xF0) {
            flags = Byte() & 0x0F;
            if (flags & ffChildPos) {
                // Steps back so that the error gives the position of the flag byte itself.
                --FPos;
                throw EZelGeneralError(SStreamValueKind, {int(flags), FPos});
            }
        }
        const QString className = ShortString();
        const QString name = ShortString();
        // "inline" wins when both bits are set.
        const QString kind = (flags & ffInline)      ? QStringLiteral("inline")
                             : (flags & ffInherited) ? QStringLiteral("inherited")
                                                     : QStringLiteral("object");
        FOut += Spaces(level) + kind + u' ' +
                (name.isEmpty() ? className : name + QStringLiteral(": ") + className) + CRLF;
        Properties(level);
        // A zero ends the child objects. Any other byte belongs to the next child, as its flag
        // byte or class name length, and must stay unread for the recursive call.
        while (Peek() != 0)
            Object(level + 1);
        Byte();
        FOut += Spaces(level) + QStringLiteral("end") + CRLF;
    }

    // Serves objects and collection items alike; `level` is that of the owner, and its properties
    // go one level deeper. The empty name that ends them is consumed here, so the caller continues
    // right behind it.
    void Properties(int level) {
        for (;;) {
            const QString name = ShortString();
            if (name.isEmpty())
                return;
            FOut += Spaces(level + 1) + name + QStringLiteral(" = ");
            Value(level);
            FOut += CRLF;
        }
    }

    // A value of a property of an object at `level`; its continuation lines go two levels
    // deeper than the object.
    void Value(int level) {
        const TDepth depth(FDepth);
        Enter();
        // Byte() moves past the type byte, so its position is kept for the error about an unknown
        // kind.
        const qsizetype at = FPos;
        const quint8 kind = Byte();
        const QString more = CRLF + Spaces(level + 2);
        switch (kind) {
        case vaList:
            FOut += u'(';
            // The end mark is only peeked at, because any other byte is the type byte that the
            // recursive call has to read.
            while (Peek() != vaNull) {
                FOut += more;
                Value(level + 1);
            }
            Byte();
            FOut += u')';
            return;
        case vaInt8:
            // The narrowing cast restores the sign: the byte FF is read as 255 and becomes -1. The
            // wider integers work the same way.
            FOut += QString::number(qint8(Unsigned(1)));
            return;
        case vaInt16:
            FOut += QString::number(qint16(Unsigned(2)));
            return;
        case vaInt32:
            FOut += QString::number(qint32(Unsigned(4)));
            return;
        case vaInt64:
            FOut += QString::number(qint64(Unsigned(8)));
            return;
        case vaString:
            FOut += ZelFormTextString(QString::fromLatin1(Bytes(Byte())), Spaces(level + 2));
            return;
        case vaLString:
            FOut += ZelFormTextString(QString::fromLatin1(Bytes(qint64(Unsigned(4)))), Spaces(level + 2));
            return;
        case vaWString: {
            // The stream counts UTF-16 units, not bytes. Doubling in 64 bits can not wrap, even
            // for the largest 32-bit count, so Bytes() checks the true size before anything is
            // copied.
            const QByteArray raw = Bytes(qint64(Unsigned(4)) * 2);
            QString s(raw.size() / 2, Qt::Uninitialized);
            for (qsizetype i = 0; i < s.size(); ++i)
                s[i] = QChar(quint16(quint8(raw[2 * i]) | (quint8(raw[2 * i + 1]) << 8)));
            FOut += ZelFormTextString(s, Spaces(level + 2));
            return;
        }
        case vaUTF8String:
            // Text does not record the encoding, so converting it back stores this string as an
            // 8-bit or a wide one.
            FOut += ZelFormTextString(QString::fromUtf8(Bytes(qint64(Unsigned(4)))), Spaces(level + 2));
            return;
        case vaIdent:
            FOut += ShortString();
            return;
        case vaFalse:
            FOut += QStringLiteral("False");
            return;
        case vaTrue:
            FOut += QStringLiteral("True");
            return;
        case vaNil:
            FOut += QStringLiteral("nil");
            return;
        case vaSet: {
            QStringList members;
            for (QString m = ShortString(); !m.isEmpty(); m = ShortString())
                members << m;
            FOut += u'[' + members.join(QStringLiteral(", ")) + u']';
            return;
        }
        case vaBinary: {
            const QByteArray hex = Bytes(qint64(Unsigned(4))).toHex().toUpper();
            FOut += u'{';
            // Two digits per byte: 40 bytes make 80 digits, written as a line of 64 and a line of
            // 16. Empty data gives "{}".
            for (qsizetype i = 0; i < hex.size(); i += 2 * BinaryBytesPerLine)
                FOut += more + QString::fromLatin1(hex.mid(i, 2 * BinaryBytesPerLine));
            FOut += u'}';
            return;
        }
        case vaCollection:
            FOut += u'<';
            while (Peek() != vaNull) {
                // Only the list marker may open an item. It is checked before it is consumed, so
                // the error points at the offending byte.
                if (Peek() != vaList)
                    throw EZelGeneralError(SStreamValueKind, {int(Peek()), FPos});
                Byte();
                FOut += more + QStringLiteral("item") + CRLF;
                Properties(level + 2);
                FOut += Spaces(level + 2) + QStringLiteral("end");
            }
            Byte();
            FOut += u'>';
            return;
        default:
            throw EZelGeneralError(SStreamValueKind, {int(kind), at});
        }
    }

    // A reference, not a copy: the stream must outlive the converter.
    const QByteArray& FData;
    qsizetype FPos = 0;
    int FDepth = 0;
    QString FOut;
};

} // namespace

// ---- text reader -------------------------------------------------------------------------

void TZelFormTextReader::SkipBlanks() {
    while (FPos < FText.size() &&
           (FText[FPos] == u' ' || FText[FPos] == u'\t' || FText[FPos] == u'\r' || FText[FPos] == u'\n'))
        ++FPos;
}

// Moves past blanks even when it returns false, as NextIs() does; neither consumes the character
// it finds.
bool TZelFormTextReader::AtEnd() {
    SkipBlanks();
    return FPos >= FText.size();
}

bool TZelFormTextReader::NextIs(QChar c) {
    SkipBlanks();
    return FPos < FText.size() && FText[FPos] == c;
}

// Lines count from 1, by the line feeds before the current position, so callers fail before they
// move past the offending text.
void TZelFormTextReader::Fail(const QString& what) const {
    const int line = int(QStringView(FText).left(FPos).count(u'\n')) + 1;
    throw EZelGeneralError(STextError, {line, what});
}

// Reads tokens until no "+" follows, and appends them all to one string. Blanks, line breaks
// included, may surround the "+" but not split a token: 'It'#39's' is one token and gives It's.
// Two strings without a "+" between them stay separate, which is how list elements are told apart.
QString TZelFormTextReader::ReadString() {
    QString result;
    for (;;) {
        SkipBlanks();
        if (FPos >= FText.size() || (FText[FPos] != u'\'' && FText[FPos] != u'#'))
            Fail(Format(STextExpected, {QStringLiteral("string")}));
        // One token: quoted runs and character codes written without blanks between them.
        while (FPos < FText.size() && (FText[FPos] == u'\'' || FText[FPos] == u'#')) {
            if (FText[FPos] == u'\'') {
                ++FPos;
                for (;;) {
                    // A quoted run must close on its own line, so a forgotten quote is reported
                    // there instead of swallowing the lines that follow.
                    if (FPos >= FText.size() || FText[FPos] == u'\r' || FText[FPos] == u'\n')
                        Fail(Format(STextExpected, {QStringLiteral("'")}));
                    if (FText[FPos] == u'\'') {
                        // A doubled quote inside a run stands for one quote character; a single
                        // one ends the run.
                        if (FPos + 1 < FText.size() && FText[FPos + 1] == u'\'') {
                            result += u'\'';
                            FPos += 2;
                            continue;
                        }
                        ++FPos;
                        break;
                    }
                    result += FText[FPos++];
                }
            } else {
                const qsizetype start = ++FPos;
                // isDigit() also accepts digits of other scripts, hence the ASCII test.
                while (FPos < FText.size() && FText[FPos].isDigit() && FText[FPos].unicode() < 0x80)
                    ++FPos;
                bool ok = false;
                const uint code = QStringView(FText).mid(start, FPos - start).toUInt(&ok);
                // A "#" without digits fails here too, as does 65536. Each code is one UTF-16
                // unit, so a character beyond FFFF takes two codes, such as #55357#56832.
                if (!ok || code > 0xFFFF)
                    Fail(Format(STextCharCode, {FText.mid(start, FPos - start)}));
                result += QChar(char16_t(code));
            }
        }
        if (!NextIs(u'+'))
            return result;
        ++FPos;
    }
}

// Without an opening "(" the result is an empty list, the same as for "()", and only blanks are
// consumed. Elements that are not strings raise the error of ReadString().
QStringList TZelFormTextReader::ReadStringList() {
    QStringList list;
    if (!NextIs(u'('))
        return list;
    ++FPos;
    while (!NextIs(u')')) {
        if (AtEnd())
            Fail(Format(STextExpected, {QStringLiteral(")")}));
        list << ReadString();
    }
    ++FPos;
    return list;
}

// ---- text to stream ----------------------------------------------------------------------

class TZelFormTextParser : public TZelFormTextReader {
public:
    using TZelFormTextReader::TZelFormTextReader;

    QByteArray Run() {
        FOut = Signature;
        Object();
        if (!AtEnd())
            Fail(Format(STextTrailing, {}));
        return FOut;
    }

private:
    // The dot lets a qualified name such as Font.Name be read as one identifier.
    static bool IsIdentChar(QChar c) {
        return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'_' || c == u'.');
    }

    // Never returns an empty name: in the stream an empty short string is an end mark and would
    // cut off a set or a property list.
    QString Ident() {
        SkipBlanks();
        const qsizetype start = FPos;
        while (FPos < FText.size() && IsIdentChar(FText[FPos]))
            ++FPos;
        if (FPos == start)
            Fail(FPos < FText.size() ? Format(STextUnexpected, {FText.mid(FPos, 1)})
                                     : Format(STextExpected, {QStringLiteral("name")}));
        return FText.mid(start, FPos - start);
    }

    void Put(quint8 b) { FOut.append(char(b)); }
    // Writes the low bytes first and drops the rest: 300 in two bytes is 2C 01, and -1 in one byte
    // is FF.
    void PutLE(quint64 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            Put(quint8(v >> (8 * i)));
    }
    // The length has a single byte, and toLatin1() would replace characters above FF, so both
    // limits are checked before anything is written.
    void PutShort(const QString& s) {
        if (s.size() > 255 || std::any_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() > 0xFF; }))
            Fail(Format(STextTooLong, {s}));
        Put(quint8(s.size()));
        FOut += s.toLatin1();
    }

    void Enter() {
        if (FDepth > MaxDepth)
            Fail(Format(STextTooDeep, {MaxDepth}));
    }

    // Writes the class before the name, though the text has them the other way round. Properties
    // must all come before the first child, because the stream ends them with a zero that can not
    // be reopened.
    void Object() {
        const TDepth depth(FDepth);
        Enter();
        const QString kind = Ident().toLower();
        quint8 flags = 0;
        if (kind == u"inherited")
            flags = ffInherited;
        else if (kind == u"inline")
            flags = ffInline;
        else if (kind != u"object")
            Fail(Format(STextExpected, {QStringLiteral("object")}));
        QString name;
        QString className = Ident();
        // Without a colon the single identifier is the class and the object name stays empty.
        if (NextIs(u':')) {
            ++FPos;
            name = className;
            className = Ident();
        }
        if (flags)
            Put(0xF0 | flags);
        PutShort(className);
        PutShort(name);
        bool children = false;
        for (;;) {
            // Only the "=" after a word shows that it is a property. A word without one is either
            // "end" or the first word of a child, and for a child the position goes back here so
            // that Object() can read its header itself.
            const qsizetype start = FPos;
            const QString word = Ident();
            if (NextIs(u'=')) {
                if (children)
                    Fail(Format(STextAfterChild, {word}));
                ++FPos;
                PutShort(word);
                Value();
                continue;
            }
            if (word.compare(u"end", Qt::CaseInsensitive) == 0)
                break;
            if (!children)
                Put(0); // the end of the properties
            children = true;
            FPos = start;
            Object();
        }
        // Two zeros close an object without children, one for its properties and one for its child
        // objects. With children, the first was written ahead of the first child.
        if (!children)
            Put(0);
        Put(0);
    }

    // Properties of a collection item, up to its "end".
    void ItemProperties() {
        for (;;) {
            const QString word = Ident();
            // Items hold no child objects, so a word without "=" can only be "end". The zero is
            // the empty name that ends the item's properties.
            if (!NextIs(u'=')) {
                if (word.compare(u"end", Qt::CaseInsensitive) != 0)
                    Fail(Format(STextExpected, {QStringLiteral("end")}));
                Put(0);
                return;
            }
            ++FPos;
            PutShort(word);
            Value();
        }
    }

    // Value() calls this with FPos on a sign or digit, so the first access is within the text. A
    // sign without digits fails the conversion and is reported as out of range.
    void Integer() {
        const qsizetype start = FPos;
        if (FText[FPos] == u'-' || FText[FPos] == u'+')
            ++FPos;
        while (FPos < FText.size() && FText[FPos].unicode() < 0x80 && FText[FPos].isDigit())
            ++FPos;
        if (FPos < FText.size() && (FText[FPos] == u'.' || FText[FPos] == u'e' || FText[FPos] == u'E'))
            Fail(Format(STextNoFloats, {}));
        const QString digits = FText.mid(start, FPos - start);
        bool ok = false;
        const qint64 v = digits.toLongLong(&ok);
        if (!ok)
            Fail(Format(STextRange, {digits}));
        // The smallest type that holds the number is taken: 127 fits in one byte, 128 needs two
        // and 40000 needs four.
        if (v >= std::numeric_limits<qint8>::min() && v <= std::numeric_limits<qint8>::max()) {
            Put(vaInt8);
            PutLE(quint64(v), 1);
        } else if (v >= std::numeric_limits<qint16>::min() && v <= std::numeric_limits<qint16>::max()) {
            Put(vaInt16);
            PutLE(quint64(v), 2);
        } else if (v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max()) {
            Put(vaInt32);
            PutLE(quint64(v), 4);
        } else {
            Put(vaInt64);
            PutLE(quint64(v), 8);
        }
    }

    // An empty string passes the 8-bit test and is stored as vaString with length 0. One character
    // above FF makes the whole string wide.
    void String() {
        const QString s = ReadString();
        if (std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() <= 0xFF; })) {
            if (s.size() <= 255) {
                Put(vaString);
                Put(quint8(s.size()));
            } else {
                Put(vaLString);
                PutLE(quint64(s.size()), 4);
            }
            FOut += s.toLatin1();
            return;
        }
        Put(vaWString);
        PutLE(quint64(s.size()), 4);
        for (QChar c : s)
            PutLE(c.unicode(), 2);
    }

    // The first character decides the kind, and each branch consumes its own closing bracket.
    // Nested values come back here, so they count towards the depth limit.
    void Value() {
        const TDepth depth(FDepth);
        Enter();
        SkipBlanks();
        if (FPos >= FText.size())
            Fail(Format(STextExpected, {QStringLiteral("value")}));
        const QChar c = FText[FPos];
        if (c == u'\'' || c == u'#') {
            String();
        } else if (c == u'-' || c == u'+' || (c.unicode() < 0x80 && c.isDigit())) {
            Integer();
        } else if (c == u'[') {
            ++FPos;
            Put(vaSet);
            // Handles "[]" apart, since the loop expects a name first and after each comma.
            if (!NextIs(u']')) {
                for (;;) {
                    PutShort(Ident());
                    if (NextIs(u']'))
                        break;
                    if (!NextIs(u','))
                        Fail(Format(STextExpected, {QStringLiteral("]")}));
                    ++FPos;
                }
            }
            ++FPos;
            Put(0);
        } else if (c == u'(') {
            ++FPos;
            Put(vaList);
            // Elements need no separator, as each value finds its own end. If the text ends early,
            // the nested call reports the missing value.
            while (!NextIs(u')'))
                Value();
            ++FPos;
            Put(vaNull);
        } else if (c == u'<') {
            ++FPos;
            Put(vaCollection);
            while (!NextIs(u'>')) {
                if (Ident().compare(u"item", Qt::CaseInsensitive) != 0)
                    Fail(Format(STextExpected, {QStringLiteral("item")}));
                Put(vaList);
                ItemProperties();
            }
            ++FPos;
            Put(vaNull);
        } else if (c == u'{') {
            ++FPos;
            QByteArray hex;
            // NextIs() skips blanks before each digit, so line breaks may fall anywhere, even
            // between the two digits of a byte.
            while (!NextIs(u'}')) {
                if (FPos >= FText.size() || !isxdigit(FText[FPos].toLatin1()) ||
                    FText[FPos].unicode() >= 0x80)
                    Fail(Format(STextExpected, {QStringLiteral("}")}));
                hex += FText[FPos++].toLatin1();
            }
            ++FPos;
            if (hex.size() % 2)
                Fail(Format(STextOddHex, {}));
            const QByteArray data = QByteArray::fromHex(hex);
            Put(vaBinary);
            PutLE(quint64(data.size()), 4);
            FOut += data;
        } else {
            const QString word = Ident();
            // These words are matched in any case; any other word is stored as an identifier,
            // spelled as in the text.
            if (word.compare(u"True", Qt::CaseInsensitive) == 0) {
                Put(vaTrue);
            } else if (word.compare(u"False", Qt::CaseInsensitive) == 0) {
                Put(vaFalse);
            } else if (word.compare(u"nil", Qt::CaseInsensitive) == 0) {
                Put(vaNil);
            } else {
                Put(vaIdent);
                PutShort(word);
            }
        }
    }

    QByteArray FOut;
    int FDepth = 0;
};

// ---- public ------------------------------------------------------------------------------

void RaiseResNotFound(const QString& name) {
    throw EResNotFound(SResNotFound, {name});
}

bool ZelIsFormStream(const QByteArray& data) {
    return data.startsWith(Signature);
}

QString ZelFormStreamToText(const QByteArray& stream) {
    return TStreamToText(stream).Run();
}

QByteArray ZelFormTextToStream(const QString& text) {
    return TZelFormTextParser(text).Run();
}

// Cuts the value into quoted runs and character codes: It's becomes 'It'#39's'. Control
// characters, the quote and everything from 80 hexadecimal up are written as decimal codes, so the
// output is plain ASCII that ReadString() turns back into the same value.
QString ZelFormTextString(const QString& value, const QString& indent) {
    if (value.isEmpty())
        return QStringLiteral("''");
    const auto inRun = [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x80 && c != u'\'';
    };
    QString out;
    // Exactly 64 characters still fit behind the property name; from 65 on the string starts on a
    // line of its own.
    if (value.size() > MaxLineChars)
        out += CRLF + indent;
    const qsizetype n = value.size();
    qsizetype i = 0;
    qsizetype lineStart = 0;
    while (i < n) {
        if (inRun(value[i])) {
            out += u'\'';
            while (i < n && inRun(value[i]) && i - lineStart < MaxLineChars)
                out += value[i++];
            out += u'\'';
        } else {
            out += u'#' + QString::number(value[i++].unicode());
        }
        // Breaks only when characters remain, so no "+" is left dangling. A value of 65 printable
        // characters gives a run of 64, " +", and a second line with one.
        if (i < n && i - lineStart >= MaxLineChars) {
            out += QStringLiteral(" +") + CRLF + indent;
            lineStart = i;
        }
    }
    return out;
}
