/*
 * Builds the main window with its object name, starting size and a title that carries the program
 * file's own version.
 */
#include "SealpostMainFrm.h"

#include "ZelExceptions.h"
#include "ZelLXUtils.h"
#include "ZelLXVersion.h"

namespace {
ZEL_RESOURCESTRING(SCaption, "Sealpost %s");
} // namespace

TSealpostMainForm::TSealpostMainForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("SealpostMainForm"));
    setWindowTitle(Format(SCaption, {FullVerToStr(1, GetFullVer(GetExeFileName()))}));
    resize(720, 420);
}
