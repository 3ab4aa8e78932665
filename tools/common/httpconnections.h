#pragma once
// HttpConnections: the one connection loop of the test peers' HTTP servers.
// The one connection loop of the test peers' HTTP servers, and the reason phrases of the status
// codes they answer with.
#include "tools/common/httprequest.h"

#include <QByteArray>
#include <QHash>
#include <QObject>

#include <functional>

class QTcpSocket;

// Takes over accepted sockets: gathers what each one sends, hands every whole request to
// `onRequest`, and a head or body over its limit to `onRefused`; a socket is freed once it
// disconnects. One request per connection (each answer closes it). Works on the thread that
// owns it.
class HttpConnections : public QObject {
public:
    using RequestHandler = std::function<void(QTcpSocket*, const HttpRequest&)>;
    using RefusalHandler = std::function<void(QTcpSocket*, HttpRead)>;

    HttpConnections(qsizetype maxHeadBytes, qint64 maxBodyBytes, RequestHandler onRequest, RefusalHandler onRefused,
                    QObject* parent = nullptr);
    // The socket becomes a child of this object.
    void serve(QTcpSocket* socket);

private:
    void onData(QTcpSocket* socket);

    qsizetype m_maxHeadBytes;
    qint64 m_maxBodyBytes;
    RequestHandler m_onRequest;
    RefusalHandler m_onRefused;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// "OK", "Not Found", ... for the codes the peers use; "Status" for any other.
QByteArray httpReason(int status);
