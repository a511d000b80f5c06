/*
 * Builds a dictionary in memory from a translation table, one record per reference text or per
 * context and reference. LoadEntries feeds the rows to AddEntry, which merges equal translations
 * and splits conflicting ones, marking withdrawn records instead of deleting them; a final sweep
 * removes the marked ones. DoBeforePost keeps sets of references in step with the posted records,
 * and Lookup asks these before it searches the dataset. Most accessors read the current record, so
 * moving the dataset changes what they return.
 */
#include "ZelTrxDictionary.h"

#include "ZelTrxBrackets.h"
#include "ZelTrxTable.h"

namespace {

ZEL_RESOURCESTRING(SAddEntrySpaces, "TZelTransDictionary.AddEntry: values must not have surrounding spaces.");
ZEL_RESOURCESTRING(SAddEntryEmpty, "TZelTransDictionary.AddEntry: reference and translation are required.");
ZEL_RESOURCESTRING(SAddEntrySame, "TZelTransDictionary.AddEntry: reference and translation must differ.");
ZEL_RESOURCESTRING(SAddEntryDeleted, "TZelTransDictionary.AddEntry: the entry was withdrawn.");

// Blanks and control characters up to 0x20 count as space at either end. An empty text counts as
// trimmed.
bool Untrimmed(const QString& s) {
    return !s.isEmpty() && (s.front().unicode() <= 0x20 || s.back().unicode() <= 0x20);
}

QString AppendToCommaText(const QString& commaText, const QString& item) {
    QStringList items = SplitCommaText(commaText);
    items.append(item);
    return CommaText(items);
}

const QString& DeleteMark() {
    static const QString mark = QString::fromUtf16(DictDeleteMark);
    return mark;
}

} // namespace

TZelTransDictionary::TZelTransDictionary() {
    const auto add = [this](const char* name, bool required, bool visible) {
        TField& field =
            CreateField(FieldDefs().Add(QString::fromLatin1(name), TFieldType::ftWideString, 0, required));
        field.Visible = visible;
        return &field;
    };
    FContext = add("Context", true, true);
    FRefValue = add("RefValue", true, true);
    FTranValue = add("TranValue", true, true);
    FContextCache = add("ContextCache", false, false);
    FSourceIDCache = add("SourceIDCache", false, false);
    SetSortOptions(0);
    SetSort(QStringLiteral("Context;RefValue"));
}

TZelTransDictionary::~TZelTransDictionary() = default;

void TZelTransDictionary::EnsureOpen() {
    if (!Active())
        Open();
}

// Every post passes here, so the sets follow both appended and edited records. A record without
// context that carries the delete mark also enters FDeletedRefs, which sends later rows of that
// reference to entries per context.
void TZelTransDictionary::DoBeforePost() {
    TZelVarArrayDataSet::DoBeforePost();
    const QString ref = RefValue();
    if (!Context().isEmpty()) {
        FContextRefs.insert(ref);
    } else {
        FGlobalRefs.insert(ref);
        if (ContextCache() == DeleteMark())
            FDeletedRefs.insert(ref);
    }
}

void TZelTransDictionary::AppendEntry(const QString& context, const QString& ref, const QString& tran,
                                      const QString& contextCache, const QString& sourceIDCache) {
    // Declared before Append, so that a failing assignment or Post cancels the new record. After a
    // successful Post the guard finds nothing pending.
    TZelCancelGuard cancel(*this);
    Append();
    FContext->SetAsString(context);
    FRefValue->SetAsString(ref);
    FTranValue->SetAsString(tran);
    FContextCache->SetAsString(contextCache);
    FSourceIDCache->SetAsString(sourceIDCache);
    Post();
}

bool TZelTransDictionary::Lookup(const QString& context, const QString& ref) {
    EnsureOpen();
    const QString key = TranValue_TrimForDict(ref);
    if (key.isEmpty())
        return false;
    // A cheap test before the search. FContextRefs does not tell which context has the reference,
    // so a hit there still needs the record to be found.
    const std::set<QString>& refs = context.isEmpty() ? FGlobalRefs : FContextRefs;
    if (!refs.count(key))
        return false;
    // Repeated lookups of the same entry are answered from the current record.
    if (!IsEmpty() && RefValue() == key && Context() == context)
        return true;
    return Locate(QStringLiteral("Context;RefValue"), QVariantList{context, key}, 0);
}

QString TZelTransDictionary::GetSourceIDCacheForContext(const QString& context, const QStringList& contexts,
                                                        const QStringList& sourceIDs) {
    if (contexts.size() != sourceIDs.size())
        return QString();
    QStringList result;
    for (qsizetype i = 0; i < contexts.size(); ++i)
        if (contexts[i].compare(context, Qt::CaseInsensitive) == 0)
            result.append(sourceIDs[i]);
    return CommaText(result);
}

