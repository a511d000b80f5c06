#pragma once

// The program's answers to the core's requests: each kind is asked with its own dialog,
// shown through the modal seam, so tests drive the same dialogs the user sees.

#include "SealpostRequests.h"

class TSealpostDialogRequests : public ISealpostRequestHandler {
public:
    void Answer(TSealpostRequest& request) override;
    // Long work runs on a thread of its own; once it has taken this long, its progress
    // dialog shows (modally, through the modal seam) until it ends or the user cancels.
    int ProgressDelayMs = 1000;
};

// Installs the program's dialogs as the request handler for its lifetime.
class TSealpostDialogRequestsScope {
public:
    TSealpostDialogRequestsScope() : FScope(FHandler) {}
    TSealpostDialogRequests& Handler() { return FHandler; }

private:
    TSealpostDialogRequests FHandler;
    TSealpostRequestScope FScope;
};

// The start-up road for a container named on the command line: opens it without a main
// window, then keeps the program alive for `lingerMs` (so that the opened document's program
// can read the extracted file) and returns the program's exit code.
int OpenSealpostFileFromCommandLine(const QString& fileName, int lingerMs = 60000);
