/*
 * Drives a cursor over an ordered list of row pointers, the view, while the rows themselves stay
 * in a descendant's store. Opening or refreshing collects the rows, filters them, sorts them and
 * only then replaces the view. Reading copies a row's values into a record buffer, which the
 * fields work on; posting writes the buffer back through SetFieldValue and places the row in the
 * view. FPosition ranges from -1 (before the first row) to the view's size (after the last). Row
 * pointers double as bookmarks, so a row is found again by its address and not by its contents.
 */
#include "ZelLXDataSet.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

ZEL_RESOURCESTRING(SFieldCountExceedsLimits, "TZelDataSet.InternalOpen: FieldCount exceeds limits.");
ZEL_RESOURCESTRING(SFieldCountZero, "TZelDataSet.InternalOpen: FieldCount must be greater than zero.");
ZEL_RESOURCESTRING(SNoCurrentRecord, "Internal Error: TZelDataSet.InternalGetRecord has no current record.");
ZEL_RESOURCESTRING(SNoRecordCount, "Internal Error: SnapRecordPosition() required a record count.");
ZEL_RESOURCESTRING(SFilterNotSupported, "TZelDataSet.Filter property is not supported yet.");
ZEL_RESOURCESTRING(SBookmarkNotFound, "Bookmark not found.");

// The limit is inclusive: a data set with exactly this many fields still opens.
const int MaxFieldCount = 4095;

} // namespace

TZelDataSet::TZelDataSet() = default;

TZelDataSet::~TZelDataSet() = default;

// The function-local static is created on the first call, and C++ makes that initialization
// thread-safe. Every data set gets the same mutex.
std::mutex& TZelDataSet::SortLock() {
    static std::mutex lock;
    return lock;
}

// While the data set is closed the text is only stored; its field names are resolved when the view
// is built, so an unknown name raises on opening and not here.
void TZelDataSet::SetSort(const QString& sort) {
    if (sort == FSort)
        return;
    FSort = sort;
    if (Active())
        Refresh();
}

void TZelDataSet::SetSortOptions(TZelLocateOptions options) {
    if (options == FSortOptions)
        return;
    FSortOptions = options;
    if (Active())
        Refresh();
}

std::unique_ptr<TField> TZelDataSet::CreateFieldForDef(const TFieldDef& def) {
    if (def.DataType != TFieldType::ftWideString)
        return TDataSet::CreateFieldForDef(def);
    auto field = std::make_unique<TZelLXWideStringField>();
    field->FieldName = def.Name;
    field->Size = def.Size;
    field->Required = def.Required;
    field->FieldNo = def.FieldNo;
    return field;
}

// ---------------------------------------------------------------------------------------------
// Opening, closing and the view.

void TZelDataSet::InternalOpen() {
    // The order matters: default fields are made from the definitions, the hook expects the fields
    // to exist, and the view comes last because filtering and sorting read rows by field index.
    FPosition = -1;
    InternalInitFieldDefs();
    if (FieldCount() == 0)
        CreateDefaultFields();
    CreateFieldsHook();
    BindFields();
    ZelAssert(FieldCount() <= MaxFieldCount, SFieldCountExceedsLimits.Text());
    ZelAssert(FieldCount() > 0, SFieldCountZero.Text());
    BuildView();
}

// FSortFields holds plain pointers to fields, some of which may just have been destroyed, so it is
// emptied too. FSort keeps its text, and the next opening sorts by it again.
void TZelDataSet::InternalClose() {
    DestroyDefaultFields();
    FPosition = -1;
    FView.clear();
    FSortFields.clear();
}

void TZelDataSet::InternalRefresh() {
    BuildView();
}

// The new view is completed in a local list, so an exception from the filter or the sort leaves
// the old one in place. The cursor follows its row to the new position. If that row is gone, the
// number is kept while it is still in range: position 2 stays 2 with four rows left, but becomes
// -1 with two.
void TZelDataSet::BuildView() {
    const TZelRow remembered = FPosition >= 0 && FPosition < FView.size() ? FView[FPosition] : nullptr;
    const int oldPosition = FPosition;
    QList<TZelRow> view;
    GetRows(view);
    ApplyFilter(view);
    ApplySort(view);
    FView = std::move(view);
    if (remembered) {
        const int position = int(FView.indexOf(remembered));
        if (position >= 0) {
            FPosition = position;
            return;
        }
    }
    if (oldPosition >= FView.size())
        FPosition = -1;
}

