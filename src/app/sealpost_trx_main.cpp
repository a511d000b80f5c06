// sealpost-trx: makes and maintains the translation modules that lie beside the programs
// ("sealpost.DEU"), for translators and for the build.

#include "SealpostCliCommands.h"
#include "SealpostCliExit.h"
#include "SealpostCliStream.h"
#include "ZelExceptions.h"
#include "ZelLXTempUtils.h"
#include "ZelLXTerminal.h"
#include "ZelProgramResources.h"
#include "ZelResModule.h"
#include "ZelShellFiles.h"
#include "ZelTrxLanguages.h"
#include "ZelTrxNotices.h"
#include "ZelTrxTypes.h"
#include "ZelVclTrxTable.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

ZEL_RESOURCESTRING(STrxUsageHead, "Usage: sealpost-trx COMMAND ...\n");
ZEL_RESOURCESTRING(STrxCreateLine, "make the translation module of the program for the\n"
                                   "language LANG (such as DEU) beside the program;\n"
                                   "the program is sealpost beside this tool by default");
ZEL_RESOURCESTRING(STrxExportLine, "write every entry of a module, with the program's\n"
                                   "texts, to a CSV translation file");
ZEL_RESOURCESTRING(STrxImportLine, "take the translations of a CSV translation file\n"
                                   "into a module and save it");
ZEL_RESOURCESTRING(STrxUpdateLine, "bring a module up to the program beside it");
ZEL_RESOURCESTRING(STrxError, "sealpost-trx: %s");
ZEL_RESOURCESTRING(STrxUnknownCommand, "unknown command \"%s\"");
ZEL_RESOURCESTRING(STrxArguments, "wrong number of arguments for \"%s\"");
ZEL_RESOURCESTRING(STrxUnknownOption, "unknown option \"%s\"");
ZEL_RESOURCESTRING(STrxUnknownLanguage, "unknown language \"%s\"; give a language extension such as DEU");
ZEL_RESOURCESTRING(STrxCreated, "Created %s");
ZEL_RESOURCESTRING(STrxExported, "Exported %d entries of %s to %s");
ZEL_RESOURCESTRING(STrxImported, "Imported %s into %s: %d of %d entries translated");
ZEL_RESOURCESTRING(STrxUpdated, "%s is up to date with %s");
ZEL_RESOURCESTRING(STrxRefused, "Refused %s: %s");
ZEL_RESOURCESTRING(STrxRefusedPlaceholders, "its text does not keep the placeholders of the program's text");
ZEL_RESOURCESTRING(STrxRefusedNoEntry, "the module has no entry of this name");
ZEL_RESOURCESTRING(STrxNoModule, "%s is the program itself, not a translation module");

TCliStream& Out() {
    return CliOut();
}

TCliStream& Err() {
    return CliErr();
}

// Resolves a relative name against the working directory. The file need not exist, so a wrong name
// is noticed later, when it is opened.
QString Absolute(const QString& fileName) {
    return QFileInfo(fileName).absoluteFilePath();
}

void ExpectArgs(const QStringList& args, int count) {
    if (args.size() != count + 1)
        throw ECliUsageError(Format(STrxArguments, {args.front()}));
}

// Moves the table's own cursor and leaves it at the end, so a caller that needs a current record
// afterwards must position the table again.
int CountTranslated(TZelBaseTransTable& table) {
    int count = 0;
    table.First();
    while (!table.Eof()) {
        count += table.Translated() ? 1 : 0;
        table.Next();
    }
    return count;
}

// Opens a module with the program's texts as its reference texts.
void OpenModule(TZelVclTransTable& table, TZelVclTransTable& reference, const QString& moduleFile) {
    // The module has to be opened first, because its RefFileName() tells which program supplies
    // the reference texts.
    TZelFileBasedTransTable::OpenTranslation(table, moduleFile);
    if (table.IsNative())
        throw EZelUserError(Format(STrxNoModule, {moduleFile}));
    TZelFileBasedTransTable::OpenTranslation(reference, table.RefFileName());
    table.ImportReferenceValues(reference);
}

int Create(const QStringList& args) {
    QString program = QFileInfo(TZelResModule::ProgramFileName()).path() + QStringLiteral("/sealpost");
    QStringList rest;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--program" && i + 1 < args.size())
            program = args[++i];
        else if (args[i].startsWith(u"--program="))
            program = args[i].mid(10);
        else if (args[i].startsWith(u"--"))
            throw ECliUsageError(Format(STrxUnknownOption, {args[i]}));
        else
            rest.append(args[i]);
    }
    if (rest.size() != 1)
        throw ECliUsageError(Format(STrxArguments, {args.front()}));
    const quint16 langID = TrxLangs().LangIDOfExt(rest.front());
    if (langID == 0)
        throw EZelUserError(Format(STrxUnknownLanguage, {rest.front()}));
    TZelVclTransTable table;
    QString moduleFile;
    table.CreateNewTranslation(Absolute(program), langID, moduleFile);
    Out() << Format(STrxCreated, {moduleFile}) << '\n';
    return 0;
}

