/*
 * Lists the available translations in a submenu and stores the one the user picks. AddLanguageMenu
 * fills the submenu at once and again before each opening, and a click passes the entry's
 * extension to ChooseSealpostLanguage. That writes the choice for the running program and its
 * companions in the same folder; the texts already on screen are not switched.
 */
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
ZEL_RESOURCESTRING(SLanguageNextStart, "Sealpost will use %s from its next start on.");

// The programs that share the language choice: they lie in one folder and translate with
// modules named like themselves.
const char* const SealpostPrograms[] = {"sealpost", "sealpost-cli", "sealpost-certs"};

void FillLanguageMenu(QMenu* menu) {
    menu->clear();
    const QString programFile = TZelResModule::ProgramFileName();
    const QString chosen = GetLocaleOverride(programFile);
    auto* group = new QActionGroup(menu);
    bool anyChecked = false;
    const QList<TZelTrxTranslation> translations = ListTranslations(programFile);
    for (const TZelTrxTranslation& translation : translations) {
        // A "&" in a language name is text, not an access key.
        QAction* action = menu->addAction(QString(translation.Name).replace(u'&', QStringLiteral("&&")));
        action->setObjectName(QStringLiteral("Language_") +
                              (translation.Ext.isEmpty() ? QStringLiteral("Program") : translation.Ext));
        action->setCheckable(true);
        action->setData(translation.Ext);
        group->addAction(action);
        // An entry with an empty extension is never matched here; it can only be checked by the
        // fallback after the loop.
        if (!translation.Ext.isEmpty() && translation.Ext.compare(chosen, Qt::CaseInsensitive) == 0) {
            action->setChecked(true);
            anyChecked = true;
        }
        // Both values are captured by copy because the click comes long after this function and
        // its list are gone.
        QObject::connect(action, &QAction::triggered, menu, [programFile, translation] {
            ChooseSealpostLanguage(programFile, translation.Ext, translation.Name);
        });
    }
    // With no stored choice, or one whose module is no longer listed, the first entry is checked.
    if (!anyChecked && !group->actions().isEmpty())
        group->actions().first()->setChecked(true);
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
    SetLocaleOverride(programFile, ext);
    const QString folder = QFileInfo(programFile).absolutePath();
    for (const char* program : SealpostPrograms) {
        const QString file = folder + u'/' + QString::fromLatin1(program);
        // The running program was handled above, and companions that are not installed are
        // skipped. For /opt/s/sealpost the loop looks for /opt/s/sealpost-cli and
        // /opt/s/sealpost-certs.
        if (file != programFile && QFileInfo(file).isFile())
            SetLocaleOverride(file, ext);
    }
    ZelShowMessage(Format(SLanguageNextStart, {name}));
}
