#pragma once

// Stored forms: the binary form stream (signature "TPF0") and its text notation.
//
// The stream holds one object: an optional flag byte (0xF0 | flags: 1 inherited, 4 inline),
// the class name and the object name as short strings (a length byte and 8-bit characters),
// its properties (a short-string name and a value each, ended by an empty name), its child
// objects, and a zero byte. A value is a type byte and its data, little-endian:
//
//   0 end of a list          1 list of values up to an end     2/3/4/19 integer of 8/16/32/64 bits
//   6 string (byte length)   7 identifier (short string)       8/9 False/True
//   10 binary (32-bit length)   11 set (short strings up to an empty one)
//   12 string (32-bit length)   13 nil    14 collection: items up to an end, each a list marker
//   (1) and properties up to an empty name    18 wide string (32-bit count of UTF-16 units)
//   20 UTF-8 string (32-bit byte length)
//
// The text has a header line "object", "inherited" or "inline", the name, ": " and the class;
// a line "name = value" per property; the child objects; and "end". Each level indents two
// spaces, lines end with CR LF. Strings are quoted runs of printable ASCII and "#" character
// codes, joined by " +" into lines of at most 64 characters; longer strings begin on a line
// of their own. Lists are "(" values ")", collections "<" item ... end ">", sets "[a, b]",
// binary data "{" hexadecimal lines "}". Values continue on lines indented deeper than the
// property.
//
// Text to stream picks one encoding per value (the smallest integer that holds the number;
// an 8-bit string when every character fits in 8 bits, else a wide one), so a stream made
// from text converts to the same text and back to the same bytes.

#include "ZelExceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// A resource that a module does not hold: "Resource %s not found" with its name.
ZEL_DECLARE_EXCEPTION(EResNotFound, Exception);
[[noreturn]] void RaiseResNotFound(const QString& name);

// Raise EZelGeneralError for a stream or text they can not read.
QString ZelFormStreamToText(const QByteArray& stream);
QByteArray ZelFormTextToStream(const QString& text);
bool ZelIsFormStream(const QByteArray& data);

// A string value written in the text notation (without the indentation of continuation lines
// when `indent` is empty).
QString ZelFormTextString(const QString& value, const QString& indent = QString());

// Reads values of the text notation: string tokens (quoted runs and "#" codes, joined by "+")
// and string lists "(" strings ")". Raises EZelGeneralError on other input.
class TZelFormTextReader {
public:
    explicit TZelFormTextReader(const QString& text) : FText(text) {}

    QString ReadString();
    QStringList ReadStringList();
    bool AtEnd();
    bool NextIs(QChar c);

protected:
    friend class TZelFormTextParser;
    void SkipBlanks();
    [[noreturn]] void Fail(const QString& what) const;

    QString FText;
    qsizetype FPos = 0;
};
