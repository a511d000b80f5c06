#pragma once

#include <QDateTime>

// The program's date-time values: days since 1899-12-30 as a double, local time; the
// fraction is the time of day.
using TDateTime = double;

TDateTime DateTimeFromQt(const QDateTime& value);
QDateTime DateTimeToQt(TDateTime value);
TDateTime Now();
