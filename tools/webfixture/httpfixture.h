#pragma once
// HttpFixture: the fixture's small HTTP/1.1 server, answering from a table of routes.
// A small HTTP/1.1 server, over TLS and in the clear, that answers from a table of routes set
// through the control channel and records every request.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <optional>

class HttpConnections;
class QSslServer;
class QTcpServer;
class QTcpSocket;

struct FixtureRoute {
    enum class Mode { Answer, Stall, Slow, Drop }; // Drop: closed without an answer
    Mode mode = Mode::Answer;
    int status = 200;
    QByteArray reason; // empty: the usual phrase of the status
    QByteArray body;
    int stallAfterBytes = -1; // Stall: body bytes sent before falling silent (-1: not even the status line)
    int intervalMs = 0; // Slow: one body byte per interval
    int times = -1; // served that many times, then forgotten (-1: for good)
};

struct RecordedRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

class HttpFixture : public QObject {
    Q_OBJECT
public:
    explicit HttpFixture(const QSslConfiguration& tls, QObject* parent = nullptr);
    bool listen(QString* error);
    quint16 tlsPort() const;
    quint16 plainPort() const;

    // method "*" answers any method. A path known for other methods only answers 405.
    void setRoute(const QByteArray& method, const QByteArray& path, const FixtureRoute& route);
    // Asked for a path that has no route: the services the fixture plays answer there; nullopt
    // leaves the request to the 404.
    using Responder = std::function<std::optional<FixtureRoute>(const RecordedRequest&)>;
    void setResponder(Responder responder) { m_responder = std::move(responder); }
    void clear();
    const QList<RecordedRequest>& requests() const { return m_requests; }

private:
    void respond(QTcpSocket* socket, const RecordedRequest& request);
    void writeAnswer(QTcpSocket* socket, int status, const QByteArray& reason, const QByteArray& body);

    QSslServer* m_tls = nullptr;
    QTcpServer* m_plain = nullptr;
    QHash<QByteArray, QHash<QByteArray, FixtureRoute>> m_routes; // path -> method -> route
    QList<RecordedRequest> m_requests;
    Responder m_responder;
    HttpConnections* m_connections = nullptr;
};
