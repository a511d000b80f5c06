// Choosing the translation at start-up, end to end: a copy of sealpost-cli in a folder of its
// own, the German module the build made for it, and the locale override in the user's hive.

#include "ZelResModule.h"
#include "ZelTestSupport.h"
#include "ZelTrxLanguages.h"
#include "ZelTrxMetadata.h"
#include "ZelTrxResDll.h"
#include "ZelVclTrxTable.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <memory>
#include <optional>
#include <vector>

namespace {

// The German text of an error every run can produce, and its reference text.
const QByteArray GermanUnknownCommand = "unbekannter Befehl „frobnicate“";
const QByteArray EnglishUnknownCommand = "unknown command \"frobnicate\"";
const QByteArray NotPrepared = "The translation resource was not properly prepared.";
const QByteArray Updating = "Updating Translation (";

std::string Describe(const TProcessResult& r) {
    return ("exit " + QByteArray::number(r.ExitCode) + "\nout: " + r.Out + "\nerr: " + r.Err).toStdString();
}

// Sets (or, with no value, removes) an environment variable for the life of the object.
class TEnvScope {
public:
    TEnvScope(const char* name, const std::optional<QByteArray>& value)
        : FName(name), FOld(qgetenv(name)), FHad(qEnvironmentVariableIsSet(name)) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~TEnvScope() {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    const char* FName;
    QByteArray FOld;
    bool FHad;
};

class TranslationStartUpTest : public ::testing::Test {
protected:
    void SetUp() override { UseProgram(QStringLiteral("sealpost-cli")); }
    void TearDown() override { SetLocaleOverride(Program, QString()); }

    // A copy of the built program `name` in a folder of its own.
    void UseProgram(const QString& name) {
        Folder =
            MakeTestDir(name + u'-' +
                        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        Program = Folder + u'/' + name;
        ASSERT_TRUE(QFile::copy(BuiltProgram(name), Program));
        QFile::setPermissions(Program, QFile::permissions(Program) | QFile::ExeOwner);
    }

    // The German module of the copy, made as the build makes it (created from the program file,
    // the shipped CSV imported, saved), beside the copy under `ext`.
    QString PlaceModule(const QString& ext) {
        const QString german = ChangeProgramExt(Program, QStringLiteral("DEU"));
        if (!QFileInfo::exists(german)) {
            TZelVclTransTable table;
            QString created;
            table.CreateNewTranslation(Program, TrxLangs().LangIDOfExt(QStringLiteral("DEU")), created);
            EXPECT_EQ(created, german);
            TZelBaseTransTable csv;
            csv.LoadFromFile(QStringLiteral(SEALPOST_SOURCE_DIR "/translations/sealpost.DEU.csv"), false);
            TZelFileBasedTransTable::OpenTranslation(table, german);
            table.MergeFromTable(csv, false, true);
            table.Save(false);
        }
        const QString module = ChangeProgramExt(Program, ext);
        if (module != german) {
            EXPECT_TRUE(QFile::rename(german, module));
        }
        return module;
    }

    // Rewrites the module's build identifier; an empty one removes it.
    static void SetBuildIdentifier(const QString& module, const QString& guid) {
        auto image = TZelResModule::LoadDataFile(module);
        QList<TZelResEntry>& entries = image->Entries();
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const TZelResEntry& e) {
                                         return e.Name == TZelResId(QStringLiteral("ZEL_TRX_GUID"));
                                     }),
                      entries.end());
        if (!guid.isEmpty()) {
            const QString text = guid;
            entries.append({quint16(RT_RCDATA), QStringLiteral("ZEL_TRX_GUID"), 0,
                            QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)});
        }
        image->SaveToFile(module);
    }

    TProcessResult RunUnknownCommand() { return RunProcess(Program, {QStringLiteral("frobnicate")}); }

    QString Folder;
    QString Program;
};

} // namespace

