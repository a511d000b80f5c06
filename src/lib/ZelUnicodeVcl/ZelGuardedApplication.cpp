/*
 * Catches exceptions at the edges beyond which nothing could handle them: Qt's event dispatch, a
 * guarded body and other threads. Each path ends in ShowHandled, which rethrows the exception in
 * flight to learn its type and passes it to Application() for showing. That works only while an
 * exception is being handled, so callers enter from a catch block.
 */
#include "ZelGuardedApplication.h"

#include "ZelApplication.h"
#include "ZelExceptions.h"

#include <QMetaObject>
#include <QThread>

namespace {

ZEL_RESOURCESTRING(SUnknownException,
                   "Internal Error: An exception of an unknown kind reached the top level.");

void ShowHandled(const TZelThreadInfo* thread) {
    try {
        // A bare throw with no exception in flight ends the process through std::terminate.
        throw;
    } catch (const std::exception& e) {
        if (thread)
            Application().ShowThreadException(e, *thread);
        else
            Application().ShowException(e);
    } catch (...) {
        const EZelInternalError unknown(SUnknownException.Text());
        if (thread)
            Application().ShowThreadException(unknown, *thread);
        else
            Application().ShowException(unknown);
    }
}

} // namespace

TZelGuardedApplication::TZelGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TZelGuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ZelShowCurrentException();
        return true;
    }
}

void ZelShowCurrentException() {
    try {
        ShowHandled(nullptr);
    } catch (...) {
        // Showing an exception must not raise another one.
    }
}

int ZelRunGuarded(const std::function<int()>& body, int failureResult) {
    try {
        return body();
    } catch (const EAbort&) {
        // An abort is a silent end: nothing is shown.
        return failureResult;
    } catch (...) {
        ZelShowCurrentException();
        return failureResult;
    }
}

void ZelHandOverException(std::exception_ptr error) {
    if (!error)
        return;
    // Read on the calling thread, because the lambda below runs on the application's thread.
    const TZelThreadInfo thread = ZelCurrentThreadInfo();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The queued call returns at once; the captured exception_ptr keeps the exception alive until
    // the event loop reaches it.
    QMetaObject::invokeMethod(
        app,
        [error, thread] {
            try {
                std::rethrow_exception(error);
            } catch (...) {
                try {
                    ShowHandled(&thread);
                } catch (...) {
                }
            }
        },
        Qt::QueuedConnection);
}
