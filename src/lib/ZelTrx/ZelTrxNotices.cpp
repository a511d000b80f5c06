/*
 * Forwards notices, wait-cursor changes and exception reports to one process-wide set of handlers,
 * which is replaced as a whole. A handler is tested before it is called, because calling an empty
 * std::function throws.
 */
#include "ZelTrxNotices.h"

#include "ZelExceptions.h"

#include <cstdio>

namespace {

TZelTrxNoticeHandlers& Handlers() {
    static TZelTrxNoticeHandlers handlers;
    return handlers;
}

} // namespace

void SetTrxNoticeHandlers(TZelTrxNoticeHandlers handlers) {
    Handlers() = std::move(handlers);
}

std::shared_ptr<void> TrxNotice(const QString& text) {
    if (Handlers().Notice)
        return Handlers().Notice(text);
    return nullptr;
}

void TrxBeginWaitCursor() {
    if (Handlers().BeginWaitCursor)
        Handlers().BeginWaitCursor();
}

void TrxEndWaitCursor() {
    if (Handlers().EndWaitCursor)
        Handlers().EndWaitCursor();
}

void TrxShowException(const std::exception& e) {
    // Whatever a handler or the text conversion throws is swallowed, so this can be called from
    // inside a catch block.
    try {
        if (Handlers().ShowException) {
            Handlers().ShowException(e);
            return;
        }
        if (dynamic_cast<const EAbort*>(&e))
            return;
        const auto* own = dynamic_cast<const Exception*>(&e);
        const QByteArray text = own ? own->Message().toLocal8Bit() : QByteArray(e.what());
        std::fprintf(stderr, "%s\n", text.constData());
    } catch (...) {
    }
}