// Without an override the program follows the user's locale: the first of LANGUAGE (its first
// entry naming a language), LC_ALL, LC_MESSAGES and LANG that is set and not empty.
TEST_F(TranslationStartUpTest, WithoutOverrideTheLocaleChoosesTheModule) {
    const QString german = PlaceModule(QStringLiteral("DEU"));
    const QString own = OwnLanguageOverride(Program);
    const struct {
        const char* Language;
        const char* LcAll;
        const char* LcMessages;
        const char* Lang;
        QString Override;
        bool German;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, {}, false},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", {}, true},
        {nullptr, nullptr, nullptr, "de_AT.UTF-8", {}, true}, // the language's main module
        {nullptr, nullptr, nullptr, "de", {}, true},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", {}, false},
        {nullptr, nullptr, nullptr, "C.UTF-8", {}, false},
        {nullptr, nullptr, "en_GB.UTF-8", "de_DE.UTF-8", {}, false},
        {nullptr, "", "", "de_DE.UTF-8", {}, true},
        {nullptr, "C", nullptr, "de_DE.UTF-8", {}, false},
        {nullptr, "POSIX", nullptr, "de_DE.UTF-8", {}, false},
        {nullptr, "de_DE.UTF-8@euro", "en_US.UTF-8", "C", {}, true},
        {"de_DE:en_US", nullptr, nullptr, "C.UTF-8", {}, true},
        {"en_US:de_DE", nullptr, nullptr, "de_DE.UTF-8", {}, false},
        {":xx_YY:de", nullptr, nullptr, "en_US.UTF-8", {}, true},
        {"C:de_DE", nullptr, nullptr, "de_DE.UTF-8", {}, false},
        {"", nullptr, nullptr, "de_DE.UTF-8", {}, true},
        {"xx", nullptr, nullptr, "de_DE.UTF-8", {}, true},
        // An override wins over the locale; the program's own file name chooses its own texts.
        {nullptr, nullptr, nullptr, "C.UTF-8", QStringLiteral("DEU"), true},
        {"de_DE", nullptr, nullptr, "de_DE.UTF-8", own, false},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", QStringLiteral("FRA"), true},
    };
    for (const auto& c : cases) {
        const auto value = [](const char* v) {
            return v ? std::optional<QByteArray>(v) : std::nullopt;
        };
        TEnvScope language("LANGUAGE", value(c.Language));
        TEnvScope lcAll("LC_ALL", value(c.LcAll));
        TEnvScope lcMessages("LC_MESSAGES", value(c.LcMessages));
        TEnvScope lang("LANG", value(c.Lang));
        SetLocaleOverride(Program, c.Override);
        EXPECT_EQ(GetResourceDllName(Program), c.German ? german : Program)
            << "LANGUAGE=" << (c.Language ? c.Language : "(unset)")
            << " LC_ALL=" << (c.LcAll ? c.LcAll : "(unset)")
            << " LC_MESSAGES=" << (c.LcMessages ? c.LcMessages : "(unset)")
            << " LANG=" << (c.Lang ? c.Lang : "(unset)") << " override=" << c.Override.toStdString();
    }
    // The program started on a German locale answers in German; "System default" (no override)
    // after the program's own language brings the locale back.
    TEnvScope language("LANGUAGE", std::nullopt);
    TEnvScope lcAll("LC_ALL", std::nullopt);
    TEnvScope lang("LANG", "de_DE.UTF-8");
    SetLocaleOverride(Program, QString());
    TProcessResult r = RunUnknownCommand();
    EXPECT_EQ(r.ExitCode, 2) << Describe(r);
    EXPECT_TRUE(r.Err.contains(GermanUnknownCommand)) << Describe(r);
    SetLocaleOverride(Program, own);
    r = RunUnknownCommand();
    EXPECT_TRUE(r.Err.contains(EnglishUnknownCommand)) << Describe(r);
    SetLocaleOverride(Program, QString());
    r = RunUnknownCommand();
    EXPECT_TRUE(r.Err.contains(GermanUnknownCommand)) << Describe(r);
}

