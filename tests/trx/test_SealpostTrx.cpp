// The translators' tool, and a second reader of the modules it makes.

#include "TrxModuleFixture.h"

#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Runs the built tool as a separate process, so exit codes and both output streams are checked as
// a user would get them.
TProcessResult Trx(const QStringList& args) {
    return RunProcess(BuiltProgram("sealpost-trx"), args);
}

} // namespace

TEST(SealpostTrx, CreateExportImportUpdate) {
    TDemoFolder demo;
    // The language is given in lower case on purpose to be checked: the module must still be named
    // demo.DEU.
    TProcessResult r = Trx({"create", "deu", "--program", demo.Program});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains(demo.Module.toUtf8()));
    ASSERT_TRUE(QFile::exists(demo.Module));

    const QString csv = demo.Dir + "/demo.DEU.csv";
    r = Trx({"export", demo.Module, csv});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    // Every entry with the program's text as its reference.
    TZelBaseTransTable exported;
    exported.LoadFromFile(csv, false);
    // The three names in DemoNames and the two properties listed in the form make five; string
    // 4099 has no name.
    EXPECT_EQ(exported.RecordCount(), 5);
    ASSERT_TRUE(exported.FindTranID("Demo_SHello"));
    EXPECT_EQ(exported.RefValue(), QStringLiteral("Hello"));

    // A translator's file: one translation.
    exported.Edit();
    exported.SetTranslatedValue(QStringLiteral("Hallo"));
    exported.Post();
    // Overwrites the exported file, so the import below reads the same table with one translation
    // changed.
    exported.SaveAllToFile(csv, QString());
    r = Trx({"import", demo.Module, csv});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    // 4096 is the ID behind Demo_SHello in DemoNames. Reading the string table itself shows that
    // the import reached the module and not just the CSV.
    EXPECT_EQ(TZelResModule::LoadDataFile(demo.Module)->LoadString(4096), QStringLiteral("Hallo"));

    // A new build of the program: the module follows under its name and keeps its translation.
    WriteDemoProgram(demo.Program, DemoGuidB, DemoStrings, DemoNames);
    // Only the build identifier of the program has changed, its strings have not, so the
    // translation still applies. The command names just the module; the program demo lies beside
    // demo.DEU.
    r = Trx({"update", demo.Module});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const auto module = TZelResModule::LoadDataFile(demo.Module);
    EXPECT_EQ(module->RcText("ZEL_TRX_GUID"), DemoGuidB);
    EXPECT_EQ(module->LoadString(4096), QStringLiteral("Hallo"));
}

// Exit code 2 stands for a command line that is wrong in itself, 1 for a proper command that could
// not be carried out. The module is made beforehand so that creating DEU again must fail.
TEST(SealpostTrx, ErrorsAndExitCodes) {
    TDemoFolder demo;
    demo.CreateModule();
    const QByteArray module = ReadTestFile(demo.Module);
    const struct {
        QStringList Args;
        int ExitCode;
        const char* Message;
    } cases[] = {
        {{}, 2, "Usage: sealpost-trx"},
        {{"frob"}, 2, "unknown command \"frob\""},
        {{"export", demo.Module}, 2, "wrong number of arguments for \"export\""},
        {{"create", "DEU", "--programme", demo.Program}, 2, "unknown option \"--programme\""},
        {{"create", "XYZ", "--program", demo.Program}, 1, "unknown language \"XYZ\""},
        {{"create", "DEU", "--program", demo.Program}, 1, "This translation already exists"},
        {{"import", demo.Module, demo.Dir + "/missing.csv"}, 1, "missing.csv"},
        {{"update", demo.Program}, 1, "is the program itself"},
    };
    for (const auto& c : cases) {
        const TProcessResult r = Trx(c.Args);
        EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Args.join(' ').toStdString();
        EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
    }
    // Compared byte for byte with the copy taken before the loop: none of the failed commands may
    // have touched the module.
    EXPECT_EQ(ReadTestFile(demo.Module), module);
}

