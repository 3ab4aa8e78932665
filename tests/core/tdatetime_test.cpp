// The one date-time module: days since 30 December 1899 with the time of day as the fraction,
// counted forwards from the day's midnight also before the epoch (where a plain linear reading
// of the number puts the time on the wrong side of midnight).
#include "core/tdatetime.h"
#include "tests/support/localzone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct WallCase {
    const char* name;
    QDate date;
    QTime time;
    double value;
    qint64 ms; // since the epoch's midnight
};

const std::vector<WallCase> wallCases = {
    {"the epoch", QDate(1899, 12, 30), QTime(0, 0), 0.0, 0},
    {"noon of the epoch", QDate(1899, 12, 30), QTime(12, 0), 0.5, 43200000},
    {"the morning before the epoch", QDate(1899, 12, 29), QTime(6, 0), -1.25, -64800000},
    {"midnight before the epoch", QDate(1899, 12, 29), QTime(0, 0), -1.0, -86400000},
    {"an evening two days before", QDate(1899, 12, 28), QTime(18, 0), -2.75, -108000000},
    {"the first day of 1900", QDate(1900, 1, 1), QTime(0, 0), 2.0, 172800000},
    {"a leap day with milliseconds", QDate(2024, 2, 29), QTime(23, 59, 58, 123), 45351.99997827546,
     45351LL * 86400000 + 86398123},
    {"the first day of year 1", QDate(1, 1, 1), QTime(0, 0), -693593.0, -693593LL * 86400000},
    {"the last millisecond of 9999", QDate(9999, 12, 31), QTime(23, 59, 59, 999), 2958465.999999988,
     2958465LL * 86400000 + 86399999},
};

TEST(TDateTimeModule, WallDateAndTimeBothWays)
{
    for (const WallCase& c : wallCases) {
        SCOPED_TRACE(c.name);
        const TDateTime t = toTDateTime(c.date, c.time);
        EXPECT_NEAR(t.value, c.value, 1e-9);
        EXPECT_TRUE(isValidTDateTime(t));
        EXPECT_EQ(tDateTimeMs(t), c.ms);
        QDate date;
        QTime time;
        ASSERT_TRUE(splitTDateTime(TDateTime(c.value), &date, &time));
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
        // Through a local QDateTime and back (none of these wall times falls in a clock change).
        const QDateTime local = fromTDateTime(t);
        ASSERT_TRUE(local.isValid());
        EXPECT_EQ(local.date(), c.date);
        EXPECT_EQ(local.time(), c.time);
        EXPECT_EQ(tDateTimeMs(toTDateTime(local)), c.ms);
    }
}

