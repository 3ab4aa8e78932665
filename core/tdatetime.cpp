#include "core/tdatetime.h"

#include <cmath>
#include <mutex>

namespace {
constexpr qint64 msPerDay = 86400000;
// The calendar's bounds: 1 January 0001 (day -693593) and the last millisecond of 31 December
// 9999 (before day 2958466); a day count outside them is no date.
constexpr double minDays = -693593.0;
constexpr double maxDays = 2958466.0;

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

TDateTime fromWallMs(qint64 wall)
{
    qint64 days = wall / msPerDay;
    qint64 ms = wall % msPerDay;
    if (ms < 0) {
        ms += msPerDay;
        --days;
    }
    const double frac = double(ms) / double(msPerDay);
    return TDateTime(days >= 0 ? double(days) + frac : double(days) - frac);
}
} // namespace

bool isValidTDateTime(TDateTime t)
{
    if (!std::isfinite(t.value) || t.value <= minDays - 1.0 || t.value >= maxDays)
        return false;
    // Within the last half millisecond of 9999 the value rounds to the first millisecond of year
    // 10000, which no date names: it is no more valid than that millisecond.
    const double days = std::trunc(t.value);
    return days < maxDays - 1.0 || std::llround((t.value - days) * double(msPerDay)) < msPerDay;
}

TDateTime toTDateTime(const QDate& date, const QTime& time)
{
    if (!date.isValid() || !time.isValid())
        return TDateTime(0);
    return fromWallMs(epoch().daysTo(date) * msPerDay + time.msecsSinceStartOfDay());
}

TDateTime toTDateTime(const QDateTime& dt)
{
    // A QDateTime keeps the wall time it was made with, so reading it back is arithmetic; a
    // conversion to another zone would ask the system for that zone at every value.
    return toTDateTime(dt.date(), dt.time());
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

TDateTime localTDateTime(qint64 msSinceEpoch)
{
    QDateTime local;
    {
        std::lock_guard lock(localTimeLock());
        local = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::LocalTime);
    }
    return toTDateTime(local);
}

std::optional<qint64> tDateTimeMs(TDateTime t)
{
    if (!isValidTDateTime(t))
        return std::nullopt;
    const double days = std::trunc(t.value);
    const qint64 ms = std::llround(std::fabs(t.value - days) * double(msPerDay));
    return qint64(days) * msPerDay + ms;
}

bool splitTDateTime(TDateTime t, QDate* date, QTime* time)
{
    const std::optional<qint64> wall = tDateTimeMs(t);
    if (!wall)
        return false;
    qint64 days = *wall / msPerDay;
    qint64 ms = *wall % msPerDay;
    if (ms < 0) {
        ms += msPerDay;
        --days;
    }
    const QDate d = epoch().addDays(days);
    if (!d.isValid() || d.year() > 9999)
        return false;
    if (date)
        *date = d;
    if (time)
        *time = QTime::fromMSecsSinceStartOfDay(int(ms));
    return true;
}

QDateTime wallDateTime(TDateTime t)
{
    QDate date;
    QTime time;
    if (!splitTDateTime(t, &date, &time))
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

QDateTime fromTDateTime(TDateTime t)
{
    QDate date;
    QTime time;
    if (!splitTDateTime(t, &date, &time))
        return QDateTime();
    std::lock_guard lock(localTimeLock());
    QDateTime local(date, time, Qt::LocalTime);
    if (local.isValid())
        return local;
    // The clock skips this wall time. As the platform's own local conversion does, it is read with
    // the offset in force before the gap, which lands as far after the gap's end as the time lies
    // after its start (02:30 in a gap from 02:00 to 03:00 is 03:30). A day before, no gap is near.
    const qint64 wallAsUtc = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    const int offsetBefore = QDateTime::fromMSecsSinceEpoch(wallAsUtc - msPerDay, Qt::LocalTime).offsetFromUtc();
    return QDateTime::fromMSecsSinceEpoch(wallAsUtc - qint64(offsetBefore) * 1000, Qt::LocalTime);
}
