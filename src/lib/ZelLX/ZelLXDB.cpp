/*
 * Implements the base of a data set: it holds field definitions, typed fields and one current
 * record, and drives editing, scrolling, filtering and notification on top of the Internal*
 * methods and GetRecord, which do the row access. A field stores no value itself; it reads and
 * writes the active record buffer of its data set, converting on the way in. The methods that move
 * or change records follow one pattern: leave edit mode, put the underlying cursor on the current
 * record, call the Internal step, fetch a record into FCurrent, then notify links and events. The
 * state in FState decides what is allowed, and FTempBuffer can stand in for the current record
 * while calculated fields are computed.
 */
#include "ZelLXDB.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace {

ZEL_RESOURCESTRING(SFieldNotFound, "Field '%s' not found");
ZEL_RESOURCESTRING(SNotEditing, "Dataset not in edit or insert mode");
ZEL_RESOURCESTRING(SDataSetClosed, "Cannot perform this operation on a closed dataset");
ZEL_RESOURCESTRING(SDataSetOpen, "Cannot perform this operation on an open dataset");
ZEL_RESOURCESTRING(SDataSetEmpty, "Cannot perform this operation on an empty dataset");
ZEL_RESOURCESTRING(SFieldRequired, "Field '%s' must have a value");
ZEL_RESOURCESTRING(SDuplicateFieldName, "Duplicate field name '%s'");
ZEL_RESOURCESTRING(SFieldReadOnly, "Field '%s' cannot be modified");
ZEL_RESOURCESTRING(SNotAnInteger, "'%s' is not a valid integer value");
ZEL_RESOURCESTRING(SNotABoolean, "'%s' is not a valid Boolean value");
ZEL_RESOURCESTRING(SNotAFloat, "'%s' is not a valid floating point value");
ZEL_RESOURCESTRING(SNotADateTime, "'%s' is not a valid date and time");

// Boolean texts of files and displays; fixed, so that files read the same in every language.
const QString TrueText = QStringLiteral("True");
const QString FalseText = QStringLiteral("False");

bool IsTextVariant(const QVariant& v) {
    return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QChar;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TFieldDef& TFieldDefs::Add(const QString& name, TFieldType dataType, int size, bool required) {
    // Names are unique regardless of letter case, so adding "NAME" after "Name" throws. This lets
    // IndexOf and BindFields take the first match.
    if (IndexOf(name) >= 0)
        throw EDatabaseError(Format(SDuplicateFieldName, {name}));
    // Count() is read before the new item is in the list, so FieldNo counts from 1: the first
    // definition gets 1, the third gets 3. The number 0 stays free for calculated fields.
    FItems.push_back(std::make_unique<TFieldDef>(name, dataType, size, required, Count() + 1));
    return *FItems.back();
}

int TFieldDefs::IndexOf(const QString& name) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[i]->Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const TFieldDef* TFieldDefs::Find(const QString& name) const {
    const int i = IndexOf(name);
    return i < 0 ? nullptr : FItems[i].get();
}

void TFieldDefs::Assign(const TFieldDefs& other) {
    if (&other == this)
        return;
    // Must come after the self-assignment test above, otherwise the source would be emptied before
    // it is copied. The copies keep the FieldNo of the originals.
    Clear();
    for (int i = 0; i < other.Count(); ++i)
        FItems.push_back(std::make_unique<TFieldDef>(other[i]));
}

// ---------------------------------------------------------------------------------------------

TField::TField(TFieldType dataType) : FDataType(dataType) {}

TField::~TField() = default;

// The position is searched on each call, and GetFieldData and SetFieldData use it to index the
// buffer's Values. Record values are therefore laid out in field order, not by FieldNo. A field
// without a data set gives -1.
int TField::Index() const {
    if (!FDataSet)
        return -1;
    for (int i = 0; i < FDataSet->FieldCount(); ++i)
        if (FDataSet->Fields(i) == this)
            return i;
    return -1;
}

int TField::DisplayWidth() const {
    // An explicitly set width wins; otherwise the type decides. A text field of Size 50 gives 50,
    // one with Size 0 gives 20.
    if (FDisplayWidth > 0)
        return FDisplayWidth;
    switch (FDataType) {
    case TFieldType::ftWideString:
        return Size > 0 ? Size : 20;
    case TFieldType::ftBoolean:
        return 5;
    case TFieldType::ftDateTime:
        return 18;
    default:
        return 10;
    }
}

// Relies on GetFieldData returning false for an empty or null value as well as for a missing
// record, so a field reads as null when there is no current record.
bool TField::IsNull() const {
    QVariant value;
    return !FDataSet || !FDataSet->GetFieldData(*this, value);
}

QVariant TField::Value() const {
    QVariant value;
    if (!FDataSet || !FDataSet->GetFieldData(*this, value))
        return VarNull();
    return value;
}

// The central write path: Clear and SetAsString both end here. Checks the state first, then
// ReadOnly, then converts, so a rejected value leaves the record untouched.
void TField::SetValue(const QVariant& value) {
    ZelAssert(FDataSet, QStringLiteral("TField.SetValue: the field belongs to no data set."));
    const TDataSetState state = FDataSet->State();
    // While calculated fields are being computed, only those fields may be written; the others
    // would otherwise change in a buffer that is not being edited.
    if (state == TDataSetState::dsCalcFields) {
        if (!Calculated())
            throw EDatabaseError(SNotEditing.Text());
    } else if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert) {
        throw EDatabaseError(SNotEditing.Text());
    }
    // Read-only fields can still be filled during calculation, because the restriction concerns
    // edits rather than computed results.
    if (ReadOnly && state != TDataSetState::dsCalcFields)
        throw EDatabaseError(Format(SFieldReadOnly, {DisplayLabel()}));
    // Null skips Convert, so the overrides never have to handle it from here and any field type
    // can be cleared.
    FDataSet->SetFieldData(*this, VarIsEmptyOrNull(value) ? VarNull() : Convert(value));
}

