#include "services/host/http/hostlistener.h"

#include "core/thread/tsanannotate.h"
#include "services/host/descriptorcap.h"
#include "services/host/http/requestframer.h"
#include "services/host/http/websocketgate.h"
#include "services/host/net/acceptedsocket.h"
#include "services/host/net/clientkey.h"
#include "services/host/net/gatedsocket.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <climits>
#include <malloc.h>
#include <memory>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

struct HostListener::Connection {
    Connection(qint64 maxBody, HostListener* s, QTcpSocket* w) : framer(maxBody), server(s), wire(w) {}
    RequestFramer framer;
    HostListener* server;
    QTcpSocket* wire;
    QElapsedTimer headSince; // valid while a head is coming
    QElapsedTimer bodySince; // valid while a body is coming
    QElapsedTimer quietSince; // since its last request's bytes, or its answer's, last moved
    QElapsedTimer movedSince; // answers waiting unsent last moved
    int calls = 0;
    bool refused = false;
    bool pumping = false;
    // Until its first request head is whole, a connection stays here; then the HTTP server reads
    // a gate fed a request at a time, or (a WebSocket) the WebSocket gate.
    enum class Road { Waiting, Http, WebSocket } road = Road::Waiting;
    QPointer<GatedSocket> gate;
    std::unique_ptr<WebSocketGate> webSocket;
    QByteArray in; // read from the connection, not framed yet
    qint64 reserved = 0; // of the shared body budget
    qint64 bodyCounted = 0; // of the body being read, reserved (or released once it was whole)
    std::shared_ptr<ConnectionPlace> place; // its share of the places, taken back while it is idle
    bool heldLarge = false; // a large body or answer since it was last idle
    bool answered = false; // a request was passed to the HTTP server, which holds it still
    QElapsedTimer lingerSince; // valid once refused: its answer goes, then it closes
    bool writingEnded = false;
    qint64 dropped = 0; // read after the refusal
};

namespace {
const char* const ConnectionProperty = "zelvoGuardedConnection";
// Read from a connection ahead of what it may pass on: what waits beyond stays in the kernel,
// which then holds the peer back.
constexpr qint64 ReadAhead = 64 * 1024;
// How long, and for how many bytes, a refused connection is read after its answer before it is
// closed.
constexpr int LingerMs = 2000;
constexpr qint64 LingerBytes = 1024 * 1024;
// How long the listener stops accepting when the process has no descriptor left.
constexpr int AcceptPauseMs = 250;
// A body this large leaves memory behind in the allocator once it has gone.
constexpr qint64 LargeBody = 1024 * 1024;

// What a connection past its address's share is told before it is closed.
constexpr QByteArrayView OverShare = "HTTP/1.1 503 Service Unavailable\r\nAccess-Control-Allow-Origin: *\r\n"
                                     "Content-Length: 0\r\nConnection: close\r\n\r\n";

// The peer of an accepted descriptor, for a log record.
QString peerOf(qintptr descriptor)
{
    sockaddr_storage storage {};
    socklen_t size = sizeof storage;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&storage), &size) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&storage)).toString();
}

// A request as a log record names it: its method and path, without the query's values.
QString requestOf(const RequestHead& head)
{
    return QString::fromLatin1((head.method + ' ' + head.target.path).left(200));
}

// Answers written and not sent yet, over TLS those encrypted too.
qint64 unsentBytes(QTcpSocket* socket)
{
    qint64 n = socket->bytesToWrite();
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        n += tls->encryptedBytesToWrite();
    return n;
}
} // namespace

