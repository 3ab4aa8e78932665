// The file service's time texts and comparisons go through the one date-time module: the same
// numbers before the epoch, and 0 as "no time".
#include "services/client/fs/fstime.h"

#include "core/tdatetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

TEST(FsTime, TextsAndNumbersAgreeWithTheDateTimeModule)
{
    struct Case {
        const char* name;
        const char* text;
        double value;
    };
    const std::vector<Case> cases = {
        {"after the epoch", "2024-02-29 23:59:58.123", 45351.99997827546},
        {"the morning before the epoch", "1899-12-29 06:00:00.000", -1.25},
        {"an evening two days before", "1899-12-28 18:00:00.000", -2.75},
        {"the first day of year 1", "0001-01-01 00:00:00.000", -693593.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDateTime t = fstime::fromText(QString::fromUtf8(c.text));
        EXPECT_NEAR(t.value, c.value, 1e-9);
        EXPECT_EQ(fstime::toText(TDateTime(c.value)), QString::fromUtf8(c.text));
        EXPECT_EQ(fstime::wallMs(t), tDateTimeMs(TDateTime(c.value)));
    }
    // Before the epoch a later time of the same day is a later wall time.
    EXPECT_LT(fstime::wallMs(TDateTime(-1.25)), fstime::wallMs(TDateTime(-1.75)));
}

TEST(FsTime, NoTimeAndInvalidValues)
{
    EXPECT_EQ(fstime::toText(TDateTime(0)), QString());
    EXPECT_FALSE(fstime::toQDateTime(TDateTime(0)).isValid());
    EXPECT_EQ(fstime::fromText(QString()).value, 0.0);
    EXPECT_EQ(fstime::fromQDateTime(QDateTime()).value, 0.0);
    const TDateTime nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(fstime::toText(nan), QString());
    EXPECT_FALSE(fstime::toQDateTime(nan).isValid());
    EXPECT_EQ(fstime::wallMs(nan), 0);
    EXPECT_THROW(fstime::fromText(QStringLiteral("1899-12-32 00:00:00")), std::runtime_error);
    EXPECT_THROW(fstime::fromText(QStringLiteral("yesterday")), std::runtime_error);
}

} // namespace
