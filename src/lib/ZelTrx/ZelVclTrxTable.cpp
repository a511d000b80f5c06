/*
 * Turns the form properties and string tables of a program or translation module into table
 * records and writes edited records back. LoadTranslation parses the file into FForms, FProps,
 * FStrings and FDrc; each record's hidden field points to its property or string there. Posting an
 * edit updates these parsed objects, and SaveTranslation puts them back into the module's
 * resources, so a load has to come before any edit or save. CreateTranslationFile builds a new
 * module from the program's own entries, and UpdateTranslation skips modules whose build
 * identifier already matches the program's.
 */
#include "ZelVclTrxTable.h"

#include "ZelFileWrite.h"
#include "ZelLXUtils.h"
#include "ZelLXVersion.h"
#include "ZelProgramResources.h"
#include "ZelShellFiles.h"
#include "ZelTrxBrackets.h"
#include "ZelTrxFormatSpecs.h"
#include "ZelTrxLanguages.h"
#include "ZelTrxMetadata.h"

#include <QFileInfo>
#include <QSet>
#include <QStringList>

namespace {

ZEL_RESOURCESTRING(SRcTextNameCase, "Internal Error: SaveRcText.ResName must be upper case.");
ZEL_RESOURCESTRING(SGetStringTableID, "Can not get StringTableID if not a string resource.");
ZEL_RESOURCESTRING(SSetStringTableID, "Can not set StringTableID if not a string resource.");
ZEL_RESOURCESTRING(SGetPDfmProp, "Can not get PDfmProp for a string resource.");
ZEL_RESOURCESTRING(SSetPDfmProp, "Can not set PDfmProp for a string resource.");
ZEL_RESOURCESTRING(SGetPDfmPropUndefined, "Can not get PDfmProp for an undefined type.");
ZEL_RESOURCESTRING(SSetPDfmPropUndefined, "Can not set PDfmProp for an undefined type.");
ZEL_RESOURCESTRING(STranslationExists, "Internal Error: This translation already exists (%s).");

// This type name separates string records from property records. IsResourceString compares it with
// letter case, so it must equal the name registered by TResourceStringTranType.
const QString ResourceStringType = QStringLiteral("resourcestring");
// Saving writes StatusName; OldStatusName is only read, when the first is missing or empty.
// SaveRcText accepts these names only in upper case.
const QString StatusName = QStringLiteral("ZEL.XRS");
const QString OldStatusName = QStringLiteral("ZEL_TRX_XRS");
const QString CommentName = QStringLiteral("ZEL_TRX_XRC");
const QString CRLF = QStringLiteral("\r\n");

// Extensions a program file may have, tried in this order after the name without one.
const char* const ProgramExtensions[] = {".exe", ".dll", ".bpl", ".scr"};

bool IsStringTable(const TZelResEntry& entry) {
    return std::holds_alternative<quint16>(entry.Type) && std::get<quint16>(entry.Type) == RT_STRING;
}

// The file name without its extension (the part of the name after its last dot).
QString WithoutExtension(const QString& fileName) {
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // The dot must lie after the last slash and not begin the name. "sealpost.DEU" has slash -1
    // and dot 8 and gives "sealpost"; "/opt/app.d/sealpost" (slash 10, dot 8) and ".profile" stay
    // whole.
    return dot > slash + 1 ? fileName.left(dot) : fileName;
}

QString ExtensionOf(const QString& fileName) {
    const QString withoutExt = WithoutExtension(fileName);
    // The 1 skips the dot: "sealpost.DEU" is cut at 9 and gives "DEU". Without an extension the
    // position lies past the end and the result is empty.
    return fileName.mid(withoutExt.size() + 1);
}

// "name=value" lines, looked up by name without regard to case; each line is used once.
class TValueLines {
public:
    explicit TValueLines(const QString& text) {
        for (const QString& line : text.split(CRLF, Qt::SkipEmptyParts)) {
            // The line is split at its first equals sign, so a value may contain more of them.
            // Lines without a name are ignored, among them the single "." that SaveTranslation
            // writes for an empty list. Of two lines with the same name the later one counts.
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0)
                FValues.insert(line.left(eq).toCaseFolded(), line.mid(eq + 1));
        }
    }
    std::optional<QString> Take(const QString& name) {
        const auto it = FValues.find(name.toCaseFolded());
        if (it == FValues.end())
            return std::nullopt;
        QString value = *it;
        FValues.erase(it);
        return value;
    }

private:
    QHash<QString, QString> FValues;
};

