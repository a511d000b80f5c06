#pragma once

// The translation table of a resource module: a .res file beside the program, named like it
// with a language extension ("sealpost.DEU"), that carries the program's resources with
// translated form texts and string tables. The program file itself (its ".zelres" section)
// opens as the native reference. Entries are the form properties each form lists as
// translatable and the resource strings that the program's map "ZEL.DRC" names.

#include "ZelResModule.h"
#include "ZelTrxDfm.h"
#include "ZelTrxFileTable.h"

#include <QHash>
#include <QMap>

class TZelVclTransTable : public TZelFileBasedTransTable {
public:
    TZelVclTransTable();
    ~TZelVclTransTable() override;

    // The entry's TranType is "resourcestring" exactly.
    bool IsResourceString() const;
    int StringTableID() const;
    void SetStringTableID(int id);
    TDfmProperty* PDfmProp() const;
    void SetPDfmProp(TDfmProperty* prop);

    const TDfmForms& Forms() const { return FForms; }
    const QList<TDfmProperty*>& Props() const { return FProps; }
    // The resource-string map (ID to name) and the strings of the loaded module by ID.
    const QMap<int, QString>& DRC() const { return FDrc; }
    const QMap<int, QString>& StringTables() const { return FStrings; }

    QString GetRefFileName(const QString& fileName) const override;
    QString GetTranslationFileName(const QString& refFileName, quint16 langID) const override;
    quint16 GetLangIDFromFile(const QString& refFileName, const QString& fileName) const override;
    void CreateNewTranslation(const QString& refFileName, quint16 langID, QString& fileName) override;
    void CreateTranslationFile(const QString& refFileName, const QString& fileName) override;
    // Nothing happens when the module was made for this build of the program.
    void UpdateTranslation(const QString& refFileName, const QString& fileName) override;

    // Rebuilds the module from the program file: every resource of the program, its strings in
    // canonical form.
    static void UpdateResourceDll(const QString& programFile, const QString& moduleFile);
    // UpdateTranslation of a table of this class.
    static void UpdateModule(const QString& programFile, const QString& moduleFile);

protected:
    std::unique_ptr<TZelFileBasedTransTable> NewFileTable() const override;
    void ValidateFile(const QString& fileName) override;
    bool ReportNewTranIDs() const override { return false; }
    void LoadTranslation() override;
    void SaveTranslation() override;
    void DoOnNewRecord() override;
    void DoBeforePost() override;

private:
    // Writes the current entry's value into the loaded module image.
    void StoreCurrentValue();

    TField* FStringTableIDOrPDfmProp = nullptr;
    TDfmForms FForms;
    QList<TDfmProperty*> FProps;
    QMap<int, QString> FDrc;
    QMap<int, QString> FStrings;
};

// Sets the RCDATA text resource `name` (UTF-16 LE, language neutral) among the entries,
// replacing one of that name. The name must be upper case.
void SaveRcText(QList<TZelResEntry>& entries, const QString& name, const QString& text);

// The smallest valid module: a .res image without resources.
QByteArray EmptyModuleImage();
