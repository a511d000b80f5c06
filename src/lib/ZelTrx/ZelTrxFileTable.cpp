#include "ZelTrxFileTable.h"

#include "ZelLXTempUtils.h"
#include "ZelLXUtils.h"
#include "ZelShellFiles.h"
#include "ZelTrxBrackets.h"
#include "ZelTrxNotices.h"

#include <QFileInfo>
#include <QMap>
#include <QStringList>

namespace {

ZEL_RESOURCESTRING(SNoFileNameGiven, "No filename given to initialize the translation table.");
ZEL_RESOURCESTRING(SLoadingTranslation, "Loading translation [%s]");
ZEL_RESOURCESTRING(SSavingTranslation, "Saving translation  [%s]");
ZEL_RESOURCESTRING(SUpdatingTranslation, "Updating Translation (%s)");
ZEL_RESOURCESTRING(SImportingReferenceValues, "Importing Reference Values");
ZEL_RESOURCESTRING(STranslationFileInUse, "The translation file appears to be in use.");
ZEL_RESOURCESTRING(SCanNotSaveNative, "You can not save changes directly to (%s).");
ZEL_RESOURCESTRING(SNewTranID, "New tran id introduced: %s");
ZEL_RESOURCESTRING(STranIDsNoLongerTranslated, "The following tran ids are no longer translated: ");
ZEL_RESOURCESTRING(STableNotOpen, "TZelFileBasedTransTable: the table is not open.");
ZEL_RESOURCESTRING(SUpdateNameMismatch, "Internal Error: %s <> %s");

QString NameOnly(const QString& fileName) {
    return QFileInfo(fileName).fileName();
}

// Closes an update bracket and enables validation again on every path.
class TValidationSuspension {
public:
    explicit TValidationSuspension(TZelBaseTransTable& table) : FTable(table) { FTable.DisableValidation(); }
    // Errors are swallowed because this can run while another exception unwinds the stack, where a
    // second one would end the program.
    ~TValidationSuspension() {
        try {
            FTable.EnableValidation();
        } catch (...) {
        }
    }
    // A copy would enable validation a second time, when its own scope ends.
    TValidationSuspension(const TValidationSuspension&) = delete;
    TValidationSuspension& operator=(const TValidationSuspension&) = delete;

private:
    TZelBaseTransTable& FTable;
};

} // namespace

TZelFileBasedTransTable::TZelFileBasedTransTable() = default;
TZelFileBasedTransTable::~TZelFileBasedTransTable() = default;

// ---------------------------------------------------------------------------------------------
// Opening.

void TZelFileBasedTransTable::ValidateFile(const QString& fileName) {
    ForceFileExists(fileName);
}

// A file that is its own reference is native: its value fields become read-only and Save refuses
// it.
bool TZelFileBasedTransTable::IsNativeFile(const QString& refFileName, const QString& fileName) const {
    return refFileName.compare(fileName, Qt::CaseInsensitive) == 0;
}

void TZelFileBasedTransTable::OpenTranslation(TZelFileBasedTransTable& table, const QString& fileName) {
    table.ValidateFile(fileName);
    table.Initialize(fileName, false);
}

void TZelFileBasedTransTable::Initialize(const QString& fileName, bool autoSave) {
    // The old contents are closed before the checks, so a failed call leaves the table closed,
    // still holding the previous file names.
    Close();
    FAutoSave = autoSave;
    Force(!fileName.isEmpty(), SNoFileNameGiven.Text());
    ForceFileExists(fileName);
    const QString refFileName = GetRefFileName(fileName);
    ForceFileExists(refFileName);
    FFileName = fileName;
    FRefFileName = refFileName;
    FIsNative = IsNativeFile(refFileName, fileName);
    SetTableModified(false);
    // An earlier native file may have left these fields read-only, and loading has to fill them;
    // the final setting follows after the load.
    FieldByName(QStringLiteral("TranValue")).ReadOnly = false;
    FieldByName(QStringLiteral("Translated")).ReadOnly = false;

    const auto notice = TrxNotice(Format(SLoadingTranslation, {NameOnly(fileName)}));
    {
        TZelLoadBracket load(*this);
        TZelUpdateBracket update(*this);
        LoadTranslation();
        ZelAssert(Active(), STableNotOpen.Text());
    }
    FieldByName(QStringLiteral("TranValue")).ReadOnly = FIsNative;
    FieldByName(QStringLiteral("Translated")).ReadOnly = FIsNative;
    // Sorting and moving to the first record wait until the brackets have closed, because
    // EndUpdate sets the position itself.
    SetSort(QStringLiteral("SortKey"));
    First();
}

// ---------------------------------------------------------------------------------------------
// Update brackets.

void TZelFileBasedTransTable::BeginUpdate() {
    // Only the outermost call saves the state. With two nested brackets the count is 0 and then 1
    // on the way in, so the inner call cannot overwrite the bookmark with a position from the
    // middle of a loop.
    if (UpdateCount() == 0) {
        ZelAssert(Active(), STableNotOpen.Text());
        // The wait cursor starts after the assertion; a failed assertion would otherwise leave it
        // on, as no EndUpdate would match it.
        TrxBeginWaitCursor();
        FSavedBookmark = GetBookmark();
        FSavedFiltered = Filtered();
        SetFiltered(false);
    }
    TZelBaseTransTable::BeginUpdate();
}

