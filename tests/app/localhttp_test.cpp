#include "app/localhttp.h"

#include "core/io/httptransfer.h"
#include "core/persistence/xj.h"
#include "tests/app/capturelog.h"
#include "tests/support/testhome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A joined thread may stay listed for a moment while the system clears it.
bool threadCountSettlesAt(int n)
{
    for (int i = 0; i < 200 && threadCount() != n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return threadCount() == n;
}

HttpResponse request(quint16 port, const QByteArray& method, const QString& path, const QByteArray& body = {},
                     const QList<HttpHeader>& headers = {})
{
    HttpRequest r;
    r.method = method;
    r.url = QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    r.body = body;
    r.headers = headers;
    r.connectTimeoutMs = 2000;
    r.inactivityTimeoutMs = 5000;
    return httpTransfer(r);
}

// Waits until the peer has closed the connection (or reset it).
bool closedByPeer(QTcpSocket& s, const QDeadlineTimer& deadline)
{
    while (s.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        s.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        s.readAll();
    }
    return s.state() != QAbstractSocket::ConnectedState;
}

// Sends `raw` as it is and returns all the server sent back before it closed.
QByteArray rawExchange(quint16 port, const QByteArray& raw)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(2000))
        return "not connected";
    s.write(raw);
    s.waitForBytesWritten(2000);
    QByteArray got;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(3000))
        got += s.readAll();
    return got + s.readAll();
}

class LocalHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initJsonFacade();
        ASSERT_TRUE(server.start(QHostAddress::LocalHost, 0)) << server.errorString().toStdString();
        port = server.port();
        ASSERT_NE(port, 0);
    }

    TestHome home;
    CaptureLog logged;
    LocalHttpServer server;
    quint16 port = 0;
};

TEST_F(LocalHttpTest, EveryPathAndMethodServedAnswersHello)
{
    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
        QList<HttpHeader> headers;
        QByteArray expected;
    };
    const std::vector<Case> cases = {
        {"root", "GET", "/", {}, {}, "Hello"},
        {"deep path with a query", "GET", "/a/b/c.html?x=1&y=%20", {}, {}, "Hello"},
        {"post with a body", "POST", "/submit", "a=1&b=2", {}, "Hello"},
        {"post that waits for 100-continue", "POST", "/", QByteArray(4000, 'x'), {{"Expect", "100-continue"}}, "Hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse r = request(port, c.method, c.path, c.body, c.headers);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.expected);
        EXPECT_EQ(r.header("Content-Length"), "5");
    }
    const QByteArray head = rawExchange(port, "HEAD /x HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK\r\n")) << head.toStdString();
    EXPECT_TRUE(head.contains("Content-Length: 5\r\n"));
    EXPECT_TRUE(head.endsWith("\r\n\r\n")) << "no body after the head";
    EXPECT_EQ(logged.countStartingWith(QStringLiteral("hello")), int(cases.size()) + 1);
    EXPECT_EQ(logged.countStartingWith(QStringLiteral("connect = 127.0.0.1")), int(cases.size()) + 1);
    EXPECT_EQ(logged.countStartingWith(QStringLiteral("warn: e = Expect: 100-continue")), 1);
}

