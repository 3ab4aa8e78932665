#pragma once
// RequestSizeGuardServer: the host's plain-HTTP listener, which keeps its connections bounded.
// Qt HTTP Server reads a whole request into memory before any handler sees it, answers whatever
// requests a connection has sent however many answers wait unsent, and keeps a connection as long
// as the peer likes, so the bounds are kept on the connection itself. The HTTP server never reads
// a connection: it reads a GatedSocket, to which the listener passes the bytes it has framed
// (headers, a declared length or chunks), one request at a time. A request whose body would pass
// the cap is answered 413 and its connection closed before the body is read; one whose body would
// pass the budget that all bodies being read or answered share is answered 503; one refused on
// its head (a missing token) is answered then, before its body is read; a head or a body that
// takes too long is answered 408; an idle connection is closed, and so is one whose request asked
// for "Connection: close" once its answer has gone. The next request of a connection is read only
// once the answers before it have been written and what waits unsent is small; a connection whose
// unsent answers do not move for the idle limit is closed. Open connections are capped, and the
// listener stops accepting for a moment when the process has no descriptor left. Over TLS the
// same holds for the decrypted bytes. A connection whose first request asks for a WebSocket
// upgrade reads a GatedSocket too, to which the listener passes the request and then only frames
// it has checked (an unmasked one closes the connection).
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSslConfiguration>
#include <QTcpServer>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

// Follows the HTTP/1.1 requests of one connection, bytes as they come.
class RequestFramer {
public:
    enum class Verdict { Go, TooLarge, Malformed };
    // maxBody 0: no cap.
    explicit RequestFramer(qint64 maxBody) : m_maxBody(maxBody > 0 ? maxBody : std::numeric_limits<qint64>::max()) {}

    // A request asking for an upgrade carries no body worth the name: more than this is refused.
    static constexpr qint64 UpgradeBodyLimit = 1024;

    // The next bytes of the connection. An upgrade request is framed as any other: when the
    // upgrade is granted, the connection leaves the HTTP server and its bytes no longer come here.
    Verdict feed(const char* data, qint64 size) { return run(data, size, false); }
    // As feed, but stops just past the end of a request head and just past the end of a request,
    // so that the caller can look at either before the bytes after it: used() bytes were taken.
    Verdict step(const char* data, qint64 size) { return run(data, size, true); }
    qint64 used() const { return m_used; }
    // The last step ended a request head, or a request.
    bool headEnded() const { return m_headEnded; }
    bool requestEnded() const { return m_requestEnded; }
    // No request has begun since the last one ended.
    bool betweenRequests() const { return m_state == State::Headers && !inHead(); }
    // The request read now asks for a WebSocket (its head has been read).
    bool toWebSocket() const { return m_toWebSocket; }
    // The body of the request being read has bytes still to come.
    bool bodyComing() const { return m_state != State::Headers && m_state != State::Upgraded; }
    // The body bytes of the request read last that its head or its chunks have announced so far.
    qint64 announcedBody() const { return m_announced; }
    // Its "Authorization" header (the last one), empty without one.
    QByteArray authorization() const { return m_authorization; }
    // A request head has begun and not yet ended.
    bool inHead() const { return m_state == State::Headers && !m_line.isEmpty() && m_line != "\r"; }
    // A request with "Connection: close" has been read whole: nothing after it is served, and
    // feed reads no further.
    bool closeAsked() const { return m_closeAsked && m_state == State::Headers; }
    // A request asking for a WebSocket upgrade has been read whole: what follows is no HTTP, and
    // feed reads no further. upgradedAt() is where it begins in the bytes last fed.
    bool upgraded() const { return m_state == State::Upgraded; }
    qint64 upgradedAt() const { return upgraded() ? m_used : -1; }
    // Request heads read whole so far.
    int requests() const { return m_requests; }
    // The body size of the refused request (declared, or sent so far when chunked), and its
    // request line.
    qint64 lastDeclared() const { return m_declared; }
    QByteArray requestLine() const { return m_requestLine; }

private:
    enum class State { Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Upgraded };
    Verdict run(const char* data, qint64 size, bool stepping);
    // The header block just ended (the request line first): what follows it.
    Verdict headersDone(QByteArrayView block);
    // Just past the blank line that ends the header block, counting from data, with the header
    // bytes kept so far in front; -1 when it has not come yet.
    qsizetype headersEnd(const char* data, qsizetype size) const;
    State afterBody() const { return m_toWebSocket ? State::Upgraded : State::Headers; }

    qint64 m_maxBody;
    qint64 m_limit = 0; // of the request being read
    bool m_closeAsked = false;
    bool m_toWebSocket = false; // of the request being read
    int m_requests = 0;
    State m_state = State::Headers;
    QByteArray m_line; // the headers, or the chunk-size or trailer line, so far
    qint64 m_left = 0; // of the body or the chunk
    qint64 m_body = 0; // the chunked body so far
    qint64 m_declared = 0;
    qint64 m_announced = 0;
    qint64 m_used = 0;
    bool m_headEnded = false;
    bool m_requestEnded = false;
    QByteArray m_requestLine;
    QByteArray m_authorization;
};

