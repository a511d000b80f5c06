#include "ZelClock.h"

#include <atomic>

namespace {

// How far the living overrides have moved the clock, in nanoseconds. Only this seam sees it.
std::atomic<std::chrono::nanoseconds::rep> AdvancedBy{0};

} // namespace

TZelClockTime ZelNow() {
    const auto real =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    return real + std::chrono::nanoseconds(AdvancedBy.load());
}

qint64 ZelNowSeconds() {
    return qint64(std::chrono::floor<std::chrono::seconds>(ZelNow()).time_since_epoch().count());
}

TZelClockOverride::TZelClockOverride() : FOuter(AdvancedBy.load()) {}

TZelClockOverride::~TZelClockOverride() {
    AdvancedBy.store(FOuter.count());
}

void TZelClockOverride::Advance(std::chrono::nanoseconds span) {
    AdvancedBy.fetch_add(span.count());
}