// The modules the build made from the CSV: a text that starts or ends a line in the program does
// so translated, the usage and help texts written to a terminal among them.
TEST(BuiltTranslationModules, TextsKeepTheLineBreaksAtTheirEnds) {
    const QStringList terminalTexts{
        "sealpost_main_SProgramUsage",           "sealpost_cli_main_SCliUsageHead",
        "sealpost_cli_main_SCliUsageTail",       "sealpost_trx_main_STrxUsageHead",
        "sealpost_certs_main_SCertsUsageHead",   "sealpost_certs_main_SCertsUsageTail",
        "sealpost_certs_main_SCertsHelpHelp",    "sealpost_certs_main_SCertsCreateHelp",
        "sealpost_certs_main_SCertsDeleteHelp",  "sealpost_certs_main_SCertsExportHelp",
        "sealpost_certs_main_SCertsImportHelp",  "sealpost_certs_main_SCertsListHelp",
        "sealpost_certs_main_SCertsProtectHelp", "sealpost_certs_main_SCertsTrustHelp",
    };
    // The lines of the usage texts' lists of commands, each put on a line of its own.
    const QStringList terminalLines{
        "sealpost_cli_main_SCliEncryptHelp",     "sealpost_cli_main_SCliSignHelp",
        "sealpost_cli_main_SCliExtractHelp",     "sealpost_cli_main_SCliTestHelp",
        "sealpost_cli_main_SCliHasIdHelp",       "sealpost_cli_main_SCliSendHelp",
        "sealpost_certs_main_SCertsListLine",    "sealpost_certs_main_SCertsImportLine",
        "sealpost_certs_main_SCertsExportLine",  "sealpost_certs_main_SCertsExportWithKeyLine",
        "sealpost_certs_main_SCertsDeleteLine",  "sealpost_certs_main_SCertsCreateLine",
        "sealpost_certs_main_SCertsProtectLine", "sealpost_certs_main_SCertsHelpLine",
        "sealpost_trx_main_STrxCreateLine",      "sealpost_trx_main_STrxExportLine",
        "sealpost_trx_main_STrxImportLine",      "sealpost_trx_main_STrxUpdateLine",
    };
    for (const QString program : {"sealpost", "sealpost-cli", "sealpost-certs"}) {
        const auto own = TZelResModule::LoadDataFile(BuiltProgram(program));
        const auto module = TZelResModule::LoadDataFile(ChangeProgramExt(BuiltProgram(program), "DEU"));
        QStringList found;
        QStringList foundLines;
        int translated = 0;
        for (const QString& line : own->RcText(QStringLiteral("ZEL.DRC")).split(QStringLiteral("\r\n"))) {
            const int id = line.section(u'=', 0, 0).toInt();
            const QString name = line.section(u'=', 1);
            const QString ref = own->LoadString(id).value_or(QString());
            const QString tran = module->LoadString(id).value_or(QString());
            if (name.isEmpty() || ref.isEmpty() || tran == ref)
                continue;
            ++translated;
            EXPECT_EQ(tran.endsWith(u'\n'), ref.endsWith(u'\n'))
                << program.toStdString() << " " << name.toStdString();
            EXPECT_EQ(tran.startsWith(u'\n'), ref.startsWith(u'\n'))
                << program.toStdString() << " " << name.toStdString();
            if (terminalTexts.contains(name)) {
                found.append(name);
                EXPECT_TRUE(tran.endsWith(u'\n') && !tran.endsWith(QStringLiteral(" \n")) &&
                            !tran.contains(u'\r'))
                    << name.toStdString() << ": ..." << tran.right(20).toStdString();
            }
            if (terminalLines.contains(name)) {
                foundLines.append(name);
                EXPECT_TRUE(!tran.endsWith(u'\n') && !tran.endsWith(u' ') &&
                            !tran.contains(QStringLiteral(" \n")) && !tran.contains(u'\r'))
                    << name.toStdString() << ": ..." << tran.right(20).toStdString();
            }
        }
        EXPECT_GT(translated, 100) << program.toStdString();
        EXPECT_EQ(found.size(), terminalTexts.size())
            << program.toStdString() << ": " << found.join(' ').toStdString();
        EXPECT_EQ(foundLines.size(), terminalLines.size())
            << program.toStdString() << ": " << foundLines.join(' ').toStdString();
    }
}