void TZelDataSet::ApplyFilter(QList<TZelRow>& view) {
    if (!FilterApplies())
        return;
    if (!OnFilterRecord())
        throw EZelGeneralError(SFilterNotSupported.Text());
    QList<TZelRow> accepted;
    TRecordBuffer buffer;
    for (int i = 0; i < view.size(); ++i) {
        buffer.Row = view[i];
        buffer.Position = i;
        buffer.Values.resize(FieldCount());
        for (int f = 0; f < FieldCount(); ++f)
            buffer.Values[f] = GetFieldValue(view[i], f);
        bool accept = true;
        {
            // The handler sees the row through the data set's fields, which read this buffer while
            // temp lives. The inner block ends that state before the next row is loaded, also when
            // the handler throws. A handler that leaves accept alone keeps the row.
            TTempState temp(*this, TDataSetState::dsFilter, buffer);
            OnFilterRecord()(*this, accept);
        }
        if (accept)
            accepted.append(view[i]);
    }
    view = std::move(accepted);
}

// A text that cannot be resolved is dropped before the exception goes on, so later rebuilds use
// storage order and do not raise again.
void TZelDataSet::ResolveSortFields() {
    try {
        FSortFields = GetFieldList(FSort);
    } catch (...) {
        FSort.clear();
        FSortFields.clear();
        throw;
    }
}

QList<int> TZelDataSet::FieldIndexes(const QList<TField*>& fields) const {
    QList<int> result;
    for (const TField* field : fields)
        result.append(field->Index());
    return result;
}

// Keys being compared must have the same shape: one index gives the bare value, such as 7, while
// two give a list, such as (7, "a").
QVariant TZelDataSet::KeyOf(TZelRow row, const QList<int>& indexes) {
    if (indexes.size() == 1)
        return GetFieldValue(row, indexes[0]);
    QVariantList values;
    values.reserve(indexes.size());
    for (int index : indexes)
        values.append(GetFieldValue(row, index));
    return values;
}

void TZelDataSet::ApplySort(QList<TZelRow>& view) {
    if (FSort.isEmpty()) {
        FSortFields.clear();
        return;
    }
    ResolveSortFields();
    const QList<int> indexes = FieldIndexes(FSortFields);
    // Each key is read once, before the lock is taken, so the comparison never calls the
    // descendant. The stable sort keeps rows with equal keys in the order GetRows delivered them.
    std::vector<std::pair<QVariant, TZelRow>> keyed;
    keyed.reserve(view.size());
    for (TZelRow row : view)
        keyed.emplace_back(KeyOf(row, indexes), row);
    {
        // The comparison may reach shared collation state; one sort runs at a time.
        std::lock_guard<std::mutex> lock(SortLock());
        const TZelLocateOptions options = FSortOptions;
        std::stable_sort(keyed.begin(), keyed.end(), [options](const auto& a, const auto& b) {
            return CompareVariants(a.first, b.first, options) < 0;
        });
    }
    for (qsizetype i = 0; i < view.size(); ++i)
        view[i] = keyed[i].second;
}

