#include "amplifier/tcplineclient.h"

#include "amplifier/ezverror.h"
#include "core/boundedtext.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString errorText(int error)
{
    char buffer[256];
    // The GNU form returns the text, which may or may not live in the buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, 24 * 3600 * 1000));
}

// Waits for `events` on the socket until the deadline; an interrupted wait goes on. False when
// the time ran out.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd p {fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return true; // let the following call report the socket's error
    }
}

// A name lookup that can be given up on. getaddrinfo itself blocks for as long as the resolver
// takes; glibc's asynchronous form runs it on the library's own helper thread, so a resolver
// that does not answer costs the caller no more than the connect limit. A request given up on
// must stay in memory until glibc has finished with it: it is kept here and freed by a later
// lookup once done.
struct Lookup {
    QByteArray host;
    QByteArray service;
    addrinfo hints {};
    gaicb request {};
};

std::mutex g_abandonedLock;
std::vector<std::unique_ptr<Lookup>> g_abandoned;

void freeFinishedLookups()
{
    std::lock_guard lock(g_abandonedLock);
    std::erase_if(g_abandoned, [](const std::unique_ptr<Lookup>& l) {
        if (::gai_error(&l->request) == EAI_INPROGRESS)
            return false;
        if (l->request.ar_result)
            ::freeaddrinfo(l->request.ar_result);
        return true;
    });
}

// Where the reader stands after a run of bytes: at the start of a line or inside one. An LF
// begins no line: after a CR it is that line's end, and anywhere else a line would begin (before
// or after a reply) it is a stray that stands for nothing.
enum class LinePlace { LineStart, InsideLine };

LinePlace linePlaceAfter(LinePlace before, const char* bytes, qsizetype n)
{
    qsizetype end = n;
    while (end > 0 && bytes[end - 1] == '\n')
        --end;
    if (end == 0)
        return before;
    return bytes[end - 1] == '\r' ? LinePlace::LineStart : LinePlace::InsideLine;
}

struct AddrInfoList {
    addrinfo* first = nullptr;
    ~AddrInfoList()
    {
        if (first)
            ::freeaddrinfo(first);
    }
};

// The host's addresses; raises with `address` in the message when there are none or the lookup
// does not finish before the deadline.
void lookUp(const QString& host, int port, const QDeadlineTimer& deadline, int limitMs, const QString& address,
            AddrInfoList& out)
{
    freeFinishedLookups();
    auto l = std::make_unique<Lookup>();
    l->host = host.toUtf8();
    l->service = QByteArray::number(port);
    l->hints.ai_family = AF_UNSPEC;
    l->hints.ai_socktype = SOCK_STREAM;
    l->hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    // An address written as numbers needs no resolver.
    if (::getaddrinfo(l->host.constData(), l->service.constData(), &l->hints, &out.first) == 0 && out.first)
        return;
    out.first = nullptr;

    l->hints.ai_flags = AI_NUMERICSERV;
    l->request.ar_name = l->host.constData();
    l->request.ar_service = l->service.constData();
    l->request.ar_request = &l->hints;
    gaicb* list[] = {&l->request};
    int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (rc != 0)
        throw EZVError(QStringLiteral("cannot connect to %1: %2")
                           .arg(address, QString::fromLocal8Bit(::gai_strerror(rc)))
                           .toStdString());
    while (::gai_error(&l->request) == EAI_INPROGRESS) {
        const int ms = remainingMs(deadline);
        if (ms == 0) {
            // Given up on; glibc may still be working on it.
            rc = ::gai_cancel(&l->request);
            if (rc == EAI_NOTCANCELED || ::gai_error(&l->request) == EAI_INPROGRESS) {
                std::lock_guard lock(g_abandonedLock);
                g_abandoned.push_back(std::move(l));
            } else if (l->request.ar_result) {
                ::freeaddrinfo(l->request.ar_result);
            }
            throw EZVError(QStringLiteral("cannot connect to %1: the name was not found within %2 ms")
                               .arg(address)
                               .arg(limitMs)
                               .toStdString());
        }
        const timespec wait {ms / 1000, long(ms % 1000) * 1000000L};
        ::gai_suspend(list, 1, &wait);
    }
    rc = ::gai_error(&l->request);
    out.first = l->request.ar_result;
    if (rc != 0 || !out.first)
        throw EZVError(QStringLiteral("cannot connect to %1: %2")
                           .arg(address, QString::fromLocal8Bit(::gai_strerror(rc)))
                           .toStdString());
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
    // The host comes from a settings file and ends up in notices and log records.
    const QString host = boundedText(m_host);
    return m_host.contains(u':') ? QStringLiteral("[%1]:%2").arg(host).arg(m_port)
                                 : QStringLiteral("%1:%2").arg(host).arg(m_port);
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
    const QDeadlineTimer deadline(connectTimeoutMs);
    status(QStringLiteral("Connecting to %1").arg(address()));

    AddrInfoList found;
    lookUp(m_host, m_port, deadline, connectTimeoutMs, address(), found);

    int lastError = ETIMEDOUT;
    for (addrinfo* a = found.first; a && m_fd < 0; a = a->ai_next) {
        if (deadline.hasExpired()) {
            lastError = ETIMEDOUT;
            break;
        }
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
            continue;
        }
        // Commands are a few bytes each, and every one waits for its reply.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_fd = fd;
    }

    if (m_fd < 0) {
        if (lastError == ETIMEDOUT)
            throw EZVError(QStringLiteral("cannot connect to %1: no answer within %2 ms")
                               .arg(address())
                               .arg(connectTimeoutMs)
                               .toStdString());
        throw EZVError(QStringLiteral("cannot connect to %1: %2").arg(address(), errorText(lastError)).toStdString());
    }
    m_in.clear();
    m_inLineTail = false;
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
    m_inLineTail = false;
    status(QStringLiteral("Disconnected"));
}

