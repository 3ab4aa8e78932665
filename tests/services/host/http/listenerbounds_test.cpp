// The listener's bounds against clients that keep what they should not: connections whose answers
// nobody reads close within the limits after "Connection: close" or a refusal, plain and over TLS;
// at the connection cap an idle
// connection of the address holding the most gives its place to another address; unread answers
// hold none of the body budget; refusals of many peers cost a few records a second. Clients come
// from addresses of 127/8 of their own.
#include "core/reflection/reflect.h"
#include "services/host/server/txdserver.h"
#include "tests/support/loopbackflow.h"
#include "tests/support/sumechohosttest.h"
#include "tests/support/recordinglog.h"
#include "tests/support/sumechoservice.h"
#include "tests/support/testhome.h"
#include "tools/common/testcerts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
constexpr qint64 MiB = 1024 * 1024;
const QByteArray BundleRequest = "GET /x/SwaggerUI/swagger-ui-bundle.js HTTP/1.1\r\nHost: h\r\n\r\n";
const QByteArray SumRequest = "GET /x/SumEchoService/Sum?A=1&B=2 HTTP/1.1\r\nHost: h\r\n\r\n";

int recordsOf(const RecordingLog& log, const QString& name)
{
    const std::vector<LogCall> calls = log.calls();
    return int(std::count_if(calls.begin(), calls.end(), [&](const LogCall& c) { return c.name == name; }));
}

// The refusals a kind's records count: one for a record of its own, n for "<n> more ...".
int refusalsIn(const RecordingLog& log, const QString& name)
{
    int n = 0;
    for (const LogCall& c : log.calls()) {
        if (c.name != name)
            continue;
        const QString what = c.value.toString();
        const qsizetype more = what.indexOf(QStringLiteral(" more"));
        n += more > 0 && what.left(more).toInt() > 0 ? what.left(more).toInt() : 1;
    }
    return n;
}

// The connections to a local port that a process still holds (the kernel's table lists a socket
// closed by its process, which the kernel still tries to send, without its inode).
int heldConnections(quint16 port)
{
    int n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 10 || !fields[1].contains(':'))
                continue;
            const bool listening = fields[3] == "0A";
            const quint16 local = quint16(fields[1].mid(fields[1].indexOf(':') + 1).toUInt(nullptr, 16));
            n += local == port && !listening && fields[9] != "0";
        }
    }
    return n;
}

class ListenerBoundsTest : public SumEchoHostTest {
protected:
    // A page file larger than the kernel's buffers take while nobody reads, and small enough
    // that the next request is read while part of it waits unsent.
    ListenerBoundsTest() : SumEchoHostTest(3000 * 1000) {}
};

// Clients that ask for a large answer and never read it, the next request asking to close or
// being refused: every connection is closed within the limits, plain and over TLS, where what
// waits unsent is encrypted.
TEST_F(ListenerBoundsTest, ConnectionsWhoseAnswersNobodyReadsCloseWithinTheLimits)
{
    constexpr int Clients = 8;
    struct Row {
        const char* name;
        bool tls;
        QByteArray requests;
    };
    const QByteArray closeAsked =
        "GET /x/SwaggerUI/swagger-ui-bundle.js HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    const QByteArray malformed = "GET /x/SumEchoService/Sum?A=1&B=2 HTTP/1.1\r\nHost: h\r\nno colon here\r\n\r\n";
    const std::vector<Row> rows {
        {"plain, Connection: close after an unread answer", false, BundleRequest + closeAsked},
        {"plain, a refusal after an unread answer", false, BundleRequest + malformed},
        {"TLS, Connection: close after an unread answer", true, BundleRequest + closeAsked},
        {"TLS, a refusal after an unread answer", true, BundleRequest + malformed},
    };
    host->limits.idleMs = 3000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host->setActive(false);
        if (row.tls)
            useTls();
        ASSERT_TRUE(host->start()) << host->getError().toStdString();
        std::vector<std::unique_ptr<Flow>> plain;
        std::vector<std::unique_ptr<QSslSocket>> tls;
        for (int i = 0; i < Clients; ++i) {
            if (!row.tls) {
                plain.push_back(std::make_unique<Flow>(host->listeningPort(), row.requests));
                continue;
            }
            tls.push_back(tlsClient());
            ASSERT_TRUE(tls.back()) << "no TLS connection";
            tls.back()->setReadBufferSize(4096);
            tls.back()->write(row.requests);
            tls.back()->waitForBytesWritten(5000);
        }
        // From here on no client reads. The host's ends of the connections are counted: a
        // connection the host closed with its answer unsent still looks open to a client that
        // does not read.
        QElapsedTimer t;
        t.start();
        int open = Clients;
        while (open > 0 && t.elapsed() < host->limits.idleMs + 20000) {
            for (auto& f : plain)
                f->turn(false);
            QThread::msleep(50);
            open = heldConnections(host->listeningPort());
        }
        EXPECT_EQ(open, 0) << open << " of " << Clients << " open after " << t.elapsed() << " ms";
        RecordProperty(row.tls ? "tls_closed_after_ms" : "plain_closed_after_ms", int(t.elapsed()));
    }
}