void TField::Clear() {
    SetValue(VarNull());
}

QString TField::AsString() const {
    const QVariant value = Value();
    return VarIsEmptyOrNull(value) ? QString() : TextOf(value);
}

// Empty text means null for numbers, booleans and dates, whose Convert would fail on it. Text and
// variant fields receive the empty text as a value instead.
void TField::SetAsString(const QString& value) {
    if (value.isEmpty() && FDataType != TFieldType::ftWideString && FDataType != TFieldType::ftVariant)
        Clear();
    else
        SetValue(value);
}

qint64 TField::AsLargeInt() const {
    const QVariant value = Value();
    if (VarIsEmptyOrNull(value))
        return 0;
    // Text is parsed strictly after trimming: " 42 " gives 42, while "4x" throws instead of
    // yielding 0. Null has already returned 0 above.
    if (IsTextVariant(value)) {
        bool ok = false;
        const qint64 result = value.toString().trimmed().toLongLong(&ok);
        if (!ok)
            throw EConvertError(Format(SNotAnInteger, {value.toString()}));
        return result;
    }
    return value.toLongLong();
}

bool TField::AsBoolean() const {
    const QVariant value = Value();
    if (VarIsEmptyOrNull(value))
        return false;
    // Needs the whole word, letter case ignored, unlike TBooleanField::Convert, which also takes
    // beginnings such as "t".
    if (IsTextVariant(value)) {
        const QString text = value.toString().trimmed();
        if (text.compare(TrueText, Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(FalseText, Qt::CaseInsensitive) == 0)
            return false;
        throw EConvertError(Format(SNotABoolean, {text}));
    }
    return value.toBool();
}

double TField::AsFloat() const {
    const QVariant value = Value();
    if (VarIsEmptyOrNull(value))
        return 0;
    // Parsed with a point as the decimal sign whatever the system locale, so text "1,5" throws
    // here although TFloatField::Convert may accept it on input.
    if (IsTextVariant(value)) {
        bool ok = false;
        const double result = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            throw EConvertError(Format(SNotAFloat, {value.toString()}));
        return result;
    }
    return value.toDouble();
}

QString TField::DisplayText() const {
    return AsString();
}

// The base stores values unchanged. Typed fields override this to bring input to one stored type,
// or throw EConvertError when it does not fit.
QVariant TField::Convert(const QVariant& value) const {
    return value;
}

QString TField::TextOf(const QVariant& value) const {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? TrueText : FalseText;
    return value.toString();
}

QVariant TWideStringField::Convert(const QVariant& value) const {
    QString text = value.toString();
    // Longer text is cut without an error: with Size 3, "abcd" is stored as "abc". Size 0 means no
    // limit. The length counts UTF-16 units, as QString does.
    if (Size > 0 && text.size() > Size)
        text.truncate(Size);
    return text;
}

// Accepts text, floating point and other numeric variants, brings them all to 64 bits and only
// then applies the narrower range of ftInteger.
QVariant TIntegerField::Convert(const QVariant& value) const {
    qint64 result = 0;
    if (IsTextVariant(value)) {
        bool ok = false;
        result = value.toString().trimmed().toLongLong(&ok);
        if (!ok)
            throw EConvertError(Format(SNotAnInteger, {value.toString()}));
    } else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        // Infinity and NaN have no integer counterpart, so they are refused before rounding.
        // Finite values are rounded, not cut off: 2.6 becomes 3.
        if (!std::isfinite(d))
            throw EConvertError(Format(SNotAnInteger, {value.toString()}));
        result = qRound64(d);
    } else {
        bool ok = false;
        result = value.toLongLong(&ok);
        if (!ok)
            throw EConvertError(Format(SNotAnInteger, {value.toString()}));
    }
    // The range test must come before the cast to int, which would silently change the number.
    // 3000000000 throws for ftInteger but passes for ftLargeint.
    if (DataType() == TFieldType::ftInteger) {
        if (result < std::numeric_limits<int>::min() || result > std::numeric_limits<int>::max())
            throw EConvertError(Format(SNotAnInteger, {QString::number(result)}));
        return QVariant(int(result));
    }
    return QVariant(result);
}

