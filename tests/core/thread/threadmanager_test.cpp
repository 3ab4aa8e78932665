/*
 * Tests of the thread manager reached through TM(). Each test builds tCensusThread loop threads
 * with constructThread under ThreadFixture, then uses waitUntil to poll the manager's census
 * getters, thread list and to-free list until they settle. Listener is plugged into the manager's
 * OnNew and OnFree events to record what it announces and on which thread. census() and its
 * printer turn the six counters into one value that can be compared and shown. Threads are
 * destroyed by their unique_ptr owners, except one that a test hands over with setcanfree; the
 * manager then frees it.
 */
#include "core/reflection/reflect.h"
#include "core/thread/ttm.h"
#include "core/thread/txloopthread.h"

#include "tests/core/thread/threadtesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

// A loop thread that tells the test when it is destroyed.
class tCensusThread : public TXLoopThread {
    ZR_OBJECT(tCensusThread, TXLoopThread)
public:
    // createSuspended decides whether the loop starts at once. waitMS reaches setWaitMS in init:
    // 600000 keeps a thread waiting far longer than any test, and the tests treat 0 as a thread
    // that ends after one loop. failInit makes init throw, and destroyed, when given, counts
    // destructor runs.
    explicit tCensusThread(bool createSuspended = true, int waitMS = 0, bool failInit = false,
                           std::atomic<int>* destroyed = nullptr)
        : TXLoopThread(createSuspended), m_waitMS(waitMS), m_failInit(failInit), m_destroyed(destroyed)
    {}
    ~tCensusThread() override
    {
        // Stop comes before the counter is bumped, so a test that sees the count rise knows the
        // destructor got past Stop.
        Stop();
        if (m_destroyed)
            m_destroyed->fetch_add(1);
    }
    void init() override
    {
        // The wait is set before the failure check, and the throw leaves construction through
        // constructThread, which the second test expects to propagate.
        setWaitMS(m_waitMS);
        if (m_failInit)
            throw std::runtime_error("connection refused");
    }

private:
    int m_waitMS;
    bool m_failInit;
    std::atomic<int>* m_destroyed;
};

ZR_REGISTER(tCensusThread, "tests.threads")
{}

namespace {
// Receives the manager's events.
struct Listener {
    // Every sender that OnNew reported, in call order.
    std::vector<TObject*> added;
    std::atomic<int> freeCalls {0};
    std::atomic<bool> freeOnMain {false};
    bool throwOnNew = false;

    void onNew(TObject* sender)
    {
        added.push_back(sender);
        // The sender is recorded before the throw, so both rows of AddNamesAnnouncesAndNeverRaises
        // can expect the thread in the list.
        if (throwOnNew)
            throw std::runtime_error("listener failed");
    }
    void onFree(TObject* sender)
    {
        // Overwritten by each call: true only if the latest OnFree ran on the main thread with the
        // manager as sender.
        freeOnMain = TThread::isMainThread() && sender == TM();
        freeCalls.fetch_add(1);
    }
};

struct Census {
    // One field per manager getter, in the order census() reads them.
    int running, finished, canFree, terminated, dead, lastKill;
    bool operator==(const Census&) const = default;
};

// The six getters are read one after another, not as one snapshot, so tests compare a census
// inside waitUntil until it matches.
Census census()
{
    TTM* m = TM();
    return {m->getThreadCount(),       m->getThreadsFinished(), m->getThreadsCanFree(),
            m->getThreadsTerminated(), m->getThreadsDOA(),      m->getLastKill()};
}

// Lets a failed expectation print the census it saw.
std::ostream& operator<<(std::ostream& os, const Census& c)
{
    return os << "running " << c.running << ", finished " << c.finished << ", canfree " << c.canFree << ", terminated "
              << c.terminated << ", dead " << c.dead << ", lastkill " << c.lastKill;
}
} // namespace

using ThreadManagerTest = ThreadFixture;

