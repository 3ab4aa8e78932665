// HttpThreadDeadline: nested scopes only ever shorten the deadline, and a host that stayed
// silent within a scope is not asked again until the outermost scope ends; the calls of one
// scope share their connections. The silent host is a loopback socket that listens and never
// accepts: TCP connects, nothing answers, and each connection attempt waits in its queue where
// the test counts it. The keep-alive host answers every request and keeps its connections open,
// counting those it took and those the client closed.
#include "core/io/httptransfer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// A listening socket on a free loopback port (the port is 0 when it could not be had).
int listenOnLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    return fd;
}

class SilentPort {
public:
    SilentPort()
    {
        m_fd = listenOnLoopback(m_port);
        ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
    }
    ~SilentPort()
    {
        for (int fd : m_taken)
            ::close(fd);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    int port() const { return m_port; }
    // Connections that arrived since the last call (taken from the queue and held open).
    int newConnections()
    {
        int n = 0;
        for (int fd; (fd = ::accept(m_fd, nullptr, nullptr)) >= 0; ++n)
            m_taken.push_back(fd);
        return n;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_taken;
};

class KeepAlivePeer {
public:
    KeepAlivePeer()
    {
        m_fd = listenOnLoopback(m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~KeepAlivePeer()
    {
        m_stop = true;
        m_thread.join();
        for (const auto& [fd, pending] : m_clients)
            ::close(fd);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    KeepAlivePeer(const KeepAlivePeer&) = delete;
    KeepAlivePeer& operator=(const KeepAlivePeer&) = delete;

    int port() const { return m_port; }
    int accepted() const { return m_accepted; }
    int closed() const { return m_closed; }
    // Waits (bounded) until the client has closed that many connections.
    bool waitClosed(int n, int timeoutMs = 10000) const
    {
        QElapsedTimer clock;
        clock.start();
        while (m_closed < n && clock.elapsed() < timeoutMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return m_closed >= n;
    }

private:
    void serve()
    {
        while (!m_stop) {
            std::vector<pollfd> fds {{m_fd, POLLIN, 0}};
            for (const auto& [fd, pending] : m_clients)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                if (const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) {
                    m_clients[c];
                    ++m_accepted;
                }
            }
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    readFrom(fds[i].fd);
        }
    }

    // Every complete request head gets a small answer; the connection stays open.
    void readFrom(int fd)
    {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            ::close(fd);
            m_clients.erase(fd);
            ++m_closed;
            return;
        }
        std::string& pending = m_clients[fd];
        pending.append(buf, size_t(n));
        for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
            pending.erase(0, end + 4);
            static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            if (::write(fd, answer, sizeof answer - 1) < 0)
                break;
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::map<int, std::string> m_clients; // only the serving thread touches it until the join
    std::atomic<int> m_accepted {0};
    std::atomic<int> m_closed {0};
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

HttpResponse get(const QString& url)
{
    HttpRequest r;
    r.url = url;
    r.connectTimeoutMs = 300;
    r.inactivityTimeoutMs = 300;
    return httpTransfer(r);
}

} // namespace

TEST(HttpThreadDeadline, InnerScopesShortenAndNeverExtend)
{
    EXPECT_TRUE(HttpThreadDeadline::current().isForever());
    {
        const HttpThreadDeadline outer {QDeadlineTimer(60000)};
        const QDeadlineTimer outerDeadline = HttpThreadDeadline::current();
        EXPECT_FALSE(outerDeadline.isForever());
        {
            const HttpThreadDeadline later {QDeadlineTimer(600000)};
            EXPECT_EQ(HttpThreadDeadline::current(), outerDeadline) << "a later deadline does not extend the outer";
            const HttpThreadDeadline sooner {QDeadlineTimer(1000)};
            EXPECT_LT(HttpThreadDeadline::current(), outerDeadline);
        }
        EXPECT_EQ(HttpThreadDeadline::current(), outerDeadline);
    }
    EXPECT_TRUE(HttpThreadDeadline::current().isForever());
}

TEST(HttpThreadDeadline, ASilentHostIsAskedOncePerOutermostScope)
{
    SilentPort silent;
    ASSERT_GT(silent.port(), 0);
    const QString url = QStringLiteral("https://127.0.0.1:%1/api/x").arg(silent.port());
    {
        const HttpThreadDeadline scope {QDeadlineTimer(60000)};
        const HttpResponse first = get(url);
        EXPECT_TRUE(first.timedOut) << first.error.toStdString();
        EXPECT_FALSE(first.received);
        EXPECT_EQ(silent.newConnections(), 1);
        EXPECT_EQ(HttpThreadDeadline::silentHosts(),
                  QStringList {QStringLiteral("https://127.0.0.1:%1").arg(silent.port())});
        {
            // Another path on the same host, in an inner scope: not sent.
            const HttpThreadDeadline inner {QDeadlineTimer(30000)};
            const HttpResponse again = get(url + QStringLiteral("/other?q=1"));
            EXPECT_TRUE(again.timedOut);
            EXPECT_TRUE(again.error.contains(QLatin1String("not asked again"))) << again.error.toStdString();
        }
        EXPECT_EQ(silent.newConnections(), 0);
    }
    EXPECT_TRUE(HttpThreadDeadline::silentHosts().isEmpty());
    // Outside the scope every call is its own.
    EXPECT_TRUE(get(url).timedOut);
    EXPECT_TRUE(get(url).timedOut);
    EXPECT_EQ(silent.newConnections(), 2);
}

TEST(HttpThreadDeadline, TheCallsOfAScopeShareOneConnectionThatEndsWithIt)
{
    KeepAlivePeer peer;
    ASSERT_GT(peer.port(), 0);
    const QString url = QStringLiteral("http://127.0.0.1:%1/api/x").arg(peer.port());
    const auto call = [&url] {
        HttpRequest r;
        r.url = url;
        // Generous: the peer answers at once, a busy machine only makes it later.
        r.connectTimeoutMs = 10000;
        r.inactivityTimeoutMs = 10000;
        const HttpResponse response = httpTransfer(r);
        EXPECT_TRUE(response.ok()) << response.error.toStdString();
        EXPECT_EQ(response.body, QByteArray("ok"));
    };
    {
        const HttpThreadDeadline scope {QDeadlineTimer(60000)};
        call();
        {
            const HttpThreadDeadline inner {QDeadlineTimer(30000)};
            call();
        }
        call();
        EXPECT_EQ(peer.accepted(), 1) << "the calls of one scope go over one connection";
        EXPECT_EQ(peer.closed(), 0) << "the connection is kept while the scope lives";
    }
    EXPECT_TRUE(peer.waitClosed(1)) << "the scope's end closes what it kept";
    // Outside a scope every call has a connection of its own, closed after it.
    call();
    call();
    EXPECT_EQ(peer.accepted(), 3);
    EXPECT_TRUE(peer.waitClosed(3));
    {
        // A new scope starts with no connection of the last one.
        const HttpThreadDeadline scope {QDeadlineTimer(60000)};
        call();
        EXPECT_EQ(peer.accepted(), 4);
    }
    EXPECT_TRUE(peer.waitClosed(4));
}
