// The table service under a crowd: many clients at once on a healthy database wait their turn for
// the few places on it instead of being refused, a call waits for at most the read limit, and
// refusals reach the log as a count per interval, not a record each.
#include "tests/support/peers/mariadbfixture.h"
#include "tests/services/host/table/tablehost.h"

#include "services/host/table/databasegate.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace {

QString crowdJson(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

const QJsonObject usersRead {{"atable", "USERS"}, {"asql", ""}};
const QByteArray usersAnswer = R"({"value":"OK 3 records"})";
const QByteArray failedAnswer = R"({"value":"query failed"})";

class CrowdTest : public TableHostTest {
protected:
    // Few places, so that a crowd queues for them.
    static constexpr int Places = 4;
    static constexpr int ReadLimitS = 2;
    void addSettings(QJsonObject& settings) const override
    {
        settings.insert(QStringLiteral("maxDatabaseCalls"), Places);
        settings.insert(QStringLiteral("xdbReadTimeout"), ReadLimitS);
    }
    void SetUp() override
    {
        // Refusals an earlier test left unreported go to that test's log, not to this one's.
        databaseGate().setReportIntervalMs(1);
        QThread::msleep(5);
        {
            const DatabaseGate::Pass flush(databaseGate(), 0);
        }
        databaseGate().setReportIntervalMs(10000);
        TableHostTest::SetUp();
    }
    void TearDown() override
    {
        databaseGate().setReportIntervalMs(10000);
        TableHostTest::TearDown();
    }

    // The refusal records of the log: each one's count.
    std::vector<int> refusalCounts() const
    {
        static const QRegularExpression count(QStringLiteral("^(\\d+) database calls refused"));
        std::vector<int> counts;
        for (const LogCall& c : log.calls()) {
            const QRegularExpressionMatch m = count.match(c.value.toString());
            if (c.call == QStringLiteral("error") && m.hasMatch())
                counts.push_back(m.captured(1).toInt());
        }
        return counts;
    }
};

TEST_F(CrowdTest, TwoHundredClientsAtOnceAreServedInTurn)
{
    constexpr int Clients = 200;
    constexpr int CallsEach = 6;
    std::atomic<int> wrong {0};
    std::atomic<int> calls {0};
    std::atomic<int> mostWaiting {0};
    std::atomic<bool> running {true};
    std::latch start(Clients);
    std::vector<std::thread> clients;
    clients.reserve(Clients);
    for (int i = 0; i < Clients; ++i)
        clients.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int k = 0; k < CallsEach; ++k) {
                // Reads and writes mixed: each client writes a row of its own, the last value last,
                // and all of them one shared row.
                HttpResponse r;
                QByteArray expected;
                if (k % 3 == 0) {
                    r = post(QStringLiteral("GetTable"), usersRead);
                    expected = usersAnswer;
                } else if (k % 3 == 1) {
                    r = post(QStringLiteral("UpdateTableRF"),
                             {{"atable", "MEASURES"},
                              {"aKF", "ID"},
                              {"aRF", "ID"},
                              {"aJO", crowdJson({{"ID", 1}, {"name", QStringLiteral("by %1").arg(i)}})}});
                    expected = R"({"value":1})";
                } else {
                    const QString name = QStringLiteral("crowd-%1").arg(i);
                    r = post(QStringLiteral("UpdateTableRF"),
                             {{"atable", "SETTINGS"},
                              {"aKF", "NAME"},
                              {"aRF", "NAME"},
                              {"aJO", crowdJson({{"NAME", name}, {"VAL", QString::number(k)}})}});
                    expected = QStringLiteral(R"({"value":"%1"})").arg(name).toUtf8();
                }
                calls.fetch_add(1);
                if (r.status != 200 || r.body != expected)
                    wrong.fetch_add(1);
            }
        });
    std::thread watcher([&] {
        while (running.load()) {
            const int w = databaseGate().waiting();
            if (w > mostWaiting.load())
                mostWaiting.store(w);
            QThread::usleep(200);
        }
    });
    for (std::thread& t : clients)
        t.join();
    running.store(false);
    watcher.join();

    ASSERT_EQ(calls.load(), Clients * CallsEach);
    EXPECT_LT(wrong.load() * 100, calls.load()) << wrong.load() << " of " << calls.load() << " calls failed";
    // The crowd did queue: more callers than places waited at once.
    EXPECT_GT(mostWaiting.load(), 0);
    EXPECT_LE(databaseGate().inUse(), 0);
    // Every client's row once, with its last value.
    EXPECT_EQ(db->value(QStringLiteral("SELECT COUNT(*) FROM SETTINGS WHERE NAME LIKE 'crowd-%'")),
              QString::number(Clients));
    EXPECT_EQ(db->value(QStringLiteral("SELECT COUNT(*) FROM SETTINGS WHERE NAME LIKE 'crowd-%' AND VAL <> '5'")),
              QStringLiteral("0"));
    // The shared row edited, never doubled.
    EXPECT_EQ(db->value(QStringLiteral("SELECT COUNT(*) FROM MEASURES")), QStringLiteral("2"));
    EXPECT_TRUE(db->value(QStringLiteral("SELECT name FROM MEASURES WHERE ID = 1")).startsWith(QStringLiteral("by ")));
    EXPECT_TRUE(refusalCounts().empty());
}

