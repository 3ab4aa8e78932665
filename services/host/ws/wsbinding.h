#pragma once
// WS binding: WebSocket servers bound under a path of the host's listener, and the router rule.
// The router rule is how the host lets an upgrade request for such a path through to its WebSocket
// side.
#include <QHttpServerRouterRule>
#include <QString>

class QWebSocket;
class tWSS;

// Binds a server under a path ("/DBServiceWS"; compared without regard to case). False when
// another server holds the path.
bool bindWebSocketPath(const QString& path, tWSS* server);
// Releases every path of the server; afterwards no connection is handed to it any more.
void unbindWebSocketPaths(tWSS* server);
bool isWebSocketPathBound(const QString& path);
// Hands an upgraded connection to the server bound under its request path, on the socket's
// thread; a socket for a path nobody holds (any more) is closed. The socket should have a
// parent on its thread, so that it goes with its listener at the latest.
void handOverWebSocket(QWebSocket* socket);

// Matches only "Upgrade: websocket" requests for a bound path. Its handler must write nothing,
// so that Qt HTTP Server passes the connection on to its WebSocket side.
class WebSocketUpgradeRule : public QHttpServerRouterRule {
public:
    using QHttpServerRouterRule::QHttpServerRouterRule;

protected:
    bool matches(const QHttpServerRequest& request, QRegularExpressionMatch* match) const override;
};
