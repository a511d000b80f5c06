#include "SealpostLanguageMenu.h"

#include "ZelFormat.h"
#include "ZelMessageDlg.h"
#include "ZelResModule.h"
#include "ZelResStrings.h"
#include "ZelTrxResDll.h"

#include <QActionGroup>
#include <QFileInfo>
#include <QMenu>

namespace {

ZEL_RESOURCESTRING(SToolsLanguage, "&Language");
ZEL_RESOURCESTRING(SLanguageSystemDefault, "&System default");
ZEL_RESOURCESTRING(SLanguageNextStart, "Sealpost will use %s from its next start on.");
ZEL_RESOURCESTRING(SLanguageSystemNextStart,
                   "Sealpost will use the language of the system from its next start on.");

// The programs that share the language choice: they lie in one folder and translate with
// modules named like themselves.
const char* const SealpostPrograms[] = {"sealpost", "sealpost-cli", "sealpost-certs"};

QAction* AddChoice(QMenu* menu, QActionGroup* group, const QString& text, const QString& objectName,
                   const QString& programFile, const QString& ext, const QString& name) {
    QAction* action = menu->addAction(text);
    action->setObjectName(objectName);
    action->setCheckable(true);
    group->addAction(action);
    QObject::connect(action, &QAction::triggered, menu,
                     [programFile, ext, name] { ChooseSealpostLanguage(programFile, ext, name); });
    return action;
}

// "System default" (no override: the locale decides), then the program's own language and
// each translation. The current choice is checked; a choice whose module is gone shows the
// program's own language, which the program then runs in.
void FillLanguageMenu(QMenu* menu) {
    menu->clear();
    const QString programFile = TZelResModule::ProgramFileName();
    const QString chosen = GetLocaleOverride(programFile);
    auto* group = new QActionGroup(menu);
    QAction* system = AddChoice(menu, group, SLanguageSystemDefault, QStringLiteral("Language_System"),
                                programFile, QString(), QString());
    system->setChecked(chosen.isEmpty());
    menu->addSeparator();
    QAction* own = nullptr;
    bool anyChecked = chosen.isEmpty();
    for (const TZelTrxTranslation& translation : ListTranslations(programFile)) {
        const bool isOwn = translation.Ext.isEmpty();
        const QString ext = isOwn ? OwnLanguageOverride(programFile) : translation.Ext;
        // A "&" in a language name is text, not an access key.
        QAction* action =
            AddChoice(menu, group, QString(translation.Name).replace(u'&', QStringLiteral("&&")),
                      QStringLiteral("Language_") + (isOwn ? QStringLiteral("Program") : ext), programFile,
                      ext, translation.Name);
        if (isOwn)
            own = action;
        if (!chosen.isEmpty() && ext.compare(chosen, isOwn ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0) {
            action->setChecked(true);
            anyChecked = true;
        }
    }
    if (!anyChecked && own)
        own->setChecked(true);
}

} // namespace

void AddLanguageMenu(QMenu* tools, QWidget* owner) {
    QMenu* menu = tools->addMenu(SToolsLanguage);
    menu->setObjectName(QStringLiteral("ToolsLanguageMenu"));
    menu->menuAction()->setObjectName(QStringLiteral("ToolsLanguage"));
    QObject::connect(menu, &QMenu::aboutToShow, owner, [menu] { FillLanguageMenu(menu); });
    // Gives the submenu its entries before it is first opened.
    FillLanguageMenu(menu);
}

void ChooseSealpostLanguage(const QString& programFile, const QString& ext, const QString& name) {
    // The program's own language is named by each program's own file name.
    const bool own = !ext.isEmpty() && ext == OwnLanguageOverride(programFile);
    SetLocaleOverride(programFile, ext);
    const QString folder = QFileInfo(programFile).absolutePath();
    for (const char* program : SealpostPrograms) {
        const QString file = folder + u'/' + QString::fromLatin1(program);
        if (file != programFile && QFileInfo(file).isFile())
            SetLocaleOverride(file, own ? OwnLanguageOverride(file) : ext);
    }
    ZelShowMessage(ext.isEmpty() ? QString(SLanguageSystemNextStart) : Format(SLanguageNextStart, {name}));
}
