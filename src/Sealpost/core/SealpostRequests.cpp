/*
 * Passes each typed request to the installed handler and reads the answer from the request's own
 * fields once SealpostAsk returns. The handler is a single shared pointer that
 * TSealpostRequestScope sets and restores, so a scope must be alive whenever a question is asked.
 */
#include "SealpostRequests.h"

#include "ZelExceptions.h"
#include "ZelLXUtils.h"
#include "ZelShellFiles.h"

namespace {

ZEL_RESOURCESTRING(SNoRequestHandler, "Internal Error: No one answers the program's questions here.");
ZEL_RESOURCESTRING(SAskOverwrite, "Do you want to overwrite the file:\r\n  %s");
ZEL_RESOURCESTRING(SAskCreate, "Do you want to create the file:\r\n  %s");

ISealpostRequestHandler* Installed = nullptr;

} // namespace

void SealpostAsk(TSealpostRequest& request) {
    if (!Installed)
        throw EZelInternalError(SNoRequestHandler.Text());
    Installed->Answer(request);
}

// Scopes nest and must end in reverse order. The handler is borrowed and has to outlive its scope.
TSealpostRequestScope::TSealpostRequestScope(ISealpostRequestHandler& handler) : FPrevious(Installed) {
    Installed = &handler;
}

TSealpostRequestScope::~TSealpostRequestScope() {
    Installed = FPrevious;
}

bool AskCreateOrOverwrite(const QString& fileName) {
    const bool exists = EntryExists(fileName);
    TCreateOrOverwriteRequest request(Format(exists ? SAskOverwrite : SAskCreate, {fileName}), fileName,
                                      exists);
    SealpostAsk(request);
    return request.Proceed;
}

void ShowNotice(const QString& text) {
    TNoticeRequest request(text);
    SealpostAsk(request);
}

std::shared_ptr<void> ShowBusy(const QString& text) {
    TBusyRequest request(text);
    SealpostAsk(request);
    // The token outlives the request; it is null when the handler set none.
    return request.Token;
}

TSealpostProgress::TSealpostProgress(const QString& text) : FRequest(text) {
    SealpostAsk(FRequest);
}

void TSealpostProgress::Report(quint64 done, quint64 total) {
    // Without an Update the report does nothing; a false answer throws through the running work.
    if (FRequest.Update && !FRequest.Update(done, total))
        Abort();
}

void TSealpostProgress::Run(const TProgressRequest::TWork& work) {
    // With Run set, the handler supplies the report callable; otherwise the work runs right here
    // and reports through Report.
    if (FRequest.Run)
        FRequest.Run(work);
    else
        work(Callback());
}
