// The Language menu of the main window: what it lists and what choosing a language does.

#include "../Sealpost_mainwindow/MainWindowFixture.h"
#include "SealpostLanguageMenu.h"
#include "SealpostMainFrm.h"
#include "ZelResModule.h"
#include "ZelTrxResDll.h"
#include "ZelVclTrxTable.h"

#include <QFile>
#include <QMenu>
#include <QMenuBar>

namespace {

QMenu* ToolsMenu(TSealpostMainForm& form) {
    for (QAction* action : form.MainMenu->actions())
        if (action->menu() && action->text() == QStringLiteral("&Tools"))
            return action->menu();
    return nullptr;
}

// The entries checked when the menu opens.
QStringList Checked(QMenu* menu) {
    emit menu->aboutToShow();
    QStringList checked;
    for (QAction* action : menu->actions())
        if (action->isChecked())
            checked.append(action->objectName());
    return checked;
}

QAction* Entry(QMenu* menu, const QString& objectName) {
    for (QAction* action : menu->actions())
        if (action->objectName() == objectName)
            return action;
    return nullptr;
}

} // namespace

class LanguageMenuTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Folder = MakeTestDir(QStringLiteral("languages"));
        Program = Folder + QStringLiteral("/sealpost");
        ASSERT_TRUE(QFile::copy(BuiltProgram(QStringLiteral("sealpost-cli")), Program));
        // Any module of the program serves: this one holds the program's own texts.
        Module = Folder + QStringLiteral("/module.res");
        TZelVclTransTable::UpdateResourceDll(Program, Module);
    }
    QString Folder;
    QString Program;
    QString Module;
};

// Only modules named like the program, with the extension of a known language, that open as
// modules are listed, after the program's own language.
TEST_F(LanguageMenuTest, ListsTheProgramsLanguageAndTheModulesBesideIt) {
    ASSERT_TRUE(QFile::copy(Module, Folder + QStringLiteral("/sealpost.DEU")));
    ASSERT_TRUE(QFile::copy(Module, Folder + QStringLiteral("/sealpost-cli.FRA")));
    ASSERT_TRUE(QFile::copy(Module, Folder + QStringLiteral("/sealpost.XQZ")));
    WriteTestFile(Folder + QStringLiteral("/sealpost.FRA"), "not a module");
    const QList<TZelTrxTranslation> list = ListTranslations(Program);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].Ext, QString());
    EXPECT_TRUE(list[0].Name.startsWith(QStringLiteral("English"))) << list[0].Name.toStdString();
    EXPECT_EQ(list[1].Ext, QStringLiteral("DEU"));
    EXPECT_TRUE(list[1].Name.startsWith(QStringLiteral("German"))) << list[1].Name.toStdString();
}

// The choice holds for every Sealpost program in the folder, from its next start: a language,
// the program's own (each program named by its own file name), or the system's (no override).
TEST_F(LanguageMenuTest, ChoosingALanguageSetsTheOverrideOfEachProgramBesideIt) {
    const QString cli = Folder + QStringLiteral("/sealpost-cli");
    const QString certs = Folder + QStringLiteral("/sealpost-certs");
    ASSERT_TRUE(QFile::copy(Program, cli));
    {
        TZelTestModalScript script;
        script.ExpectMessage(QStringLiteral("Sealpost will use German from its next start on."), mrOk);
        ChooseSealpostLanguage(Program, QStringLiteral("DEU"), QStringLiteral("German"));
    }
    EXPECT_EQ(GetLocaleOverride(Program), QStringLiteral("DEU"));
    EXPECT_EQ(GetLocaleOverride(cli), QStringLiteral("DEU"));
    EXPECT_EQ(GetLocaleOverride(certs), QString());
    {
        TZelTestModalScript script;
        script.ExpectMessage(QStringLiteral("Sealpost will use English from its next start on."), mrOk);
        ChooseSealpostLanguage(Program, OwnLanguageOverride(Program), QStringLiteral("English"));
    }
    EXPECT_EQ(GetLocaleOverride(Program), QStringLiteral("sealpost"));
    EXPECT_EQ(GetLocaleOverride(cli), QStringLiteral("sealpost-cli"));
    EXPECT_TRUE(TranslationExtensions(cli).isEmpty());
    {
        TZelTestModalScript script;
        script.ExpectMessage(
            QStringLiteral("Sealpost will use the language of the system from its next start on."), mrOk);
        ChooseSealpostLanguage(Program, QString(), QString());
    }
    EXPECT_EQ(GetLocaleOverride(Program), QString());
    EXPECT_EQ(GetLocaleOverride(cli), QString());
}

// "System default" comes first and is checked while no override is set; the program's own
// language can be chosen over the locale; a choice whose module is gone shows the program's own
// language, the one the program runs in.
TEST_F(LanguageMenuTest, TheToolsMenuOffersTheLanguagesWithTheCurrentOneChecked) {
    const QString self = TZelResModule::ProgramFileName();
    TSealpostMainForm form;
    QMenu* tools = ToolsMenu(form);
    ASSERT_TRUE(tools);
    auto* language = form.findChild<QMenu*>(QStringLiteral("ToolsLanguageMenu"));
    ASSERT_TRUE(language);
    EXPECT_TRUE(tools->actions().contains(language->menuAction()));
    EXPECT_EQ(language->title(), QStringLiteral("&Language"));
    EXPECT_EQ(Checked(language), QStringList{"Language_System"});
    const QList<QAction*> entries = language->actions();
    ASSERT_GE(entries.size(), 3);
    EXPECT_EQ(entries[0]->objectName(), QStringLiteral("Language_System"));
    EXPECT_EQ(entries[0]->text(), QStringLiteral("&System default"));
    EXPECT_TRUE(entries[1]->isSeparator());
    EXPECT_EQ(entries[2]->objectName(), QStringLiteral("Language_Program"));

    SetLocaleOverride(self, QStringLiteral("DEU"));
    EXPECT_EQ(Checked(language), QStringList{"Language_Program"});
    {
        TZelTestModalScript script;
        script.ExpectMessage(QStringLiteral("from its next start on"), mrOk);
        Entry(language, QStringLiteral("Language_Program"))->trigger();
    }
    EXPECT_EQ(GetLocaleOverride(self), OwnLanguageOverride(self));
    EXPECT_EQ(Checked(language), QStringList{"Language_Program"});
    {
        TZelTestModalScript script;
        script.ExpectMessage(QStringLiteral("the language of the system"), mrOk);
        Entry(language, QStringLiteral("Language_System"))->trigger();
    }
    EXPECT_EQ(GetLocaleOverride(self), QString());
    EXPECT_EQ(Checked(language), QStringList{"Language_System"});
}
