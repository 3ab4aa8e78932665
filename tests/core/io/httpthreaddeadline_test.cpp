// HttpThreadDeadline: nested scopes only ever shorten the deadline, and a host that stayed
// silent within a scope is not asked again until the outermost scope ends. The silent host is
// a loopback socket that listens and never accepts: TCP connects, nothing answers, and each
// connection attempt waits in its queue where the test counts it.
#include "core/io/httptransfer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class SilentPort {
public:
    SilentPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 16) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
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
