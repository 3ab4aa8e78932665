/*
 * A process-wide table maps lower-cased paths to WebSocket servers under one mutex. It backs
 * binding and unbinding, the router rule's check that an upgrade targets a bound path, and handing
 * upgraded sockets to their server.
 */
#include "services/host/ws/wsbinding.h"

#include "services/host/ws/twss.h"

#include <QHttpServerRequest>
#include <QNetworkRequest>
#include <QWebSocket>

#include <map>
#include <mutex>

namespace {
std::mutex& bindingLock()
{
    static std::mutex m;
    return m;
}
// By lower-case path.
std::map<QString, tWSS*>& bindings()
{
    static std::map<QString, tWSS*> b;
    return b;
}
} // namespace

bool bindWebSocketPath(const QString& path, tWSS* server)
{
    std::lock_guard g(bindingLock());
    auto [it, added] = bindings().try_emplace(path.toLower(), server);
    // Binding the same server to the same path again, in any case, succeeds; another server's
    // binding stays and false is returned.
    return added || it->second == server;
}

void unbindWebSocketPaths(tWSS* server)
{
    std::lock_guard g(bindingLock());
    std::erase_if(bindings(), [server](const auto& b) { return b.second == server; });
}

bool isWebSocketPathBound(const QString& path)
{
    std::lock_guard g(bindingLock());
    return bindings().contains(path.toLower());
}

void handOverWebSocket(QWebSocket* socket)
{
    // Under the lock, so that the server cannot go between finding it and its taking over.
    std::lock_guard g(bindingLock());
    // Only the URL path is looked up; any query is ignored.
    const auto it = bindings().find(socket->request().url().path().toLower());
    if (it == bindings().end()) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    it->second->adopt(socket);
}

bool WebSocketUpgradeRule::matches(const QHttpServerRequest& request, QRegularExpressionMatch*) const
{
    // The path check takes the lock on its own, so a binding can go between this match and the
    // handover; the handover then closes the socket.
    return request.value(QByteArrayLiteral("upgrade")).compare("websocket", Qt::CaseInsensitive) == 0 &&
        isWebSocketPathBound(request.url().path());
}