QVariant TBooleanField::Convert(const QVariant& value) const {
    if (IsTextVariant(value)) {
        const QString text = value.toString().trimmed();
        // The empty text has to be ruled out because every string starts with it; without this
        // test it would be stored as True.
        if (!text.isEmpty()) {
            // Any beginning of the word counts, letter case ignored: "t", "TR" and "true" give
            // True, "f" gives False, and "yes" or "1" as text throws.
            if (TrueText.startsWith(text, Qt::CaseInsensitive))
                return true;
            if (FalseText.startsWith(text, Qt::CaseInsensitive))
                return false;
        }
        throw EConvertError(Format(SNotABoolean, {value.toString()}));
    }
    return value.toBool();
}

// Goes through Convert so that a value held as number or text is shown as the same fixed words.
QString TBooleanField::TextOf(const QVariant& value) const {
    return Convert(value).toBool() ? TrueText : FalseText;
}

QVariant TFloatField::Convert(const QVariant& value) const {
    bool ok = false;
    double result = 0;
    if (IsTextVariant(value)) {
        const QString text = value.toString().trimmed();
        // The locale-independent form is tried first, so "1.5" means the same on every system.
        // Only if that fails does the system locale get a turn, which lets "1,5" work where the
        // comma is the decimal sign.
        result = text.toDouble(&ok);
        if (!ok)
            result = QLocale::system().toDouble(text, &ok);
    } else {
        result = value.toDouble(&ok);
    }
    if (!ok)
        throw EConvertError(Format(SNotAFloat, {value.toString()}));
    return result;
}

QString TFloatField::TextOf(const QVariant& value) const {
    // Uses a point as decimal sign, which Convert reads back first. Fifteen significant digits
    // hide binary rounding noise: 0.1 + 0.2 is shown as 0.3.
    return QString::number(value.toDouble(), 'g', 15);
}

// Brings date-times, dates (taken as midnight), doubles and text to a QDateTime; anything else
// ends in the EConvertError at the bottom.
QVariant TDateTimeField::Convert(const QVariant& value) const {
    if (value.typeId() == QMetaType::QDateTime)
        return value;
    if (value.typeId() == QMetaType::QDate)
        return QDateTime(value.toDate(), QTime(0, 0));
    if (value.typeId() == QMetaType::Double)
        return DateTimeToQt(value.toDouble());
    if (IsTextVariant(value)) {
        const QString text = value.toString().trimmed();
        // ISO text is unambiguous and therefore tried before the short format of the system
        // locale, whose order of day and month varies.
        QDateTime result = QDateTime::fromString(text, Qt::ISODate);
        if (!result.isValid())
            result = QLocale::system().toDateTime(text, QLocale::ShortFormat);
        if (result.isValid())
            return result;
    }
    throw EConvertError(Format(SNotADateTime, {value.toString()}));
}

QString TDateTimeField::TextOf(const QVariant& value) const {
    return QLocale::system().toString(Convert(value).toDateTime(), QLocale::ShortFormat);
}

// ---------------------------------------------------------------------------------------------

TDataSet::TDataSet() = default;

