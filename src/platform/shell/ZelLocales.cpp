#include "ZelLocales.h"

#include <QStringList>

#include <optional>

namespace {

// Rows stand in ascending LangID order, which the installed list inherits, so a new row belongs at
// its numeric place. Moving one can change which entry ZelFindLocale falls back to for a language.
struct TLocaleRow {
    quint16 LangID;
    const char* Abbreviation;
    // Not a unique key: es-ES stands in two rows, 0x040A and 0x0C0A.
    const char* Tag; // language[-script]-territory
};

// The language identifiers and abbreviations of the Windows locales.
constexpr TLocaleRow LocaleRows[] = {
    {0x0401, "ARA", "ar-SA"},      {0x0402, "BGR", "bg-BG"},      {0x0403, "CAT", "ca-ES"},
    {0x0404, "CHT", "zh-Hant-TW"}, {0x0405, "CSY", "cs-CZ"},      {0x0406, "DAN", "da-DK"},
    {0x0407, "DEU", "de-DE"},      {0x0408, "ELL", "el-GR"},      {0x0409, "ENU", "en-US"},
    {0x040A, "ESP", "es-ES"},      {0x040B, "FIN", "fi-FI"},      {0x040C, "FRA", "fr-FR"},
    {0x040D, "HEB", "he-IL"},      {0x040E, "HUN", "hu-HU"},      {0x040F, "ISL", "is-IS"},
    {0x0410, "ITA", "it-IT"},      {0x0411, "JPN", "ja-JP"},      {0x0412, "KOR", "ko-KR"},
    {0x0413, "NLD", "nl-NL"},      {0x0414, "NOR", "nb-NO"},      {0x0415, "PLK", "pl-PL"},
    {0x0416, "PTB", "pt-BR"},      {0x0417, "RMC", "rm-CH"},      {0x0418, "ROM", "ro-RO"},
    {0x0419, "RUS", "ru-RU"},      {0x041A, "HRV", "hr-HR"},      {0x041B, "SKY", "sk-SK"},
    {0x041C, "SQI", "sq-AL"},      {0x041D, "SVE", "sv-SE"},      {0x041E, "THA", "th-TH"},
    {0x041F, "TRK", "tr-TR"},      {0x0420, "URD", "ur-PK"},      {0x0421, "IND", "id-ID"},
    {0x0422, "UKR", "uk-UA"},      {0x0423, "BEL", "be-BY"},      {0x0424, "SLV", "sl-SI"},
    {0x0425, "ETI", "et-EE"},      {0x0426, "LVI", "lv-LV"},      {0x0427, "LTH", "lt-LT"},
    {0x0429, "FAR", "fa-IR"},      {0x042A, "VIT", "vi-VN"},      {0x042B, "HYE", "hy-AM"},
    {0x042C, "AZE", "az-Latn-AZ"}, {0x042D, "EUQ", "eu-ES"},      {0x042F, "MKI", "mk-MK"},
    {0x0432, "TSN", "tn-ZA"},      {0x0434, "XHO", "xh-ZA"},      {0x0435, "ZUL", "zu-ZA"},
    {0x0436, "AFK", "af-ZA"},      {0x0437, "KAT", "ka-GE"},      {0x0438, "FOS", "fo-FO"},
    {0x0439, "HIN", "hi-IN"},      {0x043A, "MLT", "mt-MT"},      {0x043E, "MSL", "ms-MY"},
    {0x043F, "KKZ", "kk-KZ"},      {0x0440, "KYR", "ky-KG"},      {0x0441, "SWK", "sw-KE"},
    {0x0443, "UZB", "uz-Latn-UZ"}, {0x0444, "TTT", "tt-RU"},      {0x0445, "BNG", "bn-IN"},
    {0x0446, "PAN", "pa-Guru-IN"}, {0x0447, "GUJ", "gu-IN"},      {0x0449, "TAM", "ta-IN"},
    {0x044A, "TEL", "te-IN"},      {0x044B, "KDI", "kn-IN"},      {0x044C, "MYM", "ml-IN"},
    {0x044E, "MAR", "mr-IN"},      {0x0450, "MON", "mn-MN"},      {0x0452, "CYM", "cy-GB"},
    {0x0456, "GLC", "gl-ES"},      {0x0457, "KNK", "kok-IN"},     {0x0462, "FYN", "fy-NL"},
    {0x0801, "ARI", "ar-IQ"},      {0x0804, "CHS", "zh-Hans-CN"}, {0x0807, "DES", "de-CH"},
    {0x0809, "ENG", "en-GB"},      {0x080A, "ESM", "es-MX"},      {0x080C, "FRB", "fr-BE"},
    {0x0810, "ITS", "it-CH"},      {0x0813, "NLB", "nl-BE"},      {0x0814, "NON", "nn-NO"},
    {0x0816, "PTG", "pt-PT"},      {0x081A, "SRL", "sr-Latn-RS"}, {0x081D, "SVF", "sv-FI"},
    {0x082C, "AZC", "az-Cyrl-AZ"}, {0x083E, "MSB", "ms-BN"},      {0x0843, "UZC", "uz-Cyrl-UZ"},
    {0x0C01, "ARE", "ar-EG"},      {0x0C04, "ZHH", "zh-Hant-HK"}, {0x0C07, "DEA", "de-AT"},
    {0x0C09, "ENA", "en-AU"},      {0x0C0A, "ESN", "es-ES"},      {0x0C0C, "FRC", "fr-CA"},
    {0x0C1A, "SRB", "sr-Cyrl-RS"}, {0x1001, "ARL", "ar-LY"},      {0x1004, "ZHI", "zh-Hans-SG"},
    {0x1007, "DEL", "de-LU"},      {0x1009, "ENC", "en-CA"},      {0x100A, "ESG", "es-GT"},
    {0x100C, "FRS", "fr-CH"},      {0x1401, "ARG", "ar-DZ"},      {0x1404, "ZHM", "zh-Hant-MO"},
    {0x1407, "DEC", "de-LI"},      {0x1409, "ENZ", "en-NZ"},      {0x140A, "ESC", "es-CR"},
    {0x140C, "FRL", "fr-LU"},      {0x1801, "ARM", "ar-MA"},      {0x1809, "ENI", "en-IE"},
    {0x180A, "ESA", "es-PA"},      {0x180C, "FRM", "fr-MC"},      {0x1C01, "ART", "ar-TN"},
    {0x1C09, "ENS", "en-ZA"},      {0x1C0A, "ESD", "es-DO"},      {0x2001, "ARO", "ar-OM"},
    {0x2009, "ENJ", "en-JM"},      {0x200A, "ESV", "es-VE"},      {0x2401, "ARY", "ar-YE"},
    {0x240A, "ESO", "es-CO"},      {0x2801, "ARS", "ar-SY"},      {0x2809, "ENL", "en-BZ"},
    {0x280A, "ESR", "es-PE"},      {0x2C01, "ARJ", "ar-JO"},      {0x2C09, "ENT", "en-TT"},
    {0x2C0A, "ESS", "es-AR"},      {0x3001, "ARB", "ar-LB"},      {0x3009, "ENW", "en-ZW"},
    {0x300A, "ESF", "es-EC"},      {0x3401, "ARK", "ar-KW"},      {0x3409, "ENP", "en-PH"},
    {0x340A, "ESL", "es-CL"},      {0x3801, "ARU", "ar-AE"},      {0x380A, "ESY", "es-UY"},
    {0x3C01, "ARH", "ar-BH"},      {0x3C0A, "ESZ", "es-PY"},      {0x4001, "ARQ", "ar-QA"},
    {0x4009, "ENN", "en-IN"},      {0x400A, "ESB", "es-BO"},      {0x440A, "ESE", "es-SV"},
    {0x480A, "ESH", "es-HN"},      {0x4C0A, "ESI", "es-NI"},      {0x500A, "ESU", "es-PR"},
};

// The locale Qt knows for the tag, when it has that language, script and country itself.
std::optional<QLocale> KnownLocale(const QString& tag) {
    const QStringList parts = tag.split(u'-');
    const QLocale::Language language = QLocale::codeToLanguage(parts.front());
    const QLocale::Script script = parts.size() == 3 ? QLocale::codeToScript(parts[1]) : QLocale::AnyScript;
    const QLocale::Territory territory = QLocale::codeToTerritory(parts.back());
    // An unrecognised code comes back as the Any value, which would leave the choice to QLocale,
    // so the tag is refused here.
    if (language == QLocale::AnyLanguage || territory == QLocale::AnyTerritory)
        return std::nullopt;
    const QLocale locale(language, script, territory);
    // QLocale substitutes another locale when it has no data for the combination asked for, so the
    // result is compared with the request. The script counts only when the tag named one, since
    // QLocale may fill in its own for a two-part tag.
    if (locale.language() != language || locale.territory() != territory ||
        (script != QLocale::AnyScript && locale.script() != script))
        return std::nullopt;
    return locale;
}

} // namespace

