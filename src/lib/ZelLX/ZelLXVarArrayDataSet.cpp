/*
 * Keeps a data set's rows in memory as reference-counted arrays, with a field's index as its
 * position in the array. Rows come from SetRows, NewRow or another data set through LoadFrom, and
 * closing drops them. Row handles are raw pointers to these arrays, so they last only while some
 * holder keeps the row. Shared rows can still be edited, and the other holders see the change.
 */
#include "ZelLXVarArrayDataSet.h"

namespace {

ZEL_RESOURCESTRING(SSharedNoNewRow, "TZelVarArrayDataSet.NewRow: rows are shared and cannot be added.");
ZEL_RESOURCESTRING(SSharedNoDeleteRow,
                   "TZelVarArrayDataSet.DeleteRow: rows are shared and cannot be deleted.");

TVarArray* ArrayOf(TZelRow row) {
    return static_cast<TVarArray*>(row);
}

} // namespace

TZelVarArrayDataSet::TZelVarArrayDataSet() = default;

TZelVarArrayDataSet::~TZelVarArrayDataSet() {
    // An exception that left the destructor would end the program.
    try {
        Close();
    } catch (...) {
    }
}

void TZelVarArrayDataSet::LoadFrom(TZelVarArrayDataSet& other, bool copyRows) {
    CheckInactive();
    FSharedRows = !copyRows;
    FRows.clear();
    FRows.reserve(other.FRows.size());
    for (const TVarArrayRef& row : other.FRows)
        FRows.append(copyRows ? std::make_shared<TVarArray>(*row) : row);
    FieldDefs().Assign(other.FieldDefs());
    Open();
}

void TZelVarArrayDataSet::SetRows(TVarArrayList rows) {
    FRows = std::move(rows);
    FSharedRows = false;
}

void TZelVarArrayDataSet::InternalClose() {
    TZelDataSet::InternalClose();
    // Rows of our own go with the store; shared rows stay with their other holders.
    FRows.clear();
    // Without this, a store reopened empty after sharing would still refuse NewRow.
    FSharedRows = false;
}

void TZelVarArrayDataSet::GetRows(QList<TZelRow>& list) {
    list.clear();
    list.reserve(FRows.size());
    for (const TVarArrayRef& row : FRows)
        list.append(row.get());
}

QVariant TZelVarArrayDataSet::GetFieldValue(TZelRow row, int index) {
    if (index < 0 || index >= FieldCount() || Fields(index)->Calculated())
        return QVariant();
    // A row shorter than the field list gives an empty QVariant here.
    return ArrayOf(row)->value(index);
}

void TZelVarArrayDataSet::SetFieldValue(TZelRow row, int index, const QVariant& value) {
    TVarArray* array = ArrayOf(row);
    if (index < 0)
        return;
    // Writing index 4 to a row of 2 values grows it to 5, leaving 2 and 3 empty.
    if (index >= array->size())
        array->resize(index + 1);
    (*array)[index] = value;
}

void TZelVarArrayDataSet::DeleteRow(TZelRow row) {
    ZelAssert(!FSharedRows, SSharedNoDeleteRow.Text());
    // Searches from the end, where NewRow appends; an unknown handle changes nothing.
    for (qsizetype i = FRows.size() - 1; i >= 0; --i)
        if (FRows[i].get() == row) {
            FRows.removeAt(i);
            return;
        }
}

TZelRow TZelVarArrayDataSet::NewRow() {
    ZelAssert(!FSharedRows, SSharedNoNewRow.Text());
    FRows.append(std::make_shared<TVarArray>(FieldCount()));
    return FRows.last().get();
}