// Detaches the fields before they are destroyed, so a field touched during teardown reports index
// -1 and null instead of calling into a half-destroyed data set.
TDataSet::~TDataSet() {
    for (auto& field : FFields)
        field->FDataSet = nullptr;
}

void TDataSet::SetActive(bool active) {
    if (active == Active())
        return;
    if (active)
        DoOpen();
    else
        DoClose();
}

// Opens in a fixed order: BeforeOpen, the browse state, InternalOpen, the first record, then the
// layout event and AfterOpen. A failure in InternalOpen puts the data set back to inactive and
// empty.
void TDataSet::DoOpen() {
    Notify(BeforeOpen);
    FState = TDataSetState::dsBrowse; // the descendant may read fields while opening
    try {
        InternalOpen();
    } catch (...) {
        FState = TDataSetState::dsInactive;
        // The clean-up may itself fail on a half-opened descendant; its exception is swallowed so
        // that the rethrow below reports the original cause.
        try {
            InternalClose();
        } catch (...) {
        }
        SetEmpty();
        throw;
    }
    FModified = false;
    InternalFirst();
    ResyncAtCursor();
    // ResyncAtCursor clears FBof even when it lands on the first record, so it is set again here,
    // after that call.
    FBof = true;
    DataEvent(TDataEvent::deLayoutChange);
    Notify(AfterOpen);
}

void TDataSet::DoClose() {
    Notify(BeforeClose);
    FState = TDataSetState::dsInactive;
    FModified = false;
    // The current record is dropped before InternalClose, so FCurrent.Row is not kept while the
    // descendant releases what it points to.
    SetEmpty();
    FHadRecordBeforeInsert = false;
    FBeforeInsert = {};
    InternalClose();
    DataEvent(TDataEvent::deLayoutChange);
    Notify(AfterClose);
}

// On a closed data set the descendant gets the chance to fill the definitions first, so callers
// can inspect the columns without opening it. On an open one the existing definitions are returned
// as they are.
TFieldDefs& TDataSet::FieldDefs() {
    if (!Active())
        FieldDefsNeeded();
    return FFieldDefs;
}

TField* TDataSet::FindField(const QString& name) const {
    for (const auto& field : FFields)
        if (field->FieldName.compare(name, Qt::CaseInsensitive) == 0)
            return field.get();
    return nullptr;
}

void TDataSet::RaiseFieldNotFound(const QString& name) const {
    RaiseError(Format(SFieldNotFound, {name}));
}

// RaiseFieldNotFound throws, so the dereference is not reached with a null pointer. Use FindField
// where a missing name is acceptable.
TField& TDataSet::FieldByName(const QString& name) const {
    TField* field = FindField(name);
    if (!field)
        RaiseFieldNotFound(name);
    return *field;
}

// Splits at semicolons, trims each name and skips empty parts: "Id; Name;" gives two fields. An
// unknown name throws, so no partial list is returned.
QList<TField*> TDataSet::GetFieldList(const QString& names) const {
    QList<TField*> result;
    for (const QString& name : names.split(u';'))
        if (!name.trimmed().isEmpty())
            result.append(&FieldByName(name.trimmed()));
    return result;
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
    CheckInactive();
    ZelAssert(field && !field->FDataSet, QStringLiteral("TDataSet.AddField: the field is missing or taken."));
    if (FindField(field->FieldName))
        RaiseError(Format(SDuplicateFieldName, {field->FieldName}));
    // Automatically created fields and explicitly added ones do not mix: the first explicit field
    // removes the default set. Pointers to default fields become invalid at this point.
    if (FDefaultFields)
        DestroyDefaultFields();
    field->FDataSet = this;
    FFields.push_back(std::move(field));
    return *FFields.back();
}

TField& TDataSet::CreateField(const TFieldDef& def) {
    auto field = CreateFieldForDef(def);
    return AddField(std::move(field));
}

std::unique_ptr<TField> TDataSet::CreateFieldForDef(const TFieldDef& def) {
    std::unique_ptr<TField> field;
    switch (def.DataType) {
    case TFieldType::ftWideString:
        field = std::make_unique<TWideStringField>();
        break;
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        field = std::make_unique<TIntegerField>(def.DataType);
        break;
    case TFieldType::ftBoolean:
        field = std::make_unique<TBooleanField>();
        break;
    case TFieldType::ftFloat:
        field = std::make_unique<TFloatField>();
        break;
    case TFieldType::ftDateTime:
        field = std::make_unique<TDateTimeField>();
        break;
    default:
        field = std::make_unique<TVariantField>();
        break;
    }
    field->FieldName = def.Name;
    field->Size = def.Size;
    field->Required = def.Required;
    field->FieldNo = def.FieldNo;
    return field;
}

