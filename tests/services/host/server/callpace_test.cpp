// Which operations the host runs on its own thread: only those whose calls have all been quick,
// not after a call that waited, and again once a while has passed without one.
#include "services/host/server/callpace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
TEST(CallPace, QuickOnlyAfterARunOfQuickCalls)
{
    const int a = 0, b = 0, unknown = 0;
    constexpr qint64 Quick = 5, Long = CallPace::QuickMicros + 1, Blocked = CallPace::BlockedMicros + 1;
    struct Row {
        const char* name;
        std::vector<qint64> calls; // durations, each at the time of the one before plus 1 ms
        qint64 askAfterMs; // after the last call
        bool quick;
    };
    const std::vector<Row> rows {
        {"no call yet", {}, 0, false},
        {"one call short of the run", std::vector<qint64>(CallPace::QuickRun - 1, Quick), 0, false},
        {"a run of quick calls", std::vector<qint64>(CallPace::QuickRun, Quick), 0, true},
        {"one long call in a run is put up with",
         [&] {
             std::vector<qint64> v(CallPace::QuickRun, Quick);
             v.push_back(Long);
             return v;
         }(),
         0, true},
        {"two long calls in a row are not",
         [&] {
             std::vector<qint64> v(CallPace::QuickRun, Quick);
             v.insert(v.end(), {Long, Long});
             v.insert(v.end(), CallPace::QuickRun, Quick);
             return v;
         }(),
         0, false},
        {"one call that waited is not",
         [&] {
             std::vector<qint64> v(CallPace::QuickRun, Quick);
             v.push_back(Blocked);
             v.insert(v.end(), CallPace::QuickRun, Quick);
             return v;
         }(),
         0, false},
        {"quick again once the while has passed",
         [&] {
             std::vector<qint64> v(CallPace::QuickRun, Quick);
             v.push_back(Blocked);
             v.insert(v.end(), CallPace::QuickRun, Quick);
             return v;
         }(),
         CallPace::SlowForMs, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CallPace pace({&a, &b});
        qint64 now = 1'000'000;
        for (const qint64 micros : row.calls)
            pace.ran(&a, micros, ++now);
        EXPECT_EQ(pace.quick(&a, now + row.askAfterMs), row.quick);
        // Each operation keeps its own pace, and one the host does not serve is never quick.
        EXPECT_FALSE(pace.quick(&b, now));
        pace.ran(&unknown, Quick, now);
        EXPECT_FALSE(pace.quick(&unknown, now));
    }
}
} // namespace