TEST_F(LocalHttpTest, MalformedRequestsAreRefusedAndTheServerKeepsAnswering)
{
    struct Case {
        const char* name;
        QByteArray raw;
        QByteArray statusLine;
        bool commandError;
    };
    const std::vector<Case> cases = {
        {"no version", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        {"not HTTP", "HELLO THERE FRIEND\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        {"header without a colon", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        {"body over the cap", "POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", "HTTP/1.1 413 Content Too Large",
         false},
        {"head over the cap", "GET / HTTP/1.1\r\nX: " + QByteArray(LocalHttpServer::kMaxHead + 10, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large", false},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented", false},
        {"method not served", "DELETE /x HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int errorsBefore = logged.countStartingWith(QStringLiteral("error: IDTCommandError"));
        const QByteArray got = rawExchange(port, c.raw);
        EXPECT_TRUE(got.startsWith(c.statusLine + "\r\n")) << got.left(200).toStdString();
        EXPECT_FALSE(got.contains("Hello"));
        EXPECT_EQ(logged.countStartingWith(QStringLiteral("error: IDTCommandError")) - errorsBefore,
                  c.commandError ? 1 : 0);
        const HttpResponse after = request(port, "GET", "/");
        EXPECT_EQ(after.body, "Hello") << after.error.toStdString();
    }
    EXPECT_EQ(logged.countStartingWith(QStringLiteral("hello")), int(cases.size()));
}

TEST_F(LocalHttpTest, ConcurrentClientsAreAllAnsweredWhileOneStaysSilent)
{
    // A client that connects and sends nothing must not hold up the others.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(silent.waitForConnected(2000));

    constexpr int kThreads = 8;
    constexpr int kEach = 6;
    std::atomic<int> hellos {0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                if (request(port, i % 2 ? "POST" : "GET", QStringLiteral("/c%1/%2").arg(t).arg(i), "x").body == "Hello")
                    ++hellos;
        });
    // This thread stays busy meanwhile, as the window's thread does while it connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(hellos.load(), kThreads * kEach);
}

// Still open from this side's view, once what has come for it is read.
bool stillOpen(QTcpSocket& s)
{
    if (s.state() == QAbstractSocket::ConnectedState)
        s.waitForReadyRead(1);
    return s.state() == QAbstractSocket::ConnectedState;
}

// Silent connections that fill what one peer, or a few peers, may hold: the surplus of one peer is
// refused at once; a full table makes room for a newcomer by closing the connection idle longest,
// however often the peers take the freed places again; a client at another address is answered
// meanwhile, and what was taken is dropped well before the limit for a whole request.
TEST_F(LocalHttpTest, SilentConnectionsFromOneOrAFewPeersShutNoOtherClientOut)
{
    struct Case {
        const char* name;
        int peers; // at 127.0.0.2, 127.0.0.3, ...
        int each;
        int requests; // of the other client; before each after the first, the peers reconnect
        int madeRoomMin, madeRoomMax; // connections closed to make room
    };
    constexpr int kShare = LocalHttpServer::kMaxPerAddress;
    constexpr int kPeers = LocalHttpServer::kMaxConnections / kShare;
    const std::vector<Case> cases = {
        {"one peer over its share", 1, LocalHttpServer::kMaxConnections, 1, 0, 0},
        {"every share taken", kPeers, kShare, 1, 1, 1},
        // A reconnect may find the place of the other client's last request not yet free and
        // make room itself.
        {"every share taken, the peers reconnecting", kPeers, kShare, 4, 4, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        const auto flooder = [](int p) { return QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + p)); };
        struct Silent {
            int peer;
            std::unique_ptr<QTcpSocket> socket;
        };
        std::vector<Silent> silent;
        const auto connectFrom = [&](int p) {
            auto s = std::make_unique<QTcpSocket>();
            EXPECT_TRUE(s->bind(flooder(p), 0)) << s->errorString().toStdString();
            s->connectToHost(QHostAddress::LocalHost, port);
            EXPECT_TRUE(s->waitForConnected(5000)) << s->errorString().toStdString();
            silent.push_back({p, std::move(s)});
        };
        for (int p = 0; p < c.peers; ++p)
            for (int i = 0; i < c.each; ++i)
                connectFrom(p);
        // Every one of them has been taken or refused before the other client comes.
        const auto count = [&](const QString& prefix) {
            int n = 0;
            for (int p = 0; p < c.peers; ++p)
                n += logged.countStartingWith(prefix + flooder(p).toString());
            return n;
        };
        const auto seen = [&] {
            return count(QStringLiteral("connect = ")) + count(QStringLiteral("warn: e = too many connections from "));
        };
        const int all = c.peers * c.each;
        for (int i = 0; i < 1000 && seen() < all; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(seen(), all);
        EXPECT_EQ(count(QStringLiteral("connect = ")), c.peers * qMin(c.each, kShare));

        for (int r = 0; r < c.requests; ++r) {
            SCOPED_TRACE(r);
            if (r > 0) {
                // The peer whose connection made room takes a place again.
                const size_t before = silent.size();
                for (size_t i = 0; i < before; ++i)
                    if (silent[i].socket && !stillOpen(*silent[i].socket)) {
                        silent[i].socket.reset();
                        connectFrom(silent[i].peer);
                    }
                EXPECT_GT(silent.size(), before) << "a place was taken again";
            }
            QElapsedTimer took;
            took.start();
            const HttpResponse r2 = request(port, "GET", "/");
            EXPECT_EQ(r2.body, "Hello") << r2.error.toStdString();
            EXPECT_LT(took.elapsed(), 1000);
        }
        const int madeRoom = logged.countStartingWith(QStringLiteral("warn: e = too many connections: closed the one"));
        EXPECT_GE(madeRoom, c.madeRoomMin);
        EXPECT_LE(madeRoom, c.madeRoomMax);
        if (madeRoom > 0) {
            const QStringList lines = logged.lines();
            const auto first = std::find_if(lines.cbegin(), lines.cend(), [](const QString& l) {
                return l.startsWith(QStringLiteral("warn: e = too many connections: closed the one"));
            });
            ASSERT_NE(first, lines.cend());
            EXPECT_EQ(*first,
                      QStringLiteral("warn: e = too many connections: closed the one idle longest, from ") +
                          flooder(0).toString())
                << "the first to connect is the first to make room";
        }
        EXPECT_EQ(count(QStringLiteral("warn: e = too many connections from ")), all - c.peers * qMin(c.each, kShare));

        // The ones taken are closed by the server well before the limit for a whole request.
        const QDeadlineTimer beforeIdleLimit(LocalHttpServer::kIdleMs - 1000);
        int open = 0;
        for (Silent& s : silent)
            open += s.socket && !closedByPeer(*s.socket, beforeIdleLimit) ? 1 : 0;
        EXPECT_EQ(open, 0);
        if (c.madeRoomMax == 0) {
            EXPECT_EQ(logged.countStartingWith(QStringLiteral("warn: e = nothing sent in time")), kShare);
        }
    }
}

// A line of the head may end in LF alone: the request is answered at once, not at the idle limit.
TEST_F(LocalHttpTest, BareLineFeedsEndLinesAsCrLfDo)
{
    struct Case {
        const char* name;
        QByteArray raw;
    };
    const std::vector<Case> cases = {
        {"request line and headers", "GET /x HTTP/1.1\nHost: 127.0.0.1\nAccept: */*\n\n"},
        {"no headers", "GET / HTTP/1.0\n\n"},
        {"the two mixed", "GET / HTTP/1.1\r\nHost: 127.0.0.1\n\r\n"},
        {"body after the head", "POST / HTTP/1.1\nContent-Length: 5\n\nabcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray got = rawExchange(port, c.raw);
        EXPECT_TRUE(got.startsWith("HTTP/1.1 200 OK\r\n")) << got.toStdString();
        EXPECT_TRUE(got.endsWith("\r\n\r\nHello")) << got.toStdString();
    }
    EXPECT_EQ(logged.countStartingWith(QStringLiteral("warn: e = no complete request in time")), 0);
}

TEST_F(LocalHttpTest, StopJoinsTheThreadEvenWithAnOpenConnection)
{
    QPointer<QThread> thread = server.thread();
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->isRunning());
    QTcpSocket open;
    open.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(open.waitForConnected(2000));
    ASSERT_EQ(request(port, "GET", "/").body, "Hello");

    server.stop();
    EXPECT_FALSE(thread);
    EXPECT_EQ(server.thread(), nullptr);
    EXPECT_FALSE(server.isListening());
    EXPECT_TRUE(open.state() == QAbstractSocket::UnconnectedState || open.waitForDisconnected(2000));
    const HttpResponse refused = request(port, "GET", "/");
    EXPECT_FALSE(refused.received);
}

TEST(LocalHttp, StartAndStopLeaveNoThreadBehind)
{
    CaptureLog logged;
    const int before = threadCount();
    for (int i = 0; i < 3; ++i) {
        LocalHttpServer server;
        ASSERT_TRUE(server.start(QHostAddress::LocalHost, 0));
        EXPECT_EQ(request(server.port(), "GET", "/").body, "Hello");
    }
    // The HTTP client may keep threads of its own; give them no part in the count by comparing
    // against a count taken after a client ran.
    // The count it settles at, not a count taken while a short-lived thread of the machine's
    // pace was still there.
    const bool atBefore = threadCountSettlesAt(before);
    EXPECT_TRUE(atBefore || threadCountSettlesAt(before + 1));
    const int settled = atBefore ? before : before + 1;
    {
        LocalHttpServer server;
        ASSERT_TRUE(server.start(QHostAddress::LocalHost, 0));
        EXPECT_TRUE(threadCountSettlesAt(settled + 1)) << threadCount() << " threads, " << settled + 1 << " expected";
    }
    EXPECT_TRUE(threadCountSettlesAt(settled)) << threadCount() << " threads, " << settled << " expected";
}

TEST(LocalHttp, PortInUseIsReportedAndStartsNoThread)
{
    CaptureLog logged;
    LocalHttpServer first;
    ASSERT_TRUE(first.start(QHostAddress::LocalHost, 0));
    LocalHttpServer second;
    EXPECT_FALSE(second.start(QHostAddress::LocalHost, first.port()));
    EXPECT_FALSE(second.errorString().isEmpty());
    EXPECT_EQ(second.thread(), nullptr);
    EXPECT_EQ(
        logged.countStartingWith(QStringLiteral("error: IDT = cannot listen on 127.0.0.1 port %1").arg(first.port())),
        1);
    EXPECT_EQ(request(first.port(), "GET", "/").body, "Hello");
}

TEST(LocalHttp, TheProcessServerListensWhereTheSettingsSay)
{
    initJsonFacade();
    TestHome home;
    CaptureLog logged;
    ASSERT_TRUE(home.writeSetting(QStringLiteral("(tLocalHttpCFG).json"), R"({"address":"127.0.0.1","port":0})"));
    startLocalHttp();
    ASSERT_NE(localHttp(), nullptr);
    ASSERT_TRUE(localHttp()->isListening());
    EXPECT_EQ(request(localHttp()->port(), "GET", "/anything").body, "Hello");
    stopLocalHttp();
    EXPECT_EQ(localHttp(), nullptr);

    // A setting that is no address is logged; nothing listens and nothing breaks.
    ASSERT_TRUE(home.writeSetting(QStringLiteral("(tLocalHttpCFG).json"), R"({"address":"not an address","port":0})"));
    startLocalHttp();
    ASSERT_NE(localHttp(), nullptr);
    EXPECT_FALSE(localHttp()->isListening());
    EXPECT_TRUE(logged.has(QStringLiteral("error: IDT = not an address: not an address")));
    stopLocalHttp();
}

} // namespace
