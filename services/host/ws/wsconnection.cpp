#include "services/host/ws/wsconnection.h"

#include "core/thread/tsanannotate.h"

#include <QNetworkRequest>
#include <QUuid>
#include <QWebSocket>

WSConnection::WSConnection(QWebSocket* socket)
    : m_id(QUuid::createUuid().toString(QUuid::WithBraces).toUpper()), m_socket(socket)
{
    m_remote = socket->peerAddress().toString();
    const QNetworkRequest request = socket->request();
    m_path = request.url().path();
    m_handshake << QStringLiteral("GET ") + request.url().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
            QStringLiteral(" HTTP/1.1");
    for (const QByteArray& name : request.rawHeaderList()) {
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0 || name.compare("Cookie", Qt::CaseInsensitive) == 0)
            continue;
        m_handshake << QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromLatin1(request.rawHeader(name));
    }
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