TEST_F(TranslationStartUpTest, OverrideDeuLoadsTheModuleOfThisBuildWithoutUpdatingIt) {
    const QString module = PlaceModule(QStringLiteral("DEU"));
    const QByteArray before = ReadTestFile(module);
    SetLocaleOverride(Program, QStringLiteral("DEU"));
    const TProcessResult r = RunUnknownCommand();
    EXPECT_EQ(r.ExitCode, 2) << Describe(r);
    EXPECT_TRUE(r.Err.contains(GermanUnknownCommand)) << Describe(r);
    EXPECT_FALSE(r.Err.contains(Updating)) << Describe(r);
    EXPECT_EQ(ReadTestFile(module), before);
}

TEST_F(TranslationStartUpTest, SealpostCertsAnswersInGermanWithTheOverride) {
    UseProgram(QStringLiteral("sealpost-certs"));
    PlaceModule(QStringLiteral("DEU"));
    SetLocaleOverride(Program, QStringLiteral("DEU"));
    const TProcessResult r = RunUnknownCommand();
    EXPECT_EQ(r.ExitCode, 2) << Describe(r);
    EXPECT_TRUE(r.Err.contains("sealpost-certs: " + GermanUnknownCommand)) << Describe(r);
}

// The override names DEU; only a DE module lies beside the program: on a German thread locale
// the two-letter candidate is taken.
TEST_F(TranslationStartUpTest, OverrideDeuFallsBackToTheLocalesTwoLetterModule) {
    PlaceModule(QStringLiteral("DE"));
    SetLocaleOverride(Program, QStringLiteral("DEU"));
    TEnvScope lcAll("LC_ALL", std::nullopt);
    TEnvScope lcMessages("LC_MESSAGES", std::nullopt);
    {
        TEnvScope lang("LANG", "de_DE.UTF-8");
        EXPECT_EQ(GetResourceDllName(Program), ChangeProgramExt(Program, QStringLiteral("DE")));
        const TProcessResult r = RunUnknownCommand();
        EXPECT_TRUE(r.Err.contains(GermanUnknownCommand)) << Describe(r);
    }
    {
        TEnvScope lang("LANG", "C");
        EXPECT_EQ(GetResourceDllName(Program), Program);
        const TProcessResult r = RunUnknownCommand();
        EXPECT_TRUE(r.Err.contains(EnglishUnknownCommand)) << Describe(r);
    }
}

TEST_F(TranslationStartUpTest, AModuleOfAnEarlierBuildIsRebuiltUnderItsNameAndThenUsed) {
    const QString module = PlaceModule(QStringLiteral("DEU"));
    SetBuildIdentifier(module, QStringLiteral("{00000000-0000-4000-8000-000000000001}"));
    SetLocaleOverride(Program, QStringLiteral("DEU"));
    const TProcessResult r = RunUnknownCommand();
    EXPECT_EQ(r.ExitCode, 2) << Describe(r);
    EXPECT_TRUE(r.Err.contains(Updating + "sealpost-cli.DEU)")) << Describe(r);
    EXPECT_TRUE(r.Err.contains(GermanUnknownCommand)) << Describe(r);
    EXPECT_TRUE(TrxGuidVersionsAreEqual(Program, module));
    // The next start finds it current.
    const TProcessResult again = RunUnknownCommand();
    EXPECT_FALSE(again.Err.contains(Updating)) << Describe(again);
    EXPECT_TRUE(again.Err.contains(GermanUnknownCommand)) << Describe(again);
}

