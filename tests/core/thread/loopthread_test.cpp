/*
 * Tests the loop thread base class TXLoopThread through tTickThread, which counts its passes,
 * records which threads ran init and Work, and, per TickOptions, sets its wait between passes or
 * throws from init or Work. Each test builds a thread with constructThread, polls a flag with
 * waitUntil, then checks counters, timing properties, log lines or the thread manager's list. Most
 * tests rely on a zero wait meaning a single pass followed by the thread finishing, and on a long
 * wait keeping the thread in getWaiting() until kill, Terminate or destruction ends it.
 */
#include "core/reflection/reflect.h"
#include "core/thread/txloopthread.h"

#include "tests/core/thread/threadtesting.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace {
// Settings for tTickThread: waitMS goes to setWaitMS in init, and the two flags make init or Work
// throw a std::runtime_error.
struct TickOptions {
    int waitMS = 0;
    bool failInit = false;
    bool failWork = false;
};
} // namespace

// Counts its passes and remembers where init and Work ran.
class tTickThread : public TXLoopThread {
    ZR_OBJECT(tTickThread, TXLoopThread)
public:
    explicit tTickThread(bool createSuspended = true, TickOptions o = {}) : TXLoopThread(createSuspended), m_options(o)
    {}
    // Stops the loop here, before this class's members are destroyed, because Work on the worker
    // thread writes passes and workThread.
    ~tTickThread() override { Stop(); }

    // Runs on the constructing thread, as the first test checks, and sets the wait before any
    // failure so a failing init still has its options applied.
    void init() override
    {
        initThread = std::this_thread::get_id();
        setWaitMS(m_options.waitMS);
        // The exception escapes constructThread; FailedInitRaisesAndLeavesTheManager expects it
        // there and expects the thread gone from the manager.
        if (m_options.failInit)
            throw std::runtime_error("connection refused");
        initDone = true;
    }
    void Work() override
    {
        // Records a pass that began before init finished; every test that checks it expects false.
        if (!initDone)
            workBeforeInit = true;
        workThread = std::this_thread::get_id();
        passes.fetch_add(1);
        if (m_options.failWork)
            throw std::runtime_error("pass failed");
    }

    // Atomic because the worker thread writes these while the test thread polls them; the two
    // thread ids below are plain and are read only after Finished().
    std::atomic<int> passes {0};
    std::atomic<bool> initDone {false};
    std::atomic<bool> workBeforeInit {false};
    std::thread::id initThread;
    std::thread::id workThread;

private:
    TickOptions m_options;
};

class tOtherThread : public TXLoopThread {
    ZR_OBJECT(tOtherThread, TXLoopThread)
public:
    explicit tOtherThread(bool createSuspended = true) : TXLoopThread(createSuspended) {}
};

// Both classes register in the same group; NamesCountEveryRegistration shows the name counter runs
// across both of them.
ZR_REGISTER(tTickThread, "tests.threads")
{}
ZR_REGISTER(tOtherThread, "tests.threads")
{}

using LoopThreadTest = ThreadFixture;

TEST_F(LoopThreadTest, WaitMSZeroRunsExactlyOnePassAfterInit)
{
    // A waitMS of 0 gives exactly one pass, and WaitStarted stays at 0 because the loop never
    // enters a wait.
    auto t = constructThread<tTickThread>(false, TickOptions {0});
    ASSERT_TRUE(waitUntil([&] { return t->Finished(); }));
    EXPECT_EQ(t->passes.load(), 1);
    EXPECT_EQ(t->getLoopCount(), 1);
    EXPECT_FALSE(t->workBeforeInit.load());
    EXPECT_EQ(t->initThread, std::this_thread::get_id()) << "init runs on the constructing thread";
    EXPECT_NE(t->workThread, std::this_thread::get_id());
    EXPECT_FALSE(t->getWaiting());
    EXPECT_GT(double(t->getLoopStarted()), 0.0);
    EXPECT_GE(double(t->getLoopEnded()), double(t->getLoopStarted()));
    EXPECT_FALSE(t->getLoopRunTime().isEmpty());
    EXPECT_EQ(double(t->getWaitStarted()), 0.0) << "a single pass never waits";
}

