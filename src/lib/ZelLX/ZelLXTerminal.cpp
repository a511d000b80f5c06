/*
 * Replaces characters that could steer a terminal or hide in its output with visible escapes. Both
 * public functions share Escaped and differ only in whether tabs and line breaks stay.
 */
#include "ZelLXTerminal.h"

namespace {

QString Escaped(const QString& text, bool keepLayout) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool layout = u == u'\n' || u == u'\t';
        // Besides the control ranges this catches invisible format characters, such as direction
        // marks. The soft hyphen U+00AD is one of them and comes out as "\xad".
        const bool unsafe = (u < 0x20 && !(keepLayout && layout)) || (u >= 0x7F && u <= 0x9F) ||
                            c.category() == QChar::Other_Format || c.category() == QChar::Separator_Line ||
                            c.category() == QChar::Separator_Paragraph;
        if (!unsafe)
            out += c;
        else if (u < 0x100)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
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
