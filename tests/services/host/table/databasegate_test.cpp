// The database gate on its own: places under the limit, the queue in arrival order, a wait that
// ends, the one call that tries an unreachable database, and refusals counted into few records.
#include "services/host/table/databasegate.h"

#include "tests/support/recordinglog.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Waits (bounded) until `n` calls wait at the gate.
bool waitersReach(const DatabaseGate& gate, int n)
{
    QElapsedTimer t;
    t.start();
    while (gate.waiting() < n && t.elapsed() < 20000)
        QThread::msleep(1);
    return gate.waiting() >= n;
}

TEST(DatabaseGate, PlacesUnderTheLimitAndNoMore)
{
    DatabaseGate gate;
    gate.setLimit(2);
    auto a = std::make_unique<DatabaseGate::Pass>(gate, 0);
    const DatabaseGate::Pass b(gate, 0);
    const DatabaseGate::Pass c(gate, 0);
    EXPECT_TRUE(*a);
    EXPECT_TRUE(b);
    EXPECT_FALSE(c);
    EXPECT_EQ(gate.inUse(), 2);
    a.reset();
    EXPECT_EQ(gate.inUse(), 1);
    EXPECT_TRUE(DatabaseGate::Pass(gate, 0));
}

TEST(DatabaseGate, WaitingCallsGetPlacesInTheOrderTheyCame)
{
    DatabaseGate gate;
    gate.setLimit(1);
    auto held = std::make_unique<DatabaseGate::Pass>(gate, 0);
    ASSERT_TRUE(*held);
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::future<bool>> calls;
    for (int i = 0; i < 4; ++i) {
        calls.push_back(std::async(std::launch::async, [&, i] {
            const DatabaseGate::Pass p(gate, 20000);
            if (p) {
                std::lock_guard g(lock);
                order.push_back(i);
            }
            QThread::msleep(5);
            return bool(p);
        }));
        ASSERT_TRUE(waitersReach(gate, i + 1));
    }
    held.reset();
    for (auto& c : calls)
        EXPECT_TRUE(c.get());
    EXPECT_EQ(order, (std::vector<int> {0, 1, 2, 3}));
    EXPECT_EQ(gate.inUse(), 0);
    EXPECT_EQ(gate.waiting(), 0);
}

TEST(DatabaseGate, AWaitEndsAtItsLimitAndARaisedLimitLetsWaitersIn)
{
    DatabaseGate gate;
    gate.setLimit(1);
    const DatabaseGate::Pass held(gate, 0);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(DatabaseGate::Pass(gate, 300));
    EXPECT_GE(t.elapsed(), 290);
    EXPECT_EQ(gate.waiting(), 0);

    auto waiter = std::async(std::launch::async, [&] { return bool(DatabaseGate::Pass(gate, 20000)); });
    ASSERT_TRUE(waitersReach(gate, 1));
    gate.setLimit(2);
    EXPECT_TRUE(waiter.get());
}

TEST(DatabaseGate, AnUnreachableDatabaseIsTriedByOneCallAtATime)
{
    DatabaseGate gate;
    gate.setLimit(1);
    auto held = std::make_unique<DatabaseGate::Pass>(gate, 0);
    auto waiter = std::async(std::launch::async, [&] {
        QElapsedTimer t;
        t.start();
        const bool got = bool(DatabaseGate::Pass(gate, 20000));
        return std::pair(got, t.elapsed());
    });
    ASSERT_TRUE(waitersReach(gate, 1));
    // The holder's connection timed out: those waiting give up at once.
    gate.unreachable();
    const auto [got, ms] = waiter.get();
    EXPECT_FALSE(got);
    EXPECT_LT(ms, 10000);
    held.reset();

    gate.setLimit(4);
    auto trying = std::make_unique<DatabaseGate::Pass>(gate, 20000);
    EXPECT_TRUE(*trying);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(DatabaseGate::Pass(gate, 20000)) << "a second call while one tries";
    EXPECT_LT(t.elapsed(), 1000);
    trying.reset();
    // It answered: every place is there again.
    gate.reached();
    EXPECT_FALSE(gate.isUnreachable());
    const DatabaseGate::Pass a(gate, 0);
    const DatabaseGate::Pass b(gate, 0);
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}

TEST(DatabaseGate, RefusalsAreCountedIntoFewRecords)
{
    RecordingLog log;
    TLogProvider* old = logProvider();
    setLogProvider(&log);
    {
        DatabaseGate gate;
        gate.setReportIntervalMs(300);
        for (int i = 0; i < 1000; ++i)
            gate.refused("GetTable");
        QThread::msleep(350);
        {
            const DatabaseGate::Pass next(gate, 0);
        } // the next call reports the rest
        EXPECT_EQ(gate.refusals(), 1000u);
    }
    setLogProvider(old);
    const QStringList errors = log.errors();
    ASSERT_EQ(errors.size(), 2) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(errors.at(0).startsWith(QStringLiteral("GetTable = 1 database calls refused")));
    EXPECT_TRUE(errors.at(1).contains(QStringLiteral("= 999 database calls refused")));
}

// With its writer started (the service's settings start it), a count is written when its
// interval ends, whether or not another call comes, with the addresses the refused calls came
// from; the last stop writes what is left.
TEST(DatabaseGate, RefusalsAreWrittenOnTimeWithTheCallersAddresses)
{
    RecordingLog log;
    TLogProvider* old = logProvider();
    setLogProvider(&log);
    {
        DatabaseGate gate;
        gate.setReportIntervalMs(300);
        gate.startReporting();
        gate.startReporting(); // a second user of the writer
        gate.refused("GetTable", QStringLiteral("127.0.0.1"));
        for (int i = 0; i < 1000; ++i)
            gate.refused("GetTable", i % 2 ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.2"));
        for (int i = 0; i < 20; ++i)
            gate.refused("GetTable", QStringLiteral("127.0.1.%1").arg(i));
        gate.refused("GetTable");
        QElapsedTimer t;
        t.start();
        while (log.errors().size() < 2 && t.elapsed() < 20000)
            QThread::msleep(5);
        gate.stopReporting(); // the other user still has it
        gate.refused("UpdateTable", QStringLiteral("::1"));
        t.restart();
        while (log.errors().size() < 3 && t.elapsed() < 20000)
            QThread::msleep(5);
        gate.refused("UpdateTable", QStringLiteral("127.0.0.3"));
        gate.stopReporting();
    }
    setLogProvider(old);
    const QStringList errors = log.errors();
    ASSERT_EQ(errors.size(), 4) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(errors.at(0).startsWith(QStringLiteral("GetTable = 1 database calls refused")));
    EXPECT_TRUE(errors.at(0).endsWith(QStringLiteral("; from 127.0.0.1 (1)")));
    // The first few addresses each with its calls, the others' calls together; a call without an
    // address in the count only.
    EXPECT_TRUE(errors.at(1).startsWith(QStringLiteral("GetTable = 1021 database calls refused")));
    for (const char* part : {"127.0.0.1 (500)", "127.0.0.2 (500)", "127.0.1.0 (1)", "other addresses (14)"})
        EXPECT_TRUE(errors.at(1).contains(QLatin1String(part))) << part;
    EXPECT_TRUE(errors.at(2).startsWith(QStringLiteral("UpdateTable = 1 database calls refused")));
    EXPECT_TRUE(errors.at(2).endsWith(QStringLiteral("from ::1 (1)")));
    EXPECT_TRUE(errors.at(3).endsWith(QStringLiteral("from 127.0.0.3 (1)")));
}

} // namespace
