#include "services/host/server/callrunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// Calls started back to back, with and without pauses between them (a thread free or still busy
// with the one before): each runs exactly once.
TEST(CallRunner, EveryCallRunsExactlyOnce)
{
    constexpr int Calls = 20000;
    std::vector<std::atomic<int>> ran(Calls);
    {
        CallRunner runner(4);
        for (int i = 0; i < Calls; ++i) {
            runner.start([&ran, i] { ran[i].fetch_add(1); });
            if (i % 7 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 300 : 5));
        }
        runner.waitForDone();
    }
    int wrong = 0;
    for (int i = 0; i < Calls; ++i)
        wrong += ran[i].load() != 1;
    EXPECT_EQ(wrong, 0);
}

// A call that does not end holds no other up, even when it took the thread that served the call
// before it.
TEST(CallRunner, BlockedCallHoldsNoOtherUp)
{
    CallRunner runner(8);
    std::mutex lock;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> quick {0};
    runner.start([] {});
    runner.start([&] {
        std::unique_lock g(lock);
        cv.wait(g, [&] { return release; });
    });
    for (int i = 0; i < 5; ++i)
        runner.start([&quick] { quick.fetch_add(1); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (quick.load() < 5 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(quick.load(), 5);
    {
        std::lock_guard g(lock);
        release = true;
    }
    cv.notify_all();
    runner.waitForDone();
}
} // namespace
