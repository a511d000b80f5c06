/*
 * Runs the signature check between two notices; an error derived from std::exception is shown in
 * between, so the closing notice appears after a failed check as well.
 */
#include "SealpostTestSignature.h"

#include "SealpostUtils.h"
#include "ZelExceptions.h"
#include "ZelLXVclUtils.h"
#include "ZelMessageDlg.h"

namespace {

ZEL_RESOURCESTRING(STestBegins, "File signature test will begin now.");
ZEL_RESOURCESTRING(STestComplete, "File signature test complete.");

} // namespace

void TestFileSignature(const QString& fileName) {
    ZelShowMessage(STestBegins.Text());
    try {
        InternalTestFileSignature(fileName);
    } catch (const std::exception& e) {
        SafeShowException(&e);
    }
    ZelShowMessage(STestComplete.Text());
}
