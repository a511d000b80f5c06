/*
 * Connects the component check to the program's message boxes and the desktop shell:
 * SysReqsDialogPrompts packs them as three callbacks, and the shorter NeededComponentsExist hands
 * these to the full check.
 */
#include "ZelFxSysReqsDlg.h"

#include "ZelApplication.h"
#include "ZelLXVclUtils.h"

int WideMessageDlg_VistaShield(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons,
                               int helpContext) {
    return ZelMessageDlg(message, type, buttons, helpContext);
}

TZelSysReqsPrompts SysReqsDialogPrompts() {
    TZelSysReqsPrompts prompts;
    prompts.ShowMessage = [](const QString& message) {
        ZelMessageDlgCaption(Application().Title(), message, mtCustom, mbOK);
    };
    prompts.AskRepair = [](const QString& question) {
        // Only Yes leads to the repair; No and Cancel both come back as false.
        return WideMessageDlg_VistaShield(question, mtError, mbYesNoCancel, 0) == mrYes;
    };
    prompts.OpenRepair = [](const QString& repairPath) {
        ShellOpenFileEx(nullptr, repairPath, QString(), QString(), SW_SHOWNORMAL);
    };
    return prompts;
}

bool NeededComponentsExist(TNeededComps needed, const QString& repairPath) {
    return NeededComponentsExist(needed, repairPath, SysReqsDialogPrompts());
}
