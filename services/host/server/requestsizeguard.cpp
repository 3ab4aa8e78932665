#include "services/host/server/requestsizeguard.h"

#include "core/thread/tsanannotate.h"
#include "services/host/ws/acceptedsocket.h"
#include "services/host/ws/gatedsocket.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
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

RequestFramer::Verdict RequestFramer::feed(const char* data, qint64 size)
{
    qint64 i = 0;
    m_closedAt = -1;
    while (i < size) {
        if (closeAsked()) {
            m_closedAt = i;
            return Verdict::Go;
        }
        if (upgraded())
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
            break;
        }
        case State::Body:
        case State::ChunkData: {
            const qint64 take = qMin(m_left, size - i);
            i += take;
            m_left -= take;
            if (m_left == 0)
                m_state = m_state == State::Body ? afterBody() : State::ChunkEnd;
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
            } else if (m_line.size() > MaxHeaderBytes) {
                return Verdict::Malformed;
            }
            break;
        case State::Upgraded:
            break;
        }
    }
    if (closeAsked())
        m_closedAt = i;
    m_upgradedAt = upgraded() ? i : -1;
    return Verdict::Go;
}

struct RequestSizeGuardServer::Connection {
    explicit Connection(qint64 maxBody) : framer(maxBody) {}
    RequestFramer framer;
    QMetaObject::Connection watch; // invalid once the HTTP server hands the socket on
    QElapsedTimer headSince; // valid while a head is coming
    QElapsedTimer quietSince;
    int calls = 0;
    bool refused = false;
    // Until its first request is whole, a connection stays here; then the HTTP server reads its
    // socket, or (a WebSocket) a gate fed with the frames checked here.
    enum class Road { Waiting, Http, WebSocket } road = Road::Waiting;
    bool replaying = false; // the bytes already framed are shown to the HTTP server
    QPointer<GatedSocket> gate;
};

namespace {
const char* const ConnectionProperty = "zelvoGuardedConnection";
} // namespace

RequestSizeGuardServer::RequestSizeGuardServer(const ConnectionLimits& limits, Refused refused,
                                               std::optional<QSslConfiguration> tls, QObject* parent)
    : QTcpServer(parent), m_limits(limits), m_refused(std::move(refused)), m_tls(std::move(tls))
{
    // One sweep over every connection rather than timers per connection: a few hundred idle
    // peers cost one timer.
    m_sweep = new QTimer(this);
    const int shortest =
        qMin(m_limits.headMs > 0 ? m_limits.headMs : INT_MAX, m_limits.idleMs > 0 ? m_limits.idleMs : INT_MAX);
    if (shortest != INT_MAX) {
        m_sweep->setInterval(qBound(20, shortest / 5, 1000));
        connect(m_sweep, &QTimer::timeout, this, [this] { sweep(); });
        m_sweep->start();
    }
}

RequestSizeGuardServer::~RequestSizeGuardServer() = default;

void RequestSizeGuardServer::callStarted(QTcpSocket* socket)
{
    if (auto* c = socket ? static_cast<Connection*>(socket->property(ConnectionProperty).value<void*>()) : nullptr)
        ++c->calls;
}

void RequestSizeGuardServer::callEnded(QTcpSocket* socket)
{
    if (auto* c = socket ? static_cast<Connection*>(socket->property(ConnectionProperty).value<void*>()) : nullptr) {
        --c->calls;
        c->quietSince.start();
    }
}

