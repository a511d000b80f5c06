#pragma once

// The time the certificate service goes by: the system's real-time clock, unless a
// TZelClockOverride lives, which moves it forward by a span of its own. Chain checks, the
// spans in which kept results hold and the settling of the stores all read it, so a test can
// let time pass without waiting for it.

#include <QtGlobal>

#include <chrono>

using TZelClockTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The current time.
TZelClockTime ZelNow();
// The current time in whole seconds since the epoch (UTC), as time() gives it.
qint64 ZelNowSeconds();

// While it lives, ZelNow is the real time moved forward by what Advance added (nothing at
// first); when it ends, the time before it holds again. Overrides nest; each must end on the
// thread it began on, the innermost first. The time it gives holds for every thread.
class TZelClockOverride {
public:
    TZelClockOverride();
    ~TZelClockOverride();
    TZelClockOverride(const TZelClockOverride&) = delete;
    TZelClockOverride& operator=(const TZelClockOverride&) = delete;

    void Advance(std::chrono::nanoseconds span);

private:
    std::chrono::nanoseconds FOuter;
};