void TZelFileBasedTransTable::EndUpdate() {
    // A count of 1 means the outermost bracket is closing; inner ones have nothing to restore.
    if (UpdateCount() != 1) {
        TZelBaseTransTable::EndUpdate();
        return;
    }
    // The destructor ends the wait cursor on the normal path and when an exception leaves,
    // matching the one begun in BeginUpdate.
    struct TCursorBack {
        ~TCursorBack() { TrxEndWaitCursor(); }
    } cursorBack;
    try {
        ZelAssert(Active(), STableNotOpen.Text());
        CheckBrowseMode();
        // The bookmark was taken before the filter was lifted, so it is used before the filter
        // returns. If its record has gone, the table goes to the first one.
        if (FSavedBookmark && BookmarkValid(FSavedBookmark))
            GotoBookmark(FSavedBookmark);
        else
            First();
        SetFiltered(FSavedFiltered);
    } catch (...) {
        // Even when restoring fails, the base call must run, or the count would stay at 1 and
        // later brackets would count as nested.
        FSavedBookmark = nullptr;
        TZelBaseTransTable::EndUpdate();
        throw;
    }
    FSavedBookmark = nullptr;
    TZelBaseTransTable::EndUpdate();
}

// ---------------------------------------------------------------------------------------------
// Editing.

void TZelFileBasedTransTable::DoBeforeEdit() {
    TZelBaseTransTable::DoBeforeEdit();
    // Remembers the record as it was before the edit, so that DoBeforePost can tell which parts
    // were changed.
    FEditWasTranslated = Translated();
    FEditTranValue = TranValue();
}

// With reference "Open" and translation "Ouvrir", removing only the mark posts "Open"; if the text
// was also changed to "Ouvre" in the same edit, "Ouvre" stays.
void TZelFileBasedTransTable::DoBeforePost() {
    // Clearing the Translated mark alone brings the reference text back.
    if (State() == TDataSetState::dsEdit && !Translated() && FEditWasTranslated &&
        TranValue() == FEditTranValue)
        SetTranValue(RefValue());
    TZelBaseTransTable::DoBeforePost();
}

// ---------------------------------------------------------------------------------------------
// Saving.

void TZelFileBasedTransTable::CheckFileNotInUse() {
    // Tests access by doing it: the file is copied, deleted, and the copy renamed into its place.
    // A file that cannot be deleted or replaced fails here, before Save writes anything.
    QString copy;
    try {
        copy = GetTempFileWithExt(QStringLiteral(".tmp"), WideGetTempPathMarker, QStringLiteral("tmp"));
        ForceCopyFile(FFileName, copy);
        ForceDeleteFile(FFileName);
        ForceRenameFile(copy, FFileName);
    } catch (const Exception& e) {
        // The copy is only removed while the file itself is still in place.
        if (!copy.isEmpty() && FileExists(FFileName) && FileExists(copy)) {
            try {
                ForceDeleteFile(copy);
            } catch (...) {
            }
        }
        throw Exception(STranslationFileInUse.Text() + QStringLiteral("\r\n\r\n") + e.Message());
    }
}

void TZelFileBasedTransTable::Save(bool markChangedAsTranslated) {
    if (FIsNative)
        throw EZelInternalError(Format(SCanNotSaveNative, {FFileName}));
    CheckFileNotInUse();
    const auto notice = TrxNotice(Format(SSavingTranslation, {NameOnly(FFileName)}));
    {
        // The bracket lifts the filter, so the loop also reaches records the user has hidden.
        TZelUpdateBracket update(*this);
        CheckBrowseMode();
        // The translated entries by identifier, letter case ignored, in sorted order.
        QMap<QString, QString> noted;
        First();
        while (!Eof()) {
            // An unmarked entry counts as translated when its text really differs: "Open" against
            // "Ouvrir" is marked, while an empty reference or two texts with the same canonical
            // form are left alone.
            if (markChangedAsTranslated && !Translated() && !RefValue().isEmpty() &&
                RefValue() != TranValue() && !SameCanonical(TranTypeClass(), RefValue(), TranValue())) {
                TZelCancelGuard cancel(*this);
                Edit();
                SetTranslated(true);
                Post();
            }
            // Collects what the written file is expected to hold. "Main.Caption" is stored under
            // "main.caption" but keeps its own spelling for the error message.
            if (Translated() && (IncludeUnchangedTranslations() || TranValue() != RefValue()))
                noted.insert(TranID().toCaseFolded(), TranID());
            Next();
        }
        const QString autoSaveName = AutoSaveFileName();
        if (!autoSaveName.isEmpty() && FAutoSave)
            SaveTranslatedToFile(autoSaveName, false);
        SaveTranslation();

        // Read the file back: every translation must have survived.
        try {
            // A separate table reads the file from disk, leaving this table's records untouched.
            std::unique_ptr<TZelFileBasedTransTable> check = NewFileTable();
            OpenTranslation(*check, FFileName);
            check->First();
            while (!check->Eof()) {
                if (check->Translated()) {
                    // The removal stands first in the condition so that it happens even when new
                    // identifiers are not reported. A result of 0 means the entry was not noted
                    // before saving; whatever stays in the map was lost.
                    if (noted.remove(check->TranID().toCaseFolded()) == 0 && ReportNewTranIDs())
                        throw EZelInternalError(Format(SNewTranID, {check->TranID()}));
                }
                check->Next();
            }
            if (!noted.isEmpty()) {
                QString ids;
                for (const QString& id : std::as_const(noted))
                    ids += QStringLiteral("\r\n[") + id + u']';
                throw EZelInternalError(STranIDsNoLongerTranslated.Text() + ids);
            }
        } catch (const EZelInternalError& e) {
            // A mismatch is shown rather than raised, since the file is already written; Save then
            // finishes normally and its caller carries on.
            TrxShowException(e);
        }
    }
    SetTableModified(false);
}

