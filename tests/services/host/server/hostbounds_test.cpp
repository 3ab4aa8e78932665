// The host's bounds against peers that misuse it: answers nobody reads, bodies that drip or come
// all at once, calls without the token they need, more connections than the host takes, and a
// number result out of range. Memory bounds are the process's own peak (VmHWM after clear_refs).
#include "core/reflection/reflect.h"
#include "services/host/server/jwtcheck.h"
#include "services/host/server/txdserver.h"
#include "tests/support/sumechohosttest.h"
#include "tests/support/loopbackflow.h"
#include "tests/support/procstatus.h"
#include "tests/support/recordinglog.h"
#include "tests/support/sumechoservice.h"
#include "tests/support/testhome.h"
#include "tools/common/testcerts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
// The peak resident size from now on starts at the present size; that size, in KiB.
qint64 resetPeakKiB()
{
    const qint64 self = ::getpid();
    return resetPeakResident(self) ? peakResidentKiB(self) : -1;
}

bool logged(const RecordingLog& log, const QString& name, const QString& part = {})
{
    for (const LogCall& c : log.calls())
        if (c.name == name && c.value.toString().contains(part))
            return true;
    return false;
}

class HostBoundsTest : public SumEchoHostTest {
protected:
    // A page file the size of the real bundle, as the pages serve it.
    HostBoundsTest() : SumEchoHostTest(1536 * 1024) {}
    // A whole Sum call on a new plain connection: the host's status line, empty when none came.
    QByteArray sum(const QByteArray& query = "A=1&B=2", int ms = 10000, quint32 from = Attacker)
    {
        std::vector<std::unique_ptr<Flow>> one;
        one.push_back(std::make_unique<Flow>(
            host->listeningPort(), "GET /x/SumEchoService/Sum?" + query + " HTTP/1.1\r\nHost: h\r\n\r\n", 0, from));
        drive(one, true, ms, [&] { return answered(*one.front()) || one.front()->closed(); });
        return one.front()->got();
    }
};

const QByteArray BundleRequest = "GET /x/SwaggerUI/swagger-ui-bundle.js HTTP/1.1\r\nHost: h\r\n\r\n";

// 20,000 pipelined requests for a 1.5 MB page on one connection that never reads: the host
// reads no further than its answers go, and closes the connection once they stop moving.
TEST_F(HostBoundsTest, AnswersNobodyReadsHoldTheirConnectionBackAndThenCloseIt)
{
    constexpr int Requests = 20000;
    constexpr qint64 AllowedRiseKiB = 100LL * 1000 * 1000 / 1024;
    host->limits.idleMs = 3000;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "plain");
        log.clear();
        host->setActive(false);
        if (tls)
            useTls();
        ASSERT_TRUE(host->start()) << host->getError().toStdString();
        const qint64 before = resetPeakKiB();
        ASSERT_GT(before, 0);
        QByteArray requests;
        for (int i = 0; i < Requests; ++i)
            requests += BundleRequest;
        bool closed = false;
        QElapsedTimer t;
        t.start();
        if (!tls) {
            std::vector<std::unique_ptr<Flow>> flows;
            flows.push_back(std::make_unique<Flow>(host->listeningPort(), requests, 4096));
            ASSERT_TRUE(flows.front()->ok());
            closed = drive(flows, false, host->limits.idleMs + 30000, [&] { return flows.front()->closed(); });
        } else {
            QSslSocket s;
            QSslConfiguration trust = s.sslConfiguration();
            trust.setCaCertificates(QSslCertificate::fromData(certs.caPem));
            s.setSslConfiguration(trust);
            s.setReadBufferSize(4096);
            s.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
            s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), host->listeningPort());
            ASSERT_TRUE(s.waitForEncrypted(10000)) << s.errorString().toStdString();
            s.write(requests);
            // Written for a while; from then on the client's thread no longer reads at all.
            while (t.elapsed() < 2000 && s.bytesToWrite() > 0)
                s.waitForBytesWritten(100);
            while (!closed && t.elapsed() < host->limits.idleMs + 30000) {
                pollfd p {int(s.socketDescriptor()), short(POLLRDHUP), 0};
                closed = ::poll(&p, 1, 100) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP));
            }
        }
        const qint64 rise = peakResidentKiB(::getpid()) - before;
        EXPECT_TRUE(closed) << "the connection stays open";
        EXPECT_GE(t.elapsed(), host->limits.idleMs);
        EXPECT_LT(rise, AllowedRiseKiB) << rise << " KiB";
        RecordProperty(tls ? "peak_rise_kib_tls" : "peak_rise_kib_plain", int(rise));
        // Over TLS the client's own buffers may take the answers it does not read, and what it
        // has not sent then ends its requests: the connection goes as idle instead.
        if (!tls) {
            EXPECT_TRUE(logged(log, QStringLiteral("Answers not read"))) << "not logged";
            EXPECT_TRUE(sum().startsWith("HTTP/1.1 200 ")) << "the host answers others";
        }
    }
}