void TcpLineClient::closedByPeer()
{
    disconnect();
    throw EZVConnectionClosed(
        QStringLiteral("the connection to %1 was closed by the amplifier").arg(address()).toStdString());
}

QByteArray TcpLineClient::discardInput(const QDeadlineTimer& deadline, qsizetype* total)
{
    // How long a line's bytes may have stopped coming before it counts as ended without its CR.
    const qint64 stillMs = deadline.isForever() ? std::numeric_limits<qint64>::max() : deadline.remainingTime();
    LinePlace place = m_inLineTail ? LinePlace::InsideLine : LinePlace::LineStart;
    place = linePlaceAfter(place, m_in.constData(), m_in.size());
    qsizetype count = m_in.size();
    QByteArray dropped = std::exchange(m_in, {});
    dropped.truncate(kMaxLine);
    if (total)
        *total = count;
    if (m_fd < 0)
        return dropped;
    char chunk[4096];
    // However much is waiting, but never past the deadline: a peer that never stops talking
    // must not hold the caller.
    while (!deadline.hasExpired()) {
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            m_lastReceived.start();
            count += n;
            place = linePlaceAfter(place, chunk, n);
            if (total)
                *total = count;
            if (dropped.size() < kMaxLine)
                dropped.append(chunk, qMin<qsizetype>(n, kMaxLine - dropped.size()));
            continue;
        }
        if (n == 0) {
            disconnect();
            return dropped;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (place != LinePlace::InsideLine) {
                m_inLineTail = false;
                return dropped;
            }
            // Stopped inside a line: its rest is waited for, unless its bytes stopped coming
            // long enough ago to show that the peer ended it without a CR.
            const qint64 stillFor = m_lastReceived.isValid() ? m_lastReceived.elapsed() : stillMs;
            if (stillFor >= stillMs) {
                m_inLineTail = false;
                return dropped;
            }
            waitFor(m_fd, POLLIN, std::min(deadline, QDeadlineTimer(stillMs - stillFor)));
            continue;
        }
        if (errno == ECONNRESET) {
            disconnect();
            return dropped;
        }
        fail(QStringLiteral("cannot read from"), errno);
    }
    // The time is up while bytes are still coming: a line stopped inside is cut, and its rest
    // is no line of its own.
    m_inLineTail = place == LinePlace::InsideLine;
    return dropped;
}

void TcpLineClient::dropLineFeedsAtLineStart()
{
    qsizetype n = 0;
    while (n < m_in.size() && m_in.at(n) == '\n')
        ++n;
    if (n > 0)
        m_in.remove(0, n);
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
        if ((errno == EPIPE || errno == ECONNRESET) && sent == 0)
            closedByPeer();
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            fail(QStringLiteral("cannot send to"), errno);
        if (!waitFor(m_fd, POLLOUT, QDeadlineTimer(writeTimeoutMs)))
            fail(QStringLiteral("cannot send to"), ETIMEDOUT);
    }
}

std::optional<QByteArray> TcpLineClient::readLine(const QDeadlineTimer& deadline)
{
    if (m_fd < 0)
        throw EZVError("not connected");
    for (;;) {
        // Checked for every new deadline, before every read and every so many lines from the
        // buffer: a peer that never stops talking always has a line buffered and bytes waiting
        // (and a poll without time left still reports them). Reading the clock for every line
        // of a flood would cost more than the line itself.
        if (deadline != m_clockedDeadline || ++m_linesUnclocked >= kLinesPerClockReading) {
            m_clockedDeadline = deadline;
            m_linesUnclocked = 0;
            if (deadline.hasExpired())
                return std::nullopt;
        }
        // Whatever is buffered begins a line unless a cut line's tail is due: LFs there are
        // the end of the line before (with its CR or apart from it) or strays.
        if (!m_inLineTail)
            dropLineFeedsAtLineStart();
        const qsizetype end = m_in.indexOf('\r');
        if (end >= 0 && (m_inLineTail || end <= kMaxLine)) {
            QByteArray line = m_inLineTail ? QByteArray() : m_in.left(end);
            m_in.remove(0, end + 1);
            if (std::exchange(m_inLineTail, false))
                continue;
            return line;
        }
        if (end > kMaxLine || m_in.size() > kMaxLine) {
            m_in.clear();
            throw EZVError(QStringLiteral("a reply from %1 ran past %2 bytes without its end")
                               .arg(address())
                               .arg(kMaxLine)
                               .toStdString());
        }
        // The deadline is for the whole line: bytes that trickle in do not extend it.
        if (deadline.hasExpired() || !waitFor(m_fd, POLLIN, deadline))
            return std::nullopt;
        // Read straight into the buffer, as much as waits up to a chunk: a flood of short lines
        // is read in few calls.
        const qsizetype had = m_in.size();
        m_in.resize(had + kReadChunk);
        const ssize_t n = ::recv(m_fd, m_in.data() + had, size_t(kReadChunk), 0);
        m_in.resize(had + qMax<ssize_t>(n, 0));
        if (n > 0) {
            m_lastReceived.start();
            if (onWork)
                onWork(WorkMode::Read, n);
            continue;
        }
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            closedByPeer();
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            fail(QStringLiteral("cannot read from"), errno);
    }
}
