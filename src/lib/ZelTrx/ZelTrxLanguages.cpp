/*
 * Builds the sorted list of translation languages from the installed locales and answers look-ups
 * in it by extension or identifier. The constructor first sets apart locales that share an
 * abbreviation, then adds a country-less entry for languages with several variants, and last
 * settles the names, which depend on what the second pass left over. Extension look-up is a binary
 * search that relies on the sort key; identifier look-up is a plain scan.
 */
#include "ZelTrxLanguages.h"

#include "ZelExceptions.h"
#include "ZelLocales.h"

#include <QHash>
#include <QLocale>

#include <algorithm>

namespace {

ZEL_RESOURCESTRING(SLanguageNeutral, "(Language Neutral)");
ZEL_RESOURCESTRING(SDuplicateDefaultSubLang, "TZelTrxLangs: a second default sub-language for %s.");

constexpr quint16 SubLangDefault = 1;
// Chinese (Taiwan) keeps the plain language name.
constexpr quint16 LangChineseTaiwan = 0x0404;
// Never offered as a translation.
constexpr char16_t ExcludedExt[] = u"ESP";

QString Key(const QString& ext, const QString& name) {
    return (ext + u'|' + name).toCaseFolded();
}

QString Hex8(quint16 langID) {
    return QStringLiteral("%1").arg(langID, 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace

TZelTrxLangs::TZelTrxLangs() {
    struct TBuilt {
        QString Ext;
        quint16 LangID;
        QLocale Locale;
    };
    QList<TBuilt> built;
    QHash<QString, int> byExt; // case-folded extension -> index
    struct TCandidate {
        QString Ext;
        QLocale Locale;
    };
    QHash<quint16, TCandidate> candidates; // primary language -> its neutral entry
    const QList<TZelLocaleInfo>& locales = ZelInstalledLocales();

    for (const TZelLocaleInfo& locale : locales) {
        QString ext = locale.Abbreviation;
        const quint16 sub = SubLangID(locale.LangID);
        if (byExt.contains(ext.toCaseFolded())) {
            // The plain abbreviation goes to whichever locale comes first, so a default
            // sub-language must precede other locales that share its abbreviation.
            ZelAssert(sub != SubLangDefault, Format(SDuplicateDefaultSubLang, {ext}));
            // The sub-language goes in front in hex: 10 with "XYZ" gives "0A.XYZ". Upper-casing
            // runs before the extension is filled in, so the extension keeps its letter case.
            ext = QStringLiteral("%1.%2").arg(sub, 2, 16, QLatin1Char('0')).toUpper().arg(ext);
        }
        byExt.insert(ext.toCaseFolded(), int(built.size()));
        built.append({ext, locale.LangID, locale.Locale});
        if (sub == SubLangDefault)
            candidates.insert(PrimaryLangID(locale.LangID), {locale.Abbreviation.left(2), locale.Locale});
    }
    // A language with several variants gets a neutral entry as well.
    for (const TZelLocaleInfo& locale : locales) {
        if (SubLangID(locale.LangID) == SubLangDefault)
            continue;
        const quint16 primary = PrimaryLangID(locale.LangID);
        const auto candidate = candidates.constFind(primary);
        if (candidate == candidates.cend())
            continue;
        built.append({candidate->Ext, MakeLangID(primary, 0), candidate->Locale});
        // Erasing limits the neutral entry to one per language. What remains in candidates
        // afterwards are languages seen only in their default variant.
        candidates.erase(candidate);
    }

    for (const TBuilt& entry : built) {
        // With 0x0407 and 0x0807 installed, both are named with their territory and the added
        // 0x0007 without; with 0x0407 alone, the language is still in candidates and its name
        // stays plain.
        const bool fullName = SubLangID(entry.LangID) != 0 &&
                              !candidates.contains(PrimaryLangID(entry.LangID)) &&
                              entry.LangID != LangChineseTaiwan;
        QString name = QLocale::languageToString(entry.Locale.language());
        if (fullName)
            name += QStringLiteral(" (") + QLocale::territoryToString(entry.Locale.territory()) + u')';
        // Skipped only here, so the excluded locale has already had its effect on neutral entries
        // and names.
        if (entry.Ext.compare(QStringView(ExcludedExt), Qt::CaseInsensitive) == 0)
            continue;
        FEntries.append({entry.Ext, name, entry.LangID});
    }
    std::sort(FEntries.begin(), FEntries.end(),
              [](const TEntry& a, const TEntry& b) { return Key(a.Ext, a.Name) < Key(b.Ext, b.Name); });
}

int TZelTrxLangs::IndexOfExt(const QString& ext) const {
    const QString wanted = ext.startsWith(u'.') ? ext.mid(1) : ext;
    // With no name after the bar, the key sorts at or before the entries of that extension. "DE"
    // becomes "de|", which passes over "deu|..." (the letter u sorts before the bar) and lands on
    // "de|...".
    const QString key = (wanted + u'|').toCaseFolded();
    const auto it =
        std::lower_bound(FEntries.cbegin(), FEntries.cend(), key,
                         [](const TEntry& e, const QString& k) { return Key(e.Ext, e.Name) < k; });
    if (it == FEntries.cend() || it->Ext.compare(wanted, Qt::CaseInsensitive) != 0)
        return -1;
    return int(it - FEntries.cbegin());
}

int TZelTrxLangs::IndexOfLangID(quint16 langID) const {
    for (int i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].LangID == langID)
            return i;
    return -1;
}

quint16 TZelTrxLangs::LangIDOfExt(const QString& ext) const {
    const int index = IndexOfExt(ext);
    return index < 0 ? 0 : FEntries[index].LangID;
}

QString TZelTrxLangs::ExtOf(quint16 langID) const {
    const int index = IndexOfLangID(langID);
    return index < 0 ? QStringLiteral("???[Ext]-LangID:") + Hex8(langID) : FEntries[index].Ext;
}

QString TZelTrxLangs::NameOf(quint16 langID) const {
    const int index = IndexOfLangID(langID);
    if (index >= 0)
        return FEntries[index].Name;
    if (langID == 0)
        return SLanguageNeutral.Text();
    return QStringLiteral("???[Name]-LangID:") + Hex8(langID);
}

const TZelTrxLangs& TrxLangs() {
    static const TZelTrxLangs langs;
    return langs;
}