// Adds to FFields directly instead of through AddField, which demands an inactive data set and
// would throw away the default fields already made.
void TDataSet::CreateDefaultFields() {
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        auto field = CreateFieldForDef(FFieldDefs[i]);
        field->FDataSet = this;
        FFields.push_back(std::move(field));
    }
    FDefaultFields = true;
}

void TDataSet::DestroyDefaultFields() {
    // Only the automatic set is removed; explicitly added fields are kept.
    if (!FDefaultFields)
        return;
    for (auto& field : FFields)
        field->FDataSet = nullptr;
    FFields.clear();
    FDefaultFields = false;
}

// Links fields to definitions by name and takes over their FieldNo. Calculated fields have no
// column and get 0; any other field without a matching definition raises an error.
void TDataSet::BindFields() {
    for (auto& field : FFields) {
        if (field->Calculated()) {
            field->FieldNo = 0;
            continue;
        }
        const TFieldDef* def = FFieldDefs.Find(field->FieldName);
        if (!def)
            RaiseFieldNotFound(field->FieldName);
        field->FieldNo = def->FieldNo;
    }
}

// Prefixes the data set's name when there is one, as in "Orders: Field 'Id' not found".
void TDataSet::RaiseError(const QString& message) const {
    throw EDatabaseError(Name.isEmpty() ? message : Name + QStringLiteral(": ") + message);
}

void TDataSet::CheckActive() const {
    if (!Active())
        RaiseError(SDataSetClosed.Text());
}

void TDataSet::CheckInactive() const {
    if (Active())
        RaiseError(SDataSetOpen.Text());
}

void TDataSet::CheckRequiredFields() {
    // Read-only and calculated fields are exempt, since the user could not supply the missing
    // value.
    for (const auto& field : FFields)
        if (field->Required && !field->ReadOnly && !field->Calculated() && field->IsNull())
            RaiseError(Format(SFieldRequired, {field->DisplayLabel()}));
}

// The temporary buffer has priority, so field reads and writes made inside a TTempState scope go
// to that buffer rather than to FCurrent. Returns null when there is neither.
TRecordBuffer* TDataSet::ActiveBuffer() {
    if (FTempBuffer)
        return FTempBuffer;
    return FHasRecord ? &FCurrent : nullptr;
}

bool TDataSet::GetFieldData(const TField& field, QVariant& value) {
    TRecordBuffer* buffer = ActiveBuffer();
    const int index = field.Index();
    // A buffer may hold fewer values than there are fields; the missing ones read as null until
    // SetFieldData enlarges it.
    if (!buffer || index < 0 || index >= buffer->Values.size())
        return false;
    value = buffer->Values[index];
    return !VarIsEmptyOrNull(value);
}

void TDataSet::SetFieldData(TField& field, const QVariant& value) {
    TRecordBuffer* buffer = ActiveBuffer();
    const int index = field.Index();
    ZelAssert(buffer && index >= 0, QStringLiteral("TDataSet.SetFieldData: no record."));
    if (buffer->Values.size() <= index)
        buffer->Values.resize(FieldCount());
    buffer->Values[index] = value;
    // Raised after the value is stored, so OnChange handlers and links already see the new one.
    DataEvent(TDataEvent::deFieldChange, &field);
}

// A null Row marks a record that does not exist in the underlying rows yet; SyncCursor relies on
// this to leave the cursor alone.
void TDataSet::InternalInitRecord(TRecordBuffer& buffer) {
    buffer.Row = nullptr;
    buffer.Position = -1;
    buffer.Values = QVector<QVariant>(FieldCount());
}

// Does nothing unless there is both a handler and at least one calculated field. The handler then
// works through the ordinary field methods, which the temporary state directs to the given buffer.
void TDataSet::CalculateFields(TRecordBuffer& buffer) {
    if (!OnCalcFields)
        return;
    bool any = false;
    for (const auto& field : FFields)
        if (field->Calculated()) {
            any = true;
            break;
        }
    if (!any)
        return;
    TTempState temp(*this, TDataSetState::dsCalcFields, buffer);
    OnCalcFields(*this);
}