// Both threads start suspended: after 200 ms init has run but no pass has, and ThreadID() is still
// 0.
TEST_F(LoopThreadTest, SuspendedThreadRunsOnlyWhenStarted)
{
    auto never = constructThread<tTickThread>(true, TickOptions {0});
    auto later = constructThread<tTickThread>(true, TickOptions {0});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (tTickThread* t : {never.get(), later.get()}) {
        EXPECT_TRUE(t->initDone.load());
        EXPECT_EQ(t->passes.load(), 0);
        EXPECT_TRUE(t->Suspended());
        EXPECT_FALSE(t->Started());
        EXPECT_FALSE(t->Finished());
        EXPECT_EQ(t->ThreadID(), 0);
    }

    later->Start();
    ASSERT_TRUE(waitUntil([&] { return later->Finished(); }));
    EXPECT_EQ(later->passes.load(), 1);
    // A thread can be started only once; a second Start throws std::logic_error.
    EXPECT_THROW(later->Start(), std::logic_error);

    // Stopping (as freeing does) a thread that was never started does not run it either.
    never->Stop();
    EXPECT_EQ(never->passes.load(), 0);
    EXPECT_FALSE(never->Finished());
}

TEST_F(LoopThreadTest, PassesRepeatAfterTheWait)
{
    // With a 1000 ms wait, two passes need about a second, so the 5000 ms limit leaves room on a
    // slow machine.
    auto t = constructThread<tTickThread>(false, TickOptions {1000});
    ASSERT_TRUE(waitUntil([&] { return t->getLoopCount() >= 2; }, 5000));
    EXPECT_GT(double(t->getWaitStarted()), 0.0);
    EXPECT_FALSE(t->Finished());
}

TEST_F(LoopThreadTest, KillEndsALongWaitPromptly)
{
    // A 600000 ms wait would outlast the test; kill must cut it short within the 1500 ms allowed
    // below.
    auto t = constructThread<tTickThread>(false, TickOptions {600000});
    ASSERT_TRUE(waitUntil([&] { return t->getWaiting(); }));
    t->setkill(true);
    ASSERT_TRUE(waitUntil([&] { return t->Finished(); }, 1500)) << "kill must end the wait within about a second";
    EXPECT_EQ(t->getLoopCount(), 1);
    EXPECT_FALSE(t->getWaiting());
}

// Terminate ends the loop once the current 1000 ms wait is over without running a second pass, and
// it leaves kill false, so it works apart from the kill flag.
TEST_F(LoopThreadTest, TerminateEndsTheLoopAfterTheWaitWithoutAnotherPass)
{
    auto t = constructThread<tTickThread>(false, TickOptions {1000});
    ASSERT_TRUE(waitUntil([&] { return t->getWaiting(); }));
    t->Terminate();
    ASSERT_TRUE(waitUntil([&] { return t->Finished(); }, 3000));
    EXPECT_EQ(t->getLoopCount(), 1);
    EXPECT_FALSE(t->getkill());
}

TEST_F(LoopThreadTest, DestroyingAThreadInALongWaitReturns)
{
    // The thread is freed while its 600000 ms wait is still running, so a destructor that sat out
    // the wait would time out after 5000 ms.
    auto t = constructThread<tTickThread>(false, TickOptions {600000});
    ASSERT_TRUE(waitUntil([&] { return t->getWaiting(); }));
    // Freed on another thread so that a hang shows as a failure instead of a stuck run; the
    // main thread keeps serving Synchronize meanwhile.
    std::promise<void> freed;
    std::future<void> done = freed.get_future();
    // Freed on its own thread, with the promise signalling completion, so the test thread keeps
    // polling and can report a hang instead of blocking.
    std::thread owner([&] {
        t.reset();
        freed.set_value();
    });
    const bool ok =
        waitUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000);
    owner.join();
    EXPECT_TRUE(ok) << "destroying a waiting loop thread must not wait out its WaitMS";
}

TEST_F(LoopThreadTest, WorkingFlagLogsInsteadOfWork)
{
    // Working set before Start makes the pass log a line instead of calling Work, yet LoopCount
    // still becomes 1.
    auto t = constructThread<tTickThread>(true, TickOptions {0});
    t->Working = true;
    t->Start();
    ASSERT_TRUE(waitUntil([&] { return t->Finished(); }));
    EXPECT_EQ(t->passes.load(), 0);
    EXPECT_EQ(t->getLoopCount(), 1);
    // Exactly one matching log line is expected, at level xNormal, with kind "Send" and the class
    // name.
    const auto lines = log.find(QString(28, QLatin1Char('E')));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].className, QStringLiteral("tTickThread"));
    EXPECT_EQ(lines[0].kind, QStringLiteral("Send"));
    EXPECT_EQ(lines[0].level, xNormal);
}

