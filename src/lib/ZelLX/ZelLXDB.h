#pragma once

// The data-access framework of the in-memory tables: field definitions, fields, and the data
// set with its states, navigation, editing, bookmarks and events. A descendant supplies the
// cursor (the Internal... operations); the data set drives it.

#include "ZelExceptions.h"
#include "ZelLXUtils.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

// Errors of the data-access framework (field not found, wrong state, missing values).
ZEL_DECLARE_EXCEPTION(EDatabaseError, Exception);

enum class TFieldType {
    ftUnknown,
    ftWideString,
    ftInteger,
    ftLargeint,
    ftBoolean,
    ftFloat,
    ftDateTime,
    ftVariant
};
enum class TFieldKind { fkData, fkCalculated };
enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields, dsFilter };
enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
// How a record buffer relates to the rows: an existing row, or a new one that is inserted
// before the current row or appended at the end.
enum class TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TDataEvent {
    deFieldChange,
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,
    deLayoutChange,
    deUpdateState
};

// A bookmark identifies a row of the data set; null is no bookmark.
using TBookmark = const void*;

class TDataSet;
class TField;

// One record as the cursor hands it out: the row it came from, the position where it was
// found (a hint for finding it again quickly), how it relates to the rows, and one value per
// field.
struct TRecordBuffer {
    TBookmark Row = nullptr;
    int Position = -1;
    TBookmarkFlag Flag = TBookmarkFlag::bfCurrent;
    QVector<QVariant> Values;
};

// ---------------------------------------------------------------------------------------------

class TFieldDef {
public:
    TFieldDef(const QString& name, TFieldType dataType, int size, bool required, int fieldNo)
        : Name(name), DataType(dataType), Size(size), Required(required), FieldNo(fieldNo) {}
    QString Name;
    TFieldType DataType;
    int Size;
    bool Required;
    int FieldNo; // 1-based
};

class TFieldDefs {
public:
    TFieldDef& Add(const QString& name, TFieldType dataType, int size = 0, bool required = false);
    void Clear() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    const TFieldDef& operator[](int index) const { return *FItems.at(index); }
    TFieldDef& operator[](int index) { return *FItems.at(index); }
    // Index of a definition by name (letter case ignored), -1 when there is none.
    int IndexOf(const QString& name) const;
    const TFieldDef* Find(const QString& name) const;
    void Assign(const TFieldDefs& other);

private:
    std::vector<std::unique_ptr<TFieldDef>> FItems;
};

// ---------------------------------------------------------------------------------------------

// A field: a typed view of one column of the data set's current record.
class TField {
public:
    explicit TField(TFieldType dataType);
    virtual ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TDataSet* DataSet() const { return FDataSet; }
    TFieldType DataType() const { return FDataType; }
    // Position among the data set's fields, -1 when the field belongs to none.
    int Index() const;

    QString FieldName;
    TFieldKind FieldKind = TFieldKind::fkData;
    int FieldNo = 0; // 1-based number of its definition, 0 for a calculated field
    int Size = 0;
    bool Required = false;
    bool ReadOnly = false;
    bool Visible = true;
    std::function<void(TField&)> OnChange;

    QString DisplayLabel() const { return FDisplayLabel.isEmpty() ? FieldName : FDisplayLabel; }
    void SetDisplayLabel(const QString& label) { FDisplayLabel = label; }
    int DisplayWidth() const;
    void SetDisplayWidth(int width) { FDisplayWidth = width; }
    bool Calculated() const { return FieldKind == TFieldKind::fkCalculated; }

    bool IsNull() const;
    // The value of the current record: null when the field holds nothing.
    QVariant Value() const;
    void SetValue(const QVariant& value);
    void Clear();

    QString AsString() const;
    void SetAsString(const QString& value);
    qint64 AsLargeInt() const;
    int AsInteger() const { return int(AsLargeInt()); }
    void SetAsInteger(qint64 value) { SetValue(QVariant(value)); }
    bool AsBoolean() const;
    void SetAsBoolean(bool value) { SetValue(QVariant(value)); }
    double AsFloat() const;
    void SetAsFloat(double value) { SetValue(QVariant(value)); }
    // The text shown for the value.
    virtual QString DisplayText() const;

protected:
    // Converts a value given to the field into the form it is stored in; raises
    // EConvertError for a value that does not fit the field's type.
    virtual QVariant Convert(const QVariant& value) const;
    virtual QString TextOf(const QVariant& value) const;

private:
    friend class TDataSet;
    TDataSet* FDataSet = nullptr;
    TFieldType FDataType;
    QString FDisplayLabel;
    int FDisplayWidth = 0;
};

