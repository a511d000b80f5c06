#include "ZelFormat.h"

#include "ZelExceptions.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

ZEL_RESOURCESTRING(SInvalidFormat, "Format '%s' invalid or incompatible with argument");
ZEL_RESOURCESTRING(SArgumentMissing, "No argument for format '%s'");

bool IsInteger(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// Integers count as numbers here, so "%f" accepts 3 as well as 3.0.
bool IsFloat(const QVariant& v) {
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float || IsInteger(v);
}

// The largest width or precision a specifier takes; larger ones count as this. Texts come from
// translation modules too, and "%99999999999999999999s" there must not pad a message to gigabytes.
constexpr int MaxFormatWidth = 1024;

[[noreturn]] void Invalid(const QString& format) {
    // Raised by hand: the two-argument constructor would call Format again.
    throw EConvertError(SInvalidFormat.Text().replace(QLatin1String("%s"), format));
}

// One specifier, "%[index:][-][width][.precision]type", as read; Text is the whole of it.
struct TFormatSpec {
    bool LeftAlign = false;
    int Width = 0;
    int Precision = -1;
    QChar Type;
    QString Text;
};

QString ConvertInteger(const TFormatSpec& spec, const QVariant& arg) {
    if (!IsInteger(arg))
        Invalid(spec.Text);
    const bool negative = arg.toLongLong() < 0 && spec.Type == u'd' && arg.typeId() != QMetaType::ULongLong;
    QString digits = spec.Type == u'u' && arg.toLongLong() < 0
                         ? QString::number(static_cast<quint32>(arg.toLongLong()))
                         : QString::number(negative ? -arg.toLongLong() : arg.toULongLong());
    if (spec.Precision > digits.size())
        digits = QString(spec.Precision - digits.size(), u'0') + digits;
    return negative ? u'-' + digits : digits;
}

QString ConvertHex(const TFormatSpec& spec, const QVariant& arg) {
    if (!IsInteger(arg))
        Invalid(spec.Text);
    quint64 value = arg.toULongLong();
    if (spec.Type == u'x' && arg.toLongLong() < 0 &&
        (arg.typeId() == QMetaType::Int || arg.typeId() == QMetaType::Long))
        value = static_cast<quint32>(arg.toLongLong());
    QString text = QString::number(value, 16).toUpper();
    const int minDigits = spec.Type == u'p' ? 8 : spec.Precision;
    if (minDigits > text.size())
        text = QString(minDigits - text.size(), u'0') + text;
    return text;
}

QString ConvertString(const TFormatSpec& spec, const QVariant& arg) {
    if (IsFloat(arg) && !IsInteger(arg))
        Invalid(spec.Text);
    QString text = arg.toString();
    if (spec.Precision >= 0 && text.size() > spec.Precision)
        text.truncate(spec.Precision);
    return text;
}

QString ConvertFloat(const TFormatSpec& spec, const QVariant& arg) {
    if (!IsFloat(arg))
        Invalid(spec.Text);
    const double value = arg.toDouble();
    const int precision = spec.Precision;
    const QLocale c = QLocale::c();
    switch (spec.Type.unicode()) {
    case 'f':
        return c.toString(value, 'f', precision < 0 ? 2 : precision);
    case 'e':
        return c.toString(value, 'E', precision < 0 ? 14 : std::max(0, precision - 1));
    case 'g':
        return c.toString(value, 'g', precision < 0 ? 15 : precision);
    default: // n and m: thousands separated
        return QLocale(QLocale::English, QLocale::UnitedStates)
            .toString(value, 'f', precision < 0 ? 2 : precision);
    }
}

// What each type letter makes of its argument.
using TConvert = QString (*)(const TFormatSpec&, const QVariant&);
struct TConverter {
    char16_t Type;
    TConvert Convert;
};
constexpr TConverter Converters[] = {
    {u'd', ConvertInteger}, {u'u', ConvertInteger}, {u'x', ConvertHex},   {u'p', ConvertHex},
    {u's', ConvertString},  {u'e', ConvertFloat},   {u'f', ConvertFloat}, {u'g', ConvertFloat},
    {u'n', ConvertFloat},   {u'm', ConvertFloat},
};

// Walks a format string once, taking the arguments in turn (or where an index sends it).
class TFormatter {
public:
    TFormatter(const QString& format, const QVariantList& args) : FFormat(format), FArgs(args) {}

    QString Run() {
        QString out;
        out.reserve(FFormat.size() + 16 * FArgs.size());
        while (FAt < FFormat.size()) {
            const QChar c = FFormat[FAt++];
            if (c != u'%')
                out += c;
            else if (FAt < FFormat.size() && FFormat[FAt] == u'%') {
                out += u'%';
                ++FAt;
            } else
                out += Convert(ReadSpec(FAt - 1));
        }
        return out;
    }

private:
    const QVariant& Take(const QString& spec) {
        if (FNext >= FArgs.size())
            throw EConvertError(SArgumentMissing.Text().replace(QLatin1String("%s"), spec));
        return FArgs[FNext++];
    }

    // Digits, or "*" for the next argument; whether there was either.
    bool ReadNumber(qsizetype start, int& value) {
        if (FAt < FFormat.size() && FFormat[FAt] == u'*') {
            ++FAt;
            const QVariant& v = Take(FFormat.mid(start, FAt - start));
            if (!IsInteger(v))
                Invalid(FFormat.mid(start, FAt - start));
            value = int(std::clamp<qlonglong>(v.toLongLong(), -MaxFormatWidth, MaxFormatWidth));
            return true;
        }
        bool present = false;
        value = 0;
        while (FAt < FFormat.size() && FFormat[FAt].isDigit()) {
            present = true;
            value = std::min(value * 10 + FFormat[FAt].digitValue(), MaxFormatWidth);
            ++FAt;
        }
        return present;
    }

    // The specifier that begins with the "%" at `start`; FAt is just after that "%".
    TFormatSpec ReadSpec(qsizetype start) {
        TFormatSpec spec;
        int number = 0;
        bool present = ReadNumber(start, number);
        if (present && FAt < FFormat.size() && FFormat[FAt] == u':') {
            FNext = number;
            ++FAt;
            present = ReadNumber(start, number);
        }
        if (!present && FAt < FFormat.size() && FFormat[FAt] == u'-') {
            spec.LeftAlign = true;
            ++FAt;
            present = ReadNumber(start, number);
        }
        spec.Width = present ? number : 0;
        if (FAt < FFormat.size() && FFormat[FAt] == u'.') {
            ++FAt;
            ReadNumber(start, spec.Precision);
        }
        if (FAt >= FFormat.size())
            Invalid(FFormat.mid(start));
        spec.Type = FFormat[FAt++].toLower();
        spec.Text = FFormat.mid(start, FAt - start);
        return spec;
    }

    QString Convert(const TFormatSpec& spec) {
        const QVariant& arg = Take(spec.Text);
        const auto converter =
            std::find_if(std::begin(Converters), std::end(Converters),
                         [&](const TConverter& c) { return c.Type == spec.Type.unicode(); });
        if (converter == std::end(Converters))
            Invalid(spec.Text);
        const QString text = converter->Convert(spec, arg);
        if (text.size() >= spec.Width)
            return text;
        return spec.LeftAlign ? text.leftJustified(spec.Width) : text.rightJustified(spec.Width);
    }

    const QString& FFormat;
    const QVariantList& FArgs;
    qsizetype FAt = 0;
    qsizetype FNext = 0;
};

} // namespace

QString Format(const ZelResString& format, const QVariantList& args) {
    return Format(format.Text(), args);
}

QString Format(const QString& format, const QVariantList& args) {
    return TFormatter(format, args).Run();
}
