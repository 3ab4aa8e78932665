// The bounds the host's listener keeps on its connections: a body over the cap refused (413,
// connection closed) before it is read, upgrade or not; heads that do not end and idle
// connections closed, "Connection: close" honoured; the host's own answers for requests that fit.
#include "core/reflection/reflect.h"
#include "services/host/server/txdserver.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {
const ServiceContract& echoContract()
{
    static const ServiceContract c {
        QStringLiteral("IEchoService"),
        QStringLiteral("{1D9E2F3A-4B5C-4D6E-8F70-81A2B3C4D5E6}"),
        nullptr,
        {{QStringLiteral("EchoString"),
          HttpVerb::Post,
          {{QStringLiteral("s"), WireType::Text, {}}},
          WireType::Text,
          {}},
         {QStringLiteral("Sleep"),
          HttpVerb::Get,
          {{QStringLiteral("ms"), WireType::Integer, {}}},
          WireType::Integer,
          {}}},
    };
    return c;
}

class tEchoHosted : public txInterfacedObject {
    ZR_OBJECT(tEchoHosted, txInterfacedObject)
public:
    WireAnswer Call(const ServiceOperation& op, const QJsonObject& args) override
    {
        if (op.name == QLatin1String("Sleep")) {
            QThread::msleep(static_cast<unsigned long>(args[QStringLiteral("ms")].toInteger()));
            return wireValue(args[QStringLiteral("ms")]);
        }
        return wireValue(args[QStringLiteral("s")].toString());
    }
};
} // namespace

ZR_REGISTER(tEchoHosted, "x.test")
{}

namespace {
class GuardedHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        host.reset(newObject<tXDServer>());
        host->port = 0;
        host->Name = QStringLiteral("x");
        host->limits.maxBody = 4096;
        host->limits.headMs = headLimitMs;
        host->limits.idleMs = idleLimitMs;
        host->addService(echoContract(), [] { return std::unique_ptr<txInterfacedObject>(newObject<tEchoHosted>()); });
        ASSERT_TRUE(host->start()) << host->getError().toStdString();
    }
    void TearDown() override
    {
        host.reset();
        setLogProvider(m_old);
    }
    // Sends the pieces with a pause between them; everything the host answered until it
    // closed the connection or went quiet.
    QByteArray exchange(const QByteArrayList& pieces, bool* closed = nullptr)
    {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), host->listeningPort());
        EXPECT_TRUE(s.waitForConnected(5000));
        for (const QByteArray& p : pieces) {
            s.write(p);
            s.waitForBytesWritten(5000);
            QThread::msleep(30);
        }
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000 && s.state() == QAbstractSocket::ConnectedState) {
            if (s.waitForReadyRead(300))
                got += s.readAll();
            else if (got.contains("\r\n\r\n"))
                break;
        }
        got += s.readAll();
        if (closed)
            *closed = s.state() != QAbstractSocket::ConnectedState;
        return got;
    }

    // The refusals of kind `why` logged, each record one refusal or a count of more ("<n> more
    // from ..."), until there are `expected` of them or the time is up; true when there are.
    bool refusalsLogged(const QString& why, int expected, int* records = nullptr)
    {
        QElapsedTimer t;
        t.start();
        int n = 0;
        int seen = 0;
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            n = 0;
            seen = 0;
            for (const LogCall& c : log.calls()) {
                if (c.name != why)
                    continue;
                ++seen;
                const QString what = c.value.toString();
                const qsizetype more = what.indexOf(QStringLiteral(" more"));
                n += more > 0 ? qMax(1, what.left(more).toInt()) : 1;
            }
        } while (n < expected && t.elapsed() < 10000);
        if (records)
            *records = seen;
        return n == expected;
    }

    TestHome home;
    RecordingLog log;
    std::unique_ptr<tXDServer> host;
    int headLimitMs = 10000;
    int idleLimitMs = 60000;

private:
    TLogProvider* m_old = nullptr;
};