// Numbers that another program may write: a negative value's fraction still counts from the
// midnight of its whole day, so the sign of the fraction only says which side of the epoch.
TEST(TDateTimeModule, NegativeFractions)
{
    struct Case {
        const char* name;
        double value;
        QDate date;
        QTime time;
    };
    const std::vector<Case> cases = {
        {"a negative fraction of the epoch's own day", -0.25, QDate(1899, 12, 30), QTime(6, 0)},
        {"noon of the day before", -1.5, QDate(1899, 12, 29), QTime(12, 0)},
        {"a fraction that rounds to the next midnight", -0.9999999999, QDate(1899, 12, 31), QTime(0, 0)},
        {"a millisecond before the day's end", -3.0 - 86399999.0 / 86400000.0, QDate(1899, 12, 27),
         QTime(23, 59, 59, 999)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDate date;
        QTime time;
        ASSERT_TRUE(splitTDateTime(TDateTime(c.value), &date, &time));
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
    }
    EXPECT_EQ(tDateTimeMs(TDateTime(-0.25)), tDateTimeMs(TDateTime(0.25)));
}

TEST(TDateTimeModule, InvalidValues)
{
    struct Case {
        const char* name;
        double value;
    };
    const std::vector<Case> cases = {
        {"not a number", std::numeric_limits<double>::quiet_NaN()},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"minus infinity", -std::numeric_limits<double>::infinity()},
        {"the first day of year 10000", 2958466.0},
        // Within the last half millisecond of 9999: it rounds to the first millisecond of 10000.
        {"0.4 ms before year 10000", 2958466.0 - 0.4 / 86400000.0},
        {"the last double before year 10000", std::nextafter(2958466.0, 0.0)},
        {"the day before year 1", -693594.0},
        {"far beyond any calendar", 1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDateTime t(c.value);
        EXPECT_FALSE(isValidTDateTime(t));
        EXPECT_EQ(tDateTimeMs(t), std::nullopt);
        QDate date(2000, 1, 1);
        QTime time(1, 2);
        EXPECT_FALSE(splitTDateTime(t, &date, &time));
        EXPECT_EQ(date, QDate(2000, 1, 1)) << "left untouched";
        EXPECT_EQ(time, QTime(1, 2));
        EXPECT_FALSE(fromTDateTime(t).isValid());
        EXPECT_FALSE(wallDateTime(t).isValid());
    }
    // 0.6 ms before year 10000 rounds to the last millisecond of 9999: valid, and shown as that.
    const TDateTime lastShown(2958466.0 - 0.6 / 86400000.0);
    ASSERT_TRUE(isValidTDateTime(lastShown));
    EXPECT_EQ(wallDateTime(lastShown), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
    EXPECT_EQ(toTDateTime(QDateTime()).value, 0.0);
    EXPECT_EQ(toTDateTime(QDate(), QTime(1, 0)).value, 0.0);
    EXPECT_EQ(toTDateTime(QDate(2000, 1, 1), QTime()).value, 0.0);
}

TEST(TDateTimeModule, NowIsTheLocalWallClock)
{
    const QDateTime before = QDateTime::currentDateTime();
    const TDateTime now = nowTDateTime();
    const QDateTime after = QDateTime::currentDateTime();
    const QDateTime back = fromTDateTime(now);
    // Between the two readings of the clock (a millisecond either way for the rounding), however
    // long a busy machine takes between them.
    EXPECT_GE(before.msecsTo(back), -1);
    EXPECT_GE(back.msecsTo(after), -1);
}

// A zone with daylight saving: in Berlin the clocks skip 02:00-03:00 on 29 March 2026 and show
// 02:00-03:00 twice on 25 October 2026. Values are wall times in no zone, so every one of them
// shows and comes back, whatever zone the process runs in.
class InAZoneWithDaylightSaving : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The zone must be in force, or the rows below would prove nothing.
        ASSERT_TRUE(LocalZone::berlinSkipsItsSpringHour()) << "no zone data for Europe/Berlin";
    }

    LocalZone zone {"Europe/Berlin"};
};

struct ZoneCase {
    const char* name;
    QDate date;
    QTime time;
    const char* shown;
};

const std::vector<ZoneCase> zoneCases = {
    {"the last millisecond before the spring-forward gap", QDate(2026, 3, 29), QTime(1, 59, 59, 999),
     "2026-03-29 01:59:59.999"},
    {"the first moment the spring-forward gap skips", QDate(2026, 3, 29), QTime(2, 0), "2026-03-29 02:00:00.000"},
    {"inside the spring-forward gap", QDate(2026, 3, 29), QTime(2, 30), "2026-03-29 02:30:00.000"},
    {"the end of the spring-forward gap", QDate(2026, 3, 29), QTime(3, 0), "2026-03-29 03:00:00.000"},
    {"inside the autumn overlap", QDate(2026, 10, 25), QTime(2, 30), "2026-10-25 02:30:00.000"},
    {"the last millisecond of the autumn overlap", QDate(2026, 10, 25), QTime(2, 59, 59, 999),
     "2026-10-25 02:59:59.999"},
    {"the first day of year 1", QDate(1, 1, 1), QTime(0, 0), "0001-01-01 00:00:00.000"},
    {"the last millisecond of 9999", QDate(9999, 12, 31), QTime(23, 59, 59, 999), "9999-12-31 23:59:59.999"},
};

