#include "amplifier/tcplineclient.h"

#include "amplifier/ezverror.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

QString errorText(int error)
{
    char buffer[256];
    // The GNU form returns the text, which may or may not live in the buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits for `events` on the socket until the deadline; an interrupted wait goes on. False when
// the time ran out.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return true; // let the following call report the socket's error
    }
}

} // namespace

TcpLineClient::~TcpLineClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void TcpLineClient::setPort(int port)
{
    if (port < 0 || port > 65535)
        throw EZVRangeError(QStringLiteral("port %1 is outside 0..65535").arg(port).toStdString());
    m_port = port;
}

QString TcpLineClient::address() const
{
    return m_host.contains(u':') ? QStringLiteral("[%1]:%2").arg(m_host).arg(m_port)
                                 : QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

void TcpLineClient::status(const QString& text)
{
    if (onStatus)
        onStatus(text);
}

void TcpLineClient::fail(const QString& what, int error)
{
    disconnect();
    throw EZVError(QStringLiteral("%1 %2: %3").arg(what, address(), errorText(error)).toStdString());
}

void TcpLineClient::connect()
{
    disconnect();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(connectTimeoutMs);
    status(QStringLiteral("Connecting to %1").arg(address()));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(m_port);
    const int rc = ::getaddrinfo(m_host.toUtf8().constData(), service.constData(), &hints, &found);
    if (rc != 0 || !found)
        throw EZVError(QStringLiteral("cannot connect to %1: %2")
                           .arg(address(), QString::fromLocal8Bit(::gai_strerror(rc)))
                           .toStdString());

    int lastError = ETIMEDOUT;
    for (addrinfo* a = found; a && m_fd < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                if (!waitFor(fd, POLLOUT, deadline)) {
                    error = ETIMEDOUT;
                } else {
                    socklen_t len = sizeof error;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                        error = errno;
                }
            }
        }
        if (error != 0) {
            ::close(fd);
            lastError = error;
            if (remainingMs(deadline) == 0)
                break;
            continue;
        }
        // Commands are a few bytes each, and every one waits for its reply.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_fd = fd;
    }
    ::freeaddrinfo(found);

    if (m_fd < 0) {
        if (lastError == ETIMEDOUT)
            throw EZVError(QStringLiteral("cannot connect to %1: no answer within %2 ms")
                               .arg(address())
                               .arg(connectTimeoutMs)
                               .toStdString());
        throw EZVError(QStringLiteral("cannot connect to %1: %2").arg(address(), errorText(lastError)).toStdString());
    }
    m_in.clear();
    status(QStringLiteral("Connected"));
    if (onConnected)
        onConnected();
}

void TcpLineClient::disconnect()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    m_in.clear();
    status(QStringLiteral("Disconnected"));
}

QByteArray TcpLineClient::discardInput()
{
    QByteArray dropped = std::exchange(m_in, {});
    if (m_fd < 0)
        return dropped;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            // Kept only as far as a log line needs it.
            if (dropped.size() < kMaxLine)
                dropped.append(chunk, qMin<qsizetype>(n, kMaxLine - dropped.size()));
            continue;
        }
        if (n == 0) {
            disconnect();
            throw EZVError(QStringLiteral("the connection to %1 was closed by the amplifier").arg(address()).toStdString());
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return dropped;
        fail(QStringLiteral("cannot read from"), errno);
    }
}

void TcpLineClient::writeLine(const QByteArray& line)
{
    if (m_fd < 0)
        throw EZVError("not connected");
    const QByteArray bytes = line + '\r';
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            sent += n;
            if (onWork)
                onWork(WorkMode::Write, n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            fail(QStringLiteral("cannot send to"), errno);
        if (!waitFor(m_fd, POLLOUT, Clock::now() + std::chrono::milliseconds(writeTimeoutMs)))
            fail(QStringLiteral("cannot send to"), ETIMEDOUT);
    }
}

std::optional<QByteArray> TcpLineClient::readLine(int inactivityMs)
{
    if (m_fd < 0)
        throw EZVError("not connected");
    char chunk[4096];
    for (;;) {
        const qsizetype end = m_in.indexOf('\r');
        if (end >= 0 && end <= kMaxLine) {
            QByteArray line = m_in.left(end);
            m_in.remove(0, end + 1);
            return line;
        }
        if (end > kMaxLine || m_in.size() > kMaxLine) {
            m_in.clear();
            throw EZVError(QStringLiteral("a reply from %1 ran past %2 bytes without its end").arg(address()).arg(kMaxLine).toStdString());
        }
        if (!waitFor(m_fd, POLLIN, Clock::now() + std::chrono::milliseconds(inactivityMs)))
            return std::nullopt;
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            m_in.append(chunk, n);
            if (onWork)
                onWork(WorkMode::Read, n);
            continue;
        }
        if (n == 0) {
            disconnect();
            throw EZVError(QStringLiteral("the connection to %1 was closed by the amplifier").arg(address()).toStdString());
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            fail(QStringLiteral("cannot read from"), errno);
    }
}
