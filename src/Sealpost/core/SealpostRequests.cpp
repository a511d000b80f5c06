/*
 * Carries questions from the core to the installed handler and brings the answers back in the
 * request object. SealpostAsk picks the road by thread: the handler's own thread calls it
 * directly, while a worker thread that entered a TSealpostWorkerRequests queues the request to
 * that object's thread and blocks until it is answered or closed. The helpers at the end build a
 * request, ask it and read its answer.
 */
#include "SealpostRequests.h"

#include "ZelExceptions.h"
#include "ZelLXUtils.h"
#include "ZelShellFiles.h"

#include <QObject>
#include <QThread>

namespace {

ZEL_RESOURCESTRING(SNoRequestHandler, "Internal Error: No one answers the program's questions here.");
ZEL_RESOURCESTRING(SAskOverwrite, "Do you want to overwrite the file:\r\n  %s");
ZEL_RESOURCESTRING(SAskCreate, "Do you want to create the file:\r\n  %s");

ZEL_RESOURCESTRING(SAskedFromOtherThread,
                   "Internal Error: A question was asked on a thread where no one can answer it.");

ZEL_RESOURCESTRING(SRequestNotOfKind, "Internal Error: A question of kind %d was read as one of kind %d.");

// Changed together with InstalledThread, and only by TSealpostRequestScope.
ISealpostRequestHandler* Installed = nullptr;
// The thread the installed handler serves.
QThread* InstalledThread = nullptr;
// The worker requests of this thread, while it runs work for the answering thread.
thread_local TSealpostWorkerRequests* WorkerRequests = nullptr;

} // namespace

void TSealpostRequest::RaiseNotOfKind(TSealpostRequestKind kind, TSealpostRequestKind wanted) {
    throw EZelInternalError(Format(SRequestNotOfKind, {int(kind), int(wanted)}));
}

void SealpostAsk(TSealpostRequest& request) {
    if (!Installed)
        throw EZelInternalError(SNoRequestHandler.Text());
    if (QThread::currentThread() == InstalledThread)
        Installed->Answer(request);
    else if (WorkerRequests)
        WorkerRequests->Ask(request);
    else
        throw EZelInternalError(SAskedFromOtherThread.Text());
    // Meets direct answers only: a refusal of a worker's request is raised while answering and
    // rethrown by Ask.
    if (request.Refused())
        throw ESealpostDeclined(request.Kind, request.Refusal());
}

TSealpostRequestScope::TSealpostRequestScope(ISealpostRequestHandler& handler)
    : FPrevious(Installed), FPreviousThread(InstalledThread) {
    Installed = &handler;
    InstalledThread = QThread::currentThread();
}

TSealpostRequestScope::~TSealpostRequestScope() {
    // Scopes have to end in reverse order of their making, or an older handler would be put back
    // too early.
    Installed = FPrevious;
    InstalledThread = FPreviousThread;
}

// One request of the work, while it waits for its answer.
struct TSealpostWorkerRequests::TPending {
    // Belongs to the asking thread and is valid only while Ask waits.
    TSealpostRequest* Request = nullptr;
    bool Started = false; // the answer has begun: the request lives until it is over
    bool Answered = false;
    std::exception_ptr Error;
};

// A QObject belongs to the thread that creates it, which decides where the queued answers run.
TSealpostWorkerRequests::TSealpostWorkerRequests() : FContext(std::make_unique<QObject>()) {}

TSealpostWorkerRequests::~TSealpostWorkerRequests() {
    Close();
}

void TSealpostWorkerRequests::Close() {
    {
        // Setting the flag under the lock keeps a waiting Ask from missing it between its check
        // and its sleep.
        const std::lock_guard lock(FMutex);
        FClosed = true;
    }
    FChanged.notify_all();
}

void TSealpostWorkerRequests::Ask(TSealpostRequest& request) {
    // Shared, because the queued call may still exist after Ask has given up on a close.
    auto pending = std::make_shared<TPending>();
    pending->Request = &request;
    {
        const std::lock_guard lock(FMutex);
        if (FClosed)
            Abort();
        // Queued to the answering thread's event loop; dropped unanswered when the context
        // goes first.
        QMetaObject::invokeMethod(
            FContext.get(), [this, pending] { Answer(pending); }, Qt::QueuedConnection);
    }
    std::unique_lock lock(FMutex);
    // A close releases the wait only while the answer has not begun. Afterwards Ask must stay,
    // since the handler is using the caller's request.
    FChanged.wait(lock, [&] { return pending->Answered || (FClosed && !pending->Started); });
    if (!pending->Answered)
        Abort();
    if (pending->Error)
        std::rethrow_exception(pending->Error);
}

void TSealpostWorkerRequests::Answer(const std::shared_ptr<TPending>& pending) {
    {
        const std::lock_guard lock(FMutex);
        if (FClosed)
            return; // the work has been told already
        // From here on Ask cannot return, so the request may be used without the lock.
        pending->Started = true;
    }
    if (OnQuestion)
        OnQuestion(true);
    try {
        // Runs without FMutex held, so that Close can be called while the question is open.
        SealpostAsk(*pending->Request);
    } catch (...) {
        // Kept for Ask to rethrow in the work, instead of escaping into the event loop.
        pending->Error = std::current_exception();
    }
    if (OnQuestion)
        OnQuestion(false);
    {
        const std::lock_guard lock(FMutex);
        pending->Answered = true;
    }
    FChanged.notify_all();
}

// WorkerRequests is per thread, so the object has to be destroyed on the thread that made it; the
// saved value lets entries nest.
TSealpostWorkerRequests::TEnter::TEnter(TSealpostWorkerRequests& requests) : FPrevious(WorkerRequests) {
    WorkerRequests = &requests;
}

TSealpostWorkerRequests::TEnter::~TEnter() {
    WorkerRequests = FPrevious;
}

bool AskCreateOrOverwrite(const QString& fileName) {
    // Looked up once, so that the text and the Exists flag agree.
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
    // Null when the handler kept nothing to show.
    return request.Token;
}

TSealpostProgress::TSealpostProgress(const QString& text) : FRequest(text) {
    SealpostAsk(FRequest);
}

void TSealpostProgress::Report(quint64 done, quint64 total) {
    // Without an Update from the handler, reports do nothing and cannot cancel.
    if (FRequest.Update && !FRequest.Update(done, total))
        Abort();
}

void TSealpostProgress::Run(const TProgressRequest::TWork& work) {
    // Work that already runs beside the answering thread goes on where it is.
    if (FRequest.Run && QThread::currentThread() == InstalledThread)
        FRequest.Run(work);
    else
        work(Callback());
}
