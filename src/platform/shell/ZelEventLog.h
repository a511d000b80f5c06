#pragma once

// The system's event log: error entries go to syslog (facility "user") under an identity the
// caller names. A sink can take the place of syslog for a scope, so that a caller's entries
// can be recorded.

#include <QString>

class IZelEventLogSink {
public:
    virtual ~IZelEventLogSink() = default;
    virtual void WriteError(const QString& identity, const QString& text) = 0;
};

// Writes one error entry; never raises.
void ZelEventLogError(const QString& identity, const QString& text);

// Installs a sink for its lifetime; the previous one (at first syslog) comes back afterwards.
class TZelEventLogSinkScope {
public:
    explicit TZelEventLogSinkScope(IZelEventLogSink& sink);
    ~TZelEventLogSinkScope();
    TZelEventLogSinkScope(const TZelEventLogSinkScope&) = delete;
    TZelEventLogSinkScope& operator=(const TZelEventLogSinkScope&) = delete;

private:
    IZelEventLogSink* FPrevious;
};