HostListener::HostListener(const ConnectionLimits& limits, std::shared_ptr<RefusalLog> refusals,
                           std::optional<QSslConfiguration> tls, QObject* parent)
    : QTcpServer(parent), m_limits(limits),
      m_cap(limits.maxConnections > 0 ? belowDescriptorLimit(limits.maxConnections) : INT_MAX),
      m_refusals(refusals ? std::move(refusals) : std::make_shared<RefusalLog>(nullptr)), m_tls(std::move(tls))
{
    const int places = limits.maxConnections > 0 ? m_cap : belowDescriptorLimit(INT_MAX);
    if (limits.addressSharePercent > 0 && limits.addressSharePercent < 100)
        m_clientCap = qMax(1, int(qint64(places) * limits.addressSharePercent / 100));
    // One sweep over every connection rather than timers per connection: a few hundred idle
    // peers cost one timer.
    m_sweep = new QTimer(this);
    int shortest = INT_MAX;
    for (const int ms : {m_limits.headMs, m_limits.idleMs, m_limits.bodyMs})
        if (ms > 0)
            shortest = qMin(shortest, ms);
    m_sweep->setInterval(shortest != INT_MAX ? qBound(20, shortest / 5, 1000) : 1000);
    connect(m_sweep, &QTimer::timeout, this, [this] { sweep(); });
    m_sweep->start();
    // Without a descriptor for it, a connection waits in the kernel's queue: accepting again at
    // once would fail again at once.
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::SocketResourceError || m_given)
            return;
        pauseAccepting();
        if (!m_outOfDescriptors)
            m_refusals->refused(QStringLiteral("Connections not accepted"), {},
                                QStringLiteral("no descriptor left (%1 connections open); accepting again in %2 ms")
                                    .arg(m_bounds->connections.load())
                                    .arg(AcceptPauseMs));
        m_outOfDescriptors = true;
        QTimer::singleShot(AcceptPauseMs, this, [this] {
            m_outOfDescriptors = false;
            if (!m_bounds->full.load())
                resumeAccepting();
        });
    });
}

HostListener::~HostListener()
{
    // The places go with their connections now: nothing may ask this server to end one later.
    for (const auto& conn : std::as_const(m_connections))
        m_bounds->leaveClient(conn->place);
    for (const Parked& p : m_parked) {
        ::close(int(p.descriptor));
        m_bounds->leaveClient(p.place);
    }
}

HostListener::Connection* HostListener::connectionOf(QTcpSocket* socket)
{
    return socket ? static_cast<Connection*>(socket->property(ConnectionProperty).value<void*>()) : nullptr;
}

void HostListener::callStarted(QTcpSocket* socket)
{
    if (Connection* c = connectionOf(socket)) {
        ++c->calls;
        c->place->setIdle(false);
    }
}

void HostListener::callEnded(QTcpSocket* socket)
{
    Connection* c = connectionOf(socket);
    if (!c)
        return;
    --c->calls;
    c->quietSince.start();
    // The next request waits until this call's answer is written: after it, on this thread.
    QMetaObject::invokeMethod(
        c->server,
        [server = c->server, wire = QPointer<QTcpSocket>(c->wire)] {
            if (Connection* k = wire ? connectionOf(wire) : nullptr)
                server->pump(wire, *k);
        },
        Qt::QueuedConnection);
}

QTcpSocket* HostListener::wireOf(QTcpSocket* socket)
{
    const Connection* c = connectionOf(socket);
    return c ? c->wire : socket;
}

