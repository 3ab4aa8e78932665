#include "services/host/server/requestsizeguard.h"

#include "core/thread/tsanannotate.h"
#include "services/host/descriptorcap.h"
#include "services/host/ws/acceptedsocket.h"
#include "services/host/ws/gatedsocket.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include <unistd.h>

namespace {
// Header blocks and chunk lines beyond these are no requests this host serves.
constexpr qsizetype MaxHeaderBytes = 64 * 1024;
constexpr qsizetype MaxChunkLine = 1024;
} // namespace

RequestFramer::Verdict RequestFramer::headersDone(QByteArrayView block)
{
    // Read in place: this runs for every request on the host's thread.
    qint64 length = 0;
    bool chunked = false;
    bool upgrade = false;
    bool webSocket = false;
    bool haveLength = false;
    bool close = false;
    bool first = true;
    m_authorization.clear();
    while (!block.isEmpty()) {
        const qsizetype eol = block.indexOf('\n');
        const QByteArrayView line = (eol < 0 ? block : block.first(eol)).trimmed();
        block = eol < 0 ? QByteArrayView() : block.sliced(eol + 1);
        if (first) {
            m_requestLine = line.toByteArray();
            first = false;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = line.first(colon).trimmed();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 v = value.toLongLong(&ok);
            if (!ok || v < 0 || (haveLength && v != length))
                return Verdict::Malformed;
            length = v;
            haveLength = true;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            chunked = value.toByteArray().toLower().contains("chunked");
        } else if (name.compare("upgrade", Qt::CaseInsensitive) == 0) {
            upgrade = true;
            for (const QByteArray& token : value.toByteArray().split(','))
                if (token.trimmed().compare("websocket", Qt::CaseInsensitive) == 0)
                    webSocket = true;
        } else if (name.compare("authorization", Qt::CaseInsensitive) == 0) {
            m_authorization = value.toByteArray();
        } else if (name.compare("connection", Qt::CaseInsensitive) == 0) {
            for (const QByteArray& token : value.toByteArray().split(','))
                if (token.trimmed().compare("close", Qt::CaseInsensitive) == 0)
                    close = true;
        }
    }
    m_line.clear();
    ++m_requests;
    m_closeAsked = close;
    m_toWebSocket = webSocket && !chunked;
    m_limit = upgrade ? qMin(m_maxBody, UpgradeBodyLimit) : m_maxBody;
    m_announced = 0;
    if (chunked) {
        m_body = 0;
        m_state = State::ChunkSize;
        return Verdict::Go;
    }
    if (length > m_limit) {
        m_declared = length;
        return Verdict::TooLarge;
    }
    m_left = length;
    m_announced = length;
    m_state = length > 0 ? State::Body : afterBody();
    return Verdict::Go;
}

qsizetype RequestFramer::headersEnd(const char* data, qsizetype size) const
{
    // The byte before data[k], looking back into the header bytes kept from earlier pieces.
    const auto before = [&](qsizetype k, qsizetype back) -> char {
        const qsizetype at = k - back;
        if (at >= 0)
            return data[at];
        const qsizetype kept = m_line.size() + at;
        return kept >= 0 ? m_line.at(kept) : '\0';
    };
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(data + size - p)))); ++p) {
        const qsizetype k = p - data;
        if (before(k, 1) == '\n' || (before(k, 1) == '\r' && before(k, 2) == '\n' && before(k, 3) == '\r'))
            return k + 1;
    }
    return -1;
}

