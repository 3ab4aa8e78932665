// Which operations the host runs on its own thread: only those whose calls have been quick, not
// while half of the last ones were long or for a while after one that waited.
#include "services/host/server/callpace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <utility>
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
        bool waited = true; // the calls' threads waited for something while they ran
    };
    const auto run = [](std::initializer_list<std::pair<int, qint64>> parts) {
        std::vector<qint64> v;
        for (const auto& [count, micros] : parts)
            v.insert(v.end(), size_t(count), micros);
        return v;
    };
    const int Run = CallPace::QuickRun;
    const std::vector<Row> rows {
        {"no call yet", {}, 0, false},
        {"one call short of the run", run({{Run - 1, Quick}}), 0, false},
        {"a run of quick calls", run({{Run, Quick}}), 0, true},
        {"long calls now and then are put up with", run({{Run, Quick}, {1, Long}, {3, Quick}, {1, Long}, {2, Quick}}),
         0, true},
        {"half the last calls long is slow", run({{Run, Quick}, {2, Long}, {1, Quick}, {2, Long}}), 0, false},
        {"quick again once the long calls have passed", run({{Run, Quick}, {4, Long}, {CallPace::Window, Quick}}), 0,
         true},
        {"one call that waited is slow", run({{Run, Quick}, {1, Blocked}, {Run, Quick}}), 0, false},
        {"and quick again once the while has passed", run({{Run, Quick}, {1, Blocked}, {Run, Quick}}),
         CallPace::SlowForMs, true},
        {"calls the machine put aside without their waiting stay quick",
         run({{Run, Quick}, {CallPace::Window, Long}, {1, Blocked}}), 0, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CallPace pace({&a, &b});
        qint64 now = 1'000'000;
        for (const qint64 micros : row.calls)
            pace.ran(&a, micros, ++now, row.waited);
        EXPECT_EQ(pace.quick(&a, now + row.askAfterMs), row.quick);
        // Each operation keeps its own pace, and one the host does not serve is never quick.
        EXPECT_FALSE(pace.quick(&b, now));
        pace.ran(&unknown, Quick, now);
        EXPECT_FALSE(pace.quick(&unknown, now));
    }
}

// A thread that sleeps on a condition has waited; one that only computes has not.
TEST(CallPace, ThreadsThatSleepHaveWaited)
{
    const long before = CallPace::waitsSoFar();
    volatile double x = 1;
    for (int i = 0; i < 1000; ++i)
        x = x * 1.0000001;
    EXPECT_FALSE(CallPace::waitedSince(before));
    std::mutex lock;
    std::condition_variable cv;
    std::unique_lock g(lock);
    cv.wait_for(g, std::chrono::milliseconds(5));
    EXPECT_TRUE(CallPace::waitedSince(before));
}
} // namespace