// Bisects positions 0 to end - 1, which must already be ordered by FSortFields. With keys 10, 20,
// 20, 30 and key 20, the range shrinks from 0..4 to 0..2, 0..1 and 1..1, giving 1, the first of
// the equal rows. A key above them all gives end.
int TZelDataSet::LowerBound(const QVariant& key, TZelLocateOptions options, int end) {
    const QList<int> indexes = FieldIndexes(FSortFields);
    int low = 0;
    int high = end;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (CompareVariants(KeyOf(FView[middle], indexes), key, options) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// ---------------------------------------------------------------------------------------------
// The cursor.

int TZelDataSet::RecordCount() {
    CheckActive();
    return int(FView.size());
}

int TZelDataSet::RecNo() {
    CheckActive();
    // Reading may have left FPosition away from the current record, so the cursor is put back
    // before it is turned into a 1-based number.
    SyncCursor();
    return FPosition + 1;
}

void TZelDataSet::SetRecNo(int recNo) {
    // A pending change is posted first, since posting can move rows and change what a record
    // number refers to. Numbers out of range are clamped: with five rows, 0 goes to the first and
    // 99 to the last.
    CheckBrowseMode();
    if (FView.isEmpty())
        return;
    if (BeforeScroll)
        BeforeScroll(*this);
    FPosition = std::clamp(recNo - 1, 0, int(FView.size()) - 1);
    ResyncAtCursor();
    if (AfterScroll)
        AfterScroll(*this);
}

// Stands before the first row, not on it, so that the next gmNext yields position 0. InternalLast
// mirrors this for gmPrior.
void TZelDataSet::InternalFirst() {
    FPosition = -1;
}

void TZelDataSet::InternalLast() {
    FPosition = int(FView.size());
}

void TZelDataSet::FillBuffer(TRecordBuffer& buffer, int position) {
    const TZelRow row = FView[position];
    buffer.Row = row;
    buffer.Position = position;
    buffer.Flag = TBookmarkFlag::bfCurrent;
    buffer.Values.resize(FieldCount());
    for (int i = 0; i < FieldCount(); ++i)
        buffer.Values[i] = GetFieldValue(row, i);
    // Runs last because the handler may read the values just filled in.
    CalculateFields(buffer);
}

// Running off an end parks the cursor just outside the rows, so the opposite move returns to the
// outermost row. With three rows, gmNext from 2 sets 3 and returns grEOF; gmPrior then gives 2. An
// empty view reports grEOF or grBOF at once.
TGetResult TZelDataSet::GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) {
    const int count = int(FView.size());
    switch (mode) {
    case TGetMode::gmNext:
        if (FPosition >= count - 1) {
            FPosition = count;
            return TGetResult::grEOF;
        }
        ++FPosition;
        break;
    case TGetMode::gmPrior:
        if (FPosition <= 0) {
            FPosition = -1;
            return TGetResult::grBOF;
        }
        FPosition = std::min(FPosition, count) - 1;
        break;
    case TGetMode::gmCurrent:
        if (FPosition < 0 || FPosition >= count) {
            if (doCheck)
                throw EZelInternalError(SNoCurrentRecord.Text());
            return TGetResult::grError;
        }
        break;
    }
    FillBuffer(buffer, FPosition);
    return TGetResult::grOK;
}

void TZelDataSet::InternalSetToRecord(TRecordBuffer& buffer) {
    if (!buffer.Row)
        return;
    // The remembered position is only a hint, trusted when the same row is still there. Otherwise
    // the whole view is searched and the hint is renewed.
    if (buffer.Position >= 0 && buffer.Position < FView.size() && FView[buffer.Position] == buffer.Row) {
        FPosition = buffer.Position;
        return;
    }
    const int position = int(FView.indexOf(const_cast<TZelRow>(buffer.Row)));
    if (position >= 0) {
        FPosition = position;
        buffer.Position = position;
    }
}

void TZelDataSet::ClampPosition() {
    // std::clamp needs a lower bound no greater than the upper, which an empty view could not
    // give.
    if (FView.isEmpty())
        throw EZelInternalError(SNoRecordCount.Text());
    FPosition = std::clamp(FPosition, 0, int(FView.size()) - 1);
}

void TZelDataSet::InternalPost() {
    TRecordBuffer* buffer = ActiveBuffer();
    ZelAssert(buffer, QStringLiteral("TZelDataSet.InternalPost: no record to post."));
    const bool inserting = State() == TDataSetState::dsInsert;
    TZelRow row = nullptr;
    if (inserting) {
        // Unlike an edit, an insert may stand one past the last row, and the view may be empty.
        FPosition = std::clamp(FPosition, 0, int(FView.size()));
        row = NewRow();
    } else {
        ClampPosition();
        row = FView[FPosition];
    }
    for (int i = 0; i < FieldCount(); ++i)
        if (!Fields(i)->Calculated())
            SetFieldValue(row, i, buffer->Values.value(i));
    // The edited row leaves the view before the search, because its new key could break the order
    // LowerBound relies on. With keys 10, 20, 30, changing 10 to 25 leaves 20, 30; the target is 1
    // and the result 20, 25, 30.
    if (!inserting)
        FView.removeAt(FPosition);
    int target;
    if (!FSort.isEmpty() && !FSortFields.isEmpty())
        target = LowerBound(KeyOf(row, FieldIndexes(FSortFields)), FSortOptions, int(FView.size()));
    else if (inserting && buffer->Flag == TBookmarkFlag::bfEOF)
        target = int(FView.size());
    else
        target = std::clamp(FPosition, 0, int(FView.size()));
    FView.insert(target, row);
    FPosition = target;
}

void TZelDataSet::InternalDelete() {
    ClampPosition();
    const TZelRow row = FView[FPosition];
    DeleteRow(row);
    FView.removeAt(FPosition);
    // The cursor lands on the row that followed the deleted one, or on the new last row when there
    // was none after it.
    if (FView.isEmpty())
        FPosition = -1;
    else
        FPosition = std::min(FPosition, int(FView.size()) - 1);
}

// ---------------------------------------------------------------------------------------------
// Bookmarks and searching.

void TZelDataSet::InternalGotoBookmark(TBookmark bookmark) {
    // Only the view is searched, so a row the filter hides counts as not found, and the cursor has
    // not moved when the error is raised.
    const int position = bookmark ? int(FView.indexOf(const_cast<TZelRow>(bookmark))) : -1;
    if (position < 0)
        RaiseError(SBookmarkNotFound.Text());
    FPosition = position;
}

bool TZelDataSet::BookmarkValid(TBookmark bookmark) {
    return Active() && bookmark && FView.contains(const_cast<TZelRow>(bookmark));
}

// A row missing from the view takes part with index -1.
int TZelDataSet::CompareBookmarks(TBookmark a, TBookmark b) {
    return CompareInts(FView.indexOf(const_cast<TZelRow>(a)), FView.indexOf(const_cast<TZelRow>(b)));
}

int TZelDataSet::LocateRecord(const QString& keyFields, const QVariant& keyValues,
                              TZelLocateOptions options) {
    // Errors in here, such as an unknown key field, are reported as no match.
    try {
        CheckBrowseMode();
        const QList<TField*> keys = GetFieldList(keyFields);
        if (keys.isEmpty())
            return -1;
        QVariantList values;
        // A single key may come bare or as a list of one, so (7) is unwrapped to 7. Several keys
        // need exactly one value each.
        if (keys.size() == 1)
            values.append(VarIsArray(keyValues) && keyValues.toList().size() == 1 ? keyValues.toList()[0]
                                                                                  : keyValues);
        else
            values = keyValues.toList();
        if (values.size() != keys.size())
            return -1;
        const QList<int> indexes = FieldIndexes(keys);
        // Every key value is compared under the options, also when there are several.
        const auto matches = [&](TZelRow row) {
            for (int i = 0; i < indexes.size(); ++i)
                if (!VariantsEqual(GetFieldValue(row, indexes[i]), values[i], options))
                    return false;
            return true;
        };
        // The fields must match in order as well: a view sorted by "A;B" is scanned row by row for
        // the keys "B;A".
        if (!FSortFields.isEmpty() && FSortFields == keys) {
            // The view is in key order: bisect to the first row that may match, then walk the
            // rows with an equal key. The comparison is never finer than the view's order.
            const QVariant key = keys.size() == 1 ? values[0] : QVariant(values);
            // Suppose the sort ignores case and the caller does not. For "abc" in a view of "ABC",
            // "abc", the bisection stops at 0, matches rejects "ABC" there, and the walk returns
            // 1.
            const TZelLocateOptions compare =
                ((options | FSortOptions) & loCaseInsensitive) | (options & loPartialKey);
            for (int position = LowerBound(key, compare, int(FView.size()));
                 position < FView.size() &&
                 CompareVariants(KeyOf(FView[position], indexes), key, compare) == 0;
                 ++position)
                if (matches(FView[position]))
                    return position;
            return -1;
        }
        for (int position = 0; position < FView.size(); ++position)
            if (matches(FView[position]))
                return position;
        return -1;
    } catch (...) {
        return -1;
    }
}

bool TZelDataSet::Locate(const QString& keyFields, const QVariant& keyValues, TZelLocateOptions options) {
    // LocateRecord swallows exceptions, so a pending change is posted here first and a failure to
    // post reaches the caller.
    CheckBrowseMode();
    const int position = LocateRecord(keyFields, keyValues, options);
    if (position < 0)
        return false;
    if (BeforeScroll)
        BeforeScroll(*this);
    FPosition = position;
    ResyncAtCursor();
    if (AfterScroll)
        AfterScroll(*this);
    return true;
}

QVariant TZelDataSet::Lookup(const QString& keyFields, const QVariant& keyValues,
                             const QString& resultFields) {
    CheckBrowseMode();
    const int position = LocateRecord(keyFields, keyValues, 0);
    if (position < 0)
        return VarNull();
    const QList<TField*> fields = GetFieldList(resultFields);
    // The row is read into a private buffer that the fields use while temp lives, so neither
    // FPosition nor the current record changes. An unknown result field raises here, whereas an
    // unknown key field just gives null.
    TRecordBuffer buffer;
    FillBuffer(buffer, position);
    TTempState temp(*this, State(), buffer);
    if (fields.size() == 1)
        return fields[0]->Value();
    QVariantList result;
    for (const TField* field : fields)
        result.append(field->Value());
    return result;
}