RequestFramer::Verdict RequestFramer::run(const char* data, qint64 size, bool stepping)
{
    qint64 i = 0;
    m_used = 0;
    m_headEnded = false;
    m_requestEnded = false;
    while (i < size) {
        if (closeAsked()) {
            m_used = i;
            return Verdict::Go;
        }
        if (upgraded() || (stepping && (m_headEnded || m_requestEnded)))
            break;
        switch (m_state) {
        case State::Headers: {
            // Blank lines before a request are skipped.
            if (m_line.isEmpty() || m_line == "\r") {
                const char c = data[i];
                if (c == '\n') {
                    m_line.clear();
                    ++i;
                    break;
                }
                if (m_line.isEmpty() && c == '\r') {
                    m_line.append(c);
                    ++i;
                    break;
                }
            }
            // The rest of the header block in one piece when it is all here, as it nearly
            // always is; otherwise kept until the next bytes come.
            const qsizetype end = headersEnd(data + i, size - i);
            const qsizetype take = end < 0 ? size - i : end;
            if (m_line.size() + take > MaxHeaderBytes)
                return Verdict::Malformed;
            if (end < 0) {
                m_line.append(data + i, take);
                i += take;
                break;
            }
            Verdict v;
            if (m_line.isEmpty()) {
                v = headersDone(QByteArrayView(data + i, take));
            } else {
                m_line.append(data + i, take);
                v = headersDone(m_line);
            }
            i += take;
            if (v != Verdict::Go)
                return v;
            m_headEnded = true;
            m_requestEnded = m_state == State::Headers || m_state == State::Upgraded;
            break;
        }
        case State::Body:
        case State::ChunkData: {
            const qint64 take = qMin(m_left, size - i);
            i += take;
            m_left -= take;
            if (m_left == 0) {
                m_requestEnded = m_state == State::Body;
                m_state = m_state == State::Body ? afterBody() : State::ChunkEnd;
            }
            break;
        }
        case State::ChunkSize:
            m_line.append(data[i++]);
            if (m_line.size() > MaxChunkLine)
                return Verdict::Malformed;
            if (m_line.endsWith('\n')) {
                bool ok = false;
                const QByteArray hex =
                    m_line.left(m_line.indexOf(';') < 0 ? m_line.size() : m_line.indexOf(';')).trimmed();
                const qint64 chunk = hex.toLongLong(&ok, 16);
                m_line.clear();
                if (!ok || chunk < 0)
                    return Verdict::Malformed;
                m_body += chunk;
                m_announced = m_body;
                if (m_body > m_limit) {
                    m_declared = m_body;
                    return Verdict::TooLarge;
                }
                m_left = chunk;
                m_state = chunk == 0 ? State::Trailer : State::ChunkData;
            }
            break;
        case State::ChunkEnd:
            m_line.append(data[i++]);
            if (m_line.endsWith('\n')) {
                if (m_line.trimmed().size() != 0)
                    return Verdict::Malformed;
                m_line.clear();
                m_state = State::ChunkSize;
            } else if (m_line.size() > 2) {
                return Verdict::Malformed;
            }
            break;
        case State::Trailer:
            m_line.append(data[i++]);
            if (m_line == "\r\n" || m_line == "\n" || m_line.endsWith("\r\n\r\n") || m_line.endsWith("\n\n")) {
                m_line.clear();
                m_state = State::Headers;
                m_requestEnded = true;
            } else if (m_line.size() > MaxHeaderBytes) {
                return Verdict::Malformed;
            }
            break;
        case State::Upgraded:
            break;
        }
    }
    m_used = i;
    return Verdict::Go;
}

struct RequestSizeGuardServer::Connection {
    Connection(qint64 maxBody, RequestSizeGuardServer* s, QTcpSocket* w) : framer(maxBody), server(s), wire(w) {}
    RequestFramer framer;
    RequestSizeGuardServer* server;
    QTcpSocket* wire;
    QElapsedTimer headSince; // valid while a head is coming
    QElapsedTimer bodySince; // valid while a body is coming
    QElapsedTimer quietSince;
    QElapsedTimer movedSince; // answers waiting unsent last moved
    int calls = 0;
    bool refused = false;
    bool pumping = false;
    // Until its first request head is whole, a connection stays here; then the HTTP server reads
    // a gate fed a request at a time, or (a WebSocket) a gate fed the frames checked here.
    enum class Road { Waiting, Http, WebSocket } road = Road::Waiting;
    QPointer<GatedSocket> gate;
    QByteArray in; // read from the connection, not framed yet
    QByteArray upgrade; // the request asking for a WebSocket, until it is whole
    qint64 reserved = 0; // of the shared body budget
};

namespace {
const char* const ConnectionProperty = "zelvoGuardedConnection";
// Read from a connection ahead of what it may pass on: what waits beyond stays in the kernel,
// which then holds the peer back.
constexpr qint64 ReadAhead = 64 * 1024;
// How long the listener stops accepting when the process has no descriptor left.
constexpr int AcceptPauseMs = 250;

// Answers written and not sent yet, over TLS those encrypted too.
qint64 unsentBytes(QTcpSocket* socket)
{
    qint64 n = socket->bytesToWrite();
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        n += tls->encryptedBytesToWrite();
    return n;
}
} // namespace

