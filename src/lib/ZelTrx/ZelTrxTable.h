#pragma once

// The translation table: one entry per translatable text, held in memory. Posting checks every
// entry and aligns a translation's surrounding spaces and trailing dots with its reference;
// the table reads and writes CSV translation files and merges older translations into itself.

#include "ZelLXVarArrayDataSet.h"
#include "ZelTrxTypes.h"

#include <QString>
#include <QStringList>

class TZelTransDictionary;

// The identifier of the hidden entry that carries the web-save address in a translation file.
inline constexpr char16_t WebSaveURLTranID[] = u"__ZelTranslator_WebSaveURL";

// Adjusting a translation to its reference. Spaces are characters up to U+0020, dots U+002E.
int _CountLeftSpaces(const QString& s);
int _CountRightSpaces(const QString& s);
bool _NeedsSpaceAdjustments(const QString& ref, const QString& tran);
QString _AdjustSpaces(const QString& ref, const QString& tran);
int CountEndDots(const QString& s);
bool _NeedsEllipsisAdjustments(const QString& ref, const QString& tran);
QString _AdjustEllipsis(const QString& ref, const QString& tran);
bool TranValue_NeedsAdjustments(const QString& ref, const QString& tran);
QString TranValue_Adjust(const QString& ref, const QString& tran);
// Trimmed, without a trailing run of two or more dots (and the spaces before it).
QString TranValue_TrimForDict(const QString& s);

// Translation files have a dozen columns; far more is no translation file.
inline constexpr int MaxTranslationFileColumns = 256;

class TZelBaseTransTable : public TZelVarArrayDataSet {
public:
    TZelBaseTransTable();
    ~TZelBaseTransTable() override;

    // Field accessors of the current record.
    QString TranID() const { return FTranID->AsString(); }
    void SetTranID(const QString& value) { FTranID->SetAsString(value); }
    QString Context() const { return FContext->AsString(); }
    void SetContext(const QString& value) { FContext->SetAsString(value); }
    QString TranType() const { return FTranType->AsString(); }
    void SetTranType(const QString& value) { FTranType->SetAsString(value); }
    QString RefValue() const { return FRefValue->AsString(); }
    void SetRefValue(const QString& value) { FRefValue->SetAsString(value); }
    QString TranValue() const { return FTranValue->AsString(); }
    void SetTranValue(const QString& value) { FTranValue->SetAsString(value); }
    QString NativeComment() const { return FNativeComment->AsString(); }
    void SetNativeComment(const QString& value) { FNativeComment->SetAsString(value); }
    QString Comment() const { return FComment->AsString(); }
    void SetCommentField(const QString& value) { FComment->SetAsString(value); }
    QString SortKey() const { return FSortKey->AsString(); }
    void SetSortKey(const QString& value) { FSortKey->SetAsString(value); }
    QString FilterType() const { return FFilterType->AsString(); }
    void SetFilterType(const QString& value) { FFilterType->SetAsString(value); }
    bool Translated() const { return FTranslated->AsBoolean(); }
    void SetTranslated(bool value) { FTranslated->SetAsBoolean(value); }
    int LastTranValueHash() const { return FLastTranValueHash->AsInteger(); }
    void SetLastTranValueHash(int value) { FLastTranValueHash->SetAsInteger(value); }
    int LastCommentHash() const { return FLastCommentHash->AsInteger(); }
    void SetLastCommentHash(int value) { FLastCommentHash->SetAsInteger(value); }
    bool LastTranslated() const { return FLastTranslated->AsBoolean(); }
    void SetLastTranslated(bool value) { FLastTranslated->SetAsBoolean(value); }

    // The type class of the current entry.
    TTranTypeClass TranTypeClass() const { return GetTranType(TranType()); }

    // Counters. Records can be appended only inside a load bracket; the data set's controls
    // are off inside an update bracket; posting skips the placeholder check while validation
    // is suspended.
    void BeginLoad();
    void EndLoad();
    int LoadCount() const { return FLoadCount; }
    virtual void BeginUpdate();
    virtual void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }
    void DisableValidation();
    void EnableValidation();
    bool ValidationDisabled() const { return FValidationCount > 0; }

    // Set when a record is posted from edit state; cleared when a load ends and after a save.
    bool TableModified() const { return FTableModified; }
    void SetTableModified(bool value) { FTableModified = value; }

    // True when the current record has the identifier, or one is found (letter case ignored).
    bool FindTranID(const QString& id);
    // In edit or insert state: the canonical form of the text becomes the translation.
    void SetTranslatedValue(const QString& text);
    void SetComment(const QString& text);
    void CanonicalizeAll();

    // CSV translation files. Reading takes UTF-16 (either byte order) or UTF-8 with their
    // byte-order marks, otherwise the system's code page.
    // A row whose translation does not keep the placeholders of its reference text is left
    // out; `refusedIDs`, when given, receives the identifier of each. A file with more than
    // MaxTranslationFileColumns columns is refused before its rows are read.
    void LoadFromCsvStrings(const QStringList& lines, bool isNative, QString& webSaveURL,
                            QStringList* refusedIDs = nullptr);
    void LoadFromFile(const QString& fileName, bool isNative, QStringList* refusedIDs = nullptr);
    void SaveToCsvStrings(QStringList& lines, bool all, bool keepUntranslated, const QString& webSaveURL);
    void SaveToFile(const QString& fileName, bool all, bool keepUntranslated, const QString& webSaveURL);
    void SaveTranslatedToFile(const QString& fileName, bool keepUntranslated);
    void SaveAllToFile(const QString& fileName, const QString& webSaveURL);

    // Merging older translations.
    virtual void MergeValues(TZelBaseTransTable& source, bool doValue, bool doComment);
    void MergeRecord(TZelBaseTransTable& source, bool force);
    void MergeFromTable(TZelBaseTransTable& source, bool useDictionary, bool force);
    void ApplyDictionary(TZelTransDictionary& dictionary, TZelBaseTransTable* sourceTable = nullptr,
                         const QString& onlyTranID = QString());
    void TranslateMenuPath(TZelTransDictionary& dictionary);

protected:
    // A fresh, empty table of this table's own class.
    virtual std::unique_ptr<TZelBaseTransTable> NewTable() const;

    void DoOnNewRecord() override;
    void DoBeforePost() override;

private:
    void CheckEditing(const char* operation) const;

    int FLoadCount = 0;
    int FUpdateCount = 0;
    int FValidationCount = 0;
    bool FTableModified = false;

    TField* FTranID = nullptr;
    TField* FContext = nullptr;
    TField* FTranType = nullptr;
    TField* FRefValue = nullptr;
    TField* FTranValue = nullptr;
    TField* FNativeComment = nullptr;
    TField* FComment = nullptr;
    TField* FSortKey = nullptr;
    TField* FFilterType = nullptr;
    TField* FTranslated = nullptr;
    TField* FLastTranValueHash = nullptr;
    TField* FLastCommentHash = nullptr;
    TField* FLastTranslated = nullptr;
};

// Reads a translation file into lines, by its byte-order mark.
QStringList ReadTranslationFileLines(const QString& fileName);
