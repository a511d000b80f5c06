#pragma once

// How the translation code shows its progress and reports a failure it does not raise. The
// code runs in programs with and without windows: a program with windows installs its busy
// notices, wait cursor and exception display (InstallTrxUiNotices of ZelTrxUi); without them
// nothing is shown and reports go to the standard error stream.

#include <QString>

#include <exception>
#include <functional>
#include <memory>

struct TZelTrxNoticeHandlers {
    // Shows a notice; the notice lasts as long as the returned object.
    std::function<std::shared_ptr<void>(const QString& text)> Notice;
    std::function<void()> BeginWaitCursor;
    std::function<void()> EndWaitCursor;
    // Shows an exception without ending the current work; never raises.
    std::function<void(const std::exception& e)> ShowException;
};

// Replaces the handlers; a missing handler falls back to the windowless default.
void SetTrxNoticeHandlers(TZelTrxNoticeHandlers handlers);

std::shared_ptr<void> TrxNotice(const QString& text);
void TrxBeginWaitCursor();
void TrxEndWaitCursor();
void TrxShowException(const std::exception& e);