const QList<TZelLocaleInfo>& ZelInstalledLocales() {
    // Initialised once, even when several threads make the first call together, and const
    // afterwards, so pointers from ZelFindLocale stay valid until static objects are destroyed at
    // exit.
    static const QList<TZelLocaleInfo> locales = [] {
        QList<TZelLocaleInfo> list;
        // Rows that KnownLocale refuses are skipped, so a position in the list is no index into
        // the table.
        for (const TLocaleRow& row : LocaleRows)
            if (const auto locale = KnownLocale(QString::fromLatin1(row.Tag)))
                list.append({row.LangID, QString::fromLatin1(row.Abbreviation), *locale});
        return list;
    }();
    return locales;
}

// A single pass returns the first full match at once and otherwise remembers the first entry of
// the language. For example, pt-AO has no row, so with both Portuguese rows installed it gets
// pt-BR (0x0416), which comes before pt-PT (0x0816).
const TZelLocaleInfo* ZelFindLocale(const QLocale& locale) {
    const TZelLocaleInfo* first = nullptr;
    for (const TZelLocaleInfo& info : ZelInstalledLocales()) {
        if (info.Locale.language() != locale.language())
            continue;
        // A requested locale without a script matches on language and territory alone.
        if (info.Locale.territory() == locale.territory() &&
            (info.Locale.script() == locale.script() || locale.script() == QLocale::AnyScript))
            return &info;
        if (!first)
            first = &info;
    }
    return first;
}

namespace {

// "de_DE.UTF-8@euro" -> "de_DE": the part before the code set and modifier.
QString LocaleTag(const QString& value) {
    return value.left(value.indexOf(u'.')).left(value.indexOf(u'@'));
}

bool IsCLocale(const QString& tag) {
    return tag == u"C" || tag == u"POSIX";
}

} // namespace

QLocale ZelThreadLocale() {
    // LANGUAGE lists the languages in order of preference; its first entry that names a
    // language decides. Entries naming none are passed over.
    for (const QString& entry : qEnvironmentVariable("LANGUAGE").split(u':', Qt::SkipEmptyParts)) {
        const QString tag = LocaleTag(entry);
        if (IsCLocale(tag))
            return QLocale::c();
        const QLocale locale(tag);
        if (!tag.isEmpty() && locale.language() != QLocale::C)
            return locale;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (value.isEmpty())
            continue;
        const QString tag = LocaleTag(value);
        return IsCLocale(tag) ? QLocale::c() : QLocale(tag);
    }
    return QLocale::c();
}
