#include "services/host/ws/wsconnection.h"

#include "core/thread/tsanannotate.h"

#include <QNetworkRequest>
#include <QUuid>
#include <QWebSocket>

namespace {
// The headers a handshake may show in the log. Any other may carry a credential under a name of
// its own ("Proxy-Authorization", "X-Api-Key", ...), so the list says what is kept.
bool harmlessHeader(const QByteArray& name)
{
    static const char* const kept[] = {
        "Host",
        "Upgrade",
        "Connection",
        "Origin",
        "User-Agent",
        "Accept",
        "Accept-Encoding",
        "Accept-Language",
        "Cache-Control",
        "Pragma",
        "Content-Length",
        "Sec-WebSocket-Version",
        "Sec-WebSocket-Protocol",
        "Sec-WebSocket-Extensions",
    };
    for (const char* k : kept)
        if (name.compare(k, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The path with its query's names and not their values ("?token=&x=").
QString pathWithoutValues(const QUrl& url)
{
    QString line = url.path(QUrl::FullyEncoded);
    if (!url.hasQuery())
        return line;
    QStringList names;
    for (const QString& item : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        names << (eq < 0 ? item : item.left(eq + 1));
    }
    return line + QLatin1Char('?') + names.join(QLatin1Char('&'));
}
} // namespace

WSConnection::WSConnection(QWebSocket* socket)
    : m_id(QUuid::createUuid().toString(QUuid::WithBraces).toUpper()), m_socket(socket)
{
    m_remote = socket->peerAddress().toString();
    const QNetworkRequest request = socket->request();
    m_path = request.url().path();
    m_handshake << QStringLiteral("GET ") + pathWithoutValues(request.url()) + QStringLiteral(" HTTP/1.1");
    for (const QByteArray& name : request.rawHeaderList())
        if (harmlessHeader(name))
            m_handshake << QString::fromLatin1(name) + QStringLiteral(": ") +
                    QString::fromLatin1(request.rawHeader(name).left(300));
}

bool WSConnection::sendText(const QString& frame)
{
    std::lock_guard g(m_lock);
    if (!m_socket)
        return false;
    // Posted while the socket is known to exist; if it goes before the frame is written, Qt
    // drops the posted call with it.
    QWebSocket* s = m_socket;
    QMetaObject::invokeMethod(s, handOff([s, frame] {
                                  if (s->state() == QAbstractSocket::ConnectedState) {
                                      s->sendTextMessage(frame);
                                      s->flush();
                                  }
                              }),
                              Qt::QueuedConnection);
    return true;
}

void WSConnection::close()
{
    std::lock_guard g(m_lock);
    if (!m_socket)
        return;
    QWebSocket* s = m_socket;
    QMetaObject::invokeMethod(s, handOff([s] { s->close(QWebSocketProtocol::CloseCodeGoingAway); }),
                              Qt::QueuedConnection);
}

void WSConnection::detach()
{
    std::lock_guard g(m_lock);
    m_socket = nullptr;
}