class TWideStringField : public TField {
public:
    TWideStringField() : TField(TFieldType::ftWideString) {}

protected:
    // A text longer than a positive Size keeps its first Size characters.
    QVariant Convert(const QVariant& value) const override;
};

class TIntegerField : public TField {
public:
    explicit TIntegerField(TFieldType dataType = TFieldType::ftInteger) : TField(dataType) {}

protected:
    QVariant Convert(const QVariant& value) const override;
};

class TBooleanField : public TField {
public:
    TBooleanField() : TField(TFieldType::ftBoolean) {}

protected:
    // Texts: "True" and "False" (letter case ignored, a leading part is enough).
    QVariant Convert(const QVariant& value) const override;
    QString TextOf(const QVariant& value) const override;
};

class TFloatField : public TField {
public:
    TFloatField() : TField(TFieldType::ftFloat) {}

protected:
    QVariant Convert(const QVariant& value) const override;
    QString TextOf(const QVariant& value) const override;
};

class TDateTimeField : public TField {
public:
    TDateTimeField() : TField(TFieldType::ftDateTime) {}

protected:
    QVariant Convert(const QVariant& value) const override;
    QString TextOf(const QVariant& value) const override;
};

class TVariantField : public TField {
public:
    TVariantField() : TField(TFieldType::ftVariant) {}
};

// ---------------------------------------------------------------------------------------------

// Something that follows a data set (a view, a model): told of changes unless the data set's
// controls are switched off.
class TDataLink {
public:
    virtual ~TDataLink() = default;
    virtual void DataEvent(TDataEvent event, TField* field) = 0;
};

class TDataSet {
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
    using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    QString Name;

    // Opening and closing.
    bool Active() const { return FState != TDataSetState::dsInactive; }
    void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return FState; }

    // Field definitions and fields.
    TFieldDefs& FieldDefs();
    int FieldCount() const { return int(FFields.size()); }
    TField* Fields(int index) const { return FFields.at(index).get(); }
    TField* FindField(const QString& name) const;
    // Raises the field-not-found error for an unknown name.
    TField& FieldByName(const QString& name) const;
    // The fields named in a list separated by ";".
    QList<TField*> GetFieldList(const QString& names) const;
    // Adds a field of the caller's (persistent: it stays when the data set closes).
    TField& AddField(std::unique_ptr<TField> field);
    // Adds a persistent field for a definition, of the class the data set uses for its type.
    TField& CreateField(const TFieldDef& def);
    bool DefaultFields() const { return FDefaultFields; }
    [[noreturn]] void RaiseFieldNotFound(const QString& name) const;

    // Navigation.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Bof() const { return FBof; }
    bool Eof() const { return FEof; }
    bool IsEmpty() const { return !FHasRecord && FState == TDataSetState::dsBrowse; }
    virtual int RecordCount() = 0;
    virtual int RecNo() = 0;
    virtual void SetRecNo(int recNo) = 0;

    // Editing.
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Posts a pending change (or drops an insert nothing was written to).
    void CheckBrowseMode();
    bool Modified() const { return FModified; }

    // Bookmarks.
    TBookmark GetBookmark() const;
    void GotoBookmark(TBookmark bookmark);
    virtual bool BookmarkValid(TBookmark bookmark) = 0;
    virtual int CompareBookmarks(TBookmark a, TBookmark b) = 0;

    // Searching: key fields separated by ";", key values a single value or a QVariantList.
    virtual bool Locate(const QString& keyFields, const QVariant& keyValues, TZelLocateOptions options) = 0;
    virtual QVariant Lookup(const QString& keyFields, const QVariant& keyValues,
                            const QString& resultFields) = 0;

    // Filtering.
    bool Filtered() const { return FFiltered; }
    void SetFiltered(bool filtered);
    const QString& Filter() const { return FFilter; }
    void SetFilter(const QString& filter);
    const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
    void SetOnFilterRecord(TFilterRecordEvent handler);
    // Whether rows are filtered at all: on, and a handler or a filter text is set.
    bool FilterApplies() const { return FFiltered && (FOnFilterRecord || !FFilter.isEmpty()); }

    // Controls: while switched off, data links hear nothing; switching them on again tells them
    // the data set changed when anything happened meanwhile.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }
    void AddDataLink(TDataLink* link);
    void RemoveDataLink(TDataLink* link);

    // Rebuilds the rows from the store and puts the cursor back.
    void Refresh();
    // Reads the current record again from the cursor.
    void Resync();

    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
        AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
        AfterScroll, OnNewRecord, OnCalcFields;

    // Used by fields.
    virtual bool GetFieldData(const TField& field, QVariant& value);
    virtual void SetFieldData(TField& field, const QVariant& value);

