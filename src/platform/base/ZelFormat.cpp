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

} // namespace

QString Format(const ZelResString& format, const QVariantList& args) {
    return Format(format.Text(), args);
}

QString Format(const QString& format, const QVariantList& args) {
    QString out;
    out.reserve(format.size() + 16 * args.size());
    qsizetype next = 0;
    const qsizetype n = format.size();
    qsizetype i = 0;
    auto take = [&](const QString& spec) -> const QVariant& {
        if (next >= args.size())
            throw EConvertError(SArgumentMissing.Text().replace(QLatin1String("%s"), spec));
        return args[next++];
    };
    while (i < n) {
        const QChar c = format[i];
        if (c != u'%') {
            out += c;
            ++i;
            continue;
        }
        const qsizetype start = i++;
        if (i < n && format[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        auto readNumber = [&](int& value, bool& present) {
            present = false;
            if (i < n && format[i] == u'*') {
                ++i;
                present = true;
                const QVariant& v = take(format.mid(start, i - start));
                if (!IsInteger(v))
                    Invalid(format.mid(start, i - start));
                value = int(std::clamp<qlonglong>(v.toLongLong(), -MaxFormatWidth, MaxFormatWidth));
                return;
            }
            value = 0;
            while (i < n && format[i].isDigit()) {
                present = true;
                value = std::min(value * 10 + format[i].digitValue(), MaxFormatWidth);
                ++i;
            }
        };
        int number = 0;
        bool present = false;
        readNumber(number, present);
        if (present && i < n && format[i] == u':') {
            next = number;
            ++i;
            readNumber(number, present);
        }
        bool leftAlign = false;
        if (!present && i < n && format[i] == u'-') {
            leftAlign = true;
            ++i;
            readNumber(number, present);
        }
        const int width = present ? number : 0;
        int precision = -1;
        if (i < n && format[i] == u'.') {
            ++i;
            int p = 0;
            bool hasPrecision = false;
            readNumber(p, hasPrecision);
            precision = p;
        }
        if (i >= n)
            Invalid(format.mid(start));
        const QChar type = format[i].toLower();
        ++i;
        const QString spec = format.mid(start, i - start);
        const QVariant& arg = take(spec);
        QString text;
        switch (type.unicode()) {
        case 'd':
        case 'u': {
            if (!IsInteger(arg))
                Invalid(spec);
            const bool negative =
                arg.toLongLong() < 0 && type == u'd' && arg.typeId() != QMetaType::ULongLong;
            QString digits = type == u'u' && arg.toLongLong() < 0
                                 ? QString::number(static_cast<quint32>(arg.toLongLong()))
                                 : QString::number(negative ? -arg.toLongLong() : arg.toULongLong());
            if (precision > digits.size())
                digits = QString(precision - digits.size(), u'0') + digits;
            text = negative ? u'-' + digits : digits;
            break;
        }
        case 'x':
        case 'p': {
            if (!IsInteger(arg))
                Invalid(spec);
            quint64 value = arg.toULongLong();
            if (type == u'x' && arg.toLongLong() < 0 &&
                (arg.typeId() == QMetaType::Int || arg.typeId() == QMetaType::Long))
                value = static_cast<quint32>(arg.toLongLong());
            text = QString::number(value, 16).toUpper();
            const int minDigits = type == u'p' ? 8 : precision;
            if (minDigits > text.size())
                text = QString(minDigits - text.size(), u'0') + text;
            break;
        }
        case 's':
            if (IsFloat(arg) && !IsInteger(arg))
                Invalid(spec);
            text = arg.toString();
            if (precision >= 0 && text.size() > precision)
                text.truncate(precision);
            break;
        case 'e':
        case 'f':
        case 'g':
        case 'n':
        case 'm': {
            if (!IsFloat(arg))
                Invalid(spec);
            const double value = arg.toDouble();
            const QLocale c = QLocale::c();
            if (type == u'f')
                text = c.toString(value, 'f', precision < 0 ? 2 : precision);
            else if (type == u'e')
                text = c.toString(value, 'E', precision < 0 ? 14 : std::max(0, precision - 1));
            else if (type == u'g')
                text = c.toString(value, 'g', precision < 0 ? 15 : precision);
            else // n and m: thousands separated
                text = QLocale(QLocale::English, QLocale::UnitedStates)
                           .toString(value, 'f', precision < 0 ? 2 : precision);
            break;
        }
        default:
            Invalid(spec);
        }
        if (text.size() < width)
            text = leftAlign ? text.leftJustified(width) : text.rightJustified(width);
        out += text;
    }
    return out;
}
