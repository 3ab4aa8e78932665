// The listener's refusals: the first of a kind from a peer written at once, the rest counted and
// written as one record once the interval has passed, whether or not another refusal comes.
#include "services/host/http/refusallog.h"

#include "tests/support/printto.h"

#include <QStringList>
#include <QThread>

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

// However many peers are refused, one interval holds a bounded number of records.
TEST(RefusalLogTest, ManyPeersAreCountedTogetherPastABound)
{
    Written w;
    RefusalLog log(w.sink(), IntervalMs);
    for (int i = 0; i < 10000; ++i)
        log.refused(QStringLiteral("Connection refused"), QStringLiteral("127.1.%1.%2").arg(i / 256).arg(i % 256),
                    QStringLiteral("x"));
    intervalPasses();
    log.flush();
    EXPECT_LT(w.records.size(), 600);
    EXPECT_EQ(w.records.filter(QStringLiteral("more from other peers")).size(), 1);
}
} // namespace
