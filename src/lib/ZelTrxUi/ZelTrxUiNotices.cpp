#include "ZelTrxNotices.h"

#include "ZelLXFlashMsg.h"
#include "ZelLXVclUtils.h"

// Declared in ZelTrxExceptDlg.h with the other start-up routines of the windowed program.
void InstallTrxUiNotices() {
    TZelTrxNoticeHandlers handlers;
    handlers.Notice = [](const QString& text) -> std::shared_ptr<void> {
        return std::shared_ptr<TFlashObject>(FlashMessage(text));
    };
    handlers.BeginWaitCursor = [] {
        BeginWaitCursor();
    };
    handlers.EndWaitCursor = [] {
        EndWaitCursor();
    };
    handlers.ShowException = [](const std::exception& e) {
        SafeShowException(&e);
    };
    SetTrxNoticeHandlers(std::move(handlers));
}