// A field change first marks the record modified and calls the field's OnChange, even while
// controls are disabled. Only the forwarding to data links is held back then.
void TDataSet::DataEvent(TDataEvent event, TField* field) {
    if (event == TDataEvent::deFieldChange) {
        if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert)
            FModified = true;
        // Writes made while calculating or filtering are not user edits, so OnChange stays silent.
        if (field && field->OnChange && FState != TDataSetState::dsCalcFields &&
            FState != TDataSetState::dsFilter)
            field->OnChange(*field);
    }
    if (FDisableCount > 0) {
        FChangedWhileDisabled = true;
        return;
    }
    // Loops over a copy because a link may add or remove links while handling the event, which
    // would disturb iteration over FDataLinks.
    const QList<TDataLink*> links = FDataLinks;
    for (TDataLink* link : links)
        link->DataEvent(event, field);
}

void TDataSet::DisableControls() {
    ++FDisableCount;
}

void TDataSet::EnableControls() {
    if (FDisableCount == 0)
        return;
    // Calls nest: only the last EnableControls reports, and the events missed meanwhile are
    // replaced by a single deDataSetChange. Extra calls are ignored by the test above.
    if (--FDisableCount == 0 && FChangedWhileDisabled) {
        FChangedWhileDisabled = false;
        DataEvent(TDataEvent::deDataSetChange);
    }
}

void TDataSet::AddDataLink(TDataLink* link) {
    if (link && !FDataLinks.contains(link))
        FDataLinks.append(link);
}

void TDataSet::RemoveDataLink(TDataLink* link) {
    FDataLinks.removeAll(link);
}

void TDataSet::SetCurrent(const TRecordBuffer& buffer) {
    FCurrent = buffer;
    FHasRecord = true;
}

void TDataSet::SetEmpty() {
    FCurrent = {};
    FHasRecord = false;
    FBof = true;
    FEof = true;
}

// Brings the underlying cursor back to the current record before a step that depends on it. New
// records have no Row and leave the cursor where it is.
void TDataSet::SyncCursor() {
    if (FHasRecord && FCurrent.Row)
        InternalSetToRecord(FCurrent);
}

void TDataSet::ResyncAtCursor() {
    TRecordBuffer buffer;
    // The order matters: the record at the cursor is preferred, then the one after it, then the
    // one before. After deleting or filtering out the last record, the selection can thus fall
    // back to its predecessor; if all three fail, the data set is empty.
    if (GetRecord(buffer, TGetMode::gmCurrent, false) == TGetResult::grOK ||
        GetRecord(buffer, TGetMode::gmNext, false) == TGetResult::grOK ||
        GetRecord(buffer, TGetMode::gmPrior, false) == TGetResult::grOK) {
        SetCurrent(buffer);
        FBof = false;
        FEof = false;
    } else {
        SetEmpty();
    }
    DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Resync() {
    CheckActive();
    SyncCursor();
    ResyncAtCursor();
}

void TDataSet::First() {
    CheckBrowseMode();
    Notify(BeforeScroll);
    InternalFirst();
    TRecordBuffer buffer;
    // InternalFirst is expected to leave the cursor in front of the first record, so that gmNext
    // fetches it. Last mirrors this with gmPrior.
    if (GetRecord(buffer, TGetMode::gmNext, true) == TGetResult::grOK) {
        SetCurrent(buffer);
        FBof = true;
        FEof = false;
    } else {
        SetEmpty();
    }
    DataEvent(TDataEvent::deDataSetChange);
    Notify(AfterScroll);
}

void TDataSet::Last() {
    CheckBrowseMode();
    Notify(BeforeScroll);
    InternalLast();
    TRecordBuffer buffer;
    if (GetRecord(buffer, TGetMode::gmPrior, true) == TGetResult::grOK) {
        SetCurrent(buffer);
        FBof = false;
        FEof = true;
    } else {
        SetEmpty();
    }
    DataEvent(TDataEvent::deDataSetChange);
    Notify(AfterScroll);
}

void TDataSet::Next() {
    CheckBrowseMode();
    if (FEof || !FHasRecord)
        return;
    Notify(BeforeScroll);
    SyncCursor();
    TRecordBuffer buffer;
    if (GetRecord(buffer, TGetMode::gmNext, true) == TGetResult::grOK) {
        SetCurrent(buffer);
        FBof = false;
    } else {
        // Eof is set only by a failed step, not on reaching the last record. With three records, a
        // loop of Next until Eof sees all three, and the fourth fetch ends it; the last record
        // stays current, so the cursor is put back on it.
        FEof = true;
        SyncCursor();
    }
    DataEvent(TDataEvent::deDataSetScroll);
    Notify(AfterScroll);
}

void TDataSet::Prior() {
    CheckBrowseMode();
    if (FBof || !FHasRecord)
        return;
    Notify(BeforeScroll);
    SyncCursor();
    TRecordBuffer buffer;
    if (GetRecord(buffer, TGetMode::gmPrior, true) == TGetResult::grOK) {
        SetCurrent(buffer);
        FEof = false;
    } else {
        FBof = true;
        SyncCursor();
    }
    DataEvent(TDataEvent::deDataSetScroll);
    Notify(AfterScroll);
}

// Returns the signed number of records really moved. From the first of three records, MoveBy(5)
// steps twice, the third Next only sets Eof and is not counted, and the result is 2.
int TDataSet::MoveBy(int distance) {
    int moved = 0;
    while (distance > 0 && !Eof()) {
        Next();
        if (!Eof())
            ++moved;
        --distance;
    }
    while (distance < 0 && !Bof()) {
        Prior();
        if (!Bof())
            --moved;
        ++distance;
    }
    return moved;
}

// Called before scrolling, inserting and refreshing: pending changes are posted, while an
// untouched edit or insert is dropped. A failing Post throws and so stops the caller's operation
// as well.
void TDataSet::CheckBrowseMode() {
    CheckActive();
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) {
        if (FModified)
            Post();
        else
            Cancel();
    }
}

