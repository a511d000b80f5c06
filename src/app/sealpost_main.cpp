// Sealpost: the program's entry. Three roads, fixed at start: a container named on the command
// line is opened without the main window; the automation system starts the program hidden to
// serve its automation object; otherwise the main window runs until it is closed.

#include "SealpostChooseMyCertFrm.h"
#include "SealpostDelivery.h"
#include "SealpostMainFrm.h"
#include "SealpostOptions.h"
#include "SealpostUtils.h"
#include "ZelApplication.h"
#include "ZelCapi.h"
#include "ZelLXTempUtils.h"
#include "ZelModal.h"
#include "ZelProgramResources.h"

#include <QApplication>
#include <QTimer>

namespace {

// Connects the certificate service's dialogs and the settings' Digital ID check to the UI.
void InstallUiHooks() {
    SetCapiModalHook([](QDialog& dialog) { return ZelShowModal(dialog); });
    SetPromptToChooseMyCertificate(&PromptToChooseMyCertificate);
    InstallDeliveryHooks();
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sealpost"));
    InstallProgramResources();
    Application().SetTitle(QStringLiteral("Sealpost"));
    TZelTempFilesScope tempFiles;
    InstallUiHooks();

    // A container named on the command line opens without the main window; the program ends
    // 60 seconds after the open (at once when it failed).
    QString container;
    FileToOpenFromCommandLine(container);
    if (!container.isEmpty()) {
        bool lingerOk = false;
        const int linger = qEnvironmentVariableIntValue("SEALPOST_LINGER_MS", &lingerOk);
        const int code = OpenSealpostFileFromCommandLine(container, lingerOk ? linger : 60000);
        SetPromptToChooseMyCertificate(nullptr);
        UninstallDeliveryHooks();
        return code;
    }

    // The automation road (registration switches, the hidden main window serving the automation
    // object) come in here, before the interactive main window.
    const bool startedForAutomation = false;

    TSealpostMainForm mainForm(startedForAutomation);
    Application().SetMainForm(&mainForm);
    if (!startedForAutomation)
        mainForm.show();

    // For start-up checks: SEALPOST_QUIT_AFTER_MS closes the program after that many ms.
    bool ok = false;
    const int quitAfter = qEnvironmentVariableIntValue("SEALPOST_QUIT_AFTER_MS", &ok);
    if (ok)
        QTimer::singleShot(quitAfter, &app, &QApplication::quit);
    const int result = QApplication::exec();
    Application().SetMainForm(nullptr);
    SetPromptToChooseMyCertificate(nullptr);
    UninstallDeliveryHooks();
    return result;
}
