#include "tools/webfixture/wspeer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

WsPeer::WsPeer(const QSslConfiguration& tls, QObject* parent) : QObject(parent)
{
    m_tls = new QWebSocketServer(QStringLiteral("webfixture"), QWebSocketServer::SecureMode, this);
    m_tls->setSslConfiguration(tls);
    m_plain = new QWebSocketServer(QStringLiteral("webfixture"), QWebSocketServer::NonSecureMode, this);
    m_silent = new QTcpServer(this);
    connect(m_tls, &QWebSocketServer::newConnection, this, [this] { accept(m_tls); });
    connect(m_plain, &QWebSocketServer::newConnection, this, [this] { accept(m_plain); });
    connect(m_silent, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_silent->nextPendingConnection()) {
            ++m_silentAccepted;
            s->setParent(this);
            m_held << s; // read nothing, answer nothing
        }
    });
}

bool WsPeer::listen(QString* error)
{
    for (QWebSocketServer* s : {m_tls, m_plain})
        if (!s->listen(QHostAddress::LocalHost, 0)) {
            *error = s->errorString();
            return false;
        }
    if (!m_silent->listen(QHostAddress::LocalHost, 0)) {
        *error = m_silent->errorString();
        return false;
    }
    return true;
}

quint16 WsPeer::tlsPort() const
{
    return m_tls->serverPort();
}
quint16 WsPeer::plainPort() const
{
    return m_plain->serverPort();
}
quint16 WsPeer::silentPort() const
{
    return m_silent->serverPort();
}

void WsPeer::accept(QWebSocketServer* server)
{
    while (QWebSocket* ws = server->nextPendingConnection()) {
        const int id = ++m_opened;
        ws->setParent(this);
        m_open << ws;
        m_paths << ws->requestUrl().path();
        connect(ws, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
            m_frames.append({id, text});
        });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] {
            if (m_open.removeAll(ws) > 0)
                ++m_closed;
            ws->deleteLater();
        });
    }
}

int WsPeer::send(const QString& text)
{
    int n = 0;
    for (QWebSocket* ws : std::as_const(m_open)) {
        ws->sendTextMessage(text);
        ws->flush();
        ++n;
    }
    return n;
}

int WsPeer::dropAll()
{
    const QList<QWebSocket*> open = m_open;
    for (QWebSocket* ws : open)
        ws->close();
    return int(open.size());
}

void WsPeer::clear()
{
    m_frames.clear();
}
