/*
 * Tests of how TThread works with the main thread. tJobThread runs one std::function as its
 * Execute, and each test checks where Synchronize and OnTerminate run, how a failure crosses
 * threads, and what FreeOnTerminate does. The main thread serves those calls through waitUntil,
 * which calls CheckSynchronize, or through WaitFor.
 */
#include "core/reflection/reflect.h"
#include "core/thread/tthread.h"

#include "tests/core/thread/threadtesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

// Runs one job on its own thread.
class tJobThread : public TThread {
    ZR_OBJECT(tJobThread, TThread)
public:
    // Created suspended, so every test must call Start.
    explicit tJobThread(std::function<void()> job = {}, std::atomic<int>* destroyed = nullptr)
        : TThread(true), m_job(std::move(job)), m_destroyed(destroyed)
    {}
    ~tJobThread() override
    {
        // Terminate and WaitFor keep the destructor from returning while Execute still runs; the
        // counter is bumped only after that.
        Terminate();
        WaitFor();
        if (m_destroyed)
            m_destroyed->fetch_add(1);
    }

protected:
    void Execute() override
    {
        if (m_job)
            m_job();
    }

private:
    std::function<void()> m_job;
    std::atomic<int>* m_destroyed;
};

ZR_REGISTER(tJobThread, "tests.threads")
{}

using PlatformThreadTest = ThreadFixture;

TEST_F(PlatformThreadTest, SynchronizeRunsOnTheMainThreadAndWaits)
{
    std::atomic<bool> ranOnMain {false};
    std::atomic<int> seenAfter {0};
    int value = 0; // written on the main thread, read by the worker after the call returned
    auto t = constructThread<tJobThread>([&] {
        TThread::Synchronize([&] {
            ranOnMain = TThread::isMainThread();
            value = 42;
        });
        // Reading 42 here shows that Synchronize waited for the main thread to run the call.
        seenAfter = value;
    });
    t->Start();
    ASSERT_TRUE(waitUntil([&] { return t->Finished(); }));
    EXPECT_TRUE(ranOnMain.load());
    EXPECT_EQ(seenAfter.load(), 42);

    // On the main thread itself the call runs at once.
    bool direct = false;
    TThread::Synchronize([&] { direct = true; });
    EXPECT_TRUE(direct);
}

TEST_F(PlatformThreadTest, FailureInsideSynchronizeIsRaisedOnTheCaller)
{
    QString caught;
    auto t = constructThread<tJobThread>([&] {
        try {
            TThread::Synchronize([] { throw std::runtime_error("refused on the main thread"); });
        } catch (const std::runtime_error& e) {
            // The exception thrown on the main thread is caught here, on the worker that called
            // Synchronize.
            caught = QString::fromUtf8(e.what());
        }
    });
    t->Start();
    ASSERT_TRUE(waitUntil([&] { return t->Finished(); }));
    EXPECT_EQ(caught, QStringLiteral("refused on the main thread"));
}

TEST_F(PlatformThreadTest, WaitForOnTheMainThreadServesSynchronize)
{
    std::atomic<bool> ran {false};
    auto t = constructThread<tJobThread>([&] {
        // The delay lets the main thread reach WaitFor before the Synchronize call arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TThread::Synchronize([&] { ran = true; });
    });
    bool terminated = false;
    struct Handler {
        bool* flag;
        void onTerminate(TObject*) { *flag = TThread::isMainThread(); }
    } handler {&terminated};
    t->OnTerminate = TNotifyEvent(&handler, &Handler::onTerminate);
    t->Start();
    {
        Watchdog dog(20);
        t->WaitFor(); // no event loop and no polling: WaitFor itself runs both calls
    }
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(terminated) << "the on-terminate event runs on the main thread";
}

TEST_F(PlatformThreadTest, FreeOnTerminateFreesTheThreadWhenExecuteEnds)
{
    std::atomic<int> destroyed {0};
    // Released: with FreeOnTerminate the thread frees itself, and the counter is the only way to
    // see it.
    auto* t = constructThread<tJobThread>([] {}, &destroyed).release();
    t->FreeOnTerminate = true;
    t->Start();
    EXPECT_TRUE(waitUntil([&] { return destroyed.load() == 1; }));
}