// Pause is requested before Start; the worker then sits in getpaused() with LoopCount 0 until the
// row's release arrives.
TEST_F(LoopThreadTest, PauseHoldsTheLoopUntilUnPauseOrKill)
{
    struct Row {
        const char* name;
        bool release; // true: UnPause, false: kill
        int passes;
    };
    const std::vector<Row> rows = {
        {"UnPause lets the pass run", true, 1},
        {"kill ends a paused thread without a pass", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto t = constructThread<tTickThread>(true, TickOptions {0});
        t->Pause();
        t->Start();
        ASSERT_TRUE(waitUntil([&] { return t->getpaused(); }));
        EXPECT_EQ(t->getLoopCount(), 0);
        if (row.release)
            t->UnPause();
        else
            t->setkill(true);
        ASSERT_TRUE(waitUntil([&] { return t->Finished(); }));
        // After either release both request flags are cleared and paused is false, so a paused
        // thread leaves no state behind.
        EXPECT_EQ(t->passes.load(), row.passes);
        EXPECT_FALSE(t->getpaused());
        EXPECT_FALSE(t->RequestPause.load());
        EXPECT_FALSE(t->RequestUnPause.load());
    }
}

TEST_F(LoopThreadTest, NamesCountEveryRegistration)
{
    // Numbers come from one counter across classes: tTickThread gets 1 and tOtherThread gets 2.
    auto first = constructThread<tTickThread>();
    auto second = constructThread<tOtherThread>();
    EXPECT_EQ(first->txthread::name, QStringLiteral("tTickThread - 1"));
    EXPECT_EQ(second->txthread::name, QStringLiteral("tOtherThread - 2"));

    first.reset();
    // Freeing the first thread does not give its number back, so the next one is 3, and the
    // manager lists only the two threads still alive, in creation order.
    auto third = constructThread<tTickThread>();
    EXPECT_EQ(third->txthread::name, QStringLiteral("tTickThread - 3")) << "a freed thread's number is not reused";
    EXPECT_EQ(TM()->getThreads(), (std::vector<txthread*> {second.get(), third.get()}));

    // The loop thread publishes a name of its own that nothing sets; the manager's stays apart.
    const PropInfo* own = TXLoopThread::staticClass().property(u"name");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->declaredIn, &TXLoopThread::staticClass());
    EXPECT_EQ(own->get(third.get()).toString(), QString());
    EXPECT_EQ(txthread::staticClass().property(u"name")->get(third.get()).toString(),
              QStringLiteral("tTickThread - 3"));
}

TEST_F(LoopThreadTest, FailedInitRaisesAndLeavesTheManager)
{
    auto survivor = constructThread<tTickThread>();
    EXPECT_THROW(constructThread<tTickThread>(true, TickOptions {0, true}), std::runtime_error);
    EXPECT_EQ(TM()->getThreads(), std::vector<txthread*> {survivor.get()});
}

TEST_F(LoopThreadTest, FailureInWorkEndsTheThreadAndIsLogged)
{
    // failWork with a 1000 ms wait: the thread still finishes after its first pass, because the
    // exception ends the loop instead of waiting.
    auto t = constructThread<tTickThread>(false, TickOptions {1000, false, true});
    ASSERT_TRUE(waitUntil([&] { return t->Finished(); }));
    EXPECT_EQ(t->passes.load(), 1);
    // The exception text is kept as FatalException and logged once as an "error" line under
    // "tTickThread.Execute".
    EXPECT_EQ(t->FatalException(), QStringLiteral("pass failed"));
    const auto lines = log.find(QStringLiteral("tTickThread.Execute"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, QStringLiteral("error"));
    EXPECT_EQ(lines[0].value, QStringLiteral("pass failed"));
}

TEST(LoopThreadFormat, RunTimeHasThousandsSeparatorsAndNoDecimals)
{
    struct Row {
        const char* name;
        QLocale locale;
        qint64 ms;
        QString expected;
    };
    const std::vector<Row> rows = {
        {"comma thousands", QLocale(QLocale::English, QLocale::UnitedStates), 1234, QStringLiteral("1,234")},
        {"under a millisecond", QLocale(QLocale::English, QLocale::UnitedStates), 0, QStringLiteral("0")},
        {"below a thousand", QLocale(QLocale::English, QLocale::UnitedStates), 999, QStringLiteral("999")},
        {"millions", QLocale(QLocale::English, QLocale::UnitedStates), 1234567, QStringLiteral("1,234,567")},
        {"dot thousands", QLocale(QLocale::German, QLocale::Germany), 1234, QStringLiteral("1.234")},
    };
    // Holds the default locale from before the loop; only EXPECT checks are used inside the loop,
    // so the restore below is always reached and later tests see the original locale.
    const QLocale saved;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QLocale::setDefault(row.locale);
        // ns formats milliseconds with the default locale's group separator and no decimals, e.g.
        // 1234567 gives "1,234,567" in US English and 1234 gives "1.234" in German.
        EXPECT_EQ(TXLoopThread::ns(row.ms), row.expected);
    }
    QLocale::setDefault(saved);
}

