// Merging an older translation into a table of the current texts, entry by entry and through
// the translation dictionary.

#include "ZelTrxBrackets.h"
#include "ZelTrxDictionary.h"
#include "ZelTrxTable.h"

namespace {

ZEL_RESOURCESTRING(SNotMenuPath, "TZelBaseTransTable.TranslateMenuPath: the entry is not a menu path.");
ZEL_RESOURCESTRING(SMergeNotEditing,
                   "TZelBaseTransTable.MergeValues: the table is not in edit or insert state.");

const QString MenuPathContext = QStringLiteral("menupath");

// Whether ApplyDictionary looks the current entry up.
bool WantsDictionary(const TZelBaseTransTable& table) {
    return !table.Translated() || table.TranValue() == table.RefValue();
}

// Every reference, in dictionary form, that ApplyDictionary may look up for this table: those
// of the entries it would translate and the captions of their menu paths. A dictionary of these
// alone answers every such look-up as a full one would.
QSet<QString> WantedDictionaryRefs(TZelBaseTransTable& table) {
    QSet<QString> refs;
    table.First();
    while (!table.Eof()) {
        if (WantsDictionary(table)) {
            refs.insert(TranValue_TrimForDict(table.RefValue()));
            if (table.Context() == MenuPathContext)
                for (const QString& part : SplitDelimited(table.RefValue(), u'|'))
                    refs.insert(TranValue_TrimForDict(part));
        }
        table.Next();
    }
    return refs;
}

} // namespace

void TZelBaseTransTable::MergeValues(TZelBaseTransTable& source, bool doValue, bool doComment) {
    ZelAssert(State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert,
              SMergeNotEditing.Text());
    if (doValue)
        SetTranslatedValue(source.TranValue());
    if (doComment)
        SetComment(source.Comment());
}

void TZelBaseTransTable::MergeRecord(TZelBaseTransTable& source, bool force) {
    bool doValue = false;
    const QString sourceRef = source.RefValue();
    const QString sourceTran = source.TranValue();
    const bool sourceCounts =
        source.Translated() || (!sourceRef.isEmpty() && !sourceTran.isEmpty() && sourceRef != sourceTran);
    if (sourceCounts && (ValidationDisabled() || CheckValid(TranTypeClass(), TranValue(), sourceTran))) {
        if (!Translated()) {
            doValue = true;
        } else {
            const QString ref = RefValue();
            const QString tran = TranValue();
            if (force || (!ref.isEmpty() && ref == tran) ||
                (ref.isEmpty() && !sourceRef.isEmpty() && sourceRef != sourceTran))
                doValue = tran != sourceTran;
        }
    }
    const QString sourceComment = source.Comment();
    const bool doComment = !sourceComment.isEmpty() && sourceComment != NativeComment() &&
                           (Comment().isEmpty() || Comment() == NativeComment());
    if (!doValue && !doComment)
        return;
    TZelCancelGuard cancel(*this);
    Edit();
    MergeValues(source, doValue, doComment);
    Post();
}

void TZelBaseTransTable::MergeFromTable(TZelBaseTransTable& source, bool useDictionary, bool force) {
    TZelUpdateBracket update(*this);
    CheckBrowseMode();
    source.CheckBrowseMode();
    First();
    source.First();
    while (!Eof()) {
        if (source.Active() && source.FindTranID(TranID()))
            MergeRecord(source, force);
        Next();
        source.Next();
    }
    if (!useDictionary)
        return;
    {
        TZelTransDictionary dictionary;
        dictionary.LoadFromTable(source, WantedDictionaryRefs(*this));
        ApplyDictionary(dictionary, &source);
    }
    // Translations made above can reach further entries with the same reference text.
    std::unique_ptr<TZelBaseTransTable> shared = NewTable();
    shared->LoadFrom(*this, false);
    TZelTransDictionary dictionary;
    dictionary.LoadFromTable(*shared, WantedDictionaryRefs(*shared));
    shared->ApplyDictionary(dictionary, shared.get());
    if (shared->TableModified())
        SetTableModified(true);
    shared->Close();
    // The shared table changed values in place; bring this table's view up to date.
    Refresh();
}

void TZelBaseTransTable::ApplyDictionary(TZelTransDictionary& dictionary, TZelBaseTransTable* sourceTable,
                                         const QString& onlyTranID) {
    TZelUpdateBracket update(*this);
    CheckBrowseMode();
    // Merging from this very table would move the cursor being walked: the source entries are
    // then found through a second cursor over the same rows.
    std::unique_ptr<TZelBaseTransTable> lookup;
    if (sourceTable == this) {
        lookup = NewTable();
        lookup->LoadFrom(*this, false);
        lookup->SetSort(QStringLiteral("TranID"));
        sourceTable = lookup.get();
    }
    const auto applyCurrent = [&] {
        if (WantsDictionary(*this)) {
            if (dictionary.Lookup(QString(), RefValue()) || dictionary.Lookup(Context(), RefValue())) {
                const QString ids = dictionary.SourceIDCache();
                if (!ids.contains(u',') && !ids.isEmpty() && sourceTable && sourceTable->FindTranID(ids)) {
                    MergeRecord(*sourceTable, false);
                } else {
                    TZelCancelGuard cancel(*this);
                    Edit();
                    SetTranslatedValue(dictionary.TranValue());
                    Post();
                }
            }
        }
        if (WantsDictionary(*this) && Context() == MenuPathContext)
            TranslateMenuPath(dictionary);
    };
    if (!onlyTranID.isEmpty()) {
        if (FindTranID(onlyTranID))
            applyCurrent();
        return;
    }
    First();
    while (!Eof()) {
        applyCurrent();
        Next();
    }
}

void TZelBaseTransTable::TranslateMenuPath(TZelTransDictionary& dictionary) {
    ZelAssert(Context() == MenuPathContext, SNotMenuPath.Text());
    QStringList parts = SplitDelimited(RefValue(), u'|');
    bool found = false;
    for (QString& part : parts) {
        if (dictionary.Lookup(QString(), part)) {
            part = dictionary.TranValue().trimmed();
            found = true;
        } else {
            part = part.trimmed();
        }
    }
    if (!found)
        return;
    TZelCancelGuard cancel(*this);
    Edit();
    SetTranslatedValue(JoinDelimited(parts, u'|', false).replace(u'|', QStringLiteral(" | ")));
    Post();
}