protected:
    // The cursor, supplied by a descendant.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) = 0;
    // Puts the cursor on the buffer's row (left where it is when the row is gone).
    virtual void InternalSetToRecord(TRecordBuffer& buffer) = 0;
    virtual void InternalInitRecord(TRecordBuffer& buffer);
    virtual void InternalPost() = 0;
    virtual void InternalDelete() = 0;
    virtual void InternalCancel() {}
    virtual void InternalGotoBookmark(TBookmark bookmark) = 0;
    virtual void InternalRefresh() = 0;
    // Called when the field definitions are asked for while the data set is closed.
    virtual void FieldDefsNeeded() {}
    // A new field for a definition; descendants choose their own classes.
    virtual std::unique_ptr<TField> CreateFieldForDef(const TFieldDef& def);
    // Filtering changed in a way that may change which rows are seen.
    virtual void FilterChanged();

    virtual void DoBeforePost();
    virtual void DoAfterPost();
    virtual void DoOnNewRecord();
    virtual void DoAfterInsert();
    virtual void DoBeforeEdit();
    virtual void DoBeforeDelete();

    // The field definitions as they stand, without asking the descendant to supply them.
    TFieldDefs& FieldDefsList() { return FFieldDefs; }
    // Default fields: one per definition, made on opening when the data set has none.
    void CreateDefaultFields();
    void DestroyDefaultFields();
    // Binds data fields to their definitions (field numbers); raises for a missing one.
    void BindFields();
    void CheckActive() const;
    void CheckInactive() const;
    void CheckRequiredFields();
    // The buffer that fields read and write: the temporary one of a filter or calculation,
    // else the current record; null when there is none.
    TRecordBuffer* ActiveBuffer();
    // Runs the calculated-field handler for a buffer just read.
    void CalculateFields(TRecordBuffer& buffer);
    void DataEvent(TDataEvent event, TField* field = nullptr);
    // Makes the cursor stand on the current record again.
    void SyncCursor();
    // Reads the record at the cursor (or the next, or the previous) into the current record.
    void ResyncAtCursor();
    [[noreturn]] void RaiseError(const QString& message) const;

    // Makes a buffer the active one for a while, in a temporary state.
    class TTempState {
    public:
        TTempState(TDataSet& dataSet, TDataSetState state, TRecordBuffer& buffer);
        ~TTempState();

    private:
        TDataSet& FDataSet;
        TDataSetState FOldState;
        TRecordBuffer* FOldBuffer;
    };

private:
    void DoOpen();
    void DoClose();
    void SetCurrent(const TRecordBuffer& buffer);
    void SetEmpty();
    void Notify(TDataSetNotifyEvent& event) {
        if (event)
            event(*this);
    }

    TDataSetState FState = TDataSetState::dsInactive;
    TFieldDefs FFieldDefs;
    std::vector<std::unique_ptr<TField>> FFields;
    bool FDefaultFields = false;
    TRecordBuffer FCurrent;
    bool FHasRecord = false;
    TRecordBuffer FBeforeInsert; // the record that was current when an insert began
    bool FHadRecordBeforeInsert = false;
    TRecordBuffer* FTempBuffer = nullptr;
    bool FBof = true;
    bool FEof = true;
    bool FModified = false;
    bool FFiltered = false;
    QString FFilter;
    TFilterRecordEvent FOnFilterRecord;
    int FDisableCount = 0;
    bool FChangedWhileDisabled = false;
    QList<TDataLink*> FDataLinks;
};