void HostListener::refuse(QTcpSocket* socket, Connection& c, const QByteArray& status, const QString& why,
                          const QString& what)
{
    c.refused = true;
    c.in.clear();
    socket->read(socket->bytesAvailable());
    release(c);
    m_refusals->refused(why, socket->peerAddress().toString(), what);
    socket->write("HTTP/1.1 " + status +
                  "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The peer may still be sending: closing at once would reset the connection, and the reset
    // can take the answer with it (RFC 9112 9.6). So the answer goes, the sending half closes,
    // and what still comes is read and dropped, for a moment and up to a bound. Over TLS the
    // connection closes as before: its end is announced inside TLS, which Qt does only as it
    // closes the socket, and a bare half-close would cost the peer the answer instead.
    if (qobject_cast<QSslSocket*>(socket)) {
        socket->disconnectFromHost();
        return;
    }
    c.lingerSince.start();
    socket->flush();
    endWriting(socket, c);
}

void HostListener::endWriting(QTcpSocket* socket, Connection& c)
{
    if (c.writingEnded || unsentBytes(socket) > 0 || socket->state() != QAbstractSocket::ConnectedState)
        return;
    c.writingEnded = true;
    ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
}

void HostListener::sweep()
{
    resumeWhenRoom();
    // The allocator keeps what large bodies and answers used, free, in the arenas of the threads
    // that used them, and gives it back only from the top of each: it is asked to give back all
    // of it, once per sweep at most, and only after such a body or answer has gone.
    if (m_bounds->memoryFreed.exchange(false))
        ::malloc_trim(0);
    // The counts of refusals are written on time, whether or not another refusal comes.
    if (!m_given)
        m_refusals->flush();
    // Copied: closing a socket may take it out of the table.
    const auto connections = m_connections;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        QTcpSocket* socket = it.key();
        Connection& c = *it.value();
        if (c.lingerSince.isValid() && c.lingerSince.elapsed() > LingerMs) {
            socket->abort();
            continue;
        }
        // A WebSocket may stay quiet as long as its peers like: its side channel is meant to.
        if (c.road == Connection::Road::WebSocket && !c.refused)
            continue;
        const qint64 unsent = unsentBytes(socket);
        if (unsent == 0)
            c.movedSince.start();
        const QString peer = socket->peerAddress().toString();
        if (m_limits.idleMs > 0 && unsent > 0 && c.movedSince.elapsed() > m_limits.idleMs) {
            // Nobody reads the answers: they go, and so does the connection (not waiting for them
            // to be sent, as an orderly close would), also one that is closing already: over TLS
            // an answer waits encrypted, and a close waits for it.
            c.refused = true;
            m_refusals->refused(QStringLiteral("Answers not read"), peer,
                                QStringLiteral("%1 bytes of answers to %2 unsent for %3 ms: the connection is closed")
                                    .arg(unsent)
                                    .arg(peer)
                                    .arg(m_limits.idleMs));
            socket->abort();
            continue;
        }
        if (c.refused || socket->state() != QAbstractSocket::ConnectedState)
            continue;
        // Not every way an answer drains is signalled (TLS writes in two steps): a connection
        // holding its next request goes on once there is room.
        if (c.road == Connection::Road::Http && c.calls == 0 && c.framer.betweenRequests() &&
            unsent <= m_limits.maxUnsent && (!c.in.isEmpty() || socket->bytesAvailable() > 0))
            pump(socket, c);
        if (m_limits.headMs > 0 && c.headSince.isValid() && c.headSince.elapsed() > m_limits.headMs) {
            refuse(socket, c, QByteArrayLiteral("408 Request Timeout"), QStringLiteral("Request too slow"),
                   QStringLiteral("a request head from %1 not complete after %2 ms").arg(peer).arg(m_limits.headMs));
        } else if (m_limits.bodyMs > 0 && c.bodySince.isValid() && c.bodySince.elapsed() > m_limits.bodyMs) {
            refuse(socket, c, QByteArrayLiteral("408 Request Timeout"), QStringLiteral("Request too slow"),
                   QStringLiteral("a request body from %1 not complete after %2 ms (%3 bytes announced)")
                       .arg(peer)
                       .arg(m_limits.bodyMs)
                       .arg(c.framer.announcedBody()));
        } else if (m_limits.idleMs > 0 && c.calls == 0 && unsent == 0 && c.quietSince.elapsed() > m_limits.idleMs) {
            c.refused = true;
            socket->disconnectFromHost();
        } else {
            markIdle(socket, c);
        }
    }
}

