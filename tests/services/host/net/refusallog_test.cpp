// The host's refusals: the first of a kind from a client written at once while the interval's few
// records at once last, the rest counted and written as a few records once the interval has
// passed, whether or not another refusal comes, however many clients are refused.
#include "services/host/net/refusallog.h"

#include "tests/support/printto.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <vector>

#include <gtest/gtest.h>

namespace {
constexpr int IntervalMs = 40;

struct Written {
    QStringList records; // "<why>: <what>"
    RefusalLog::Sink sink()
    {
        return [this](const QString& why, const QString& what) { records << why + QStringLiteral(": ") + what; };
    }
};

// Past the interval of every count made so far.
void intervalPasses()
{
    QThread::msleep(IntervalMs + 10);
}

TEST(RefusalLogTest, TheFirstIsWrittenAtOnceAndTheRestAsOneCount)
{
    Written w;
    RefusalLog log(w.sink(), IntervalMs);
    for (int i = 1; i <= 5; ++i)
        log.refused(QStringLiteral("Request malformed"), QStringLiteral("127.0.0.1"),
                    QStringLiteral("request %1").arg(i));
    log.flush();
    EXPECT_EQ(w.records, QStringList {QStringLiteral("Request malformed: request 1")}) << "counted, not written yet";
    intervalPasses();
    log.flush();
    ASSERT_EQ(w.records.size(), 2);
    EXPECT_TRUE(w.records[1].startsWith(QStringLiteral("Request malformed: 4 more from 127.0.0.1 in the last ")))
        << w.records[1].toStdString();
    EXPECT_TRUE(w.records[1].endsWith(QStringLiteral("; the last: request 5"))) << w.records[1].toStdString();
    // A whole quiet interval, and the next is written at once again.
    intervalPasses();
    log.flush();
    log.refused(QStringLiteral("Request malformed"), QStringLiteral("127.0.0.1"), QStringLiteral("request 6"));
    EXPECT_EQ(w.records.size(), 3);
    EXPECT_EQ(w.records.back(), QStringLiteral("Request malformed: request 6"));
}

TEST(RefusalLogTest, KindsAndPeersAreCountedApart)
{
    Written w;
    RefusalLog log(w.sink(), IntervalMs);
    for (int i = 0; i < 3; ++i) {
        log.refused(QStringLiteral("Request malformed"), QStringLiteral("127.0.0.1"), QStringLiteral("a"));
        log.refused(QStringLiteral("Request malformed"), QStringLiteral("127.0.0.2"), QStringLiteral("b"));
        log.refused(QStringLiteral("Request too slow"), QStringLiteral("127.0.0.1"), QStringLiteral("c"));
    }
    EXPECT_EQ(w.records.size(), 3);
    intervalPasses();
    log.flush();
    ASSERT_EQ(w.records.size(), 6);
    EXPECT_EQ(w.records.filter(QStringLiteral("2 more from 127.0.0.1")).size(), 2);
    EXPECT_EQ(w.records.filter(QStringLiteral("Request malformed: 2 more from 127.0.0.2")).size(), 1);
}

// The refusals counted in the records: one each for a record written at once, n for "<n> more".
int countedIn(const QStringList& records)
{
    int n = 0;
    for (const QString& r : records) {
        const QString what = r.mid(r.indexOf(QStringLiteral(": ")) + 2);
        const qsizetype more = what.indexOf(QStringLiteral(" more"));
        n += more > 0 && what.left(more).toInt() > 0 ? what.left(more).toInt() : 1;
    }
    return n;
}

// However many clients are refused, and however seldom each, one interval holds a few records, and
// every refusal is in them.
TEST(RefusalLogTest, ManyClientsCostAFewRecordsAnInterval)
{
    const int most = RefusalLog::AtOnce + 2 * (RefusalLog::NamedPerKind + 1);
    struct Row {
        const char* name;
        int clients;
        int rounds;
    };
    const std::vector<Row> rows {
        {"a few clients, each refused once an interval", 10, 4},
        {"hundreds of clients, each refused once an interval", 300, 4},
        {"more clients than are counted apart", 10000, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Written w;
        RefusalLog log(w.sink(), IntervalMs);
        for (int round = 0; round < row.rounds; ++round) {
            const qsizetype before = w.records.size();
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < row.clients; ++i) {
                const QString peer = QStringLiteral("127.1.%1.%2").arg(i / 256).arg(i % 256);
                log.refused(QStringLiteral("Connection refused"), peer, QStringLiteral("from ") + peer);
                log.refused(QStringLiteral("Request malformed"), peer, QStringLiteral("from ") + peer);
            }
            intervalPasses();
            log.flush();
            // A busy machine may take more than one interval for the round: `most` for each.
            const qint64 intervals = t.elapsed() / IntervalMs + 1;
            EXPECT_LE(w.records.size() - before, most * intervals)
                << "round " << round << ", " << intervals << " intervals";
        }
        EXPECT_EQ(countedIn(w.records), 2 * row.clients * row.rounds);
        if (row.clients > RefusalLog::NamedPerKind) {
            EXPECT_FALSE(w.records.filter(QStringLiteral("more from other peers")).isEmpty());
        }
    }
}

// A client is a client key: the addresses of one IPv6 /64 are counted as one client.
TEST(RefusalLogTest, AnIPv6NetworkIsOneClient)
{
    Written w;
    RefusalLog log(w.sink(), IntervalMs);
    for (int i = 1; i <= 3; ++i)
        log.refused(QStringLiteral("Connection refused"), QStringLiteral("fd00:1:2:3::%1").arg(i), QStringLiteral("x"));
    EXPECT_EQ(w.records.size(), 1);
    intervalPasses();
    log.flush();
    ASSERT_EQ(w.records.size(), 2);
    EXPECT_TRUE(w.records[1].startsWith(QStringLiteral("Connection refused: 2 more from fd00:1:2:3::1 in the last ")))
        << w.records[1].toStdString();
}
} // namespace
