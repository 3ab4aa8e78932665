#pragma once
// HostListener: the host's listener, which reads each request once and bounds its connections.
// Qt HTTP Server reads a whole request into memory before any handler sees it, answers whatever
// requests a connection has sent however many answers wait unsent, and keeps a connection as long
// as the peer likes, so the bounds are kept on the connection itself. The HTTP server never reads
// a connection: it reads a GatedSocket, to which the listener passes what its RequestFramer wrote,
// each request in one canonical form, one request at a time; what the framer cannot read without
// doubt is answered 400 (a method or coding it does not serve, 501) and the connection closed once
// its answer has gone. A request whose body would pass the cap is answered 413 before the body is
// read; one whose body bytes, as they come, would pass the budget that all bodies being read or
// answered share is answered 503; one refused on its head (a missing token) is answered then,
// before its body is read; a body nobody reads (a page's, a preflight's) is read and dropped. A
// head or a body that takes too long is answered 408; a connection idle since its last request is
// closed, and so is one whose request asked for "Connection: close" once its answer has gone. The
// next request of a connection is read only once the answers before it have been written and what
// waits unsent is small; a connection whose unsent answers do not move for the idle limit is
// closed, also one that is closing already (over TLS, encrypted bytes waiting count as unsent). A
// body's share of the budget is given back once its call has it, and nothing of a request stays
// with its connection once its answer has gone. Open connections are capped: at the cap an idle
// connection of the client holding the most places gives its place to a new one, one client
// address holds at most its share of them, and the listener stops accepting for a moment when the
// process has no descriptor left. Over TLS the same holds for the decrypted bytes. A connection
// whose first request asks for a WebSocket goes to a WebSocketGate. Refusals go to a RefusalLog.
#include "services/host/http/connectionbounds.h"
#include "services/host/http/connectionhandout.h"
#include "services/host/http/requestframer.h"
#include "services/host/net/refusallog.h"

#include <QByteArray>
#include <QHash>
#include <QSslConfiguration>
#include <QTcpServer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

// What the host makes of a request's head, before its body is read.
struct HeadVerdict {
    // Not empty: the status a request with a body is refused with, its connection closed ("401
    // Unauthorized": a call without the token it needs).
    QByteArray refusal;
    // A request that reads no body (a page, a preflight): its body is still read, and bounded,
    // but reaches nobody and takes no part of the body budget.
    bool takesBody = true;
};

class HostListener : public QTcpServer {
public:
    // `refusals` is told of every refusal (on the server's thread): its kind ("Request too
    // large", "Request malformed", "Request too slow", "Connection refused", "WebSocket frame not
    // masked", ...), the peer, and a line saying what was refused (the body size declared, or sent
    // so far when chunked, the request's method and path). With `tls`, every connection is TLS
    // with that configuration and the bounds hold for the decrypted bytes.
    HostListener(const ConnectionLimits& limits, std::shared_ptr<RefusalLog> refusals,
                 std::optional<QSslConfiguration> tls = std::nullopt, QObject* parent = nullptr);
    ~HostListener() override;

    // The servers of one host share one count of connections and one body budget: before
    // listening.
    void shareBounds(std::shared_ptr<SharedBounds> bounds) { m_bounds = std::move(bounds); }
    // Asked on the head of every request, as the framer read it, before its body is read. Before
    // listening.
    using HeadCheck = std::function<HeadVerdict(const RequestHead& head)>;
    void setHeadCheck(HeadCheck check) { m_headCheck = std::move(check); }
    // The connections' limits after the descriptor limit: the cap on open connections.
    int connectionCap() const { return m_cap; }

    // Connections this server accepts go to these servers (each on a thread of its own, none
    // listening itself), which serve them as this one does (see handOut); this server keeps a
    // connection only when every other's thread is held. Before listening; each outlives this
    // server's listening or takes its queued connections with it.
    void shareWith(std::vector<HostListener*> others);
    // For a server that is given connections: it holds a copy of the listening socket and never
    // accepts on it (Qt's HTTP server takes connections only from a server that listens).
    bool listenBeside(qintptr listeningDescriptor);
    // On this server's thread, before a call that may wait runs there rather than on a thread of
    // its own: true when this server is given connections and serves the calling one alone, and
    // then no connection is given to it until releaseThread(). A call that waits holds then no
    // request but its own connection's, which waits for its answer anyway.
    bool holdThread();
    void releaseThread() { m_seat.release(); }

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
    // Counts an accepted connection and hands it to a server's thread.
    void admit(qintptr socketDescriptor, std::shared_ptr<ConnectionPlace> place);
    // Serves an accepted connection on this server's thread.
    void serve(qintptr socketDescriptor, const std::shared_ptr<ConnectionPlace>& place);
    // An idle connection's place was taken for a new one: it ends (on this server's thread).
    void giveWay(QTcpSocket* socket);
    // Tells the connection's place whether it is idle now.
    void markIdle(QTcpSocket* socket, Connection& c);
    void sweep();
    void refuse(QTcpSocket* socket, Connection& c, const QByteArray& status, const QString& why, const QString& what);
    void refuseFraming(QTcpSocket* socket, Connection& c, RequestFramer::Verdict v);
    // A refused connection's answer has gone: its sending half closes.
    void endWriting(QTcpSocket* socket, Connection& c);
    void bytesIn(QTcpSocket* socket, Connection& c);
    // Frames what the connection sent and passes it on, a request at a time, as far as its
    // bounds let it.
    void pump(QTcpSocket* socket, Connection& c);
    // The request that asked to close has been read: nothing after it is read, and once its
    // answer has gone the connection ends.
    void closeAsked(QTcpSocket* socket, Connection& c);
    // A request's body bytes from the shared budget; false when the budget cannot take them.
    bool reserve(Connection& c, qint64 bytes);
    void release(Connection& c);
    // The connection's first request asks for a WebSocket and is whole: a gate that gets only
    // checked frames stands for the connection from now on.
    void toWebSocket(QTcpSocket* socket, Connection& c, const QByteArray& request);
    void framesIn(QTcpSocket* socket, Connection& c, const QByteArray& bytes);
    void connectionGone(const std::shared_ptr<ConnectionPlace>& place);
    void resumeWhenRoom();

    ConnectionLimits m_limits;
    int m_cap = 0;
    int m_clientCap = 0; // connections one client address may hold; 0: any number
    std::shared_ptr<RefusalLog> m_refusals;
    HeadCheck m_headCheck;
    std::shared_ptr<SharedBounds> m_bounds = std::make_shared<SharedBounds>();
    bool m_outOfDescriptors = false;
    std::optional<QSslConfiguration> m_tls;
    QHash<QTcpSocket*, std::shared_ptr<Connection>> m_connections;
    // Accepted at the cap with no idle connection to take the place of: served once one goes.
    struct Parked {
        qintptr descriptor;
        std::shared_ptr<ConnectionPlace> place;
    };
    std::deque<Parked> m_parked;
    class QTimer* m_sweep = nullptr;
    std::vector<HostListener*> m_shared;
    std::vector<ThreadSeat*> m_sharedSeats;
    std::size_t m_turn = 0;
    bool m_given = false; // this server is given its connections
    // Connections given to this server and not yet gone, counted when given; its thread is held.
    ThreadSeat m_seat;
};
