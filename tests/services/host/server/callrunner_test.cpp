#include "services/host/server/callrunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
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
// A call that comes in answer to the one before (started from its hand-back, before its thread
// sleeps again) takes that same thread: one client's calls keep one warm thread, and the
// database connection it holds, rather than starting a thread per call.
TEST(CallRunner, TheThreadFreeLastTakesTheNextCall)
{
    constexpr int Calls = 200;
    CallRunner runner(8);
    std::mutex lock;
    std::condition_variable cv;
    std::set<std::thread::id> threads;
    int done = 0;
    std::function<void()> next = [&] {
        runner.start(
            [&] {
                std::lock_guard g(lock);
                threads.insert(std::this_thread::get_id());
            },
            [&] {
                std::lock_guard g(lock);
                if (++done < Calls)
                    next();
                else
                    cv.notify_all();
            });
    };
    next();
    {
        std::unique_lock g(lock);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return done == Calls; }));
    }
    runner.waitForDone();
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(runner.threadCount(), 1);

    // Calls one after the other from outside take the same thread as well.
    for (int i = 0; i < 20; ++i) {
        runner.start([&] {
            std::lock_guard g(lock);
            threads.insert(std::this_thread::get_id());
        });
        runner.waitForDone();
    }
    EXPECT_EQ(threads.size(), 1u);
}

// The hand-back runs after its call, on its thread, and waitForDone waits for it too.
TEST(CallRunner, ThenRunsAfterItsCallOnItsThread)
{
    CallRunner runner(2);
    std::thread::id callThread, thenThread;
    std::atomic<bool> called {false}, calledFirst {false}, handedBack {false};
    runner.start(
        [&] {
            callThread = std::this_thread::get_id();
            called = true;
        },
        [&] {
            calledFirst = called.load();
            thenThread = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            handedBack = true;
        });
    runner.waitForDone();
    EXPECT_TRUE(handedBack.load());
    EXPECT_TRUE(calledFirst.load());
    EXPECT_EQ(callThread, thenThread);
}

// Calls that may wait (on a stalled database, say) hold no more than their share of the threads,
// and a call that waits on nothing runs while any number of them are queued, ahead of them.
TEST(CallRunner, CallsThatMayWaitNeverHoldUpOneThatDoesNot)
{
    struct Case {
        const char* name;
        int threads;
        int share;
    };
    const std::vector<Case> cases = {
        {"the host's default", 32, 24},
        {"a few threads", 4, 3},
        {"two threads", 2, 1},
        {"one thread: no share kept", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallRunner runner(c.threads);
        EXPECT_EQ(runner.waitingShare(), c.share);
        if (c.threads == 1)
            continue;
        std::mutex lock;
        std::condition_variable cv;
        bool release = false;
        std::atomic<int> running {0}, most {0}, done {0};
        const int waits = c.threads * 4;
        for (int i = 0; i < waits; ++i)
            runner.start(
                [&] {
                    const int now = running.fetch_add(1) + 1;
                    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {}
                    std::unique_lock g(lock);
                    cv.wait(g, [&] { return release; });
                    running.fetch_sub(1);
                    done.fetch_add(1);
                },
                true);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (running.load() < c.share && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Several at once, each ahead of every call that may wait.
        std::atomic<int> quick {0};
        for (int i = 0; i < 3; ++i)
            runner.start([&quick] { quick.fetch_add(1); });
        while (quick.load() < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(quick.load(), 3);
        EXPECT_EQ(done.load(), 0);
        {
            std::lock_guard g(lock);
            release = true;
        }
        cv.notify_all();
        runner.waitForDone();
        EXPECT_EQ(done.load(), waits);
        EXPECT_EQ(most.load(), c.share);
    }
}

// Threads without calls for the idle limit end; a later call makes a thread again.
TEST(CallRunner, IdleThreadsEndAndLaterCallsStillRun)
{
    CallRunner runner(4, 50);
    std::mutex lock;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> waiting {0};
    for (int i = 0; i < 4; ++i)
        runner.start([&] {
            waiting.fetch_add(1);
            std::unique_lock g(lock);
            cv.wait(g, [&] { return release; });
        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting.load() < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(runner.threadCount(), 4);
    {
        std::lock_guard g(lock);
        release = true;
    }
    cv.notify_all();
    runner.waitForDone();
    while (runner.threadCount() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(runner.threadCount(), 0);

    std::atomic<bool> ran {false};
    runner.start([&] { ran = true; });
    runner.waitForDone();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(runner.threadCount(), 1);
}
} // namespace
