/*
 * Sets up the fields of the translation table and controls how its records are added, checked and
 * changed. Records are appended between BeginLoad and EndLoad, and posting one, new or edited,
 * goes through DoBeforePost, which fills in defaults, rejects bad identifiers, validates the
 * translation and adjusts it. Loading, updating and suspended validation are nested counters, so
 * each opening call needs its closing call. The setters for a translation or comment expect the
 * caller to have put the table in edit or insert state.
 */
#include "ZelTrxTable.h"

#include "ZelTrxBrackets.h"

namespace {

ZEL_RESOURCESTRING(SContextComma, "Internal Error: QContext can not have a comma. (%s)");
ZEL_RESOURCESTRING(SContextQuote, "Internal Error: QContext can not have a quote. (%s)");
ZEL_RESOURCESTRING(STranIDRequired, "Internal Error: TranID is required.");
ZEL_RESOURCESTRING(STranIDComma, "Internal Error: QTranID can not have a comma. (%s)");
ZEL_RESOURCESTRING(STranIDQuote, "Internal Error: QTranID can not have a quote. (%s)");
ZEL_RESOURCESTRING(SNoAppend, "Internal Error: Records can not be added to this table.");
ZEL_RESOURCESTRING(SEndLoadUnbalanced, "TZelBaseTransTable.EndLoad: no load is open.");
ZEL_RESOURCESTRING(SEnableValidationUnbalanced,
                   "TZelBaseTransTable.EnableValidation: validation is not disabled.");
ZEL_RESOURCESTRING(SNotEditing, "TZelBaseTransTable.%s: the table is not in edit or insert state.");

struct TFieldSpec {
    const char* Name;
    TFieldType Type;
    bool Required;
    int DisplayWidth; // 0: the field's default
};

// The constructor turns each row into a field, in this order, and then looks the fields up by
// name. A name changed here must be changed there too.
constexpr TFieldSpec TransFields[] = {
    {"TranID", TFieldType::ftWideString, true, 30},
    {"Context", TFieldType::ftWideString, true, 0},
    {"TranType", TFieldType::ftWideString, true, 20},
    {"RefValue", TFieldType::ftWideString, false, 50},
    {"TranValue", TFieldType::ftWideString, false, 40},
    {"NativeComment", TFieldType::ftWideString, false, 40},
    {"Comment", TFieldType::ftWideString, false, 40},
    {"SortKey", TFieldType::ftWideString, true, 40},
    {"FilterType", TFieldType::ftWideString, false, 40},
    {"Translated", TFieldType::ftBoolean, true, 15},
    {"LastTranValueHash", TFieldType::ftInteger, false, 0},
    {"LastCommentHash", TFieldType::ftInteger, false, 0},
    {"LastTranslated", TFieldType::ftBoolean, false, 0},
};

} // namespace

TZelBaseTransTable::TZelBaseTransTable() {
    for (const TFieldSpec& spec : TransFields) {
        // Wide-string fields are unlimited: the rows hold variants.
        const TFieldDef& def = FieldDefs().Add(QString::fromLatin1(spec.Name), spec.Type, 0, spec.Required);
        TField& field = CreateField(def);
        if (spec.DisplayWidth > 0)
            field.SetDisplayWidth(spec.DisplayWidth);
    }
    // The accessors in the header use these pointers without a check, so each of them must be set
    // here.
    FTranID = &FieldByName(QStringLiteral("TranID"));
    FContext = &FieldByName(QStringLiteral("Context"));
    FTranType = &FieldByName(QStringLiteral("TranType"));
    FRefValue = &FieldByName(QStringLiteral("RefValue"));
    FTranValue = &FieldByName(QStringLiteral("TranValue"));
    FNativeComment = &FieldByName(QStringLiteral("NativeComment"));
    FComment = &FieldByName(QStringLiteral("Comment"));
    FSortKey = &FieldByName(QStringLiteral("SortKey"));
    FFilterType = &FieldByName(QStringLiteral("FilterType"));
    FTranslated = &FieldByName(QStringLiteral("Translated"));
    FLastTranValueHash = &FieldByName(QStringLiteral("LastTranValueHash"));
    FLastCommentHash = &FieldByName(QStringLiteral("LastCommentHash"));
    FLastTranslated = &FieldByName(QStringLiteral("LastTranslated"));
}

TZelBaseTransTable::~TZelBaseTransTable() = default;

std::unique_ptr<TZelBaseTransTable> TZelBaseTransTable::NewTable() const {
    return std::make_unique<TZelBaseTransTable>();
}

// ---------------------------------------------------------------------------------------------
// Counters.

void TZelBaseTransTable::BeginLoad() {
    // Only the outermost load opens the table and clears the sort order; nested loads just count.
    if (FLoadCount == 0) {
        Open();
        SetSort(QString());
    }
    ++FLoadCount;
}

void TZelBaseTransTable::EndLoad() {
    // Checked before the count is lowered, so that an extra call does not take it below zero.
    ZelAssert(FLoadCount > 0, SEndLoadUnbalanced.Text());
    if (--FLoadCount == 0) {
        // What was posted during the load does not count as a change by the user. The sort by
        // TranID is a default only: an order set while loading is kept.
        FTableModified = false;
        if (Sort().isEmpty())
            SetSort(QStringLiteral("TranID"));
    }
}