RequestSizeGuardServer::RequestSizeGuardServer(const ConnectionLimits& limits, Refused refused,
                                               std::optional<QSslConfiguration> tls, QObject* parent)
    : QTcpServer(parent), m_limits(limits),
      m_cap(limits.maxConnections > 0 ? belowDescriptorLimit(limits.maxConnections) : INT_MAX),
      m_refused(std::move(refused)), m_tls(std::move(tls))
{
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
        if (!m_outOfDescriptors && m_refused)
            m_refused(QStringLiteral("Connections not accepted"),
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

RequestSizeGuardServer::~RequestSizeGuardServer() = default;

RequestSizeGuardServer::Connection* RequestSizeGuardServer::connectionOf(QTcpSocket* socket)
{
    return socket ? static_cast<Connection*>(socket->property(ConnectionProperty).value<void*>()) : nullptr;
}

void RequestSizeGuardServer::callStarted(QTcpSocket* socket)
{
    if (Connection* c = connectionOf(socket))
        ++c->calls;
}

void RequestSizeGuardServer::callEnded(QTcpSocket* socket)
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

QTcpSocket* RequestSizeGuardServer::wireOf(QTcpSocket* socket)
{
    const Connection* c = connectionOf(socket);
    return c ? c->wire : socket;
}

void RequestSizeGuardServer::refuse(QTcpSocket* socket, Connection& c, const QByteArray& status, const QString& why,
                                    const QString& what)
{
    c.refused = true;
    c.in.clear();
    socket->read(socket->bytesAvailable());
    release(c);
    if (m_refused)
        m_refused(why, what);
    socket->write("HTTP/1.1 " + status +
                  "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

void RequestSizeGuardServer::sweep()
{
    resumeWhenRoom();
    // Copied: closing a socket may take it out of the table.
    const auto connections = m_connections;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        QTcpSocket* socket = it.key();
        Connection& c = *it.value();
        // A WebSocket may stay quiet as long as its peers like: its side channel is meant to.
        if (c.refused || c.road == Connection::Road::WebSocket || socket->state() != QAbstractSocket::ConnectedState)
            continue;
        const QString peer = socket->peerAddress().toString();
        const qint64 unsent = unsentBytes(socket);
        if (unsent == 0)
            c.movedSince.start();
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
        } else if (m_limits.idleMs > 0 && unsent > 0 && c.movedSince.elapsed() > m_limits.idleMs) {
            // Nobody reads the answers: they go, and so does the connection (not waiting for them
            // to be sent, as an orderly close would).
            c.refused = true;
            if (m_refused)
                m_refused(QStringLiteral("Answers not read"),
                          QStringLiteral("%1 bytes of answers to %2 unsent for %3 ms: the connection is closed")
                              .arg(unsent)
                              .arg(peer)
                              .arg(m_limits.idleMs));
            socket->abort();
        } else if (m_limits.idleMs > 0 && c.calls == 0 && unsent == 0 && c.quietSince.elapsed() > m_limits.idleMs) {
            c.refused = true;
            socket->disconnectFromHost();
        }
    }
}

namespace {
// An accepted connection on its way to another thread: closed when it never arrives (its
// server went first).
class HeldDescriptor {
public:
    explicit HeldDescriptor(qintptr fd) : m_fd(fd) {}
    ~HeldDescriptor()
    {
        if (m_fd >= 0)
            ::close(int(m_fd));
    }
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;
    qintptr take() { return std::exchange(m_fd, -1); }

private:
    qintptr m_fd;
};
} // namespace

void RequestSizeGuardServer::incomingConnection(qintptr socketDescriptor)
{
    // Counted here, on the listener's thread, the only one that accepts: at the cap it stops
    // accepting until a connection has gone.
    if (m_bounds->connections.fetch_add(1) + 1 >= m_cap) {
        m_bounds->full.store(true);
        pauseAccepting();
    }
    RequestSizeGuardServer* to = nullptr;
    const std::size_t n = m_shared.size();
    for (std::size_t k = 0; k < n && !to; ++k) {
        RequestSizeGuardServer* g = m_shared[(m_turn + k) % n];
        if (g->m_connectionCount.load() == 0 && g->give())
            to = g;
    }
    for (std::size_t k = 0; k < n && !to; ++k) {
        RequestSizeGuardServer* g = m_shared[(m_turn + k) % n];
        if (g->give())
            to = g;
    }
    if (!to) {
        m_connectionCount.fetch_add(1);
        serve(socketDescriptor);
        return;
    }
    ++m_turn;
    auto held = std::make_shared<HeldDescriptor>(socketDescriptor);
    QMetaObject::invokeMethod(to, handOff([to, held] { to->serve(held->take()); }), Qt::QueuedConnection);
}

void RequestSizeGuardServer::connectionGone()
{
    m_connectionCount.fetch_sub(1);
    m_bounds->connections.fetch_sub(1);
    resumeWhenRoom();
}

void RequestSizeGuardServer::resumeWhenRoom()
{
    // Only the listener accepts; the others see the count drop at their sweep and leave it to it.
    if (m_given || !m_bounds->full.load() || m_bounds->connections.load() >= m_cap)
        return;
    m_bounds->full.store(false);
    if (!m_outOfDescriptors && isListening())
        resumeAccepting();
}

bool RequestSizeGuardServer::give()
{
    // Counted before the hold is looked at, as holdThread sets the hold before it counts: one of
    // the two sees the other.
    m_connectionCount.fetch_add(1);
    if (!m_held.load())
        return true;
    m_connectionCount.fetch_sub(1);
    return false;
}

bool RequestSizeGuardServer::holdThread()
{
    if (!m_given)
        return false;
    m_held.store(true);
    if (m_connectionCount.load() == 1)
        return true;
    m_held.store(false);
    return false;
}

bool RequestSizeGuardServer::listenBeside(qintptr listeningDescriptor)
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

QTcpSocket* RequestSizeGuardServer::nextPendingConnection()
{
    QTcpSocket* socket = QTcpServer::nextPendingConnection();
    // Qt accepts again once a pending connection is taken; a server given its connections never
    // accepts on its copy of the listening socket, and the listener not while it is full.
    if (m_given || m_bounds->full.load() || m_outOfDescriptors)
        pauseAccepting();
    return socket;
}

void RequestSizeGuardServer::serve(qintptr socketDescriptor)
{
    QTcpSocket* socket = acceptedSocket(socketDescriptor, m_tls, this);
    if (!socket) {
        connectionGone();
        return;
    }
    // What Qt reads ahead of the listener stays small: beyond it the kernel holds the peer back.
    socket->setReadBufferSize(ReadAhead);
    auto conn = std::make_shared<Connection>(m_limits.maxBody, this, socket);
    conn->quietSince.start();
    conn->movedSince.start();
    m_connections.insert(socket, conn);
    socket->setProperty(ConnectionProperty, QVariant::fromValue(static_cast<void*>(conn.get())));
    connect(socket, &QObject::destroyed, this, [this, socket, conn] {
        release(*conn);
        m_connections.remove(socket);
        connectionGone();
    });
    Connection* c = conn.get();
    // The socket is this server's to free: the HTTP and WebSocket servers read gates.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, c] { bytesIn(socket, *c); });
    const auto written = [this, socket, c] {
        c->quietSince.start();
        c->movedSince.start();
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

void RequestSizeGuardServer::bytesIn(QTcpSocket* socket, Connection& c)
{
    const qint64 n = socket->bytesAvailable();
    if (n <= 0)
        return;
    c.quietSince.start();
    if (c.refused || c.framer.closeAsked()) {
        socket->read(n); // what comes after the refusal, or after the last request, reaches nobody
        return;
    }
    if (c.road == Connection::Road::WebSocket) {
        framesIn(socket, c, socket->read(n));
        return;
    }
    pump(socket, c);
}

bool RequestSizeGuardServer::reserve(Connection& c, qint64 bytes)
{
    if (bytes <= 0)
        return true;
    if (m_limits.bodyBudget <= 0) {
        c.reserved += bytes;
        return true;
    }
    qint64 held = m_bounds->bodyBytes.load();
    do {
        // One body alone always fits (the cap bounds it); beside others, only within the budget.
        if (held > 0 && held + bytes > m_limits.bodyBudget && c.reserved != held)
            return false;
    } while (!m_bounds->bodyBytes.compare_exchange_weak(held, held + bytes));
    c.reserved += bytes;
    return true;
}

void RequestSizeGuardServer::release(Connection& c)
{
    if (c.reserved > 0 && m_limits.bodyBudget > 0)
        m_bounds->bodyBytes.fetch_sub(c.reserved);
    c.reserved = 0;
}

void RequestSizeGuardServer::pump(QTcpSocket* socket, Connection& c)
{
    // Passing bytes on may answer at once, and the answer may come back here.
    if (c.pumping)
        return;
    c.pumping = true;
    const auto done = qScopeGuard([&c] { c.pumping = false; });
    const QPointer<QTcpSocket> alive(socket);
    const auto peer = [socket] { return socket->peerAddress().toString(); };
    while (alive && !c.refused && c.road != Connection::Road::WebSocket && !c.framer.closeAsked()) {
        if (c.framer.betweenRequests()) {
            // The answers before the next request have all been written, and what waits unsent
            // is small: only then is the next one read. Its body's share of the budget goes
            // with the answer.
            if (c.calls > 0 || unsentBytes(socket) > m_limits.maxUnsent)
                return;
            release(c);
        }
        if (c.in.isEmpty()) {
            const qint64 n = socket->bytesAvailable();
            if (n <= 0)
                return;
            c.in = socket->read(qMin(n, ReadAhead));
        }
        const RequestFramer::Verdict v = c.framer.step(c.in.constData(), c.in.size());
        if (v != RequestFramer::Verdict::Go) {
            const bool tooLarge = v == RequestFramer::Verdict::TooLarge;
            refuse(socket, c,
                   tooLarge ? QByteArrayLiteral("413 Payload Too Large") : QByteArrayLiteral("400 Bad Request"),
                   tooLarge ? QStringLiteral("Request too large") : QStringLiteral("Request malformed"),
                   tooLarge ? QStringLiteral("%1 bytes from %2 to %3")
                                  .arg(c.framer.lastDeclared())
                                  .arg(peer(), QString::fromLatin1(c.framer.requestLine().left(200)))
                            : QStringLiteral("a malformed request from %1").arg(peer()));
            return;
        }
        const QByteArray piece = c.in.first(c.framer.used());
        c.in.remove(0, c.framer.used());
        if (c.framer.headEnded()) {
            // Only a connection's first request may take it to a WebSocket: the HTTP server
            // would hand over its socket as it is, unchecked.
            if (c.framer.toWebSocket() && (c.road != Connection::Road::Waiting || c.framer.requests() > 1)) {
                refuse(socket, c, QByteArrayLiteral("400 Bad Request"), QStringLiteral("Request malformed"),
                       QStringLiteral("a WebSocket upgrade after other requests from %1").arg(peer()));
                return;
            }
            if (m_headCheck && c.framer.bodyComing()) {
                const QByteArray status = m_headCheck(c.framer.requestLine(), c.framer.authorization());
                if (!status.isEmpty()) {
                    refuse(socket, c, status, QStringLiteral("Token refused"),
                           QStringLiteral("%1 from %2, before its body").arg(QString::fromLatin1(status), peer()));
                    return;
                }
            }
            if (c.framer.bodyComing())
                c.bodySince.start();
            if (c.road == Connection::Road::Waiting && !c.framer.toWebSocket()) {
                c.road = Connection::Road::Http;
                c.gate = new GatedSocket(socket);
                c.gate->setParent(socket);
                c.gate->setProperty(ConnectionProperty, socket->property(ConnectionProperty));
                addPendingConnection(c.gate);
            }
        }
        if (!reserve(c, c.framer.announcedBody() - c.reserved)) {
            refuse(socket, c, QByteArrayLiteral("503 Service Unavailable"),
                   QStringLiteral("Request bodies over budget"),
                   QStringLiteral("%1 body bytes from %2 to %3 beside %4 being read or answered")
                       .arg(c.framer.announcedBody())
                       .arg(peer(), QString::fromLatin1(c.framer.requestLine().left(200)))
                       .arg(m_bounds->bodyBytes.load()));
            return;
        }
        if (c.framer.inHead()) {
            if (!c.headSince.isValid())
                c.headSince.start();
        } else {
            c.headSince.invalidate();
        }
        if (c.framer.requestEnded())
            c.bodySince.invalidate();
        if (c.road == Connection::Road::Http) {
            // May be answered before this returns. The first head's earlier pieces come along.
            c.gate->pass(c.upgrade.isEmpty() ? piece : std::exchange(c.upgrade, {}) + piece);
        } else {
            c.upgrade += piece;
            if (c.framer.upgraded())
                toWebSocket(socket, c, std::exchange(c.upgrade, {}));
        }
    }
    if (alive && c.framer.closeAsked()) {
        c.in.clear(); // requests after the one that asked to close are not served
        socket->read(socket->bytesAvailable());
    }
}

void RequestSizeGuardServer::toWebSocket(QTcpSocket* socket, Connection& c, const QByteArray& request)
{
    c.road = Connection::Road::WebSocket;
    release(c);
    c.gate = new GatedSocket(socket);
    c.gate->pass(request); // waits there until the HTTP server connects
    addPendingConnection(c.gate);
    emit c.gate->readyRead();
    framesIn(socket, c, std::exchange(c.in, {}) + socket->readAll());
}

void RequestSizeGuardServer::framesIn(QTcpSocket* socket, Connection& c, const QByteArray& bytes)
{
    if (!c.gate || c.gate->passFrames(bytes))
        return;
    c.refused = true;
    if (m_refused)
        m_refused(QStringLiteral("WebSocket frame not masked"),
                  QStringLiteral("from %1: the connection is closed").arg(socket->peerAddress().toString()));
}