// Import names every row it does not take and why, and takes the rest.
TEST(SealpostTrx, ImportNamesTheRowsItRefuses) {
    TDemoFolder demo;
    demo.CreateModule();
    const struct {
        QByteArray Rows;
        const char* Refused;
    } cases[] = {
        // Its own reference text already shows the placeholder lost.
        {"Demo_SCount,resourcestring,%s of %d,%s von,True\r\n",
         "Refused Demo_SCount: its text does not keep the placeholders of the program's text"},
        // Sound in the file, but not against the program's text.
        {"Demo_SCount,resourcestring,%s,%s,True\r\n",
         "Refused Demo_SCount: its text does not keep the placeholders of the program's text"},
        {"Demo_SGone,resourcestring,Gone,Weg,True\r\n",
         "Refused Demo_SGone: the module has no entry of this name"},
    };
    // Every case pairs a good row with one bad row. In the first, "%s von" loses the %d of "%s of
    // %d". In the second, reference and translation agree on "%s", so only a comparison with the
    // program's own text finds the missing %d.
    for (const auto& c : cases) {
        const QString csv = demo.Dir + "/rows.csv";
        WriteTestFile(csv, "TranID,TranType,RefValue,TranValue,Translated\r\n"
                           "Demo_SHello,resourcestring,Hello,Hallo,True\r\n" +
                               c.Rows);
        const TProcessResult r = Trx({"import", demo.Module, csv});
        // A refused row is reported but does not make the import fail.
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(c.Refused)) << r.Err.toStdString();
        // Exactly one refusal, so the good row was not reported along with the bad one.
        EXPECT_EQ(r.Err.count("Refused"), 1) << r.Err.toStdString();
        const auto module = TZelResModule::LoadDataFile(demo.Module);
        EXPECT_EQ(module->LoadString(4096), QStringLiteral("Hallo"));
        // The program's "%s of %d" with the argument numbers written out, 0 for the first and 1
        // for the second.
        EXPECT_EQ(module->LoadString(4097), QStringLiteral("%0:s of %1:d")); // untranslated, canonical
    }
}

// A file with hundreds of thousands of columns is no translation file: refused at once.
TEST(SealpostTrx, ImportRefusesAbsurdColumnCounts) {
    TDemoFolder demo;
    demo.CreateModule();
    const QByteArray before = ReadTestFile(demo.Module);
    QByteArray row = "x";
    // 300000 commas make 300001 columns. The header is row 1, so the first wide row is the row 2
    // named in the message.
    row += QByteArray(300000, ',');
    WriteTestFile(demo.Dir + "/wide.csv", "TranID,TranType,RefValue,TranValue\r\n" + row + "\r\n" + row);
    const TProcessResult r = Trx({"import", demo.Module, demo.Dir + "/wide.csv"});
    EXPECT_EQ(r.ExitCode, 1) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("more than 256 columns (row 2)")) << r.Err.toStdString();
    // The refusal must come before anything is written to the module.
    EXPECT_EQ(ReadTestFile(demo.Module), before);
}

TEST(SealpostTrx, WindresReadsOurModules) {
    const QString windres = QStandardPaths::findExecutable("x86_64-w64-mingw32-windres");
    // A missing windres fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_FALSE(windres.isEmpty())
        << "x86_64-w64-mingw32-windres is missing (scripts/install-deps installs it)";
    TDemoFolder demo;
    demo.CreateModule();
    {
        // The inner block ends the table's life before windres reads the saved file.
        TZelVclTransTable table;
        TZelFileBasedTransTable::OpenTranslation(table, demo.Module);
        Translate(table, "Demo_SHello", "Hallo");
        table.Save(false);
    }
    const QString rc = demo.Dir + "/demo.rc";
    // The input format is given with -J, since the extension .DEU does not tell windres that this
    // is a compiled resource file.
    const TProcessResult r = RunProcess(windres, {"-i", demo.Module, "-J", "res", "-O", "rc", "-o", rc});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const QByteArray text = ReadTestFile(rc);
    EXPECT_TRUE(text.contains("STRINGTABLE")) << text.toStdString();
    EXPECT_TRUE(text.contains("4096, \"Hallo\"")) << text.toStdString();
    // A string without a name in DemoNames must still be carried into the module with the
    // program's text.
    EXPECT_TRUE(text.contains("4099, \"Nobody names me\""));
    EXPECT_TRUE(text.contains("ZEL_TRX_GUID"));
    EXPECT_TRUE(text.contains("TMAINFORM"));
}

// Names from the command line and from files reach the terminal escaped, on either stream.
TEST(SealpostTrx, ControlCharactersComeOutEscaped) {
    TDemoFolder demo;
    demo.CreateModule();
    // The argument holds a real escape character, the start of the sequence that clears a
    // terminal's screen. The message must show it as the four visible characters \x1b.
    const TProcessResult unknown = Trx({"frob\x1b[2J"});
    EXPECT_EQ(unknown.ExitCode, 2);
    EXPECT_TRUE(unknown.Err.contains("unknown command \"frob\\x1b[2J\"")) << unknown.Err.toStdString();
    EXPECT_FALSE(unknown.Err.contains('\x1b'));

    // The file name carries a sequence that would set a terminal's title. The export must succeed
    // under this name; only the name as printed is escaped.
    const QString csv = demo.Dir + "/forged\x1b]0;title\x07.csv";
    const TProcessResult exported = Trx({"export", demo.Module, csv});
    ASSERT_EQ(exported.ExitCode, 0) << exported.Err.toStdString();
    EXPECT_TRUE(exported.Out.contains("/forged\\x1b]0;title\\x07.csv")) << exported.Out.toStdString();
    EXPECT_FALSE(exported.Out.contains('\x1b'));
    EXPECT_FALSE(exported.Out.contains('\x07'));
}