// The test holds places itself (the host runs in this process), so that callers must wait.
struct HeldPlaces {
    explicit HeldPlaces(int n)
    {
        for (int i = 0; i < n; ++i)
            passes.push_back(std::make_unique<DatabaseGate::Pass>(databaseGate(), 0));
    }
    bool allHeld() const
    {
        for (const auto& p : passes)
            if (!*p)
                return false;
        return true;
    }
    std::vector<std::unique_ptr<DatabaseGate::Pass>> passes;
};

TEST_F(CrowdTest, CallsWaitTheirTurnAndAreRefusedOnlyAfterTheReadLimit)
{
    struct Case {
        const char* name;
        int holdMs; // how long every place stays taken after the calls came
        QByteArray answer;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"places free again within the wait: every call is answered", 400, usersAnswer, false},
        {"no place for longer than the read limit: refused at the limit", ReadLimitS * 1000 + 1500, failedAnswer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const quint64 refusedBefore = databaseGate().refusals();
        std::vector<std::future<std::pair<QByteArray, qint64>>> waiting;
        {
            HeldPlaces held(Places);
            ASSERT_TRUE(held.allHeld());
            for (int i = 0; i < 12; ++i)
                waiting.push_back(std::async(std::launch::async, [this] {
                    QElapsedTimer t;
                    t.start();
                    const HttpResponse r = post(QStringLiteral("GetTable"), usersRead);
                    return std::pair(r.body, t.elapsed());
                }));
            QThread::msleep(c.holdMs);
        }
        for (auto& w : waiting) {
            const auto [body, ms] = w.get();
            EXPECT_EQ(body, c.answer);
            if (c.refused) {
                // Waited the read limit, not the time the places stayed taken.
                EXPECT_GE(ms, ReadLimitS * 1000 - 100);
                EXPECT_LT(ms, ReadLimitS * 1000 + 1000);
            }
        }
        EXPECT_EQ(databaseGate().refusals() - refusedBefore, c.refused ? 12u : 0u);
    }
}