void TZelBaseTransTable::BeginUpdate() {
    if (FUpdateCount++ == 0)
        DisableControls();
}

void TZelBaseTransTable::EndUpdate() {
    // An extra call is ignored here, unlike in EndLoad and EnableValidation, and the controls are
    // not enabled a second time.
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        EnableControls();
}

void TZelBaseTransTable::DisableValidation() {
    ++FValidationCount;
}

void TZelBaseTransTable::EnableValidation() {
    ZelAssert(FValidationCount > 0, SEnableValidationUnbalanced.Text());
    --FValidationCount;
}

// ---------------------------------------------------------------------------------------------
// Posting.

void TZelBaseTransTable::DoOnNewRecord() {
    if (FLoadCount <= 0) {
        // The new record is cancelled before the error is raised, so the table is not left in
        // insert state.
        Cancel();
        throw EZelInternalError(SNoAppend.Text());
    }
    TZelVarArrayDataSet::DoOnNewRecord();
    SetTranslated(false);
}

void TZelBaseTransTable::DoBeforePost() {
    TZelVarArrayDataSet::DoBeforePost();
    QString context = Context();
    if (context.isEmpty()) {
        // An entry without a context gets the upper-case type name of resource strings, since the
        // field is required.
        context = TResourceStringTranType::Class()->TypeName().toUpper();
        SetContext(context);
    }
    // Commas and quotes are the delimiters of CSV, the format of the translation files, so neither
    // the context nor the identifier may contain them.
    if (context.contains(u','))
        throw EZelGeneralError(SContextComma, {context});
    if (context.contains(u'"'))
        throw EZelGeneralError(SContextQuote, {context});
    const QString id = TranID();
    ZelAssert(!id.isEmpty(), STranIDRequired.Text());
    if (id.contains(u','))
        throw EZelGeneralError(STranIDComma, {id});
    if (id.contains(u'"'))
        throw EZelGeneralError(STranIDQuote, {id});
    const QString ref = RefValue();
    const QString tran = TranValue();
    // Without a reference there is nothing to compare the translation with, so only entries that
    // have one are validated.
    if (!ValidationDisabled() && !ref.isEmpty()) {
        try {
            EnsureValid(TranTypeClass(), ref, tran);
        } catch (const EFormatSpecError& e) {
            // The error keeps its type, so handlers for EFormatSpecError still catch it, and gains
            // the identifier that tells which entry failed. Other exceptions pass through
            // unchanged.
            throw EFormatSpecError(e.Message() + QStringLiteral("\r\n\r\nTranID = ") + id);
        }
    }
    // This step runs even while validation is suspended, so the stored translation can differ from
    // the text that was set.
    if (TranValue_NeedsAdjustments(ref, tran))
        SetTranValue(TranValue_Adjust(ref, tran));
    // The sort key is filled in only for a new record. Changing the identifier of an existing one
    // later leaves its key as it was.
    if (State() == TDataSetState::dsInsert && SortKey().isEmpty())
        SetSortKey(id);
    if (State() == TDataSetState::dsEdit)
        FTableModified = true;
}

// ---------------------------------------------------------------------------------------------
// Entries.

void TZelBaseTransTable::CheckEditing(const char* operation) const {
    ZelAssert(State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert,
              Format(SNotEditing, {QString::fromLatin1(operation)}));
}

bool TZelBaseTransTable::FindTranID(const QString& id) {
    if (!Active())
        return false;
    // The current record is tried first, which saves a search and leaves the position alone. The
    // test for an empty table comes before it because there is then no record to read.
    if (!IsEmpty() && TranID().compare(id, Qt::CaseInsensitive) == 0)
        return true;
    return Locate(QStringLiteral("TranID"), id, loCaseInsensitive);
}

void TZelBaseTransTable::SetTranslatedValue(const QString& text) {
    CheckEditing("SetTranslatedValue");
    // The canonical form is worked out before anything is stored. If the text is rejected with an
    // exception, the old translation and its Translated flag remain.
    SetTranValue(TranTypeClass()->GetCanonical(text));
    SetTranslated(true);
}

void TZelBaseTransTable::SetComment(const QString& text) {
    CheckEditing("SetComment");
    SetCommentField(text);
}

void TZelBaseTransTable::CanonicalizeAll() {
    BeginUpdate();
    try {
        First();
        while (!Eof()) {
            const QString canonical = TranTypeClass()->GetCanonical(TranValue());
            // Entries already in canonical form are not edited, so a pass that changes nothing
            // does not mark the table as modified.
            if (canonical != TranValue()) {
                Edit();
                SetTranValue(canonical);
                Post();
            }
            Next();
        }
    } catch (...) {
        // A failure between Edit and Post leaves the record open, so it is cancelled before the
        // controls come back on. Records posted earlier in the pass keep their new values.
        if (State() != TDataSetState::dsBrowse)
            Cancel();
        // Both ways out must close the update bracket; otherwise the controls would stay disabled.
        EndUpdate();
        throw;
    }
    EndUpdate();
}
