#include "ZelLXTerminal.h"

#include <QList>

namespace {

QString Escaped(const QString& text, bool keepLayout) {
    QString out;
    out.reserve(text.size());
    // By code point: the invisible tag characters lie beyond U+FFFF.
    for (const char32_t u : text.toUcs4()) {
        const bool layout = u == U'\n' || u == U'\t';
        const QChar::Category category = QChar::category(u);
        const bool unsafe = (u < 0x20 && !(keepLayout && layout)) || (u >= 0x7F && u <= 0x9F) ||
                            category == QChar::Other_Format || category == QChar::Separator_Line ||
                            category == QChar::Separator_Paragraph;
        if (!unsafe)
            out += QString::fromUcs4(&u, 1);
        else if (u < 0x100)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (u < 0x10000)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\U%1").arg(int(u), 8, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace

QString TerminalSafe(const QString& text) {
    return Escaped(text, true);
}

QString TerminalSafeField(const QString& text) {
    return Escaped(text, false);
}