void TDataSet::Append() {
    CheckBrowseMode();
    Notify(BeforeInsert);
    Notify(BeforeScroll);
    SyncCursor();
    // Remembers the record shown before the insert, so that Cancel can return to it.
    FBeforeInsert = FCurrent;
    FHadRecordBeforeInsert = FHasRecord;
    TRecordBuffer buffer;
    InternalInitRecord(buffer);
    buffer.Flag = TBookmarkFlag::bfEOF;
    // The cursor goes to the end here, whereas Insert leaves it at the current record; this and
    // the flag are what separate the two methods for the descendant's InternalPost.
    InternalLast();
    SetCurrent(buffer);
    FState = TDataSetState::dsInsert;
    FModified = false;
    FBof = false;
    FEof = true;
    DoOnNewRecord();
    // Default values set by OnNewRecord have marked the record modified. Clearing the flag again
    // means that a new record the user never touched is cancelled, not posted, by CheckBrowseMode.
    FModified = false;
    DataEvent(TDataEvent::deDataSetChange);
    DoAfterInsert();
    Notify(AfterScroll);
}

void TDataSet::Insert() {
    CheckBrowseMode();
    Notify(BeforeInsert);
    Notify(BeforeScroll);
    SyncCursor();
    FBeforeInsert = FCurrent;
    FHadRecordBeforeInsert = FHasRecord;
    TRecordBuffer buffer;
    InternalInitRecord(buffer);
    buffer.Flag = TBookmarkFlag::bfInserted;
    SetCurrent(buffer);
    FState = TDataSetState::dsInsert;
    FModified = false;
    FBof = false;
    FEof = false;
    DoOnNewRecord();
    FModified = false;
    DataEvent(TDataEvent::deDataSetChange);
    DoAfterInsert();
    Notify(AfterScroll);
}

void TDataSet::Edit() {
    CheckActive();
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert)
        return;
    // With no record to edit, editing turns into inserting a new one.
    if (!FHasRecord) {
        Insert();
        return;
    }
    DoBeforeEdit();
    SyncCursor();
    // Fetches the record anew, so that editing starts from what the underlying rows hold now.
    TRecordBuffer buffer;
    GetRecord(buffer, TGetMode::gmCurrent, true);
    SetCurrent(buffer);
    FState = TDataSetState::dsEdit;
    FModified = false;
    DataEvent(TDataEvent::deUpdateState);
    Notify(AfterEdit);
}

// Events and the required-field check run before InternalPost; an exception from any of them
// leaves the state and the entered values as they were, so the user can correct and post again.
void TDataSet::Post() {
    CheckActive();
    if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
        return;
    DoBeforePost();
    CheckRequiredFields();
    if (FState == TDataSetState::dsEdit)
        SyncCursor();
    InternalPost();
    FState = TDataSetState::dsBrowse;
    FModified = false;
    FHadRecordBeforeInsert = false;
    FBeforeInsert = {};
    // Positions on the record at the cursor after the state is back to browse, so a posted record
    // that the filter no longer accepts can give way to a neighbour.
    ResyncAtCursor();
    DoAfterPost();
}