TEST_F(CrowdTest, RefusalsAreLoggedAsACountPerInterval)
{
    constexpr int Calls = 30;
    databaseGate().setReportIntervalMs(500);
    {
        HeldPlaces held(Places);
        ASSERT_TRUE(held.allHeld());
        std::vector<std::future<QByteArray>> waiting;
        for (int i = 0; i < Calls; ++i)
            waiting.push_back(
                std::async(std::launch::async, [this] { return post(QStringLiteral("GetTable"), usersRead).body; }));
        for (auto& w : waiting)
            EXPECT_EQ(w.get(), failedAnswer);
    }
    // What the first record left out is written when the interval ends, with no call after it.
    const auto total = [this] {
        int n = 0;
        for (int count : refusalCounts())
            n += count;
        return n;
    };
    QElapsedTimer t;
    t.start();
    while (total() < Calls && t.elapsed() < 20000)
        QThread::msleep(10);
    EXPECT_EQ(total(), Calls);
    const std::vector<int> counts = refusalCounts();
    // The refusals came within a moment of each other: a record at the first and one with the rest.
    EXPECT_LE(counts.size(), 3u);
    // Each record says where the calls came from.
    for (const LogCall& c : log.calls()) {
        const QString text = c.value.toString();
        if (c.call == QStringLiteral("error") && text.contains(QStringLiteral("database calls refused"))) {
            EXPECT_TRUE(text.contains(QStringLiteral("from 127.0.0.1 ("))) << text.toStdString();
        }
    }
    // No record for each refused call under any other name.
    int perCall = 0;
    for (const LogCall& c : log.calls())
        perCall += c.call == QStringLiteral("error") && c.value.toString().contains(QStringLiteral("waits on it"));
    EXPECT_EQ(perCall, 0);
}

// Every place on the database taken by calls that wait on a locked table, with many more queued
// behind them, on a fresh host: calls that need no database are answered at once, ahead of them
// all, and every queued call is answered once the table is free.
class LockedTableTest : public TableHostTest {
protected:
    // Calls wait on the lock for as long as the test holds it, never for their read limit.
    void addSettings(QJsonObject& settings) const override { settings.insert(QStringLiteral("xdbReadTimeout"), 120); }
    HttpResponse get(const QString& path) const
    {
        HttpRequest r;
        r.url = base() + path;
        r.inactivityTimeoutMs = 30000;
        return httpTransfer(r);
    }
};

TEST_F(LockedTableTest, CallsWithoutTheDatabaseNeverWaitBehindDatabaseCalls)
{
    constexpr int Waiting = 200;
    ASSERT_TRUE(db->exec(QStringLiteral("LOCK TABLES USERS WRITE")));
    std::vector<std::future<QByteArray>> reads;
    for (int i = 0; i < Waiting; ++i)
        reads.push_back(
            std::async(std::launch::async, [this] { return post(QStringLiteral("GetTable"), usersRead).body; }));
    QElapsedTimer t;
    t.start();
    while (databaseGate().inUse() < databaseGate().limit() && t.elapsed() < 30000)
        QThread::msleep(5);
    ASSERT_EQ(databaseGate().inUse(), databaseGate().limit()) << "the reads did not take every place";

    struct Quick {
        const char* name;
        std::function<HttpResponse()> call;
        QByteArray answer;
    };
    const std::vector<Quick> quick = {
        {"Sum", [this] { return get(QStringLiteral("/DBService/Sum?A=1&B=2")); }, R"({"value":3})"},
        {"EchoString",
         [this] {
             return post(QStringLiteral("EchoString"), {{"Value", "here"}});
         },
         R"({"value":"here"})"},
        {"HasWS", [this] { return get(QStringLiteral("/DBService/HasWS")); }, R"({"value":false})"},
    };
    for (const Quick& q : quick) {
        SCOPED_TRACE(q.name);
        const HttpResponse r = q.call();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, q.answer);
    }
    // None of the reads could end meanwhile: the table was locked all along.
    int answered = 0;
    for (auto& r : reads)
        answered += r.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    EXPECT_EQ(answered, 0);

    ASSERT_TRUE(db->exec(QStringLiteral("UNLOCK TABLES")));
    int right = 0;
    for (auto& r : reads)
        right += r.get() == usersAnswer;
    EXPECT_EQ(right, Waiting);
}

} // namespace