int Export(const QStringList& args) {
    ExpectArgs(args, 2);
    TZelVclTransTable table;
    TZelVclTransTable reference;
    OpenModule(table, reference, Absolute(args[1]));
    table.SaveAllToFile(args[2], QString());
    Out() << Format(STrxExported, {table.RecordCount(), args[1], args[2]}) << '\n';
    return 0;
}

// The rows of the file that the merge will not take, each with its reason: those whose entry the
// module lacks and those whose translation would lose a placeholder of the module's text.
QStringList RefusedRows(TZelBaseTransTable& csv, TZelBaseTransTable& table) {
    QStringList refused;
    csv.First();
    while (!csv.Eof()) {
        const bool counts = csv.Translated() || (!csv.RefValue().isEmpty() && !csv.TranValue().isEmpty() &&
                                                 csv.RefValue() != csv.TranValue());
        if (counts) {
            if (!table.FindTranID(csv.TranID()))
                refused.append(Format(STrxRefused, {csv.TranID(), STrxRefusedNoEntry.Text()}));
            else if (!CheckValid(table.TranTypeClass(), table.TranValue(), csv.TranValue()))
                refused.append(Format(STrxRefused, {csv.TranID(), STrxRefusedPlaceholders.Text()}));
        }
        csv.Next();
    }
    return refused;
}

int Import(const QStringList& args) {
    ExpectArgs(args, 2);
    TZelVclTransTable table;
    TZelVclTransTable reference;
    OpenModule(table, reference, Absolute(args[1]));
    TZelBaseTransTable csv;
    QStringList refusedIDs;
    csv.LoadFromFile(args[2], false, &refusedIDs);
    QStringList refused;
    for (const QString& id : std::as_const(refusedIDs))
        refused.append(Format(STrxRefused, {id, STrxRefusedPlaceholders.Text()}));
    refused += RefusedRows(csv, table);
    for (const QString& line : std::as_const(refused))
        Err() << line << '\n';
    // The file's translations win over the module's own.
    table.MergeFromTable(csv, false, true);
    table.Save(false);
    Out() << Format(STrxImported, {args[2], args[1], CountTranslated(table), table.RecordCount()}) << '\n';
    return 0;
}

int Update(const QStringList& args) {
    ExpectArgs(args, 1);
    const QString moduleFile = Absolute(args[1]);
    TZelVclTransTable table;
    // The program's name is derived from the module's name. When both are equal the argument was
    // the program itself; the test compares path strings, and the module's was made absolute
    // above.
    const QString program = table.GetRefFileName(moduleFile);
    if (program == moduleFile)
        throw EZelUserError(Format(STrxNoModule, {moduleFile}));
    table.UpdateTranslation(program, moduleFile);
    Out() << Format(STrxUpdated, {moduleFile, program}) << '\n';
    return 0;
}

int Help(const QStringList& args);

using TCommand = TCliCommand<int (*)(const QStringList& args)>;

const QList<TCommand>& Commands() {
    static const QList<TCommand> commands{
        {QStringLiteral("create"), {{QStringLiteral("LANG [--program FILE]"), &STrxCreateLine}}, Create},
        {QStringLiteral("export"), {{QStringLiteral("MODULE CSV"), &STrxExportLine}}, Export},
        {QStringLiteral("import"), {{QStringLiteral("MODULE CSV"), &STrxImportLine}}, Import},
        {QStringLiteral("update"), {{QStringLiteral("MODULE"), &STrxUpdateLine}}, Update},
        {QStringLiteral("help"), {}, Help},
        {QStringLiteral("--help"), {}, Help},
    };
    return commands;
}

QString Usage() {
    return STrxUsageHead.Text() + CliUsageList(Commands(), 33);
}

int Help(const QStringList&) {
    Out() << Usage();
    return 0;
}

int Run(const QStringList& args) {
    if (args.isEmpty())
        throw ECliUsageError(QString());
    const TCommand* command = FindCliCommand(Commands(), args.front());
    if (!command)
        throw ECliUsageError(Format(STrxUnknownCommand, {args.front()}));
    return command->Run(args);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Sealpost"));
    QCoreApplication::setOrganizationName(QStringLiteral("Halvane"));
    InstallProgramResources();
    TZelTempFilesScope tempFiles;
    // Long steps say what they do; a report that does not stop the work goes to the error stream.
    TZelTrxNoticeHandlers notices;
    notices.Notice = [](const QString& text) {
        Err() << text << '\n';
        Err().flush();
        return std::shared_ptr<void>();
    };
    notices.ShowException = [](const std::exception& e) {
        const auto* own = dynamic_cast<const Exception*>(&e);
        Err() << Format(STrxError, {own ? own->Message() : QString::fromLocal8Bit(e.what())}) << '\n';
    };
    SetTrxNoticeHandlers(notices);

    return CliRun({STrxError, nullptr, Usage}, [] { return Run(QCoreApplication::arguments().mid(1)); });
}