void TDataSet::Cancel() {
    CheckActive();
    if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
        return;
    Notify(BeforeCancel);
    const bool inserting = FState == TDataSetState::dsInsert;
    InternalCancel();
    FState = TDataSetState::dsBrowse;
    FModified = false;
    // A cancelled insert brings back the remembered record; if there was none, the cursor is reset
    // to the start. A cancelled edit needs neither, as rereading the row below discards the
    // changed buffer.
    if (inserting) {
        if (FHadRecordBeforeInsert)
            FCurrent = FBeforeInsert;
        else
            FCurrent = {};
        FHasRecord = FHadRecordBeforeInsert;
        FHadRecordBeforeInsert = false;
        FBeforeInsert = {};
        if (!FHasRecord)
            InternalFirst();
    }
    SyncCursor();
    ResyncAtCursor();
    Notify(AfterCancel);
}

void TDataSet::Delete() {
    CheckActive();
    // A record being inserted is not in the underlying rows yet, so deleting it means cancelling
    // the insert.
    if (FState == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (!FHasRecord)
        RaiseError(SDataSetEmpty.Text());
    DoBeforeDelete();
    Notify(BeforeScroll);
    SyncCursor();
    InternalDelete();
    FState = TDataSetState::dsBrowse;
    FModified = false;
    ResyncAtCursor();
    Notify(AfterDelete);
    Notify(AfterScroll);
}

// The bookmark is the row of the current record. A record being inserted has no row, so it yields
// null, as does an empty data set.
TBookmark TDataSet::GetBookmark() const {
    if (!FHasRecord || FState == TDataSetState::dsInsert)
        return nullptr;
    return FCurrent.Row;
}

void TDataSet::GotoBookmark(TBookmark bookmark) {
    CheckBrowseMode();
    Notify(BeforeScroll);
    InternalGotoBookmark(bookmark);
    ResyncAtCursor();
    Notify(AfterScroll);
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    SyncCursor();
    InternalRefresh();
    ResyncAtCursor();
}

void TDataSet::SetFiltered(bool filtered) {
    if (filtered == FFiltered)
        return;
    // Compares whether a filter is in effect before and after, so switching Filtered with no
    // condition set does not cause a refresh.
    const bool before = FilterApplies();
    FFiltered = filtered;
    if (before != FilterApplies())
        FilterChanged();
}

void TDataSet::SetFilter(const QString& filter) {
    if (filter == FFilter)
        return;
    const bool before = FilterApplies();
    FFilter = filter;
    // Changing the condition needs a refresh if a filter was in effect before or is now: removing
    // one must bring hidden records back, just as adding one must hide some.
    if (before || FilterApplies())
        FilterChanged();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
    const bool before = FilterApplies();
    FOnFilterRecord = std::move(handler);
    if (before || FilterApplies())
        FilterChanged();
}

void TDataSet::FilterChanged() {
    if (Active())
        Refresh();
}

void TDataSet::DoBeforePost() {
    Notify(BeforePost);
}
void TDataSet::DoAfterPost() {
    Notify(AfterPost);
}
void TDataSet::DoOnNewRecord() {
    Notify(OnNewRecord);
}
void TDataSet::DoAfterInsert() {
    Notify(AfterInsert);
}
void TDataSet::DoBeforeEdit() {
    Notify(BeforeEdit);
}
void TDataSet::DoBeforeDelete() {
    Notify(BeforeDelete);
}

// Switches the state and the active buffer for a scope, first enlarging the buffer so that every
// field has a slot. The buffer must outlive the object, which keeps its address in the data set.
TDataSet::TTempState::TTempState(TDataSet& dataSet, TDataSetState state, TRecordBuffer& buffer)
    : FDataSet(dataSet), FOldState(dataSet.FState), FOldBuffer(dataSet.FTempBuffer) {
    if (buffer.Values.size() < dataSet.FieldCount())
        buffer.Values.resize(dataSet.FieldCount());
    dataSet.FState = state;
    dataSet.FTempBuffer = &buffer;
}

// Restores the previous state and buffer rather than fixed values, so scopes can nest, and does so
// when a handler throws too.
TDataSet::TTempState::~TTempState() {
    FDataSet.FState = FOldState;
    FDataSet.FTempBuffer = FOldBuffer;
}
