/*
 * Runs a small HTTP/1.1 server on two loopback listeners, one TLS and one plain, which both hand
 * accepted sockets to a single HttpConnections that parses requests. Each parsed request is
 * appended to the recorded list before respond picks its route. The route comes from the exact
 * path's table (the method, then "*"), or, for an unknown path, from the responder, and otherwise
 * the answer is 404. The route's mode chooses a full answer, a partial answer that then falls
 * silent, a body sent one byte per interval, or a bare disconnect.
 */
#include "tools/webfixture/httpfixture.h"

#include "tools/common/httpconnections.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

namespace {
constexpr int MaxHeaderBytes = 64 * 1024;
constexpr int MaxBodyBytes = 16 * 1024 * 1024;
} // namespace

HttpFixture::HttpFixture(const QSslConfiguration& tls, QObject* parent) : QObject(parent)
{
    m_connections = new HttpConnections(
        MaxHeaderBytes, MaxBodyBytes,
        [this](QTcpSocket* socket, const HttpRequest& h) {
            const RecordedRequest r {h.method, h.target, h.headers, h.body};
            m_requests.append(r);
            respond(socket, r);
            return false; // every answer here closes its connection
        },
        [this](QTcpSocket* socket, HttpRead) { writeAnswer(socket, 400, httpReason(400), QByteArray()); }, this);
    m_tls = new QSslServer(this);
    m_tls->setSslConfiguration(tls);
    m_plain = new QTcpServer(this);
    connect(m_tls, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // The loop drains every pending connection, because one signal can stand for several
        // accepted sockets.
        while (QTcpSocket* s = m_tls->nextPendingConnection())
            m_connections->serve(s);
    });
    connect(m_plain, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_plain->nextPendingConnection())
            m_connections->serve(s);
    });
}

bool HttpFixture::listen(QString* error)
{
    // Port 0 lets the system pick a free port, which tlsPort and plainPort read back. If the TLS
    // listener fails, the plain one is never tried.
    if (!m_tls->listen(QHostAddress::LocalHost, 0)) {
        *error = m_tls->errorString();
        return false;
    }
    if (!m_plain->listen(QHostAddress::LocalHost, 0)) {
        *error = m_plain->errorString();
        return false;
    }
    return true;
}

quint16 HttpFixture::tlsPort() const
{
    return m_tls->serverPort();
}
quint16 HttpFixture::plainPort() const
{
    return m_plain->serverPort();
}

void HttpFixture::setRoute(const QByteArray& method, const QByteArray& path, const FixtureRoute& route)
{
    // The method is stored upper-cased, so the lookup below ignores method case. Paths stay
    // case-sensitive, and a second route for the same method and path replaces the first.
    m_routes[path][method.toUpper()] = route;
}

void HttpFixture::clear()
{
    m_routes.clear();
    m_requests.clear();
}

void HttpFixture::respond(QTcpSocket* socket, const RecordedRequest& request)
{
    QByteArray path = request.target;
    // "/a?x=1" matches the route "/a", while the recorded target keeps its query.
    if (const qsizetype q = path.indexOf('?'); q >= 0)
        path.truncate(q);
    FixtureRoute route;
    const auto known = m_routes.constFind(path);
    if (known == m_routes.cend()) {
        // The responder is asked only when the path has no entry at all, so a canned route on a
        // path turns every other method there into 405.
        const std::optional<FixtureRoute> served = m_responder ? m_responder(request) : std::nullopt;
        if (!served) {
            writeAnswer(socket, 404, httpReason(404), QByteArray());
            return;
        }
        route = *served;
    } else {
        auto& methods = m_routes[path];
        auto it = methods.find(request.method.toUpper());
        if (it == methods.end())
            it = methods.find("*");
        if (it == methods.end()) {
            writeAnswer(socket, 405, httpReason(405), QByteArray());
            return;
        }
        route = *it;
        // A counted route steps aside once used up: the next request goes where it would have.
        if (it->times > 0 && --it->times == 0) {
            // With times 2, the first use leaves 1 and the second reaches 0 and erases the route.
            // With -1, it never counts down.
            methods.erase(it);
            // Removing the empty table lets later requests on this path reach the responder
            // instead of getting 405.
            if (methods.isEmpty())
                m_routes.remove(path);
        }
    }
    const QByteArray reason = route.reason.isEmpty() ? httpReason(route.status) : route.reason;
    switch (route.mode) {
    case FixtureRoute::Mode::Answer:
        writeAnswer(socket, route.status, reason, route.body);
        return;
    case FixtureRoute::Mode::Drop:
        socket->disconnectFromHost();
        return;
    case FixtureRoute::Mode::Stall: {
        if (route.stallAfterBytes < 0)
            return; // the connection stays open and nothing comes
        // With a 110-byte body and stallAfterBytes 10, the head announces 110 bytes but only 10
        // follow. There is no close, so the client waits.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + reason + "\r\n";
        head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n\r\n";
        socket->write(head + route.body.left(route.stallAfterBytes));
        return;
    }
    case FixtureRoute::Mode::Slow: {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + reason + "\r\n";
        head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n\r\n";
        socket->write(head);
        // The timer is parented to the socket, so it goes with the socket. The counter is shared,
        // and the body is copied because the route is local.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        const QByteArray body = route.body;
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body] {
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid(*sent, 1));
            ++*sent;
        });
        timer->start(route.intervalMs);
        return;
    }
    }
}

void HttpFixture::writeAnswer(QTcpSocket* socket, int status, const QByteArray& reason, const QByteArray& body)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    // 1xx and 204 answers get no Content-Type or Content-Length. The type is guessed from a
    // leading '{' or '['.
    if (status != 204 && status >= 200) {
        const bool json = body.startsWith('{') || body.startsWith('[');
        head += "Content-Type: " + QByteArray(json ? "application/json; charset=utf-8" : "application/octet-stream") +
            "\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head + (status == 204 ? QByteArray() : body));
    socket->disconnectFromHost();
}
