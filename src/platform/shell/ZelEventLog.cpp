#include "ZelEventLog.h"

#include <QByteArray>

#include <syslog.h>

namespace {

class TSyslogSink : public IZelEventLogSink {
public:
    void WriteError(const QString& identity, const QString& text) override {
        // openlog keeps the pointer: the identity must outlive the entry.
        const QByteArray ident = identity.toUtf8();
        const QByteArray message = text.toUtf8();
        ::openlog(ident.constData(), LOG_PID, LOG_USER);
        ::syslog(LOG_ERR, "%s", message.constData());
        ::closelog();
    }
};

TSyslogSink Syslog;
IZelEventLogSink* Sink = &Syslog;

} // namespace

void ZelEventLogError(const QString& identity, const QString& text) {
    try {
        Sink->WriteError(identity, text);
    } catch (...) {
        // The event log is the last resort of error reporting; its own failures go nowhere.
    }
}

TZelEventLogSinkScope::TZelEventLogSinkScope(IZelEventLogSink& sink) : FPrevious(Sink) {
    Sink = &sink;
}

TZelEventLogSinkScope::~TZelEventLogSinkScope() {
    Sink = FPrevious;
}