// A body that drips is closed after its own limit, plain and over TLS, whatever the head and
// idle limits are.
TEST_F(HostBoundsTest, ADrippingBodyIsAnswered408AfterTheBodyLimit)
{
    host->limits.bodyMs = 1500;
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    std::vector<std::unique_ptr<Flow>> flows;
    flows.push_back(std::make_unique<Flow>(
        host->listeningPort(),
        "POST /x/SumEchoService/EchoString HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n{\"Value\":\""));
    QElapsedTimer t;
    t.start();
    // One more byte every 300 ms: never quiet long enough for the idle limit.
    const bool closed = drive(flows, true, host->limits.bodyMs + 20000, [&] {
        if (t.elapsed() / 300 > flows.front()->sent())
            flows.front()->more("a");
        return flows.front()->closed();
    });
    EXPECT_TRUE(closed);
    EXPECT_GE(t.elapsed(), host->limits.bodyMs);
    EXPECT_TRUE(flows.front()->got().startsWith("HTTP/1.1 408 ")) << flows.front()->got().toStdString();
    EXPECT_TRUE(logged(log, QStringLiteral("Request too slow"), QStringLiteral("request body")));
    EXPECT_TRUE(sum().startsWith("HTTP/1.1 200 "));
}

// With tokens required, a call with a body and without its token is answered on its head: the
// 15 MiB it announces are never sent. Refused tokens, on the head or by the service route, are
// logged as the listener logs its refusals: a flood of them is a count with the peer, written on
// time, not one record each.
TEST_F(HostBoundsTest, ACallWithoutItsTokenIsRefusedOnItsHead)
{
    const QString secret = QStringLiteral("bounds-secret");
    host->EnableJWT = true;
    host->JWTSecret = secret;
    host->JWTAllowAnon = false;
    host->JWTAllowExpired = false;
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    const QByteArray good =
        "Bearer " + signHS256("{\"exp\":" + QByteArray::number(QDateTime::currentSecsSinceEpoch() + 600) + '}', secret);
    const QByteArray echo = "POST /x/SumEchoService/EchoString HTTP/1.1\r\nHost: h\r\n";
    struct Row {
        const char* name;
        QByteArray request;
        QByteArray status;
        int times = 1; // each on a connection of its own
    };
    const std::vector<Row> rows {
        {"no token, a large body announced", echo + "Content-Length: 15728640\r\n\r\n", "401"},
        {"a token of another secret",
         echo + "Authorization: Bearer " + signHS256("{}", QStringLiteral("other")) +
             "\r\nContent-Length: 15728640\r\n\r\n",
         "401"},
        {"no token, chunked", echo + "Transfer-Encoding: chunked\r\n\r\n", "401"},
        {"its token and its body", echo + "Authorization: " + good + "\r\nContent-Length: 12\r\n\r\n{\"Value\":\"\"}",
         "200"},
        {"a page needs none", "GET /x/SwaggerUI HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nabcd", "200"},
        {"a flood of bodiless calls without a token, refused by the route",
         "GET /x/SumEchoService/Sum?A=1&B=2 HTTP/1.1\r\nHost: h\r\n\r\n", "401", 40},
    };
    int refused = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int i = 0; i < row.times; ++i) {
            std::vector<std::unique_ptr<Flow>> flows;
            flows.push_back(std::make_unique<Flow>(host->listeningPort(), row.request));
            drive(flows, true, 10000, [&] { return answered(*flows.front()) || flows.front()->closed(); });
            ASSERT_TRUE(flows.front()->got().startsWith("HTTP/1.1 " + row.status + ' '))
                << flows.front()->got().left(300).toStdString();
        }
        refused += row.status == "401" ? row.times : 0;
    }
    EXPECT_TRUE(logged(log, QStringLiteral("Token refused"), QStringLiteral("before its body")));
    // Every refusal is in the log, as a record of its own or within a count ("<n> more from ...");
    // the counts come on the listener's timer, without another request to bring them out.
    QElapsedTimer t;
    t.start();
    int counted = 0;
    int records = 0;
    bool withPeer = false;
    do {
        QThread::msleep(50);
        counted = 0;
        records = 0;
        withPeer = false;
        for (const LogCall& c : log.calls()) {
            if (c.name != QStringLiteral("Token refused"))
                continue;
            ++records;
            const QString what = c.value.toString();
            const qsizetype more = what.indexOf(QStringLiteral(" more from "));
            counted += more > 0 ? what.left(more).toInt() : 1;
            // The last one counted is a flood's call, refused by the route.
            withPeer |= more > 0 && what.contains(QStringLiteral(" more from 127.0.0.1 in the last ")) &&
                what.endsWith(QStringLiteral("from 127.0.0.1 to GET /x/SumEchoService/Sum"));
        }
    } while (counted < refused && t.elapsed() < 10000);
    EXPECT_EQ(counted, refused);
    EXPECT_TRUE(withPeer) << records << " records";
}

