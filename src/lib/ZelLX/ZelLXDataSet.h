#pragma once

// A data set over rows that a descendant keeps in memory. The cursor walks a view of the rows
// (filtered, in sort order); posting keeps the view sorted, and locating by the sort key
// bisects.

#include "ZelLXDB.h"

#include <mutex>

// Wide-string field of the in-memory data sets: a text longer than a positive Size keeps its
// first Size characters; a Size below 1 means unlimited.
class TZelLXWideStringField : public TWideStringField {};

// A reference to one row of the descendant's store.
using TZelRow = void*;

class TZelDataSet : public TDataSet {
public:
    TZelDataSet();
    ~TZelDataSet() override;

    // Field names separated by ";"; empty means storage order.
    const QString& Sort() const { return FSort; }
    void SetSort(const QString& sort);
    TZelLocateOptions SortOptions() const { return FSortOptions; }
    void SetSortOptions(TZelLocateOptions options);

    int RecordCount() override;
    int RecNo() override;
    void SetRecNo(int recNo) override;
    int BufferCount() const { return Active() ? 1 : 0; }

    bool BookmarkValid(TBookmark bookmark) override;
    int CompareBookmarks(TBookmark a, TBookmark b) override;

    bool Locate(const QString& keyFields, const QVariant& keyValues, TZelLocateOptions options) override;
    // The values of the result fields (one value, or a QVariantList for several) of the row whose
    // key values equal the given ones exactly; null when there is none. The cursor stays.
    QVariant Lookup(const QString& keyFields, const QVariant& keyValues,
                    const QString& resultFields) override;

    // The lock that every sort of an in-memory data set holds, process-wide.
    static std::mutex& SortLock();

protected:
    // The store, supplied by a descendant.
    virtual void GetRows(QList<TZelRow>& list) = 0;
    virtual QVariant GetFieldValue(TZelRow row, int index) = 0;
    virtual void SetFieldValue(TZelRow row, int index, const QVariant& value) = 0;
    virtual void DeleteRow(TZelRow row) = 0;
    virtual TZelRow NewRow() = 0;

    // The position of the first row whose key fields equal the key values, -1 when none.
    virtual int LocateRecord(const QString& keyFields, const QVariant& keyValues, TZelLocateOptions options);
    virtual void ApplyFilter(QList<TZelRow>& view);
    virtual void ApplySort(QList<TZelRow>& view);
    // Called on opening once the fields exist; descendants keep references to their fields.
    virtual void CreateFieldsHook() {}

    void InternalOpen() override;
    void InternalClose() override;
    void InternalFirst() override;
    void InternalLast() override;
    TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) override;
    void InternalSetToRecord(TRecordBuffer& buffer) override;
    void InternalPost() override;
    void InternalDelete() override;
    void InternalGotoBookmark(TBookmark bookmark) override;
    void InternalRefresh() override;
    std::unique_ptr<TField> CreateFieldForDef(const TFieldDef& def) override;

    const QList<TZelRow>& View() const { return FView; }

private:
    void BuildView();
    void FillBuffer(TRecordBuffer& buffer, int position);
    // The sort value of a row: one value, or a QVariantList for several sort fields.
    QVariant KeyOf(TZelRow row, const QList<int>& indexes);
    QList<int> FieldIndexes(const QList<TField*>& fields) const;
    void ResolveSortFields();
    // The first position in the view whose sort value is not less than the key.
    int LowerBound(const QVariant& key, TZelLocateOptions options, int end);
    void ClampPosition();

    QList<TZelRow> FView;
    int FPosition = -1;
    QString FSort;
    TZelLocateOptions FSortOptions = loCaseInsensitive;
    QList<TField*> FSortFields;
};
