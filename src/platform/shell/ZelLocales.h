#pragma once

// The installed locales: Windows language identifiers with their three-letter language
// abbreviations, carried as a table and kept where Qt knows the locale.

#include <QList>
#include <QLocale>
#include <QString>

struct TZelLocaleInfo {
    quint16 LangID = 0;   // primary language in the low 10 bits, sub-language above
    QString Abbreviation; // such as "DEU", "ENU", "FRC"
    QLocale Locale;
};

inline quint16 PrimaryLangID(quint16 langID) {
    return langID & 0x3FF;
}
inline quint16 SubLangID(quint16 langID) {
    return langID >> 10;
}
inline quint16 MakeLangID(quint16 primary, quint16 sub) {
    return quint16(sub << 10 | primary);
}

// In order of language identifier.
const QList<TZelLocaleInfo>& ZelInstalledLocales();
// The installed locale closest to `locale` (same language and country, else the language's
// first), or nullptr.
const TZelLocaleInfo* ZelFindLocale(const QLocale& locale);
// The locale the user reads messages in, taken from the environment as programs here take it:
// the first entry of LANGUAGE (a colon-separated list) that names a language, else the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty. "C" and "POSIX" give the C locale, as
// does an environment without any of them.
QLocale ZelThreadLocale();
