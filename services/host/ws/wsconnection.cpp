#include "services/host/ws/wsconnection.h"

#include "core/thread/tsanannotate.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

#include <chrono>

namespace {
// The headers a handshake may show in the log. Any other may carry a credential under a name of
// its own ("Proxy-Authorization", "X-Api-Key", ...), so the list says what is kept.
// "Sec-WebSocket-Protocol" is not kept: browsers cannot set other headers on a WebSocket, so
// tokens travel there.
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
    : m_id(QUuid::createUuid().toString(QUuid::WithBraces).toUpper()), m_lastLife(nowMs()), m_socket(socket)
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

void WSConnection::close(int code, const QString& reason)
{
    std::lock_guard g(m_lock);
    if (!m_socket)
        return;
    QWebSocket* s = m_socket;
    QMetaObject::invokeMethod(s, handOff([s, code, reason] {
                                  s->close(QWebSocketProtocol::CloseCode(code), reason);
                                  // A peer that has gone without a word never answers the close.
                                  QTimer::singleShot(CloseGraceMs, s, [s] { s->abort(); });
                              }),
                              Qt::QueuedConnection);
}

qint64 WSConnection::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void WSConnection::alive()
{
    m_lastLife.store(nowMs());
    m_pingAt.store(-1);
}

qint64 WSConnection::quietMs() const
{
    return nowMs() - m_lastLife.load();
}

bool WSConnection::ping()
{
    qint64 none = -1;
    if (!m_pingAt.compare_exchange_strong(none, nowMs()))
        return false;
    std::lock_guard g(m_lock);
    if (!m_socket)
        return false;
    QWebSocket* s = m_socket;
    QMetaObject::invokeMethod(s, handOff([s] {
                                  if (s->state() == QAbstractSocket::ConnectedState)
                                      s->ping();
                              }),
                              Qt::QueuedConnection);
    return true;
}

qint64 WSConnection::pingMs() const
{
    const qint64 at = m_pingAt.load();
    return at < 0 ? -1 : nowMs() - at;
}

bool WSConnection::queue(qint64 bytes, qint64 cap)
{
    if (m_queued.fetch_add(bytes) + bytes <= cap)
        return true;
    m_queued.fetch_sub(bytes);
    return false;
}

void WSConnection::detach()
{
    std::lock_guard g(m_lock);
    m_socket = nullptr;
}
