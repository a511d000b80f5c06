#include "SealpostMainFrm.h"
#include "ZelLXTempUtils.h"
#include "ZelProgramResources.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sealpost"));
    InstallProgramResources();
    TZelTempFilesScope tempFiles;

    TSealpostMainForm mainForm;
    mainForm.show();
    // For start-up checks: SEALPOST_QUIT_AFTER_MS closes the program after that many ms.
    bool ok = false;
    const int quitAfter = qEnvironmentVariableIntValue("SEALPOST_QUIT_AFTER_MS", &ok);
    if (ok)
        QTimer::singleShot(quitAfter, &app, &QApplication::quit);
    return QApplication::exec();
}
