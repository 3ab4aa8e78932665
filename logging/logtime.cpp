/*
 * Converts between QDateTime, taken in local time, and TDateTime: the count of days from epoch(),
 * with the time of day as the fraction.
 */
#include "logging/logtime.h"

#include <cmath>

namespace {
constexpr double msPerDay = 86400000.0;
const QDate& epoch()
{
    static const QDate d(1899, 12, 30);
    return d;
}
} // namespace

TDateTime toTDateTime(const QDateTime& dt)
{
    const QDateTime local = dt.toLocalTime();
    const double days = double(epoch().daysTo(local.date()));
    const double frac = local.time().msecsSinceStartOfDay() / msPerDay;
    // Before the epoch the fraction still counts forwards from midnight.
    return TDateTime(days >= 0 ? days + frac : days - frac);
}

QDateTime fromTDateTime(TDateTime t)
{
    const double v = t.value;
    const double whole = std::trunc(v);
    // For -1.25, whole is -1 and the 0.25 of a day left over gives 21600000 ms, so the result is
    // 06:00 on the day before the epoch, as toTDateTime writes it.
    const qint64 ms = qint64(std::llround(std::fabs(v - whole) * msPerDay));
    return QDateTime(epoch().addDays(qint64(whole)), QTime(0, 0)).addMSecs(ms);
}

TDateTime nowTDateTime()
{
    return toTDateTime(QDateTime::currentDateTime());
}
