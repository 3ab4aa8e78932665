#pragma once
// Flow, drive() and answered(): raw loopback HTTP connections for the host's bound tests, each from an address of its
// own choosing.
#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

// The client addresses of the tests where one client may not deny another: Linux routes all of
// 127/8 to the loopback device.
inline constexpr quint32 Attacker = 0x7f000001; // 127.0.0.1
inline constexpr quint32 Victim = 0x7f000002; // 127.0.0.2

// One non-blocking loopback connection, sending its bytes as the host takes them; it reads what
// comes back only when asked to, keeping the first bytes of it. `from` is the client's address.
class Flow {
public:
    Flow(quint16 port, QByteArray out, int receiveBuffer = 0, quint32 from = Attacker) : m_out(std::move(out))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~Flow() { ::close(m_fd); }
    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;

    bool ok() const { return m_ok; }
    bool closed() const { return m_closed; }
    qint64 sent() const { return m_sent; }
    const QByteArray& got() const { return m_got; }
    qint64 received() const { return m_received; }
    void more(const QByteArray& bytes) { m_out += bytes; }
    // Bytes that came and were not read yet.
    int unread() const
    {
        int n = 0;
        return ::ioctl(m_fd, FIONREAD, &n) == 0 ? n : 0;
    }

    // One turn: sends what the host takes, reads (when reading) what came, notes a close.
    void turn(bool reading)
    {
        if (m_closed)
            return;
        while (m_sent < m_out.size()) {
            const ssize_t n =
                ::send(m_fd, m_out.constData() + m_sent, size_t(m_out.size() - m_sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                m_sent += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                m_closed = true;
            break;
        }
        pollfd p {m_fd, short(POLLRDHUP), 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)))
            m_closed = true;
        if (!reading)
            return;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                m_received += n;
                if (m_got.size() < 4096)
                    m_got.append(chunk, qMin<qsizetype>(n, 4096));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                m_closed = true;
            break;
        }
    }

private:
    int m_fd = -1;
    bool m_ok = false;
    bool m_closed = false;
    QByteArray m_out;
    qint64 m_sent = 0;
    QByteArray m_got;
    qint64 m_received = 0;
};

// Turns every flow until done() or the time is up; true when done.
template<typename Done> inline bool drive(std::vector<std::unique_ptr<Flow>>& flows, bool reading, int ms, Done done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        for (auto& f : flows)
            f->turn(reading);
        QThread::msleep(5);
    }
    return true;
}

// Whether an answer (head and Content-Length body) has come whole.
inline bool answered(const Flow& f)
{
    const qsizetype end = f.got().indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QByteArray head = f.got().left(end).toLower();
    const qsizetype at = head.indexOf("content-length:");
    const qint64 length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
    return f.received() >= end + 4 + length;
}

// The JSON body of an EchoString call, `bytes` long, its value as long as it can be.
inline QByteArray echoStringBody(qint64 bytes)
{
    return "{\"Value\":\"" + QByteArray(bytes - 12, 'a') + "\"}";
}

// A raw EchoString call (the service of sumechoservice.h under base path "x") with that JSON body,
// with Content-Length or chunked (64 KiB chunks).
inline QByteArray echoStringRequest(const QByteArray& body, bool chunked = false)
{
    const QByteArray head =
        "POST /x/SumEchoService/EchoString HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n";
    if (!chunked)
        return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    QByteArray out = head + "Transfer-Encoding: chunked\r\n\r\n";
    for (qsizetype at = 0; at < body.size(); at += 64 * 1024) {
        const QByteArray piece = body.mid(at, 64 * 1024);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}
