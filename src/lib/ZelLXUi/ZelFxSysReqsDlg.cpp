#include "ZelFxSysReqsDlg.h"

#include "ZelApplication.h"
#include "ZelLXVclUtils.h"

#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

ZEL_RESOURCESTRING(SRepairNotStarted, "The repair program %s could not be started.");

// The executable file the repair link names (a path or a "file:" URL), else empty.
QString RepairProgram(const QString& repairPath) {
    const QUrl url(repairPath);
    const QString path = url.isLocalFile() ? url.toLocalFile() : repairPath;
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

} // namespace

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
        return WideMessageDlg_VistaShield(question, mtError, mbYesNoCancel, 0) == mrYes;
    };
    prompts.OpenRepair = [](const QString& repairPath) {
        // A repair program is started itself, with no shell between; a document or a web page
        // opens with the desktop's opener, which starts no programs.
        const QString program = RepairProgram(repairPath);
        if (program.isEmpty()) {
            ShellOpenFileEx(nullptr, repairPath, QString(), QString(), SW_SHOWNORMAL);
            return;
        }
        if (!QProcess::startDetached(program, {}, QFileInfo(program).absolutePath()))
            throw EZelGeneralError(SRepairNotStarted, {program});
    };
    return prompts;
}

bool NeededComponentsExist(TNeededComps needed, const QString& repairPath) {
    return NeededComponentsExist(needed, repairPath, SysReqsDialogPrompts());
}