// One thread per state. From the expected census: the two long-wait threads count as running, the
// zero-wait one as finished, the terminated one also under terminated, and the suspended one under
// neither.
TEST_F(ThreadManagerTest, CensusCountsThreadsByState)
{
    auto waiting = constructThread<tCensusThread>(false, 600000);
    auto suspended = constructThread<tCensusThread>(true, 0);
    auto finished = constructThread<tCensusThread>(false, 0);
    auto terminated = constructThread<tCensusThread>(false, 600000);
    // Terminate is sent only once the second thread is inside its wait, so the wait, not the loop,
    // is what must outlast it.
    ASSERT_TRUE(waitUntil([&] { return finished->Finished() && terminated->getWaiting(); }));
    // Terminate alone does not end a wait, so this one stays terminated but unfinished.
    terminated->Terminate();

    const Census expected {2, 1, 0, 1, 0, 0};
    EXPECT_TRUE(waitUntil([&] { return census() == expected; })) << census();
    EXPECT_FALSE(terminated->Finished());
    // All four stay listed, and none is queued for freeing because none was marked with
    // setcanfree.
    EXPECT_EQ(TM()->getThreads().size(), 4u);
    EXPECT_TRUE(TM()->getToFree().empty());
}

TEST_F(ThreadManagerTest, DestroyedThreadLeavesTheListAndTheCensus)
{
    auto kept = constructThread<tCensusThread>(false, 600000);
    auto gone = constructThread<tCensusThread>(false, 600000);
    ASSERT_TRUE(waitUntil([] { return TM()->getThreadCount() == 2; }));

    // The list is checked right after the reset with no waiting, so the thread must leave it
    // during its own destruction.
    gone.reset();
    EXPECT_EQ(TM()->getThreads(), std::vector<txthread*> {kept.get()});
    // A census after the destruction: under AddressSanitizer it would report a read of the
    // freed thread.
    EXPECT_TRUE(waitUntil([] { return TM()->getThreadCount() == 1; })) << census();

    // A thread whose init fails was registered and is destroyed by its failed construction.
    EXPECT_THROW(constructThread<tCensusThread>(false, 0, true), std::runtime_error);
    // The thread whose init failed is gone from the list once the throw reaches the test.
    EXPECT_EQ(TM()->getThreads(), std::vector<txthread*> {kept.get()});
    EXPECT_TRUE(waitUntil([] { return TM()->getThreadCount() == 1; })) << census();
}