// The string-table blocks of the strings by ID, language neutral.
QList<TZelResEntry> StringBlocks(const QMap<int, QString>& strings) {
    QMap<int, QList<QString>> blocks;
    for (auto it = strings.cbegin(); it != strings.cend(); ++it) {
        // Windows resources keep strings in numbered blocks of 16. String 4097 goes to block 4097
        // / 16 + 1 = 257, at position 4097 % 16 = 1. Positions without a string stay empty, and a
        // block exists only if it has at least one string.
        QList<QString>& block = blocks[it.key() / 16 + 1];
        block.resize(16);
        block[it.key() % 16] = it.value();
    }
    QList<TZelResEntry> entries;
    for (auto it = blocks.cbegin(); it != blocks.cend(); ++it)
        entries.append({quint16(RT_STRING), quint16(it.key()), 0, MakeStringBlock(it.value())});
    return entries;
}

void ReplaceStringTables(QList<TZelResEntry>& entries, const QMap<int, QString>& strings) {
    // All old blocks go first, in whatever language, so a string missing from the map also
    // disappears from the module.
    entries.removeIf(IsStringTable);
    entries.append(StringBlocks(strings));
}

// Replaces the entry of the same type and name, or appends.
void PutEntry(QList<TZelResEntry>& entries, TZelResEntry entry) {
    for (TZelResEntry& existing : entries) {
        // The index comparisons must come first: std::get throws when the variant holds the other
        // alternative, and the && chain stops before reaching it. Language is not compared, so an
        // entry in another language is replaced as well.
        if (existing.Type.index() == entry.Type.index() && existing.Name.index() == entry.Name.index() &&
            (std::holds_alternative<quint16>(entry.Name)
                 ? std::get<quint16>(existing.Name) == std::get<quint16>(entry.Name)
                 : std::get<QString>(existing.Name)
                           .compare(std::get<QString>(entry.Name), Qt::CaseInsensitive) == 0) &&
            (std::holds_alternative<quint16>(entry.Type)
                 ? std::get<quint16>(existing.Type) == std::get<quint16>(entry.Type)
                 : std::get<QString>(existing.Type)
                           .compare(std::get<QString>(entry.Type), Qt::CaseInsensitive) == 0)) {
            existing = std::move(entry);
            return;
        }
    }
    entries.append(std::move(entry));
}

} // namespace