void RequestSizeGuardServer::refuse(QTcpSocket* socket, Connection& c, const QByteArray& status, const QString& why,
                                    const QString& what)
{
    c.refused = true;
    socket->read(socket->bytesAvailable());
    if (m_refused)
        m_refused(why, what);
    socket->write("HTTP/1.1 " + status +
                  "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

void RequestSizeGuardServer::sweep()
{
    // Copied: closing a socket may take it out of the table.
    const auto connections = m_connections;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        QTcpSocket* socket = it.key();
        Connection& c = *it.value();
        if (!c.watch) {
            // Handed on as a WebSocket (the HTTP server dropped every connection to its signals,
            // this table's "destroyed" too): the WebSocket side keeps it now, and it may be gone.
            m_connections.remove(socket);
            continue;
        }
        // A WebSocket may stay quiet as long as its peers like: its side channel is meant to.
        if (c.refused || c.road == Connection::Road::WebSocket || socket->state() != QAbstractSocket::ConnectedState)
            continue;
        const QString peer = socket->peerAddress().toString();
        if (m_limits.headMs > 0 && c.headSince.isValid() && c.headSince.elapsed() > m_limits.headMs) {
            refuse(socket, c, QByteArrayLiteral("408 Request Timeout"), QStringLiteral("Request too slow"),
                   QStringLiteral("a request head from %1 not complete after %2 ms").arg(peer).arg(m_limits.headMs));
        } else if (m_limits.idleMs > 0 && c.calls == 0 && socket->bytesToWrite() == 0 &&
                   c.quietSince.elapsed() > m_limits.idleMs) {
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
    // accepts on its copy of the listening socket.
    if (m_given)
        pauseAccepting();
    return socket;
}

void RequestSizeGuardServer::serve(qintptr socketDescriptor)
{
    QTcpSocket* socket = acceptedSocket(socketDescriptor, m_tls, this);
    if (!socket) {
        m_connectionCount.fetch_sub(1);
        return;
    }
    auto conn = std::make_shared<Connection>(m_limits.maxBody);
    conn->quietSince.start();
    m_connections.insert(socket, conn);
    socket->setProperty(ConnectionProperty, QVariant::fromValue(static_cast<void*>(conn.get())));
    connect(socket, &QObject::destroyed, this, [this, socket] {
        m_connections.remove(socket);
        m_connectionCount.fetch_sub(1);
    });
    Connection* c = conn.get();
    // Until the HTTP server has it, and when it never gets it, the socket is this server's to free.
    connect(socket, &QTcpSocket::disconnected, this, [socket, c] {
        if (c->road != Connection::Road::Http)
            socket->deleteLater();
    });
    // Connected before the HTTP server takes the socket, so this sees every byte first.
    c->watch = connect(socket, &QTcpSocket::readyRead, socket, [this, socket, c] { bytesIn(socket, *c); });
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket, c] {
        c->quietSince.start();
        // The answer to the request that asked to close has gone: so does the connection.
        if (c->framer.closeAsked() && c->calls == 0 && socket->bytesToWrite() == 0 && !c->refused) {
            c->refused = true;
            socket->disconnectFromHost();
        }
    });
}

void RequestSizeGuardServer::bytesIn(QTcpSocket* socket, Connection& c)
{
    if (c.replaying)
        return;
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
    const QByteArray chunk = socket->peek(n);
    const RequestFramer::Verdict v = c.framer.feed(chunk.constData(), chunk.size());
    // Made only for a refusal: every request passes here.
    const auto peer = [socket] { return socket->peerAddress().toString(); };
    if (v == RequestFramer::Verdict::Go && c.framer.upgraded() &&
        (c.road != Connection::Road::Waiting || c.framer.requests() > 1)) {
        // Only a connection's first request may take it to a WebSocket: the HTTP server would
        // hand over its socket as it is, unchecked.
        refuse(socket, c, QByteArrayLiteral("400 Bad Request"), QStringLiteral("Request malformed"),
               QStringLiteral("a WebSocket upgrade after other requests from %1").arg(peer()));
        return;
    }
    if (v == RequestFramer::Verdict::Go) {
        if (c.framer.closeAsked() && c.framer.closedAt() >= 0 && c.framer.closedAt() < n) {
            // Requests behind the one that asked to close are not served: only the bytes up
            // to its end stay for the HTTP server (put back in front, the rest dropped).
            socket->read(n);
            for (qint64 k = c.framer.closedAt() - 1; k >= 0; --k)
                socket->ungetChar(chunk.at(k));
        }
        if (!c.framer.inHead())
            c.headSince.invalidate();
        else if (!c.headSince.isValid())
            c.headSince.start();
        if (c.road == Connection::Road::Waiting && c.framer.requests() > 0)
            handOn(socket, c);
        return;
    }
    const bool tooLarge = v == RequestFramer::Verdict::TooLarge;
    refuse(socket, c, tooLarge ? QByteArrayLiteral("413 Payload Too Large") : QByteArrayLiteral("400 Bad Request"),
           tooLarge ? QStringLiteral("Request too large") : QStringLiteral("Request malformed"),
           tooLarge ? QStringLiteral("%1 bytes from %2 to %3")
                          .arg(c.framer.lastDeclared())
                          .arg(peer(), QString::fromLatin1(c.framer.requestLine().left(200)))
                    : QStringLiteral("a malformed request from %1").arg(peer()));
}

void RequestSizeGuardServer::handOn(QTcpSocket* socket, Connection& c)
{
    if (!c.framer.upgraded()) {
        c.road = Connection::Road::Http;
        addPendingConnection(socket);
        // The HTTP server connected to the socket after its bytes came: it is shown them now.
        c.replaying = true;
        emit socket->readyRead();
        c.replaying = false;
        return;
    }
    c.road = Connection::Road::WebSocket;
    const QByteArray bytes = socket->readAll();
    const qint64 at = c.framer.upgradedAt();
    c.gate = new GatedSocket(socket);
    c.gate->pass(bytes.left(at)); // waits there until the HTTP server connects
    addPendingConnection(c.gate);
    emit c.gate->readyRead();
    framesIn(socket, c, bytes.mid(at));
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
