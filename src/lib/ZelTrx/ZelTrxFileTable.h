#pragma once

// A translation table bound to a translation file that lies next to the reference file it
// translates. It loads the file, saves it back with safety checks, keeps an auto-save CSV copy
// of the translated entries, and brings an out-of-date translation up to a new reference file.
// How a kind of file is read and written is up to descendants (TZelVclTransTable).

#include "ZelTrxTable.h"

#include <QString>

#include <memory>

class TZelFileBasedTransTable : public TZelBaseTransTable {
public:
    TZelFileBasedTransTable();
    ~TZelFileBasedTransTable() override;

    // ValidateFile, then Initialize with AutoSave off.
    static void OpenTranslation(TZelFileBasedTransTable& table, const QString& fileName);
    void Initialize(const QString& fileName, bool autoSave);

    const QString& FileName() const { return FFileName; }
    const QString& RefFileName() const { return FRefFileName; }
    bool IsNative() const { return FIsNative; }
    bool AutoSave() const { return FAutoSave; }
    void SetAutoSave(bool value) { FAutoSave = value; }

    // Copies the file away, deletes it and puts the copy back: raises "The translation file
    // appears to be in use." when any step fails.
    virtual void CheckFileNotInUse();
    // Writes the translation (and the auto-save copy when AutoSave is on), then reads the file
    // back and reports translations that did not survive. With markChangedAsTranslated, an
    // entry whose text was changed away from its reference is marked translated first.
    virtual void Save(bool markChangedAsTranslated);

    // "AutoSave_<name>.Translation.csv" beside the file; empty for CSV translation files.
    QString AutoSaveFileName() const;
    void LoadAutoSave();
    // Takes the reference texts and native comments of the entries of `other` with the same
    // identifiers; untranslated entries take the reference text as their value.
    void ImportReferenceValues(TZelBaseTransTable& other);

    virtual QString GetRefFileName(const QString& fileName) const = 0;
    virtual bool IsNativeFile(const QString& refFileName, const QString& fileName) const;
    virtual QString GetTranslationFileName(const QString& refFileName, quint16 langID) const = 0;
    virtual quint16 GetLangIDFromFile(const QString& refFileName, const QString& fileName) const = 0;
    virtual void CreateNewTranslation(const QString& refFileName, quint16 langID, QString& fileName) = 0;
    // Makes the translation file `fileName` (which must not exist) from the reference file, with
    // nothing translated. CreateNewTranslation names the file; an update keeps the name it found.
    virtual void CreateTranslationFile(const QString& refFileName, const QString& fileName) = 0;
    // Rebuilds the translation file from the current reference file and merges the old
    // translations into it. Nothing happens when the two names are the same file.
    virtual void UpdateTranslation(const QString& refFileName, const QString& fileName);

    // Update brackets keep the cursor and the filter state.
    void BeginUpdate() override;
    void EndUpdate() override;

protected:
    // A fresh table of this table's own class, for reading back and updating.
    virtual std::unique_ptr<TZelFileBasedTransTable> NewFileTable() const = 0;

    virtual void ValidateFile(const QString& fileName);
    // Whether the check after saving counts an entry that became translated as an error.
    virtual bool ReportNewTranIDs() const = 0;
    // Whether an entry translated with its reference text counts as translated in that check.
    virtual bool IncludeUnchangedTranslations() const { return true; }
    virtual void LoadTranslation() = 0;
    virtual void SaveTranslation() = 0;

    void DoBeforeEdit() override;
    void DoBeforePost() override;

private:
    QString FFileName;
    QString FRefFileName;
    bool FIsNative = false;
    bool FAutoSave = false;
    TBookmark FSavedBookmark = nullptr;
    bool FSavedFiltered = false;
    bool FEditWasTranslated = false;
    QString FEditTranValue;
};
