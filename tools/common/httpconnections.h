#pragma once
// HttpConnections: the one connection loop of the test peers' HTTP servers, and the reason phrases of
// the status codes they answer with.
#include "tools/common/httprequest.h"

#include <QByteArray>
#include <QHash>
#include <QObject>

#include <functional>

class QTcpSocket;
class QTimer;

// Takes over accepted sockets: gathers what each one sends, hands every whole request to
// `onRequest`, and a head or body over its limit to `onRefused` (after which the connection
// takes nothing more); a socket is freed once it disconnects. `onRequest` answers and says
// whether the connection takes another request: the next one already received is handed on at
// once, and a kept connection that stays idle for idleCloseMs is closed, as a web server does.
// A request that was answered with a close ends what the socket is read for. Works on the
// thread that owns it.
class HttpConnections : public QObject {
public:
    using RequestHandler = std::function<bool(QTcpSocket*, const HttpRequest&)>;
    using RefusalHandler = std::function<void(QTcpSocket*, HttpRead)>;

    static constexpr int idleCloseMs = 5000;

    HttpConnections(qsizetype maxHeadBytes, qint64 maxBodyBytes, RequestHandler onRequest, RefusalHandler onRefused,
                    QObject* parent = nullptr);
    // The socket becomes a child of this object.
    void serve(QTcpSocket* socket);
    // Connections taken by serve() since the start or the last clear.
    int accepted() const { return m_accepted; }
    void clearCount() { m_accepted = 0; }

private:
    void onData(QTcpSocket* socket);

    qsizetype m_maxHeadBytes;
    qint64 m_maxBodyBytes;
    RequestHandler m_onRequest;
    RefusalHandler m_onRefused;
    struct Connection {
        QByteArray received; // not yet taken as a request
        bool done = false; // answered with a close or refused: what else comes is not read
        QTimer* idle = nullptr;
    };
    QHash<QTcpSocket*, Connection> m_connections; // an entry goes when its socket disconnects
    int m_accepted = 0;
};

// "OK", "Not Found", ... for the codes the peers use; "Status" for any other.
QByteArray httpReason(int status);