// "app.txt" gives "AutoSave_app.txt.Translation.csv" in the same folder. The two endings tested
// here give an empty name, which callers take as no auto-save, so an auto-save file never gets one
// of its own.
QString TZelFileBasedTransTable::AutoSaveFileName() const {
    if (StringEndsWith(FFileName, QStringLiteral(".ZelTranslator")) ||
        StringEndsWith(FFileName, QStringLiteral(".Translation.csv")))
        return QString();
    const QFileInfo info(FFileName);
    return MakePath(info.path()) + QStringLiteral("AutoSave_") + info.fileName() +
           QStringLiteral(".Translation.csv");
}

// Takes over only reference values and native comments; translated entries keep their text. Having
// no auto-save file is normal and changes nothing.
void TZelFileBasedTransTable::LoadAutoSave() {
    const QString name = AutoSaveFileName();
    if (name.isEmpty() || !FileExists(name))
        return;
    TZelBaseTransTable autoSave;
    autoSave.LoadFromFile(name, false);
    ImportReferenceValues(autoSave);
}

void TZelFileBasedTransTable::ImportReferenceValues(TZelBaseTransTable& other) {
    const auto notice = TrxNotice(SImportingReferenceValues.Text());
    // Posting the imported values would count as a change by the user, so the flag is put back
    // after the brackets have closed.
    const bool modified = TableModified();
    {
        TZelUpdateBracket update(*this);
        TZelUpdateBracket otherUpdate(other);
        TValidationSuspension suspension(*this);
        CheckBrowseMode();
        other.First();
        First();
        while (!Eof()) {
            // The search also moves the other table to the matching record, from which the values
            // below are read. Entries it does not know stay as they are.
            if (other.FindTranID(TranID())) {
                TZelCancelGuard cancel(*this);
                Edit();
                SetNativeComment(other.NativeComment());
                SetRefValue(TranTypeClass()->GetCanonical(other.RefValue()));
                // An untranslated entry shows the reference text, so it has to follow the new
                // reference value.
                if (!Translated())
                    SetTranValue(RefValue());
                Post();
                // Tables in the same order are matched without searching.
                other.Next();
            }
            Next();
        }
    }
    SetTableModified(modified);
}

// ---------------------------------------------------------------------------------------------
// Updating.

void TZelFileBasedTransTable::UpdateTranslation(const QString& refFileName, const QString& fileName) {
    if (refFileName.compare(fileName, Qt::CaseInsensitive) == 0)
        return;
    const auto notice = TrxNotice(Format(SUpdatingTranslation, {NameOnly(fileName)}));
    std::unique_ptr<TZelFileBasedTransTable> oldTable = NewFileTable();
    OpenTranslation(*oldTable, fileName);
    oldTable->LoadAutoSave();
    // The old file steps aside under a temporary name instead of being deleted, and comes back
    // when the new one cannot be made: a failed update loses no translation.
    // The file is made again under the name it has, whatever the letter case of its
    // extension ("demo.deu" stays "demo.deu"); a name that names no language is refused.
    const QString newName = GetTranslationFileName(refFileName, GetLangIDFromFile(refFileName, fileName));
    ZelAssert(newName.compare(fileName, Qt::CaseInsensitive) == 0,
              Format(SUpdateNameMismatch, {fileName, newName}));
    const QString backup = GetTempFileWithExt(QStringLiteral(".tmp"), MakePath(QFileInfo(fileName).path()),
                                              QStringLiteral("tmp"));
    ForceRenameFile(fileName, backup);
    try {
        CreateTranslationFile(refFileName, fileName);
        std::unique_ptr<TZelFileBasedTransTable> newTable = NewFileTable();
        OpenTranslation(*newTable, fileName);
        newTable->MergeFromTable(*oldTable, true, false);
        newTable->CanonicalizeAll();
        newTable->Save(false);
    } catch (...) {
        try {
            ForceDeleteFileIfExists(fileName);
            ForceRenameFile(backup, fileName);
        } catch (...) {
        }
        throw;
    }
    try {
        ForceDeleteFile(backup);
    } catch (...) {
    }
}