void SaveRcText(QList<TZelResEntry>& entries, const QString& name, const QString& text) {
    if (name != name.toUpper())
        throw EZelInternalError(SRcTextNameCase.Text());
    // The text is stored as bare UTF-16, two bytes per code unit, with neither byte-order mark nor
    // terminator. The byte array makes its own copy and does not depend on the lifetime of text.
    const QByteArray data(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    PutEntry(entries, {quint16(RT_RCDATA), name, 0, data});
}

QByteArray EmptyModuleImage() {
    // The leading empty entry of every .res file: no data, a 32-byte header, type 0, name 0.
    static const unsigned char image[32] = {0, 0, 0, 0, 32, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0,
                                            0, 0, 0, 0, 0,  0, 0, 0, 0,    0,    0, 0, 0,    0,    0, 0};
    return QByteArray(reinterpret_cast<const char*>(image), sizeof image);
}

TZelVclTransTable::TZelVclTransTable() {
    // One integer field serves both kinds of record: the string's ID for a resourcestring,
    // otherwise a position in FProps plus one. Only TranType tells which, so the type has to be
    // set before this field is used through its accessors.
    const TFieldDef& def =
        FieldDefs().Add(QStringLiteral("StringTableIDOrPDfmProp"), TFieldType::ftInteger, 0, true);
    FStringTableIDOrPDfmProp = &CreateField(def);
    FStringTableIDOrPDfmProp->Visible = false;
}

TZelVclTransTable::~TZelVclTransTable() {
    // The entries refer to the parsed properties: the rows go before the forms.
    Close();
}

std::unique_ptr<TZelFileBasedTransTable> TZelVclTransTable::NewFileTable() const {
    return std::make_unique<TZelVclTransTable>();
}

// ---------------------------------------------------------------------------------------------
// The hidden field.

bool TZelVclTransTable::IsResourceString() const {
    return TranType() == ResourceStringType;
}

int TZelVclTransTable::StringTableID() const {
    // For any other type the number would be a property position, so it is refused rather than
    // returned as a string ID.
    if (!IsResourceString())
        throw EZelInternalError(SGetStringTableID.Text());
    return FStringTableIDOrPDfmProp->AsInteger();
}

void TZelVclTransTable::SetStringTableID(int id) {
    if (!IsResourceString())
        throw EZelInternalError(SSetStringTableID.Text());
    FStringTableIDOrPDfmProp->SetAsInteger(id);
}

TDfmProperty* TZelVclTransTable::PDfmProp() const {
    if (TranType().isEmpty())
        throw EZelInternalError(SGetPDfmPropUndefined.Text());
    if (IsResourceString())
        throw EZelInternalError(SGetPDfmProp.Text());
    // The field holds the property's position in Props, plus one; 0 for none.
    const int handle = FStringTableIDOrPDfmProp->AsInteger();
    // A number outside 1 to FProps.size() gives null instead of reading beyond the list: with
    // three properties, 3 gives FProps[2] and 4 gives null.
    return handle > 0 && handle <= FProps.size() ? FProps[handle - 1] : nullptr;
}

void TZelVclTransTable::SetPDfmProp(TDfmProperty* prop) {
    if (TranType().isEmpty())
        throw EZelInternalError(SSetPDfmPropUndefined.Text());
    if (IsResourceString())
        throw EZelInternalError(SSetPDfmProp.Text());
    // For a property that is not in FProps, indexOf returns -1, and adding one stores 0, the value
    // for none.
    FStringTableIDOrPDfmProp->SetAsInteger(prop ? FProps.indexOf(prop) + 1 : 0);
}

void TZelVclTransTable::DoOnNewRecord() {
    TZelFileBasedTransTable::DoOnNewRecord();
    // Written to the field directly, because the accessors raise while the new record has no type.
    FStringTableIDOrPDfmProp->SetAsInteger(0);
}

void TZelVclTransTable::DoBeforePost() {
    // The inherited step runs first because it checks and adjusts the translation; the text stored
    // below must be the final one.
    TZelFileBasedTransTable::DoBeforePost();
    // Records appended by LoadTranslation are posted from insert state and skip this, since their
    // values have just come from the parsed objects.
    if (State() == TDataSetState::dsEdit)
        StoreCurrentValue();
}

void TZelVclTransTable::StoreCurrentValue() {
    if (IsResourceString()) {
        const int id = FStringTableIDOrPDfmProp->AsInteger();
        QString value = TranValue();
        // Translation files carry every line break as CR LF; a string keeps the line breaks of
        // the text it replaces, so a program that writes LF does not print stray CRs.
        if (!FStrings.value(id).contains(QStringLiteral("\r\n")))
            value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // An empty text is the same as no string in a string table, so the ID is removed and
        // StringBlocks leaves its position empty.
        if (value.isEmpty())
            FStrings.remove(id);
        else
            FStrings.insert(id, value);
    } else if (TDfmProperty* prop = PDfmProp()) {
        // This changes the parsed form in memory; the file follows when SaveTranslation writes the
        // forms. A property record whose hidden field is 0 changes nothing.
        SetPropValue(*prop, TranValue());
    }
}

// ---------------------------------------------------------------------------------------------
// Files.

void TZelVclTransTable::ValidateFile(const QString& fileName) {
    TZelFileBasedTransTable::ValidateFile(fileName);
    VerifyExeHasZelTrxMetadata(fileName);
}

QString TZelVclTransTable::GetRefFileName(const QString& fileName) const {
    // Program files here have no extension; the extensions of other systems are tried after.
    const QString base = WithoutExtension(fileName);
    // For "sealpost.DEU" this tries "sealpost", then "sealpost.exe" and the other extensions. If
    // none exists, the bare name is returned all the same, so the result need not be an existing
    // file.
    if (FileExists(base))
        return base;
    for (const char* ext : ProgramExtensions)
        if (FileExists(base + QLatin1String(ext)))
            return base + QLatin1String(ext);
    return base;
}

QString TZelVclTransTable::GetTranslationFileName(const QString& refFileName, quint16 langID) const {
    // The program file itself carries its own language, so for that language there is no separate
    // module name.
    if (langID == GetVersionLanguageID_Neutral(refFileName))
        return refFileName;
    return WithoutExtension(refFileName) + u'.' + TrxLangs().ExtOf(langID);
}

quint16 TZelVclTransTable::GetLangIDFromFile(const QString& refFileName, const QString& fileName) const {
    // The program's path stands for its own language. A file with the same root name gets the
    // language of its extension, as "sealpost.DEU" does, and a file of another program gives 0.
    if (refFileName.compare(fileName, Qt::CaseInsensitive) == 0)
        return GetVersionLanguageID_Neutral(refFileName);
    if (ExtractFileRoot(refFileName).compare(ExtractFileRoot(fileName), Qt::CaseInsensitive) == 0)
        return TrxLangs().LangIDOfExt(ExtensionOf(fileName));
    return 0;
}

void TZelVclTransTable::CreateNewTranslation(const QString& refFileName, quint16 langID, QString& fileName) {
    // The name is set before the file is made, so the caller has it even if creation raises. For
    // the program's own language it is the program file, which exists, and the next call raises.
    fileName = GetTranslationFileName(refFileName, langID);
    CreateTranslationFile(refFileName, fileName);
}

void TZelVclTransTable::CreateTranslationFile(const QString& refFileName, const QString& fileName) {
    if (EntryExists(fileName))
        throw EZelInternalError(Format(STranslationExists, {fileName}));
    // Creation stays outside the try block: if it fails, the handler must not delete a file that
    // this call did not make.
    ZelCreateFileExclusive(fileName, EmptyModuleImage());
    try {
        UpdateResourceDll(refFileName, fileName);
    } catch (...) {
        // The empty module made here goes again, so that a second attempt can succeed.
        try {
            // A failure to delete is swallowed, so that the rethrow below passes on the error that
            // stopped the update.
            ForceDeleteFile(fileName);
        } catch (...) {
        }
        throw;
    }
}

void TZelVclTransTable::UpdateResourceDll(const QString& programFile, const QString& moduleFile) {
    const auto program = TZelResModule::LoadDataFile(programFile);
    // The module is built from the program's entries alone; whatever moduleFile held before is not
    // read and is overwritten.
    QList<TZelResEntry> entries = program->Entries();
    QMap<int, QString> strings = program->StringTables();
    // The strings are stored in canonical form, changed in place through the reference.
    for (QString& text : strings)
        text = ResoureString_GetCanonical(text);
    ReplaceStringTables(entries, strings);
    // The name map is written only if the program has one; otherwise an empty entry would be
    // added. Going through SaveRcText makes it language neutral.
    if (program->Find(quint16(RT_RCDATA), QString::fromUtf16(ZelTrxDrcName)))
        SaveRcText(entries, QString::fromUtf16(ZelTrxDrcName),
                   program->RcText(QString::fromUtf16(ZelTrxDrcName)));
    TZelResModule(std::move(entries)).SaveToFile(moduleFile);
}

void TZelVclTransTable::UpdateTranslation(const QString& refFileName, const QString& fileName) {
    // Equal build identifiers mean there is nothing to update, and the module file is not written
    // at all.
    if (TrxGuidVersionsAreEqual(refFileName, fileName))
        return;
    TZelFileBasedTransTable::UpdateTranslation(refFileName, fileName);
}

void TZelVclTransTable::UpdateModule(const QString& programFile, const QString& moduleFile) {
    TZelVclTransTable table;
    table.UpdateTranslation(programFile, moduleFile);
}

// ---------------------------------------------------------------------------------------------
// Loading and saving.

void TZelVclTransTable::LoadTranslation() {
    const auto module = TZelResModule::LoadDataFile(FileName());
    TValueLines comments(module->RcText(CommentName));
    QString statusText = module->RcText(StatusName);
    // Saving writes at least "." under StatusName, so once a module has been saved the old name is
    // no longer consulted.
    if (statusText.isEmpty())
        statusText = module->RcText(OldStatusName);
    TValueLines status(statusText);

    // The two lists are emptied and filled together, because records find their property by its
    // position in FProps.
    FForms.clear();
    FProps.clear();
    GetDfmObjects(*module, FileName(), FForms, FProps);
    FDrc.clear();
    const QHash<QString, int> map = ParseResourceStringMap(module->RcText(QString::fromUtf16(ZelTrxDrcName)));
    // The map runs from name to ID and is reversed here, since the string loop below has an ID and
    // needs its name. If two names share an ID, the one visited last stays.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        FDrc.insert(it.value(), it.key());
    FStrings = module->StringTables();

    // Both loops end each record with this step. It looks up status and comment by TranID, so the
    // identifier has to be set before it is called.
    const auto finishEntry = [&] {
        const std::optional<QString> state = status.Take(TranID());
        // A missing line, an empty value, "false" and "hide" leave the entry untranslated; any
        // other value, such as the "TRUE" that SaveTranslation writes, marks it translated.
        const bool translated = state && !state->isEmpty() &&
                                state->compare(u"false", Qt::CaseInsensitive) != 0 &&
                                state->compare(u"hide", Qt::CaseInsensitive) != 0;
        SetTranslated(translated);
        if (const std::optional<QString> comment = comments.Take(TranID())) {
            if (IsNative())
                SetNativeComment(*comment);
            else
                SetCommentField(*comment);
        }
        Post();
    };

    TZelCancelGuard cancel(*this);
    QSet<QString> usedPaths;
    for (int i = 0; i < FProps.size(); ++i) {
        TDfmProperty* prop = FProps[i];
        const TDfmForm* form = prop->Owner ? prop->Owner->Form : nullptr;
        // A property becomes a record only if its form lists its path as translatable; one without
        // an owner, a form or such a list is passed over.
        if (!form || !form->TranslatableProps ||
            !form->TranslatableProps->contains(prop->Path, Qt::CaseInsensitive))
            continue;
        // The property's name becomes the record's type, so one named "resourcestring" would be
        // mistaken for a string record. Paths equal apart from letter case give one record, for
        // the first property.
        if (prop->Name.compare(ResourceStringType, Qt::CaseInsensitive) == 0 ||
            usedPaths.contains(prop->Path.toCaseFolded()))
            continue;
        usedPaths.insert(prop->Path.toCaseFolded());
        const QString value = GetPropValue(*prop);
        Append();
        SetTranID(prop->Path);
        // For the property Caption of an owner named OkButton the context is "OKBUTTON.CAPTION".
        SetContext((prop->Owner->Name + u'.' + prop->Name).toUpper());
        SetTranType(prop->Name);
        SetFilterType(prop->Name.compare(u"Title.Caption", Qt::CaseInsensitive) == 0
                          ? QStringLiteral("Caption")
                          : prop->Name);
        // The position counts all of FProps, including the properties skipped above, and is raised
        // by one because 0 means none.
        FStringTableIDOrPDfmProp->SetAsInteger(i + 1);
        // A translation module holds only translated texts, so the reference is filled in only
        // when the program's own texts are loaded.
        if (IsNative())
            SetRefValue(value);
        SetTranValue(value);
        finishEntry();
    }

    for (auto it = FStrings.cbegin(); it != FStrings.cend(); ++it) {
        const auto name = FDrc.constFind(it.key());
        // A string without a name gets no record, but it stays in FStrings and is written back
        // unchanged by SaveTranslation.
        if (name == FDrc.cend())
            continue;
        Append();
        SetTranID(*name);
        SetContext(ResourceStringType.toUpper());
        SetTranType(ResourceStringType);
        SetFilterType(ResourceStringType);
        FStringTableIDOrPDfmProp->SetAsInteger(it.key());
        if (IsNative())
            SetRefValue(it.value());
        SetTranValue(it.value());
        finishEntry();
    }
}

void TZelVclTransTable::SaveTranslation() {
    QStringList statusLines;
    QStringList commentLines;
    {
        TZelUpdateBracket update(*this);
        CheckBrowseMode();
        First();
        while (!Eof()) {
            // Values changed through another cursor over the same rows reach the image here.
            StoreCurrentValue();
            // Only translated entries get a line; on loading, a missing line reads as
            // untranslated.
            if (Translated())
                statusLines.append(TranID() + QStringLiteral("=TRUE"));
            if (!Comment().isEmpty())
                commentLines.append(TranID() + u'=' + Comment());
            Next();
        }
    }
    // The file is read again so that entries this table does not handle are carried over. Only
    // forms, string tables and the two text entries are replaced.
    const auto target = TZelResModule::LoadDataFile(FileName());
    QList<TZelResEntry> entries = target->Entries();
    for (TZelResEntry& form : DfmFormsAsResources(FForms))
        PutEntry(entries, std::move(form));
    ReplaceStringTables(entries, FStrings);
    // The "." keeps an empty list from being an empty entry. TValueLines ignores it, and for the
    // status it prevents the fallback to OldStatusName.
    SaveRcText(entries, CommentName, commentLines.isEmpty() ? QStringLiteral(".") : commentLines.join(CRLF));
    SaveRcText(entries, StatusName, statusLines.isEmpty() ? QStringLiteral(".") : statusLines.join(CRLF));
    TZelResModule(std::move(entries)).SaveToFile(FileName());
}