void HostListener::incomingConnection(qintptr socketDescriptor)
{
    // One client address holds at most its share of the places, so that another is served while
    // it holds them. Over the share a connection is answered at once (over TLS, closed).
    const QByteArray client = clientOf(socketDescriptor);
    std::shared_ptr<ConnectionPlace> place = m_bounds->takeClient(client, m_clientCap);
    if (!place) {
        const QString peer = peerOf(socketDescriptor);
        if (!m_tls)
            ::send(int(socketDescriptor), OverShare.data(), size_t(OverShare.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(int(socketDescriptor));
        m_refusals->refused(QStringLiteral("Connection refused"), peer,
                            QStringLiteral("a connection from %1 past its address's share of %2 connections")
                                .arg(peer)
                                .arg(m_clientCap));
        return;
    }
    // At the cap an idle connection of the client holding the most places gives its place to the
    // new one, as keep-alive connections do elsewhere: a few clients cannot hold every place by
    // keeping connections open. With none idle, the new one waits for a place, and the listener
    // stops accepting meanwhile (the next ones wait in the kernel's queue).
    if (!m_parked.empty() || (m_bounds->connections.load() >= m_cap && !m_bounds->takeIdlePlace())) {
        m_parked.push_back({socketDescriptor, std::move(place)});
        m_bounds->full.store(true);
        pauseAccepting();
        return;
    }
    admit(socketDescriptor, std::move(place));
}

void HostListener::admit(qintptr socketDescriptor, std::shared_ptr<ConnectionPlace> place)
{
    // Counted here, on the listener's thread, the only one that accepts.
    m_bounds->connections.fetch_add(1);
    const std::optional<std::size_t> k = handOut(m_sharedSeats, m_turn);
    if (!k) {
        m_seat.keep();
        serve(socketDescriptor, std::move(place));
        return;
    }
    ++m_turn;
    HostListener* to = m_shared[*k];
    auto held = std::make_shared<HeldDescriptor>(socketDescriptor);
    QMetaObject::invokeMethod(to, handOff([to, held, place = std::move(place)] { to->serve(held->take(), place); }),
                              Qt::QueuedConnection);
}

void HostListener::connectionGone(const std::shared_ptr<ConnectionPlace>& place)
{
    m_bounds->leaveClient(place);
    m_seat.left();
    m_bounds->connections.fetch_sub(1);
    resumeWhenRoom();
}

void HostListener::resumeWhenRoom()
{
    // Only the listener accepts; the others see the count drop at their sweep and leave it to it.
    if (m_given || !m_bounds->full.load())
        return;
    while (!m_parked.empty() && (m_bounds->connections.load() < m_cap || m_bounds->takeIdlePlace())) {
        Parked next = std::move(m_parked.front());
        m_parked.pop_front();
        admit(next.descriptor, std::move(next.place));
    }
    if (!m_parked.empty())
        return;
    m_bounds->full.store(false);
    if (!m_outOfDescriptors && isListening())
        resumeAccepting();
}

void HostListener::giveWay(QTcpSocket* socket)
{
    Connection* c = connectionOf(socket);
    if (!c || c->refused)
        return;
    c->refused = true;
    const QString peer = socket->peerAddress().toString();
    m_refusals->refused(
        QStringLiteral("Idle connection closed"), peer,
        QStringLiteral("an idle connection from %1 gave its place to a new one at the cap of %2").arg(peer).arg(m_cap));
    socket->disconnectFromHost();
}

void HostListener::markIdle(QTcpSocket* socket, Connection& c)
{
    const bool idle = !c.refused && c.road != Connection::Road::WebSocket && c.calls == 0 &&
        c.framer.betweenRequests() && !c.framer.closeAsked() && c.in.isEmpty() && unsentBytes(socket) == 0;
    c.place->setIdle(idle);
    if (idle && c.heldLarge) {
        c.heldLarge = false;
        m_bounds->memoryFreed.store(true);
    }
}

void HostListener::shareWith(std::vector<HostListener*> others)
{
    m_shared = std::move(others);
    m_sharedSeats.clear();
    for (HostListener* other : m_shared)
        m_sharedSeats.push_back(&other->m_seat);
}

bool HostListener::holdThread()
{
    return m_given && m_seat.hold();
}

bool HostListener::listenBeside(qintptr listeningDescriptor)
{
    const int copy = ::dup(int(listeningDescriptor));
    if (copy < 0)
        return false;
    if (!setSocketDescriptor(copy)) {
        ::close(copy);
        return false;
    }
    pauseAccepting();
    m_given = true;
    return true;
}

QTcpSocket* HostListener::nextPendingConnection()
{
    QTcpSocket* socket = QTcpServer::nextPendingConnection();
    // Qt accepts again once a pending connection is taken; a server given its connections never
    // accepts on its copy of the listening socket, and the listener not while it is full.
    if (m_given || m_bounds->full.load() || m_outOfDescriptors)
        pauseAccepting();
    return socket;
}

void HostListener::serve(qintptr socketDescriptor, const std::shared_ptr<ConnectionPlace>& place)
{
    QTcpSocket* socket = acceptedSocket(socketDescriptor, m_tls, this);
    if (!socket) {
        connectionGone(place);
        return;
    }
    // What Qt reads ahead of the listener stays small: beyond it the kernel holds the peer back.
    socket->setReadBufferSize(ReadAhead);
    auto conn = std::make_shared<Connection>(m_limits.maxBody, this, socket);
    conn->place = place;
    // Asked for on the listener's thread, done on this one.
    place->onTaken([this, wire = QPointer<QTcpSocket>(socket)] {
        QMetaObject::invokeMethod(
            this, [this, wire] { giveWay(wire); }, Qt::QueuedConnection);
    });
    conn->quietSince.start();
    conn->movedSince.start();
    m_connections.insert(socket, conn);
    socket->setProperty(ConnectionProperty, QVariant::fromValue(static_cast<void*>(conn.get())));
    connect(socket, &QObject::destroyed, this, [this, socket, conn] {
        if (conn->heldLarge)
            m_bounds->memoryFreed.store(true);
        release(*conn);
        m_connections.remove(socket);
        connectionGone(conn->place);
    });
    Connection* c = conn.get();
    // The socket is this server's to free: the HTTP and WebSocket servers read gates.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, c] { bytesIn(socket, *c); });
    const auto written = [this, socket, c] {
        c->quietSince.start();
        c->movedSince.start();
        if (c->lingerSince.isValid()) {
            endWriting(socket, *c);
            return;
        }
        // The answer to the request that asked to close has gone: so does the connection.
        if (c->framer.closeAsked() && c->calls == 0 && socket->bytesToWrite() == 0 && !c->refused) {
            c->refused = true;
            socket->disconnectFromHost();
            return;
        }
        // Room again for the next request's answer.
        if (c->road == Connection::Road::Http && unsentBytes(socket) <= m_limits.maxUnsent)
            pump(socket, *c);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, written);
    // Over TLS an answer counts as written once it is encrypted; it moves when the kernel takes it.
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, socket, written);
}

void HostListener::bytesIn(QTcpSocket* socket, Connection& c)
{
    const qint64 n = socket->bytesAvailable();
    if (n <= 0)
        return;
    if (c.refused || c.framer.closeAsked()) {
        socket->read(n); // what comes after the refusal, or after the last request, reaches nobody
        c.dropped += n;
        if (c.lingerSince.isValid() && c.dropped > LingerBytes)
            socket->abort();
        return;
    }
    if (c.road == Connection::Road::WebSocket) {
        framesIn(socket, c, socket->read(n));
        return;
    }
    pump(socket, c);
}

bool HostListener::reserve(Connection& c, qint64 bytes)
{
    if (bytes <= 0)
        return true;
    if (!m_bounds->reserveBody(c.reserved, bytes, m_limits.bodyBudget))
        return false;
    c.reserved += bytes;
    return true;
}

void HostListener::release(Connection& c)
{
    m_bounds->releaseBody(c.reserved, m_limits.bodyBudget);
    c.reserved = 0;
}

void HostListener::pump(QTcpSocket* socket, Connection& c)
{
    // Passing bytes on may answer at once, and the answer may come back here.
    if (c.pumping)
        return;
    c.pumping = true;
    const QPointer<QTcpSocket> alive(socket);
    const auto done = qScopeGuard([this, &c, &alive] {
        c.pumping = false;
        if (alive)
            markIdle(alive, c);
    });
    const auto peer = [socket] { return socket->peerAddress().toString(); };
    while (alive && !c.refused && c.road != Connection::Road::WebSocket && !c.framer.closeAsked()) {
        if (c.framer.betweenRequests()) {
            // The answers before the next request have all been written, and what waits unsent
            // is small: only then is the next one read.
            const qint64 unsent = unsentBytes(socket);
            c.heldLarge |= unsent > m_limits.maxUnsent;
            if (c.calls > 0 || unsent > m_limits.maxUnsent)
                return;
            // Qt's HTTP server keeps a connection's last request, body and all, until the
            // connection is read again: told there is something to read, it lets the request go
            // and finds nothing.
            if (c.answered && c.gate) {
                c.answered = false;
                emit c.gate->readyRead();
                if (!alive || c.refused)
                    return;
            }
        }
        if (c.in.isEmpty()) {
            const qint64 n = socket->bytesAvailable();
            // An idle connection whose place was taken reads nothing more: it is going.
            if (n <= 0 || !c.place->setIdle(false))
                return;
            c.in = socket->read(qMin(n, ReadAhead));
        }
        const RequestFramer::Verdict v = c.framer.step(c.in.constData(), c.in.size());
        if (v != RequestFramer::Verdict::Go) {
            refuseFraming(socket, c, v);
            return;
        }
        c.in.remove(0, c.framer.used());
        // A connection is idle from its last request: blank lines between requests are no
        // request, and do not keep it.
        if (!c.framer.betweenRequests() || c.framer.requestEnded())
            c.quietSince.start();
        if (c.framer.headEnded()) {
            const RequestHead& head = c.framer.head();
            // Only a connection's first request may take it to a WebSocket: the HTTP server
            // would hand over its socket as it is, unchecked.
            if (head.webSocket && (c.road != Connection::Road::Waiting || c.framer.requests() > 1)) {
                refuse(socket, c, QByteArrayLiteral("400 Bad Request"), QStringLiteral("Request malformed"),
                       QStringLiteral("a WebSocket upgrade after other requests from %1").arg(peer()));
                return;
            }
            const HeadVerdict verdict = m_headCheck ? m_headCheck(head) : HeadVerdict {};
            if (!verdict.refusal.isEmpty() && c.framer.bodyComing()) {
                refuse(socket, c, verdict.refusal, QStringLiteral("Token refused"),
                       QStringLiteral("%1 from %2 to %3, before its body")
                           .arg(QString::fromLatin1(verdict.refusal), peer(), requestOf(head)));
                return;
            }
            if (!verdict.takesBody)
                c.framer.dropBody();
            if (c.framer.bodyComing())
                c.bodySince.start();
            c.bodyCounted = 0;
            if (c.road == Connection::Road::Waiting && !head.webSocket) {
                c.road = Connection::Road::Http;
                c.gate = new GatedSocket(socket);
                c.gate->setParent(socket);
                c.gate->setProperty(ConnectionProperty, socket->property(ConnectionProperty));
                addPendingConnection(c.gate);
            }
        }
        // The budget holds the body bytes that have come, not those a head announces: a peer
        // that announces a body and sends none holds nothing.
        const qint64 body = c.framer.bodyTaken();
        if (!reserve(c, body - c.bodyCounted)) {
            refuse(socket, c, QByteArrayLiteral("503 Service Unavailable"),
                   QStringLiteral("Request bodies over budget"),
                   QStringLiteral("%1 body bytes from %2 to %3 beside %4 being read or answered")
                       .arg(body)
                       .arg(peer(), requestOf(c.framer.head()))
                       .arg(m_bounds->bodyBytes.load()));
            return;
        }
        c.bodyCounted = body;
        if (c.framer.inHead()) {
            if (!c.headSince.isValid())
                c.headSince.start();
        } else {
            c.headSince.invalidate();
        }
        if (c.framer.requestEnded())
            c.bodySince.invalidate();
        // What the HTTP server reads is what the framer wrote, never the bytes the peer sent.
        const QByteArray out = c.framer.takeOutput();
        if (c.road == Connection::Road::Http)
            c.gate->pass(out); // may be answered before this returns
        else if (c.framer.upgraded())
            toWebSocket(socket, c, out);
        // The call has its body: the budget bounds the bodies being read, and what waits unsent
        // is bounded on its own (maxUnsent, and the time an answer has to move).
        if (alive && c.framer.requestEnded()) {
            c.answered = c.road == Connection::Road::Http;
            c.heldLarge |= c.bodyCounted >= LargeBody;
            release(c);
        }
    }
    if (alive && c.framer.closeAsked())
        closeAsked(socket, c);
}

void HostListener::closeAsked(QTcpSocket* socket, Connection& c)
{
    c.in.clear(); // requests after the one that asked to close are not served
    socket->read(socket->bytesAvailable());
    // Its answer may have gone while a body it did not need was still coming.
    if (c.calls == 0 && unsentBytes(socket) == 0 && !c.refused) {
        c.refused = true;
        socket->disconnectFromHost();
    }
}

void HostListener::refuseFraming(QTcpSocket* socket, Connection& c, RequestFramer::Verdict v)
{
    const QString peer = socket->peerAddress().toString();
    if (v == RequestFramer::Verdict::TooLarge)
        refuse(socket, c, QByteArrayLiteral("413 Payload Too Large"), QStringLiteral("Request too large"),
               QStringLiteral("%1 bytes from %2 to %3")
                   .arg(c.framer.lastDeclared())
                   .arg(peer, requestOf(c.framer.head())));
    else if (v == RequestFramer::Verdict::NotImplemented)
        refuse(socket, c, QByteArrayLiteral("501 Not Implemented"), QStringLiteral("Request not served"),
               QStringLiteral("a method or transfer coding this host does not serve, from %1").arg(peer));
    else
        refuse(socket, c, QByteArrayLiteral("400 Bad Request"), QStringLiteral("Request malformed"),
               QStringLiteral("a request from %1 that cannot be read without doubt").arg(peer));
}

void HostListener::toWebSocket(QTcpSocket* socket, Connection& c, const QByteArray& request)
{
    c.road = Connection::Road::WebSocket;
    release(c);
    c.webSocket = std::make_unique<WebSocketGate>(socket, request);
    addPendingConnection(c.webSocket->socket());
    emit c.webSocket->socket()->readyRead();
    framesIn(socket, c, std::exchange(c.in, {}) + socket->readAll());
}

void HostListener::framesIn(QTcpSocket* socket, Connection& c, const QByteArray& bytes)
{
    if (!c.webSocket || c.webSocket->frames(bytes))
        return;
    c.refused = true;
    m_refusals->refused(QStringLiteral("WebSocket frame not masked"), socket->peerAddress().toString(),
                        QStringLiteral("from %1: the connection is closed").arg(socket->peerAddress().toString()));
}