// Six programs started at once find the module outdated: one brings it up to date while the
// others wait, and every one answers in German. Nothing is left beside the program but the
// module and its lock.
TEST_F(TranslationStartUpTest, ProgramsStartingAtOnceUpdateAnOutdatedModuleOnce) {
    const QString module = PlaceModule(QStringLiteral("DEU"));
    SetBuildIdentifier(module, QStringLiteral("{00000000-0000-4000-8000-000000000002}"));
    SetLocaleOverride(Program, QStringLiteral("DEU"));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 6; ++i) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(Program, {QStringLiteral("frobnicate")});
    }
    int updates = 0;
    for (const auto& run : runs) {
        ASSERT_TRUE(run->waitForFinished(120000));
        const QByteArray err = run->readAllStandardError();
        EXPECT_EQ(run->exitCode(), 2) << err.toStdString();
        EXPECT_TRUE(err.contains(GermanUnknownCommand)) << err.toStdString();
        updates += err.count(Updating);
    }
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(TrxGuidVersionsAreEqual(Program, module));
    EXPECT_EQ(QDir(Folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"sealpost-cli", "sealpost-cli.DEU", "sealpost-cli.lock"}));
}

// Installed, the modules lie in the installation's data folder ("../share/sealpost" from the
// program's folder); a module beside the program still comes first.
TEST_F(TranslationStartUpTest, ModulesAreFoundInTheInstallationsDataFolderAfterBesideTheProgram) {
    const QString module = PlaceModule(QStringLiteral("DEU"));
    ASSERT_TRUE(QDir(Folder).mkpath(QStringLiteral("bin")) &&
                QDir(Folder).mkpath(QStringLiteral("share/sealpost")));
    const QString installed = Folder + QStringLiteral("/bin/sealpost-cli");
    const QString shared = Folder + QStringLiteral("/share/sealpost/sealpost-cli.DEU");
    ASSERT_TRUE(QFile::rename(Program, installed));
    ASSERT_TRUE(QFile::rename(module, shared));
    Program = installed;
    SetLocaleOverride(Program, QStringLiteral("DEU"));
    EXPECT_EQ(GetResourceDllName(Program), shared);
    const QList<TZelTrxTranslation> listed = ListTranslations(Program);
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[1].FileName, shared);
    const TProcessResult r = RunUnknownCommand();
    EXPECT_TRUE(r.Err.contains(GermanUnknownCommand)) << Describe(r);

    const QString beside = ChangeProgramExt(Program, QStringLiteral("DEU"));
    ASSERT_TRUE(QFile::copy(shared, beside));
    EXPECT_EQ(GetResourceDllName(Program), beside);
    EXPECT_EQ(ListTranslations(Program).size(), 2);
}

TEST_F(TranslationStartUpTest, AModuleWithoutBuildIdentifierIsNotUsed) {
    const QString module = PlaceModule(QStringLiteral("DEU"));
    SetBuildIdentifier(module, QString());
    SetLocaleOverride(Program, QStringLiteral("DEU"));
    const TProcessResult r = RunUnknownCommand();
    EXPECT_EQ(r.ExitCode, 2) << Describe(r);
    EXPECT_TRUE(r.Err.contains(NotPrepared)) << Describe(r);
    EXPECT_TRUE(r.Err.contains(EnglishUnknownCommand)) << Describe(r);
}

// The user's hive decides; without a value there, the machine's.
TEST_F(TranslationStartUpTest, TheOverrideFallsBackToTheMachineHive) {
    const QString configDirs = MakeTestDir(QStringLiteral("machine-config"));
    WriteTestFile(configDirs + QStringLiteral("/Halvane/registry/HKEY_LOCAL_MACHINE.reg"),
                  "; Halvane settings hive 1\n[Software\\Halvane\\Locales]\n\"" + Program.toUtf8() +
                      "\"=sz:\"FRA\"\n");
    TEnvScope dirs("XDG_CONFIG_DIRS", configDirs.toUtf8());
    EXPECT_EQ(GetLocaleOverride(Program), QStringLiteral("FRA"));
    SetLocaleOverride(Program, QStringLiteral("DEU"));
    EXPECT_EQ(GetLocaleOverride(Program), QStringLiteral("DEU"));
    EXPECT_EQ(GetLocaleOverride(Folder + QStringLiteral("/sealpost")), QString());
}