TEST_F(InAZoneWithDaylightSaving, EveryWallTimeShowsAndComesBack)
{
    for (const ZoneCase& c : zoneCases) {
        SCOPED_TRACE(c.name);
        const TDateTime t = toTDateTime(c.date, c.time);
        ASSERT_TRUE(isValidTDateTime(t));
        const qint64 ms = *tDateTimeMs(t);

        const QDateTime shown = wallDateTime(t);
        ASSERT_TRUE(shown.isValid());
        EXPECT_EQ(shown.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")), QLatin1String(c.shown));
        EXPECT_EQ(tDateTimeMs(toTDateTime(shown)), ms) << "what is shown reads back as the same value";

        // A local QDateTime naming the wall time, as a date-time edit or the clock makes one:
        // the time it names, also when the local clock skips it.
        EXPECT_EQ(tDateTimeMs(toTDateTime(QDateTime(c.date, c.time, Qt::LocalTime))), ms);
        // The instant the local clock shows it at, where there is one (a skipped one is shifted:
        // TheLocalInstantOfAWallTime).
        if (QDateTime(c.date, c.time, Qt::LocalTime).isValid()) {
            EXPECT_EQ(tDateTimeMs(toTDateTime(fromTDateTime(t))), ms);
        }

        QDate date;
        QTime time;
        ASSERT_TRUE(splitTDateTime(t, &date, &time));
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
    }
}

// The instant of a wall time (a file's time to set) is where the local clock shows it; one the
// clock skips is shifted by the gap, as the platform's local conversion shifts it.
TEST_F(InAZoneWithDaylightSaving, TheLocalInstantOfAWallTime)
{
    struct Row {
        const char* name;
        QTime wall;
        QTime utc; // on 29 March 2026
    };
    const std::vector<Row> rows = {
        {"the gap's first moment: its end", QTime(2, 0), QTime(1, 0)},
        {"inside the gap: as far past its end", QTime(2, 30), QTime(1, 30)},
        {"the gap's last millisecond", QTime(2, 59, 59, 999), QTime(1, 59, 59, 999)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QDateTime at = fromTDateTime(toTDateTime(QDate(2026, 3, 29), r.wall));
        ASSERT_TRUE(at.isValid());
        EXPECT_EQ(at.toMSecsSinceEpoch(), QDateTime(QDate(2026, 3, 29), r.utc, Qt::UTC).toMSecsSinceEpoch());
    }
    const QDateTime before = fromTDateTime(toTDateTime(QDate(2026, 3, 29), QTime(1, 30)));
    EXPECT_EQ(before.toMSecsSinceEpoch(), QDateTime(QDate(2026, 3, 29), QTime(0, 30), Qt::UTC).toMSecsSinceEpoch());
    const QDateTime summer = fromTDateTime(toTDateTime(QDate(2026, 7, 1), QTime(12, 0)));
    EXPECT_EQ(summer.toMSecsSinceEpoch(), QDateTime(QDate(2026, 7, 1), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch());
}

// An instant's local wall time: across the gap the clock jumps from 01:59:59.999 to 03:00, and
// in the overlap two instants an hour apart show the same wall time.
TEST_F(InAZoneWithDaylightSaving, WhatTheLocalClockShowedAtAnInstant)
{
    struct Case {
        const char* name;
        QDateTime utc;
        QDate date;
        QTime time;
    };
    const std::vector<Case> cases = {
        {"just before the gap", QDateTime(QDate(2026, 3, 29), QTime(0, 59, 59, 999), Qt::UTC), QDate(2026, 3, 29),
         QTime(1, 59, 59, 999)},
        {"the gap's instant", QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC), QDate(2026, 3, 29), QTime(3, 0)},
        {"the overlap's first 02:30", QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC), QDate(2026, 10, 25),
         QTime(2, 30)},
        {"the overlap's second 02:30", QDateTime(QDate(2026, 10, 25), QTime(1, 30), Qt::UTC), QDate(2026, 10, 25),
         QTime(2, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tDateTimeMs(localTDateTime(c.utc.toMSecsSinceEpoch())), tDateTimeMs(toTDateTime(c.date, c.time)));
    }
}

} // namespace