// 32 clients each sending a 15 MiB body at once: the bodies being read or answered share one
// budget, and the host's peak rises by far less than 32 bodies would take.
TEST_F(HostBoundsTest, ParallelLargeBodiesShareOneBudget)
{
    constexpr int Clients = 32;
    constexpr qint64 AllowedRiseKiB = 400LL * 1000 * 1000 / 1024;
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    const QByteArray body = "{\"Value\":\"" + QByteArray(15 * 1024 * 1024 - 12, 'a') + "\"}";
    const QByteArray request = "POST /x/SumEchoService/EchoString HTTP/1.1\r\nHost: h\r\nContent-Type: "
                               "application/json\r\nContent-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const qint64 before = resetPeakKiB();
    std::vector<std::unique_ptr<Flow>> flows;
    for (int i = 0; i < Clients; ++i)
        flows.push_back(std::make_unique<Flow>(host->listeningPort(), request));
    const bool done = drive(flows, true, 120000, [&] {
        for (const auto& f : flows)
            if (!answered(*f) && !f->closed())
                return false;
        return true;
    });
    const qint64 rise = peakResidentKiB(::getpid()) - before;
    EXPECT_TRUE(done);
    int ok = 0;
    for (const auto& f : flows) {
        const bool served = f->got().startsWith("HTTP/1.1 200 ");
        ok += served;
        EXPECT_TRUE(served || f->got().startsWith("HTTP/1.1 503 ")) << f->got().left(200).toStdString();
    }
    EXPECT_GE(ok, 1);
    // The shared copy the clients send from is part of the process too.
    EXPECT_LT(rise, AllowedRiseKiB) << rise << " KiB, " << ok << " served";
    RecordProperty("peak_rise_kib", int(rise));
    RecordProperty("served", ok);
    if (ok < Clients) {
        EXPECT_TRUE(logged(log, QStringLiteral("Request bodies over budget")));
    }
}

// More connections than the cap wait for one to go, and the host does not spin meanwhile.
TEST_F(HostBoundsTest, ConnectionsOverTheCapWaitWithoutTheHostSpinning)
{
    host->limits.maxConnections = 40;
    host->limits.headMs = 60000;
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    // From ten addresses, each within its share of the places: together they fill them.
    std::vector<std::unique_ptr<Flow>> drippers;
    for (int i = 0; i < 60; ++i) {
        drippers.push_back(
            std::make_unique<Flow>(host->listeningPort(), "POST /x/SumEchoService/Echo", 0, Attacker + 9 + i % 10));
        ASSERT_TRUE(drippers.back()->ok()) << i;
    }
    drive(drippers, true, 1000, [] { return false; });
    const double cpuBefore = cpuSeconds(::getpid());
    ASSERT_GE(cpuBefore, 0);
    QElapsedTimer t;
    t.start();
    // The test's own thread sleeps meanwhile: the time counted is the host's.
    QThread::msleep(3000);
    const double cpu = cpuSeconds(::getpid()) - cpuBefore;
    // A host that spins takes a core for the whole time; one that waits, next to nothing.
    EXPECT_LT(cpu, 0.3 * double(t.elapsed()) / 1000) << cpu << " s of CPU in " << t.elapsed() << " ms";
    // A call waits in the kernel's queue and is answered once connections have gone.
    std::vector<std::unique_ptr<Flow>> call;
    call.push_back(
        std::make_unique<Flow>(host->listeningPort(), "GET /x/SumEchoService/Sum?A=1&B=2 HTTP/1.1\r\nHost: h\r\n\r\n"));
    drive(call, true, 1000, [] { return false; });
    EXPECT_TRUE(call.front()->got().isEmpty()) << "answered over the cap";
    drippers.clear();
    EXPECT_TRUE(drive(call, true, 20000, [&] { return answered(*call.front()); }));
    EXPECT_TRUE(call.front()->got().startsWith("HTTP/1.1 200 ")) << call.front()->got().toStdString();
}

