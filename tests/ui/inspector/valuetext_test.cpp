// The inspector's date-time texts name wall times in no zone: in a zone with daylight saving,
// a time its clocks skip or show twice is shown, opened for editing and typed like any other.
#include "core/reflection/reflect.h"
#include "core/tdatetime.h"
#include "tests/support/localzone.h"
#include "tests/support/printto.h"
#include "ui/inspector/valuetext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <dlfcn.h>
#include <vector>

// The C library's local-time calls, counted on their way to the library: Qt's local date-times
// end in them. This program's own definitions take the calls Qt makes.
namespace {
std::atomic<int> zoneCalls {0};

template<typename F> F nextDefinition(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" void tzset() noexcept
{
    ++zoneCalls;
    static const auto real = nextDefinition<void (*)()>("tzset");
    real();
}

extern "C" struct tm* localtime_r(const time_t* t, struct tm* out) noexcept
{
    ++zoneCalls;
    static const auto real = nextDefinition<struct tm* (*)(const time_t*, struct tm*)>("localtime_r");
    return real(t, out);
}

extern "C" time_t mktime(struct tm* t) noexcept
{
    ++zoneCalls;
    static const auto real = nextDefinition<time_t (*)(struct tm*)>("mktime");
    return real(t);
}

class tWallClockRecord : public TObject {
    ZR_OBJECT(tWallClockRecord, TObject)
public:
    TDateTime when = TDateTime(0);
};

ZR_REGISTER(tWallClockRecord, "tests.valuetext")
{
    c.prop("when", &tWallClockRecord::when);
}

namespace {

class DateTimeTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LocalZone::berlinSkipsItsSpringHour()) << "no zone data for Europe/Berlin";
        when = tWallClockRecord::staticClass().property(QStringLiteral("when"));
        ASSERT_NE(when, nullptr);
    }

    LocalZone zone {"Europe/Berlin"};
    const PropInfo* when = nullptr;
};

TEST_F(DateTimeTexts, EveryWallTimeIsShownOpenedAndTypedBack)
{
    struct Row {
        const char* name;
        QDate date;
        QTime time;
        const char* shown;
        const char* edited;
    };
    const std::vector<Row> rows = {
        {"inside the spring-forward gap", QDate(2026, 3, 29), QTime(2, 30), "2026-03-29 02:30:00",
         "2026-03-29 02:30:00"},
        {"inside the gap, with milliseconds", QDate(2026, 3, 29), QTime(2, 59, 59, 999), "2026-03-29 02:59:59",
         "2026-03-29 02:59:59.999"},
        {"inside the autumn overlap", QDate(2026, 10, 25), QTime(2, 30), "2026-10-25 02:30:00", "2026-10-25 02:30:00"},
        {"the first day of year 1", QDate(1, 1, 1), QTime(0, 0), "0001-01-01 00:00:00", "0001-01-01 00:00:00"},
        {"the last millisecond of 9999", QDate(9999, 12, 31), QTime(23, 59, 59, 999), "9999-12-31 23:59:59",
         "9999-12-31 23:59:59.999"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TValue v = TValue(toTDateTime(r.date, r.time).value).withType(when->type);
        EXPECT_EQ(valueText(*when, v), QLatin1String(r.shown));
        EXPECT_EQ(editText(*when, v), QLatin1String(r.edited));
        TValue typed;
        ASSERT_TRUE(textToValue(*when, QLatin1String(r.edited), &typed));
        EXPECT_EQ(tDateTimeMs(TDateTime(typed.toFloat())), tDateTimeMs(TDateTime(v.toFloat())));
    }
}

TEST_F(DateTimeTexts, TextsThatNameNoWallTimeAreRefused)
{
    for (const char* text :
         {"2026-02-30 10:00:00", "2026-03-29 24:00:00", "2026-03-29 02:30:00 Z", "2026-03-29 02:30:00+01:00",
          "10000-01-01 00:00:00", "0000-01-01 00:00:00", "2026-03-29T02:30:00", "2026-03-29 02:30:00.5",
          "2026-03-29 02:30:00.1234", "2026-03-29 2:30:00", "+026-03-29 02:30:00", "yesterday", ""}) {
        SCOPED_TRACE(text);
        TValue v;
        EXPECT_FALSE(textToValue(*when, QLatin1String(text), &v));
    }
}

// Reading a typed date-time is arithmetic on its digits: it asks the system for no zone, so a
// table of many date-times is read without a zone lookup per value.
TEST_F(DateTimeTexts, ReadingATypedDateTimeAsksForNoZone)
{
    // The counter sees the calls: a local date-time asks for the zone.
    zoneCalls = 0;
    (void)QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::LocalTime).toMSecsSinceEpoch();
    ASSERT_GT(zoneCalls.load(), 0) << "the zone calls are not counted here";

    for (const char* text :
         {"2026-03-29 02:30:00", "2026-10-25 02:30:00.250", " 2026-07-01 12:00:00 ", "2026-02-30 10:00:00"}) {
        SCOPED_TRACE(text);
        TValue v;
        zoneCalls = 0;
        textToValue(*when, QLatin1String(text), &v);
        EXPECT_EQ(zoneCalls.load(), 0);
    }
}

} // namespace
