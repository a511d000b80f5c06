/*
 * Converts between QDateTime and day counts from the epoch, keeping the time of day as a fraction
 * whose sign follows the day.
 */
#include "ZelDateTime.h"

#include <cmath>

namespace {
const QDate Epoch(1899, 12, 30);
constexpr double MsPerDay = 86400000.0;
} // namespace

TDateTime DateTimeFromQt(const QDateTime& value) {
    const QDateTime local = value.toLocalTime();
    const double days = double(Epoch.daysTo(local.date()));
    const double fraction = local.time().msecsSinceStartOfDay() / MsPerDay;
    // Before the epoch the fraction counts away from zero, as the integral part does.
    return days >= 0 ? days + fraction : days - fraction;
}

QDateTime DateTimeToQt(TDateTime value) {
    // The whole part and the size of the fraction are read apart: -1.25 is 1899-12-29 at 06:00,
    // one day back and then a quarter day forward.
    const double days = std::trunc(value);
    const double fraction = std::fabs(value - days);
    const QDate date = Epoch.addDays(qint64(days));
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(std::llround(fraction * MsPerDay)) % 86400000);
    return QDateTime(date, time);
}

TDateTime Now() {
    return DateTimeFromQt(QDateTime::currentDateTime());
}