// Two connections that send heads announcing 12 MiB each, and no body byte, hold none of the
// budget: another client's calls with small bodies are served meanwhile, whether the heads are
// for a page (which reads no body) or for a call.
TEST_F(HostBoundsTest, HeadsThatSendNoBodyHoldNoneOfTheBudget)
{
    host->limits.bodyMs = 120000;
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    const QByteArray announced = "Content-Length: " + QByteArray::number(12 * 1024 * 1024) + "\r\n\r\n";
    struct Row {
        const char* name;
        QByteArray head;
    };
    const std::vector<Row> rows {
        {"heads for a page", "GET /x/SwaggerUI HTTP/1.1\r\nHost: h\r\n" + announced},
        {"heads for a call", "POST /x/SumEchoService/EchoString HTTP/1.1\r\nHost: h\r\n" + announced},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<Flow>> heads;
        for (int i = 0; i < 2; ++i)
            heads.push_back(std::make_unique<Flow>(host->listeningPort(), row.head));
        drive(heads, true, 1000, [] { return false; });
        for (int call = 0; call < 10; ++call) {
            std::vector<std::unique_ptr<Flow>> victim;
            victim.push_back(std::make_unique<Flow>(
                host->listeningPort(),
                "POST /x/SumEchoService/EchoString HTTP/1.1\r\nHost: h\r\nContent-Length: 13\r\n\r\n{\"Value\":\"v\"}",
                0, Victim));
            drive(victim, true, 10000, [&] { return answered(*victim.front()) || victim.front()->closed(); });
            EXPECT_TRUE(victim.front()->got().startsWith("HTTP/1.1 200 ")) << victim.front()->got().toStdString();
        }
        drive(heads, true, 100, [] { return false; });
        for (const auto& h : heads)
            EXPECT_FALSE(h->closed()) << "the heads stay";
    }
    EXPECT_FALSE(logged(log, QStringLiteral("Request bodies over budget")));
}

// One client address holds at most its share of the places (a quarter of 40 here), however many
// connections it opens, and another address is served meanwhile; blank lines between requests
// do not keep its connections past the idle limit.
TEST_F(HostBoundsTest, AnotherAddressIsServedWhileOneHoldsItsShareOfConnections)
{
    host->limits.maxConnections = 40;
    host->limits.idleMs = 3000;
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    std::vector<std::unique_ptr<Flow>> held;
    for (int i = 0; i < 50; ++i) {
        held.push_back(std::make_unique<Flow>(host->listeningPort(), "\r\n"));
        ASSERT_TRUE(held.back()->ok()) << i;
    }
    const auto open = [&] {
        return int(std::count_if(held.begin(), held.end(), [](const auto& f) { return !f->closed(); }));
    };
    QElapsedTimer t;
    t.start();
    // A blank line every 300 ms, on every connection still open.
    const auto blankLines = [&] {
        if (t.elapsed() / 300 >= held.front()->sent() / 2)
            for (auto& f : held)
                f->more("\r\n");
    };
    EXPECT_TRUE(drive(held, true, 10000,
                      [&] {
                          blankLines();
                          return open() <= 10;
                      }))
        << open() << " open";
    EXPECT_EQ(open(), 10);
    EXPECT_TRUE(logged(log, QStringLiteral("Connection refused"), QStringLiteral("127.0.0.1")));
    // Served while the share is held, blank lines and all.
    Flow victim(host->listeningPort(), "GET /x/SumEchoService/Sum?A=1&B=2 HTTP/1.1\r\nHost: h\r\n\r\n", 0, Victim);
    drive(held, true, 10000, [&] {
        blankLines();
        victim.turn(true);
        return answered(victim) || victim.closed();
    });
    EXPECT_TRUE(victim.got().startsWith("HTTP/1.1 200 ")) << victim.got().toStdString();
    EXPECT_EQ(open(), 10) << "the share stays held meanwhile";
    // Blank lines are no requests: the connections go once they have had none for the idle limit.
    EXPECT_TRUE(drive(held, true, host->limits.idleMs + 20000,
                      [&] {
                          blankLines();
                          return open() == 0;
                      }))
        << open() << " open";
    EXPECT_GE(t.elapsed(), host->limits.idleMs);
}

TEST_F(HostBoundsTest, ANumberResultOutOfRangeIsACallersError)
{
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    struct Row {
        const char* name;
        QByteArray query;
        QByteArray status;
        QByteArray body;
    };
    const std::vector<Row> rows {
        {"an overflow", "A=1e308&B=1e308", "400", "out of the range"},
        {"a negative overflow", "A=-1e308&B=-1e308", "400", "out of the range"},
        {"the largest sum", "A=8e307&B=8e307", "200", R"({"value":1.6e+308})"},
        {"an infinite argument", "A=inf&B=1", "400", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray got = sum(row.query);
        EXPECT_TRUE(got.startsWith("HTTP/1.1 " + row.status + ' ')) << got.toStdString();
        EXPECT_TRUE(got.contains(row.body)) << got.toStdString();
    }
}
} // namespace