TEST_F(ThreadManagerTest, ThreadsComingAndGoingDuringTheCensus)
{
    // Several census cycles while threads register and go away on two threads at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    // Each pass makes a thread and destroys it at the end of the pass. Two callers over 1200 ms
    // overlap with the manager's census cycles.
    auto churn = [&] {
        while (std::chrono::steady_clock::now() < until) {
            auto t = constructThread<tCensusThread>(false, 600000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::thread other(churn);
    churn();
    other.join();
    EXPECT_TRUE(TM()->getThreads().empty());
    EXPECT_TRUE(waitUntil([] { return TM()->getThreadCount() == 0; })) << census();
}

TEST_F(ThreadManagerTest, ThreadEndsWhileTheMainThreadIsBlocked)
{
    // The owner is a worker; the main thread blocks in a plain join, serving nothing. A
    // registered thread's end must not need the main thread.
    std::atomic<bool> ranOnce {false};
    // Ends the program if the join below hangs.
    Watchdog dog(20);
    std::thread owner([&] {
        auto t = constructThread<tCensusThread>(false, 0);
        t->WaitFor();
        // A zero-wait thread is expected to have looped exactly once when WaitFor returns on this
        // worker.
        ranOnce = t->getLoopCount() == 1;
    });
    owner.join();
    EXPECT_TRUE(ranOnce.load());
}

TEST_F(ThreadManagerTest, NoFreeableThreadMeansNothingIsFreed)
{
    std::atomic<int> destroyed {0};
    auto t = constructThread<tCensusThread>(false, 600000, false, &destroyed);
    Listener listener;
    TM()->OnFree = TNotifyEvent(&listener, &Listener::onFree);
    // There is no condition to poll for, since nothing should happen, so the test simply sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // two census cycles
    EXPECT_EQ(census(), (Census {1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(listener.freeCalls.load(), 0);
    EXPECT_EQ(destroyed.load(), 0);
    // The only thread here is the first, named "tCensusThread - 1", and it must not be killed.
    EXPECT_TRUE(log.find(QStringLiteral("Killing tCensusThread - 1")).empty());
}

TEST_F(ThreadManagerTest, ThreadMarkedFreeableIsFreedByTheManager)
{
    std::atomic<int> destroyed {0};
    auto kept = constructThread<tCensusThread>(false, 600000);
    // Marking it hands it to the manager: the test no longer owns it.
    tCensusThread* handedOver = constructThread<tCensusThread>(false, 600000, false, &destroyed).release();
    Listener listener;
    TM()->OnFree = TNotifyEvent(&listener, &Listener::onFree);
    handedOver->setcanfree(true);

    ASSERT_TRUE(waitUntil([&] { return destroyed.load() == 1; }));
    EXPECT_EQ(listener.freeCalls.load(), 1);
    EXPECT_TRUE(listener.freeOnMain.load()) << "OnFree runs on the main thread with the manager as sender";
    EXPECT_EQ(TM()->getThreads(), std::vector<txthread*> {kept.get()});
    const auto lines = log.find(QStringLiteral("Killing tCensusThread - 2"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].className, QStringLiteral("TTM"));
    EXPECT_EQ(lines[0].level, xNormal);
}

TEST_F(ThreadManagerTest, AddNamesAnnouncesAndNeverRaises)
{
    struct Row {
        const char* name;
        bool listenerThrows;
        int errors;
    };
    const std::vector<Row> rows = {
        {"a listener hears of the new thread", false, 0},
        {"a failing listener is logged as TTM.Add", true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The manager is restarted on each row, so numbering begins again and the name checked
        // below is "tCensusThread - 1".
        stopThreadManager();
        createThreadManager();
        Listener listener;
        listener.throwOnNew = row.listenerThrows;
        TM()->OnNew = TNotifyEvent(&listener, &Listener::onNew);

        std::unique_ptr<tCensusThread> t;
        // Even with a throwing listener, construction must not throw; the failure is expected only
        // as a logged error.
        ASSERT_NO_THROW(t = constructThread<tCensusThread>());
        EXPECT_EQ(listener.added, std::vector<TObject*> {t.get()});
        EXPECT_EQ(t->txthread::name, QStringLiteral("tCensusThread - 1"));
        EXPECT_EQ(TM()->getThreads(), std::vector<txthread*> {t.get()});

        // Errors that TTM.Add logged at error level, with the thread's name as value.
        std::vector<LogLine> errors;
        for (const LogLine& l : log.find(QStringLiteral("TTM.Add")))
            if (l.value == t->txthread::name && l.kind == QStringLiteral("error") && l.level == xError)
                errors.push_back(l);
        EXPECT_EQ(int(errors.size()), row.errors);
        t.reset();
        // OnNew is cleared before the listener goes out of scope at the end of the pass.
        TM()->OnNew.clear();
    }
}

TEST_F(ThreadManagerTest, StoppingTheManagerJoinsEveryThread)
{
    // The fixture already made the manager, so a second call must return the same one.
    EXPECT_EQ(createThreadManager(), TM()) << "made once";
    auto left = constructThread<tCensusThread>(false, 600000);
    auto suspended = constructThread<tCensusThread>(true, 0);
    ASSERT_TRUE(waitUntil([&] { return left->getWaiting(); }));

    stopThreadManager();
    EXPECT_EQ(TM(), nullptr);
    EXPECT_TRUE(left->Finished()) << "a thread still running at exit is stopped and joined";
    // A thread never started stays unstarted when the manager stops.
    EXPECT_FALSE(suspended->Started());
    // Their owners free them afterwards, with no manager left to tell.
    left.reset();
    suspended.reset();
}
