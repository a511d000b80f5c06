/*
 * Decides whether a translation fits its reference text and finds translation types by name.
 * CheckValid, EnsureValid and SameCanonical accept texts that differ only in letter case and
 * otherwise ask the type. The placeholder types scan both texts and compare the resulting sets, so
 * order, repetition and case of placeholders do not matter. The types live in one registry, which
 * is filled with the built-in ones under its lock before it is first read or extended. The
 * functions at the end join and split delimited lists.
 */
#include "ZelTrxTypes.h"

#include "ZelTrxFormatSpecs.h"

#include <map>
#include <mutex>

namespace {

ZEL_RESOURCESTRING(STranTypeRegistered, "Internal Error: The translation type \"%s\" is already registered.");
ZEL_RESOURCESTRING(STranTypeNotAssigned, "Internal Error: Translation type not assigned.");
ZEL_RESOURCESTRING(SPlaceholderProblem, "There is a problem with the placeholders in this text.");
ZEL_RESOURCESTRING(SPlaceholderMissing, "This placeholder is missing: %s.");
ZEL_RESOURCESTRING(SPlaceholdersMissing, "These placeholders are missing: %s.");
ZEL_RESOURCESTRING(SPlaceholderUnexpected, "This placeholder is unexpected: %s.");
ZEL_RESOURCESTRING(SPlaceholdersUnexpected, "These placeholders are unexpected: %s.");

// The registry: names compared with case, in sorted order.
struct TTranTypeRegistry {
    // Guards both members below. The public registry functions take it once and the helpers assume
    // it is held; it is not recursive, so code that holds it must not call RegisterTranType,
    // GetTranType or GetTranTypeNames.
    std::mutex Lock;
    std::map<QString, TTranTypeClass> Types;
    bool BuiltInsDone = false;
};

TTranTypeRegistry& Registry() {
    // Built on the first call, so types can be registered even while other static objects are
    // still being constructed.
    static TTranTypeRegistry registry;
    return registry;
}

// The caller holds the lock. On a duplicate name emplace leaves the first type in place, and the
// error is raised without any change to the registry. Names differing only in case are two names.
void AddToRegistry(TTranTypeRegistry& registry, TTranTypeClass type) {
    if (!type)
        throw EZelInternalError(STranTypeNotAssigned.Text());
    const QString name = type->TypeName();
    if (!registry.Types.emplace(name, type).second)
        throw EZelInternalError(STranTypeRegistered, {name});
}

// The caller holds the lock, as the flag and the map are read and written without further
// protection.
TTranTypeRegistry& InitializedRegistry() {
    TTranTypeRegistry& registry = Registry();
    if (!registry.BuiltInsDone) {
        // Set before the loop, so an error while adding does not lead to a second run that would
        // fail on the names already present.
        registry.BuiltInsDone = true;
        for (TTranTypeClass type :
             {TResourceStringTranType::Class(), TShortCutTranType::Class(), TFormatStringTranType::Class(),
              TCsTemplateTranType::Class(), TCsTemplateHtmlTranType::Class(), TInstallAwareTranType::Class()})
            AddToRegistry(registry, type);
    }
    return registry;
}

// Sorted, duplicates dropped, letter case ignored.
QStringList SortedPlaceholders(const QStringList& items) {
    QStringList list = items;
    // The sort is stable, so of several spellings the first one in the text survives: "{b}",
    // "{A}", "{a}" becomes "{A}", "{b}". That spelling is the one shown in error messages.
    std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QStringList result;
    for (const QString& item : list)
        if (result.isEmpty() || result.back().compare(item, Qt::CaseInsensitive) != 0)
            result.append(item);
    return result;
}

bool ContainsNoCase(const QStringList& list, const QString& item) {
    return list.contains(item, Qt::CaseInsensitive);
}

using TPlaceholderScan = void (*)(const QString&, QStringList&);

// Both sides are reduced to sorted sets and compared as one joined text. "{x} {y}" therefore fits
// "{Y} {x} {x}", while a text that lacks "{y}" does not.
bool PlaceholdersValid(const QStringList& ref, const QStringList& tran) {
    return SortedPlaceholders(ref).join(u'\n').compare(SortedPlaceholders(tran).join(u'\n'),
                                                       Qt::CaseInsensitive) == 0;
}

void ForcePlaceholdersValid(const QStringList& refItems, const QStringList& tranItems) {
    const QStringList ref = SortedPlaceholders(refItems);
    const QStringList tran = SortedPlaceholders(tranItems);
    if (PlaceholdersValid(ref, tran))
        return;
    // Both differences are collected before raising, so one error names them all. For the
    // reference "{a} {b}" and the translation "{a} {c}", "{b}" is missing and "{c}" is unexpected.
    QStringList missing, unexpected;
    for (const QString& item : ref)
        if (!ContainsNoCase(tran, item))
            missing.append(item);
    for (const QString& item : tran)
        if (!ContainsNoCase(ref, item))
            unexpected.append(item);
    QStringList lines{SPlaceholderProblem.Text()};
    if (missing.size() == 1)
        lines.append(Format(SPlaceholderMissing, {missing[0]}));
    else if (missing.size() > 1)
        lines.append(Format(SPlaceholdersMissing, {CommaText(missing)}));
    if (unexpected.size() == 1)
        lines.append(Format(SPlaceholderUnexpected, {unexpected[0]}));
    else if (unexpected.size() > 1)
        lines.append(Format(SPlaceholdersUnexpected, {CommaText(unexpected)}));
    throw EFormatSpecError(lines.join(QStringLiteral("\r\n")));
}

// Each run from an opening to the next closing character, both included.
void ScanBracketed(const QString& text, QChar open, QChar close, QStringList& list) {
    // Openings do not nest: in "[a[b]c]" the run is "[a[b]". An opening without a closing
    // character ends the scan, and runs found before it stay in the list.
    qsizetype pos = 0;
    while ((pos = text.indexOf(open, pos)) >= 0) {
        const qsizetype end = text.indexOf(close, pos + 1);
        if (end < 0)
            return;
        list.append(text.mid(pos, end - pos + 1));
        pos = end + 1;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The type classes.

TTranTypeClass TGenericTranType::Class() {
    static const TGenericTranType instance;
    return &instance;
}

bool TGenericTranType::IsValid(const QString&, const QString&) const {
    return true;
}

void TGenericTranType::ForceIsValid(const QString&, const QString&) const {}

TTranTypeClass TResourceStringTranType::Class() {
    static const TResourceStringTranType instance;
    return &instance;
}

bool TResourceStringTranType::IsValid(const QString& ref, const QString& tran) const {
    return ResoureString_IsValid(ref, tran);
}

void TResourceStringTranType::ForceIsValid(const QString& ref, const QString& tran) const {
    ResoureString_ForceIsValid(ref, tran);
}

QString TResourceStringTranType::GetCanonical(const QString& text) const {
    return ResoureString_GetCanonical(text);
}

TTranTypeClass TFormatStringTranType::Class() {
    static const TFormatStringTranType instance;
    return &instance;
}

// GetPlaceholders is virtual, so the two template types inherit this check and ForceIsValid and
// supply only their own scan for square brackets.
bool TFormatStringTranType::IsValid(const QString& ref, const QString& tran) const {
    QStringList refItems, tranItems;
    GetPlaceholders(ref, refItems);
    GetPlaceholders(tran, tranItems);
    return PlaceholdersValid(refItems, tranItems);
}

void TFormatStringTranType::ForceIsValid(const QString& ref, const QString& tran) const {
    QStringList refItems, tranItems;
    GetPlaceholders(ref, refItems);
    GetPlaceholders(tran, tranItems);
    ForcePlaceholdersValid(refItems, tranItems);
}

void TFormatStringTranType::GetPlaceholders(const QString& text, QStringList& list) const {
    FormatString_GetPlaceholders(text, list);
}

TTranTypeClass TCsTemplateTranType::Class() {
    static const TCsTemplateTranType instance;
    return &instance;
}

void TCsTemplateTranType::GetPlaceholders(const QString& text, QStringList& list) const {
    CsTemplate_GetPlaceholders(text, list);
}

TTranTypeClass TCsTemplateHtmlTranType::Class() {
    static const TCsTemplateHtmlTranType instance;
    return &instance;
}

void TCsTemplateHtmlTranType::GetPlaceholders(const QString& text, QStringList& list) const {
    CsTemplate_GetPlaceholders(text, list);
}

TTranTypeClass TInstallAwareTranType::Class() {
    static const TInstallAwareTranType instance;
    return &instance;
}

// This type does not derive from TFormatStringTranType, so it repeats the two checks with the scan
// for dollar signs.
bool TInstallAwareTranType::IsValid(const QString& ref, const QString& tran) const {
    QStringList refItems, tranItems;
    InstallAware_GetPlaceholders(ref, refItems);
    InstallAware_GetPlaceholders(tran, tranItems);
    return PlaceholdersValid(refItems, tranItems);
}

void TInstallAwareTranType::ForceIsValid(const QString& ref, const QString& tran) const {
    QStringList refItems, tranItems;
    InstallAware_GetPlaceholders(ref, refItems);
    InstallAware_GetPlaceholders(tran, tranItems);
    ForcePlaceholdersValid(refItems, tranItems);
}

// ---------------------------------------------------------------------------------------------
// Registry and wrappers.

void RegisterTranType(TTranTypeClass type) {
    TTranTypeRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    // The built-in types go in before the new one, so a type that reuses one of their names raises
    // here, whatever the order of calls at start-up.
    AddToRegistry(InitializedRegistry(), type);
}

// The result is never null: unknown names fall back to the generic type, and null types are
// refused at registration. Callers can use it without a check.
TTranTypeClass GetTranType(const QString& name) {
    if (name.isEmpty())
        return TGenericTranType::Class();
    TTranTypeRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    const auto& types = InitializedRegistry().Types;
    const auto found = types.find(name);
    return found == types.end() ? TGenericTranType::Class() : found->second;
}

QStringList GetTranTypeNames() {
    TTranTypeRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    QStringList names;
    // The map orders by character code, so capitals come first: "CsTemplate" and "ShortCut" stand
    // before "formatstring".
    for (const auto& entry : InitializedRegistry().Types)
        names.append(entry.first);
    return names;
}

void EnsureValid(TTranTypeClass type, const QString& ref, const QString& tran) {
    // Equal texts skip the type's check altogether, so a reference that the type itself would
    // reject can still be taken over unchanged as its translation.
    if (ref.compare(tran, Qt::CaseInsensitive) != 0)
        type->ForceIsValid(ref, tran);
}

// The same rule as EnsureValid, but it returns the outcome instead of raising; loading uses it to
// drop rows that do not fit.
bool CheckValid(TTranTypeClass type, const QString& ref, const QString& tran) {
    return ref.compare(tran, Qt::CaseInsensitive) == 0 || type->IsValid(ref, tran);
}

bool SameCanonical(TTranTypeClass type, const QString& ref, const QString& tran) {
    // Letter case is ignored only for the whole texts; the canonical forms must match exactly.
    return ref.compare(tran, Qt::CaseInsensitive) == 0 || type->GetCanonical(ref) == type->GetCanonical(tran);
}

bool IsValidID(const QString& text) {
    // Only the blank counts. An empty text passes, and so does one with a tab or a line break.
    return !text.contains(u' ');
}

// ---------------------------------------------------------------------------------------------
// Placeholder scans.

void FormatString_GetPlaceholders(const QString& text, QStringList& list) {
    // Doubled braces stand for literal ones and are blanked out in a copy before the scan. "{{x}}
    // {Name}" becomes " x  {Name}" and yields only "{Name}".
    QString cleaned = text;
    cleaned.replace(QStringLiteral("{{"), QStringLiteral(" "));
    cleaned.replace(QStringLiteral("}}"), QStringLiteral(" "));
    ScanBracketed(cleaned, u'{', u'}', list);
}

void CsTemplate_GetPlaceholders(const QString& text, QStringList& list) {
    ScanBracketed(text, u'[', u']', list);
}

void InstallAware_GetPlaceholders(const QString& text, QStringList& list) {
    qsizetype pos = text.indexOf(u'$');
    while (pos >= 0) {
        const qsizetype end = text.indexOf(u'$', pos + 1);
        if (end < 0)
            return;
        const QString candidate = text.mid(pos, end - pos + 1);
        if (IsValidID(candidate)) {
            list.append(candidate);
            // Both signs of an accepted name are used up, so "$A$B$" yields "$A$" and not "$B$".
            pos = text.indexOf(u'$', end + 1);
        } else {
            // The closing sign may open the next candidate.
            pos = end;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Comma lists.

QString JoinDelimited(const QStringList& items, QChar separator, bool quoteSpaces) {
    // With a comma, the items a b and c"d become "a b","c""d". An empty item adds nothing between
    // its separators, so a list with a single empty item gives an empty text, which SplitDelimited
    // reads as an empty list.
    QString result;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            result += separator;
        const QString& item = items[i];
        if (item.contains(separator) || item.contains(u'"') || (quoteSpaces && item.contains(u' '))) {
            QString quoted = item;
            quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            result += u'"' + quoted + u'"';
        } else {
            result += item;
        }
    }
    return result;
}

// The counterpart of JoinDelimited. Blanks do not separate items, and a quote has its special
// meaning only as the first character of an item.
QStringList SplitDelimited(const QString& text, QChar separator) {
    QStringList result;
    if (text.isEmpty())
        return result;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (true) {
        QString item;
        if (pos < n && text[pos] == u'"') {
            ++pos;
            while (pos < n) {
                // Two quotes in a row stand for one and the item goes on; a single one closes it.
                // Without a closing quote the item runs to the end of the text, separators
                // included.
                if (text[pos] == u'"') {
                    if (pos + 1 < n && text[pos + 1] == u'"') {
                        item += u'"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                item += text[pos++];
            }
            // Anything between the closing quote and the separator stays with the item.
            while (pos < n && text[pos] != separator)
                item += text[pos++];
        } else {
            while (pos < n && text[pos] != separator)
                item += text[pos++];
        }
        result.append(item);
        // The end is tested before the separator is skipped, so a trailing separator yields a last
        // empty item: "a," gives "a" and "".
        if (pos >= n)
            break;
        ++pos; // the separator
    }
    return result;
}
