#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

struct ZelResString;

// Formats a text the way the program's message texts are written: each specifier is
// "%" [index ":"] ["-"] [width] ["." precision] type, with the types
//   d (integer), u (unsigned), x (upper-case hexadecimal), p (pointer, at least 8 hex digits),
//   s (text), e, f, g, n, m (numbers);
// "*" takes a width or precision from the arguments, "%%" is a percent sign. A width or
// precision above 1024 counts as 1024. An index picks
// the argument and the following specifiers go on from there. A specifier that does not fit
// its argument, or has none, raises EConvertError.
QString Format(const QString& format, const QVariantList& args);
QString Format(const ZelResString& format, const QVariantList& args);