TEST(LoopThreadReflection, PublishedProperties)
{
    struct Row {
        const ClassInfo* cls;
        const char* name;
        TypeKind kind;
        bool writable;
        // writable means the property has a setter; watched means it carries the "TW" attribute.
        bool watched;
    };
    const ClassInfo* loop = &TXLoopThread::staticClass();
    const ClassInfo* base = &txthread::staticClass();
    const ClassInfo* tm = &TTM::staticClass();
    const std::vector<Row> rows = {
        {base, "canfree", TypeKind::Enumeration, true, false},
        {base, "kill", TypeKind::Enumeration, true, false},
        {base, "name", TypeKind::UString, true, false},
        {loop, "WaitMS", TypeKind::Integer, true, false},
        {loop, "Waiting", TypeKind::Enumeration, false, true},
        {loop, "WaitStarted", TypeKind::Float, false, false},
        {loop, "LoopCount", TypeKind::Int64, false, true},
        {loop, "LoopStarted", TypeKind::Float, false, false},
        {loop, "LoopEnded", TypeKind::Float, false, true},
        {loop, "LoopRunTime", TypeKind::UString, false, true},
        {loop, "paused", TypeKind::Enumeration, false, false},
        {loop, "onFinish", TypeKind::Method, true, false},
        {loop, "StopWaiting", TypeKind::Enumeration, true, false},
        {loop, "LR", TypeKind::UString, true, false},
        {loop, "LR2", TypeKind::UString, true, false},
        {loop, "enabled", TypeKind::Enumeration, true, false},
        {loop, "suspended", TypeKind::Enumeration, false, false},
        {loop, "started", TypeKind::Enumeration, false, false},
        {loop, "threadid", TypeKind::Int64, false, false},
        {loop, "priority", TypeKind::Enumeration, true, false},
        {loop, "kill", TypeKind::Enumeration, true, false},
        {tm, "Threads", TypeKind::DynArray, false, false},
        {tm, "ToFree", TypeKind::DynArray, false, false},
        {tm, "OnNew", TypeKind::Method, true, false},
        {tm, "OnFree", TypeKind::Method, true, false},
        {tm, "ThreadCount", TypeKind::Integer, false, false},
        {tm, "ThreadsFinished", TypeKind::Integer, false, false},
        {tm, "ThreadsCanFree", TypeKind::Integer, false, false},
        {tm, "ThreadsTerminated", TypeKind::Integer, false, false},
        {tm, "ThreadsDOA", TypeKind::Integer, false, false},
        {tm, "LastKill", TypeKind::Integer, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(qPrintable(row.cls->name() + u'.' + QString::fromLatin1(row.name)));
        const PropInfo* p = row.cls->property(QString::fromLatin1(row.name));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->name, QString::fromLatin1(row.name));
        EXPECT_EQ(p->kind(), row.kind);
        EXPECT_EQ(p->hasSetter(), row.writable);
        EXPECT_EQ(p->hasAttribute(u"TW"), row.watched);
    }
    // WaitStarted has kind Float but reports its type name as TDateTime.
    EXPECT_EQ(loop->property(u"WaitStarted")->typeName(), QStringLiteral("TDateTime"));
    // The Threads array's elements are typed as txthread, which, like TThread, is abstract.
    EXPECT_EQ(tm->property(u"Threads")->type->element->declaredClass(), base);
    EXPECT_TRUE(TThread::staticClass().isAbstract());
    EXPECT_TRUE(txthread::staticClass().isAbstract());
}