struct ConnectionLimits {
    qint64 maxBody = 16 * 1024 * 1024; // 0: none
    int headMs = 10000; // from a head's first byte to its end
    int idleMs = 60000; // no byte either way, no call running; or unsent answers that do not move
    int bodyMs = 30000; // from the end of a head to the end of its body
    qint64 maxUnsent = 1024 * 1024; // answers waiting to be sent before the next request is read
    int maxConnections = 10000; // open at once, kept below the descriptor limit
    qint64 bodyBudget = 24 * 1024 * 1024; // body bytes of all requests being read or answered; 0: none
};

// What the listeners of one host share: the open connections and the body bytes held.
struct SharedBounds {
    std::atomic<int> connections {0};
    std::atomic<qint64> bodyBytes {0};
    std::atomic<bool> full {false}; // the listener stopped accepting at the connection cap
};

class RequestSizeGuardServer : public QTcpServer {
public:
    // `refused` is told of every refused request (on the server's thread): why ("Request too
    // large", "Request malformed", "Request too slow", "WebSocket frame not masked") and a line
    // saying what was refused (the body size declared, or sent so far when chunked, the peer, the
    // request).
    using Refused = std::function<void(const QString& why, const QString& what)>;
    // With `tls`, every connection is TLS with that configuration and the bounds hold for the
    // decrypted bytes.
    RequestSizeGuardServer(const ConnectionLimits& limits, Refused refused,
                           std::optional<QSslConfiguration> tls = std::nullopt, QObject* parent = nullptr);
    ~RequestSizeGuardServer() override;

    // The servers of one host share one count of connections and one body budget: before
    // listening.
    void shareBounds(std::shared_ptr<SharedBounds> bounds) { m_bounds = std::move(bounds); }
    // Asked on the head of every request with a body, before the body is read: 0 lets it go on,
    // anything else is the status it is answered with before its connection is closed ("401
    // Unauthorized": a call without the token it needs). Before listening.
    using HeadCheck = std::function<QByteArray(const QByteArray& requestLine, const QByteArray& authorization)>;
    void setHeadCheck(HeadCheck check) { m_headCheck = std::move(check); }
    // The connections' limits after the descriptor limit: the cap on open connections.
    int connectionCap() const { return m_cap; }

    // Connections this server accepts go to these servers (each on a thread of its own, none
    // listening itself), which serve them as this one does: to one without connections when
    // there is one, so that a connection is alone on its thread where it can be, otherwise in
    // turn to one whose thread no call holds; this server keeps a connection only when every
    // other's thread is held. Before listening; each outlives this server's listening or takes
    // its queued connections with it.
    void shareWith(std::vector<RequestSizeGuardServer*> others) { m_shared = std::move(others); }
    // For a server that is given connections: it holds a copy of the listening socket and never
    // accepts on it (Qt's HTTP server takes connections only from a server that listens).
    bool listenBeside(qintptr listeningDescriptor);
    // On this server's thread, before a call that may wait runs there rather than on a thread of
    // its own: true when this server is given connections and serves the calling one alone, and
    // then no connection is given to it until releaseThread(). A call that waits holds then no
    // request but its own connection's, which waits for its answer anyway.
    bool holdThread();
    void releaseThread() { m_held.store(false); }

    // A call answered later, off the request's own turn, keeps its connection from counting as
    // idle until it is answered (on the server's thread).
    static void callStarted(QTcpSocket* socket);
    static void callEnded(QTcpSocket* socket);
    // The connection a gated socket stands for (itself when it is none).
    static QTcpSocket* wireOf(QTcpSocket* socket);

    QTcpSocket* nextPendingConnection() override;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    struct Connection;
    static Connection* connectionOf(QTcpSocket* socket);
    // Serves an accepted connection on this server's thread.
    void serve(qintptr socketDescriptor);
    void sweep();
    void refuse(QTcpSocket* socket, Connection& c, const QByteArray& status, const QString& why, const QString& what);
    void bytesIn(QTcpSocket* socket, Connection& c);
    // Frames what the connection sent and passes it on, a request at a time, as far as its
    // bounds let it.
    void pump(QTcpSocket* socket, Connection& c);
    // A request's body bytes from the shared budget; false when the budget cannot take them.
    bool reserve(Connection& c, qint64 bytes);
    void release(Connection& c);
    // The connection's first request asks for a WebSocket and is whole: a gate that gets only
    // checked frames stands for the connection from now on.
    void toWebSocket(QTcpSocket* socket, Connection& c, const QByteArray& request);
    void framesIn(QTcpSocket* socket, Connection& c, const QByteArray& bytes);
    void connectionGone();
    void resumeWhenRoom();

    ConnectionLimits m_limits;
    int m_cap = 0;
    Refused m_refused;
    HeadCheck m_headCheck;
    std::shared_ptr<SharedBounds> m_bounds = std::make_shared<SharedBounds>();
    bool m_outOfDescriptors = false;
    std::optional<QSslConfiguration> m_tls;
    QHash<QTcpSocket*, std::shared_ptr<Connection>> m_connections;
    class QTimer* m_sweep = nullptr;
    // Takes a connection for this server unless a call holds its thread (from the listener's
    // thread).
    bool give();
    std::vector<RequestSizeGuardServer*> m_shared;
    std::size_t m_turn = 0;
    bool m_given = false; // this server is given its connections
    // Connections given to this server and not yet gone, counted when given; its thread is held.
    std::atomic<int> m_connectionCount {0};
    std::atomic<bool> m_held {false};
};