// Adds one translation. "Open" translated as "X" in context A (id 1) is stored without context;
// the same pair in B (id 2) only extends the caches to "A,B" and "1,2". If B (id 3) then brings
// "Y", the shared record is marked, A gets its own record with "X" and id 1, and B gets a marked
// one, as B now has two translations.
void TZelTransDictionary::AddEntry(const QString& tranID, const QString& ref, const QString& context,
                                   const QString& tran) {
    ZelAssert(!Untrimmed(tranID) && !Untrimmed(ref) && !Untrimmed(context) && !Untrimmed(tran),
              SAddEntrySpaces.Text());
    ZelAssert(!ref.isEmpty() && !tran.isEmpty(), SAddEntryEmpty.Text());
    ZelAssert(ref != tran, SAddEntrySame.Text());
    EnsureOpen();

    if (!FDeletedRefs.count(ref) && Lookup(QString(), ref)) {
        ZelAssert(ContextCache() != DeleteMark(), SAddEntryDeleted.Text());
        if (TranValue() == tran) {
            Edit();
            FContextCache->SetAsString(AppendToCommaText(ContextCache(), context));
            FSourceIDCache->SetAsString(AppendToCommaText(SourceIDCache(), tranID));
            Post();
            return;
        }
        // A conflict: the entry without context gives way to one entry per context.
        const QString oldRef = RefValue();
        // Everything still needed is copied first, because the appends below move the dataset off
        // this record.
        const QString oldTran = TranValue();
        const QStringList contexts = SplitCommaText(ContextCache());
        const QStringList sourceIDs = SplitCommaText(SourceIDCache());
        // The contexts are reduced to one each for the new records, while the full parallel lists
        // stay as they are to find the source IDs.
        QStringList distinct = contexts;
        distinct.sort();
        distinct.removeDuplicates();
        Edit();
        FContextCache->SetAsString(DeleteMark());
        Post();
        for (const QString& c : distinct) {
            if (c == context)
                AppendEntry(c, oldRef, oldTran, DeleteMark(), QString());
            else
                AppendEntry(c, oldRef, oldTran, QString(),
                            GetSourceIDCacheForContext(c, contexts, sourceIDs));
        }
        if (!distinct.contains(context, Qt::CaseInsensitive))
            AppendEntry(context, ref, tran, QString(), tranID);
        return;
    }
    if (Lookup(context, ref)) {
        // A context already in conflict stays withdrawn, whatever translation comes next.
        if (ContextCache() == DeleteMark())
            return;
        Edit();
        if (TranValue() != tran)
            FContextCache->SetAsString(DeleteMark());
        else
            FSourceIDCache->SetAsString(AppendToCommaText(SourceIDCache(), tranID));
        Post();
        return;
    }
    AppendEntry(FDeletedRefs.count(ref) ? context : QString(), ref, tran, context, tranID);
}

// The wanted reference is brought into dictionary form once, since the rows are compared in that
// form. An empty argument takes all rows.
void TZelTransDictionary::LoadFromTable(TZelBaseTransTable& table, const QString& onlyRef) {
    const QString only = TranValue_TrimForDict(onlyRef);
    LoadEntries(table, [&](const QString& ref) { return onlyRef.isEmpty() || ref == only; });
}

void TZelTransDictionary::LoadFromTable(TZelBaseTransTable& table, const QSet<QString>& onlyRefs) {
    LoadEntries(table, [&](const QString& ref) { return onlyRefs.contains(ref); });
}

// Nothing is cleared first, so a load adds to the entries already present. Rows with an empty text
// or a translation equal to its reference are skipped, as AddEntry would reject them.
void TZelTransDictionary::LoadEntries(TZelBaseTransTable& table,
                                      const std::function<bool(const QString&)>& wanted) {
    EnsureOpen();
    {
        TZelUpdateBracket update(table);
        table.First();
        while (!table.Eof()) {
            const QString ref = TranValue_TrimForDict(table.RefValue());
            const QString tran = TranValue_TrimForDict(table.TranValue());
            if (!ref.isEmpty() && !tran.isEmpty() && ref != tran && wanted(ref))
                AddEntry(table.TranID(), ref, table.Context(), tran);
            table.Next();
        }
    }
    // The sweep has to wait until all rows are in, because the marks are what keep later rows from
    // reviving a conflicting entry.
    DisableControls();
    First();
    while (!Eof()) {
        if (ContextCache() == DeleteMark()) {
            if (Context().isEmpty()) {
                // The sets are updated before Delete, while RefValue still reads this record.
                // FContextRefs is left alone, as other contexts may still hold the reference.
                FGlobalRefs.erase(RefValue());
                FDeletedRefs.erase(RefValue());
            }
            // Delete leaves the dataset on the following record, so only the other branch calls
            // Next.
            Delete();
        } else {
            Next();
        }
    }
    EnableControls();
}
