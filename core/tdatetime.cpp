#include "core/tdatetime.h"

#include <mutex>

namespace {
constexpr double msPerDay = 86400000.0;
// Local-time conversions end in the C library's time-zone code, whose own lock the thread
// checker cannot see; taking one of ours around them keeps every thread provably
// ordered (the critical section is a few microseconds).
std::mutex& localTimeLock()
{
    static std::mutex m;
    return m;
}

const QDate& epoch()
{
    static const QDate d(1899, 12, 30);
    return d;
}
} // namespace

TDateTime toTDateTime(const QDateTime& dt)
{
    std::lock_guard lock(localTimeLock());
    const QDateTime local = dt.toLocalTime();
    const double days = double(epoch().daysTo(local.date()));
    const double frac = local.time().msecsSinceStartOfDay() / msPerDay;
    // Before the epoch the fraction still counts forwards from midnight.
    return TDateTime(days >= 0 ? days + frac : days - frac);
}

TDateTime nowTDateTime()
{
    QDateTime now;
    {
        std::lock_guard lock(localTimeLock());
        now = QDateTime::currentDateTime();
    }
    return toTDateTime(now);
}
