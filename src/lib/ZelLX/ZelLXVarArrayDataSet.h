#pragma once

// An in-memory data set whose rows are arrays of variants, one element per field. Two data
// sets may share rows: the sharing one sees and changes the same values but cannot add or
// remove rows.

#include "ZelLXDataSet.h"

#include <memory>

using TVarArray = QVector<QVariant>;
using TVarArrayRef = std::shared_ptr<TVarArray>;
using TVarArrayList = QList<TVarArrayRef>;

class TZelVarArrayDataSet : public TZelDataSet {
public:
    TZelVarArrayDataSet();
    ~TZelVarArrayDataSet() override;

    // On a closed data set: takes the rows of Other in its storage order (copies of them when
    // copyRows, else the same rows, shared) and its field definitions, and opens.
    void LoadFrom(TZelVarArrayDataSet& other, bool copyRows);
    bool SharedRows() const { return FSharedRows; }
    const TVarArrayList& Rows() const { return FRows; }

protected:
    void GetRows(QList<TZelRow>& list) override;
    QVariant GetFieldValue(TZelRow row, int index) override;
    void SetFieldValue(TZelRow row, int index, const QVariant& value) override;
    void DeleteRow(TZelRow row) override;
    TZelRow NewRow() override;
    void InternalInitFieldDefs() override {}
    void InternalClose() override;
    // Replaces the store (descendants that load rows of their own).
    void SetRows(TVarArrayList rows);

private:
    TVarArrayList FRows;
    bool FSharedRows = false;
};