// Four addresses hold every place with idle keep-alive connections: a fifth address is served,
// one idle connection giving it its place; the share of one address stays a bound of its own.
TEST_F(ListenerBoundsTest, FourAddressesHoldingEveryPlaceDenyNoOne)
{
    host->limits.maxConnections = 40;
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    const std::vector<quint32> holders {Attacker, Attacker + 2, Attacker + 3, Attacker + 4};
    std::vector<std::unique_ptr<Flow>> held;
    for (const quint32 from : holders)
        for (int i = 0; i < 10; ++i) {
            held.push_back(std::make_unique<Flow>(host->listeningPort(), SumRequest, 0, from));
            ASSERT_TRUE(held.back()->ok());
        }
    ASSERT_TRUE(drive(held, true, 20000, [&] {
        return std::all_of(held.begin(), held.end(), [](const auto& f) { return answered(*f); });
    })) << "the holders are served";
    const auto open = [&] {
        return int(std::count_if(held.begin(), held.end(), [](const auto& f) { return !f->closed(); }));
    };
    EXPECT_EQ(open(), 40);
    // The victims come from an address that holds no place, and keep their connections.
    std::vector<std::unique_ptr<Flow>> victims;
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        std::vector<std::unique_ptr<Flow>> one;
        one.push_back(std::make_unique<Flow>(host->listeningPort(), SumRequest, 0, Victim));
        drive(one, true, 5000, [&] { return answered(*one.front()) || one.front()->closed(); });
        EXPECT_TRUE(one.front()->got().startsWith("HTTP/1.1 200 "))
            << "not served: " << one.front()->got().toStdString();
        victims.push_back(std::move(one.front()));
        drive(held, true, 300, [] { return false; });
    }
    EXPECT_EQ(open(), 37) << "one idle connection gave way for each";
    EXPECT_GE(recordsOf(log, QStringLiteral("Idle connection closed")), 1);
    // An address past its share is still refused, idle places or not.
    std::vector<std::unique_ptr<Flow>> more;
    for (int i = 0; i < 4; ++i)
        more.push_back(std::make_unique<Flow>(host->listeningPort(), SumRequest, 0, holders.front()));
    drive(more, true, 5000, [&] {
        return std::all_of(more.begin(), more.end(), [](const auto& f) { return answered(*f) || f->closed(); });
    });
    const int refused = int(
        std::count_if(more.begin(), more.end(), [](const auto& f) { return f->got().startsWith("HTTP/1.1 503 "); }));
    EXPECT_GE(refused, 1) << "the share is a bound of its own";
}

// Three 8 MiB calls whose answers nobody reads: another client's call with a body is served.
TEST_F(ListenerBoundsTest, UnreadAnswersHoldNoneOfTheBodyBudget)
{
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    const QByteArray large = echoStringRequest(echoStringBody(8 * MiB));
    std::vector<std::unique_ptr<Flow>> unread;
    for (int i = 0; i < 3; ++i)
        unread.push_back(std::make_unique<Flow>(host->listeningPort(), large, 4096));
    // Each call has its body once its answer has begun to come.
    ASSERT_TRUE(drive(unread, false, 60000, [&] {
        return std::all_of(unread.begin(), unread.end(), [&](const auto& f) { return f->unread() > 0 || f->closed(); });
    })) << "the bodies are taken";
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        std::vector<std::unique_ptr<Flow>> victim;
        victim.push_back(
            std::make_unique<Flow>(host->listeningPort(), echoStringRequest(echoStringBody(1000)), 0, Victim));
        drive(victim, true, 10000, [&] { return answered(*victim.front()) || victim.front()->closed(); });
        EXPECT_TRUE(victim.front()->got().startsWith("HTTP/1.1 200 ")) << victim.front()->got().left(200).toStdString();
    }
    EXPECT_EQ(recordsOf(log, QStringLiteral("Request bodies over budget")), 0);
    for (const auto& f : unread)
        EXPECT_FALSE(f->closed()) << "the unread answers wait";
}

// 300 peers, each from an address of its own, each refused once: a few records a second, which
// count every refusal.
TEST_F(ListenerBoundsTest, RefusalsOfManyPeersCostAFewRecordsASecond)
{
    constexpr int Peers = 300;
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    QElapsedTimer t;
    t.start();
    std::vector<std::unique_ptr<Flow>> peers;
    for (int i = 0; i < Peers; ++i)
        peers.push_back(std::make_unique<Flow>(host->listeningPort(), "GET /x HTTP/1.1\r\nno colon here\r\n\r\n", 0,
                                               0x7f010000 + quint32(i / 200) * 256 + 1 + quint32(i % 200)));
    drive(peers, true, 20000, [&] {
        return std::all_of(peers.begin(), peers.end(), [](const auto& f) { return answered(*f) || f->closed(); });
    });
    for (const auto& f : peers)
        EXPECT_TRUE(f->got().startsWith("HTTP/1.1 400 ")) << f->got().left(100).toStdString();
    // Every refusal is in the log once the counts of the last interval are written.
    QElapsedTimer wait;
    wait.start();
    while (refusalsIn(log, QStringLiteral("Request malformed")) < Peers && wait.elapsed() < 10000)
        QThread::msleep(50);
    const double seconds = double(t.elapsed()) / 1000;
    const int records = recordsOf(log, QStringLiteral("Request malformed"));
    EXPECT_EQ(refusalsIn(log, QStringLiteral("Request malformed")), Peers);
    EXPECT_LE(records, 8 * (int(seconds) + 2)) << records << " records in " << seconds << " s";
    RecordProperty("records", records);
}
} // namespace