// One blocking loopback connection, read with poll: many of them cost no event loop.
class RawPeer {
public:
    explicit RawPeer(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawPeer() { ::close(m_fd); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool ok() const { return m_ok; }
    int fd() const { return m_fd; }
    // False once the host stopped taking bytes (it closed the connection).
    bool send(const QByteArray& bytes)
    {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
    // Reads what comes within ms; true when the host closed the connection meanwhile.
    bool readFor(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!m_closed && t.elapsed() < ms) {
            pollfd p {m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(qMax<qint64>(1, ms - t.elapsed()))) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                m_closed = true;
            else
                got.append(chunk, n);
        }
        return m_closed;
    }
    bool closed() const { return m_closed; }

    QByteArray got;

private:
    int m_fd = -1;
    bool m_ok = false;
    bool m_closed = false;
};

qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

TEST_F(GuardedHostTest, ABodyOverTheCapIsRefusedBeforeItIsReadWhenTheRequestAsksForAnUpgrade)
{
    host->setActive(false);
    host->limits.maxBody = 16 * 1024 * 1024;
    ASSERT_TRUE(host->start());
    const qint64 body = 200LL * 1024 * 1024;
    RawPeer peer(host->listeningPort());
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.send("POST /x/EchoService/EchoString HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body) + "\r\n\r\n"));
    // The body follows as fast as the host takes it, until it stops taking it.
    const QByteArray piece(1024 * 1024, 'a');
    qint64 sent = 0;
    qint64 mostResident = residentBytes();
    while (sent < body && peer.send(piece)) {
        sent += piece.size();
        mostResident = qMax(mostResident, residentBytes());
        if (peer.readFor(0))
            break;
    }
    peer.readFor(10000);
    EXPECT_TRUE(peer.got.startsWith("HTTP/1.1 413 ")) << peer.got.left(200).toStdString();
    EXPECT_TRUE(peer.closed());
    EXPECT_LT(sent, body);
    EXPECT_LT(mostResident, 100LL * 1024 * 1024) << sent << " bytes sent";
}

TEST_F(GuardedHostTest, ABodyOverTheCapIsRefusedBeforeItIsSent)
{
    bool closed = false;
    // Only the headers: the 100 MB never come, and the answer does not wait for them.
    const QByteArray got =
        exchange({"POST /x/EchoService/EchoString HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                  "Content-Length: 104857600\r\n\r\n"},
                 &closed);
    EXPECT_TRUE(got.startsWith("HTTP/1.1 413 ")) << got.toStdString();
    EXPECT_TRUE(got.contains("Access-Control-Allow-Origin: *"));
    EXPECT_TRUE(closed);
    bool logged = false;
    for (const LogCall& c : log.calls())
        logged = logged ||
            (c.name == QStringLiteral("Request too large") &&
             c.value.toString().contains(QStringLiteral("104857600 bytes")));
    EXPECT_TRUE(logged);
}

TEST_F(GuardedHostTest, RequestsInPiecesAndChunksAreServedOrRefusedByTheirSize)
{
    const QByteArray body = R"({"s":"hello"})";
    struct Row {
        const char* name;
        QByteArrayList pieces;
        QByteArray status;
        QByteArray answer;
    };
    const QByteArray head = "POST /x/EchoService/EchoString HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n";
    const QByteArray big = R"({"s":")" + QByteArray(5000, 'a') + R"("})";
    const std::vector<Row> rows {
        {"in three pieces",
         {head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n", "\r\n" + body.left(5), body.mid(5)},
         "200",
         R"({"value":"hello"})"},
        {"two requests on one connection",
         {head + "Content-Length: 13\r\n\r\n" + body + head + "Content-Length: 13\r\n\r\n", body},
         "200",
         R"({"value":"hello"})"},
        {"chunked, in pieces",
         {head + "Transfer-Encoding: chunked\r\n\r\n5\r\n" + body.left(5), "\r\n8\r\n" + body.mid(5) + "\r\n0\r\n\r\n"},
         "200",
         R"({"value":"hello"})"},
        {"chunked over the cap",
         {head + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(big.size(), 16) + "\r\n", big.left(100)},
         "413",
         {}},
        {"a length over the cap with the body",
         {head + "Content-Length: " + QByteArray::number(big.size()) + "\r\n\r\n" + big},
         "413",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray got = exchange(row.pieces);
        EXPECT_TRUE(got.startsWith("HTTP/1.1 " + row.status + ' ')) << got.toStdString();
        if (!row.answer.isEmpty()) {
            EXPECT_TRUE(got.contains(row.answer)) << got.toStdString();
        }
    }
}

// A host whose time limits are short, so that a test can wait them out.
class TimedHostTest : public GuardedHostTest {
protected:
    TimedHostTest()
    {
        headLimitMs = 1500;
        idleLimitMs = 3000;
    }
    // A whole request, answered, on a new connection.
    bool answers()
    {
        RawPeer peer(host->listeningPort());
        peer.send("POST /x/EchoService/EchoString HTTP/1.1\r\nHost: h\r\nContent-Length: 13\r\n\r\n"
                  R"({"s":"hello"})");
        for (int i = 0; i < 100 && !peer.got.contains(R"({"value":"hello"})") && !peer.closed(); ++i)
            peer.readFor(100);
        return peer.got.contains(R"({"value":"hello"})");
    }
};

TEST_F(TimedHostTest, HalfSentRequestsAreClosedAfterTheHeadLimitAndTheHostStillAnswers)
{
    constexpr int Peers = 300;
    std::vector<std::unique_ptr<RawPeer>> peers;
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    for (int i = 0; i < Peers; ++i) {
        peers.push_back(std::make_unique<RawPeer>(host->listeningPort()));
        ASSERT_TRUE(peers.back()->ok()) << i;
        ASSERT_TRUE(peers.back()->send("POST /x/EchoService/EchoString HTTP/1.1\r\nHost: h\r\nContent-Le"));
    }
    const qint64 lastSent = sinceFirst.elapsed();
    EXPECT_TRUE(answers()) << "while they hang";
    // Every one closed once the limit has passed, with a generous allowance for a busy machine.
    int open = 0;
    for (const auto& peer : peers)
        open += peer->readFor(int(qMax<qint64>(0, lastSent + headLimitMs + 15000 - sinceFirst.elapsed()))) ? 0 : 1;
    EXPECT_EQ(open, 0);
    // None was closed before its head had its time.
    EXPECT_GE(sinceFirst.elapsed(), headLimitMs);
    EXPECT_TRUE(peers.front()->got.startsWith("HTTP/1.1 408 ")) << peers.front()->got.toStdString();
    EXPECT_TRUE(answers()) << "afterwards";
    // Every one is logged, most of them counted in a few records.
    EXPECT_TRUE(refusalsLogged(QStringLiteral("Request too slow"), Peers));
}

TEST_F(TimedHostTest, AnIdleConnectionIsClosedButNotWhileItsCallRuns)
{
    // A call that runs past the idle limit keeps its connection, and is answered.
    RawPeer busy(host->listeningPort());
    ASSERT_TRUE(busy.send("GET /x/EchoService/Sleep?ms=" + QByteArray::number(idleLimitMs + 1500) +
                          " HTTP/1.1\r\nHost: h\r\n\r\n"));
    RawPeer idle(host->listeningPort());
    ASSERT_TRUE(idle.send("POST /x/EchoService/EchoString HTTP/1.1\r\nHost: h\r\nContent-Length: 13\r\n\r\n"
                          R"({"s":"hello"})"));
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(idle.readFor(idleLimitMs + 20000)) << "the idle connection stays open";
    EXPECT_GE(t.elapsed(), idleLimitMs - 500);
    EXPECT_TRUE(idle.got.contains(R"({"value":"hello"})"));
    for (int i = 0; i < 300 && !busy.got.contains("\r\n\r\n") && !busy.closed(); ++i)
        busy.readFor(100);
    EXPECT_TRUE(busy.got.startsWith("HTTP/1.1 200 ")) << busy.got.toStdString();
}

// Only a connection's first request may ask for a WebSocket: later, the connection would go to
// the WebSocket side without its frames being checked.
TEST_F(GuardedHostTest, AWebSocketUpgradeAfterOtherRequestsIsRefused)
{
    const QByteArray echo = "POST /x/EchoService/EchoString HTTP/1.1\r\nHost: h\r\nContent-Length: 13\r\n\r\n"
                            R"({"s":"hello"})";
    const QByteArray upgrade = "GET /x/EchoServiceWS HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\n\r\n";
    struct Row {
        const char* name;
        QByteArrayList pieces;
        bool echoed;
    };
    const std::vector<Row> rows {
        // Requests are read one at a time: the one before is answered first.
        {"behind a request in the same piece", {echo + upgrade}, true},
        {"on a connection kept alive after an answer", {echo, upgrade}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        bool closed = false;
        const QByteArray got = exchange(row.pieces, &closed);
        EXPECT_EQ(got.contains(R"({"value":"hello"})"), row.echoed) << got.toStdString();
        EXPECT_TRUE(got.contains("HTTP/1.1 400 ")) << got.toStdString();
        EXPECT_TRUE(closed);
        // At once, or (a second refusal from this peer) in the count written a moment later.
        bool logged = false;
        QElapsedTimer t;
        t.start();
        while (!logged && t.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            for (const LogCall& c : log.calls())
                logged |= c.name == QStringLiteral("Request malformed") &&
                    c.value.toString().contains(QStringLiteral("WebSocket upgrade after other requests"));
        }
        EXPECT_TRUE(logged);
    }
}

TEST_F(GuardedHostTest, ConnectionCloseIsHonouredOnceTheAnswerIsSent)
{
    const QByteArray echo = "POST /x/EchoService/EchoString HTTP/1.1\r\nHost: h\r\nContent-Length: 13\r\n";
    struct Row {
        const char* name;
        QByteArray requests;
    };
    const std::vector<Row> rows {
        {"a call answered on the pool", echo + "Connection: close\r\n\r\n" + R"({"s":"hello"})"},
        {"a call after a kept-alive one",
         echo + "\r\n" + R"({"s":"hello"})" + echo + "connection: CLOSE\r\n\r\n" + R"({"s":"hello"})"},
        {"a request after the closing one is not served",
         echo + "Connection: close\r\n\r\n" + R"({"s":"hello"})" + "GET /x/EchoService/Sleep?ms=1 HTTP/1.1\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawPeer peer(host->listeningPort());
        ASSERT_TRUE(peer.send(row.requests));
        // Closed by the host long before the idle limit.
        EXPECT_TRUE(peer.readFor(20000));
        EXPECT_TRUE(peer.got.contains(R"({"value":"hello"})")) << peer.got.toStdString();
        EXPECT_FALSE(peer.got.contains(R"({"value":1})")) << peer.got.toStdString();
    }
}
// A flood of refusals from one peer is logged as one record, then a count written on time,
// without another refusal to bring it out.
TEST_F(GuardedHostTest, RefusalsOfOneKindAreLoggedAsACountWrittenOnTime)
{
    constexpr int Refused = 40;
    for (int i = 0; i < Refused; ++i) {
        RawPeer peer(host->listeningPort());
        ASSERT_TRUE(peer.send(
            "POST /x/EchoService/EchoString HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello"));
        EXPECT_TRUE(peer.readFor(10000));
        EXPECT_TRUE(peer.got.startsWith("HTTP/1.1 400 ")) << peer.got.toStdString();
    }
    int records = 0;
    EXPECT_TRUE(refusalsLogged(QStringLiteral("Request malformed"), Refused, &records));
    EXPECT_LE(records, 4);
    bool withPeer = false;
    for (const LogCall& c : log.calls())
        withPeer |= c.name == QStringLiteral("Request malformed") &&
            c.value.toString().contains(QStringLiteral(" more from 127.0.0.1 in the last "));
    EXPECT_TRUE(withPeer);
}
} // namespace
