/*
 * Three local listeners feed this peer: the TLS and plain WebSocket servers both hand new
 * connections to accept(), which numbers them, records their handshake paths and collects their
 * text frames, while the silent TCP server keeps its sockets in m_held and, outside Quiet mode,
 * lets answerEndlessly() flood them. Frames, counts and paths grow until clear(), which empties
 * only the frames and sets the silent port back to Quiet.
 */
#include "tools/webfixture/wspeer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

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
            // Parenting the socket to the peer ends its life with the peer's if it never
            // disconnects.
            s->setParent(this);
            m_held << s;
            // The mode is read at accept time, so a later setSilentMode leaves sockets already
            // held as they were.
            if (m_silentMode != SilentMode::Quiet)
                answerEndlessly(s);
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
        // Pre-increment numbers the first connection 1, as Frame::connection counts.
        const int id = ++m_opened;
        ws->setParent(this);
        m_open << ws;
        m_paths << ws->requestUrl().path();
        connect(ws, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
            m_frames.append({id, text});
        });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] {
            // Counting only a socket still listed keeps one connection from being counted closed
            // twice; deleteLater because the socket is inside its own signal.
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
    // A copy, since a close may take sockets out of m_open while the loop runs.
    const QList<QWebSocket*> open = m_open;
    for (QWebSocket* ws : open)
        ws->close();
    return int(open.size());
}

void WsPeer::clear()
{
    m_frames.clear();
    m_silentMode = SilentMode::Quiet;
}

void WsPeer::answerEndlessly(QTcpSocket* s)
{
    const bool lines = m_silentMode == SilentMode::EndlessHeaders;
    QByteArray chunk;
    // Example: a header line is 14 bytes, so the loop stops at 4682 lines, 65548 bytes.
    if (lines)
        while (chunk.size() < 64 * 1024)
            chunk += "X-More: more\r\n";
    else
        chunk = QByteArray(64 * 1024, 'x');
    // Shared by both lambdas so that no data is pushed before the status line has gone out.
    auto answered = std::make_shared<bool>(false);
    // Keeps about a megabyte in flight: as fast as the client reads, without piling up here.
    auto feed = [s, chunk] {
        while (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 1024 * 1024)
            s->write(chunk);
    };
    connect(s, &QTcpSocket::bytesWritten, s, [answered, feed] {
        if (*answered)
            feed();
    });
    // Without the CRLF the chunks of x continue the status line; in EndlessLine they form one
    // header line after it instead.
    const QByteArray status = m_silentMode == SilentMode::EndlessStatus ? "HTTP/1.1 101 Switching Protocols "
                                                                        : "HTTP/1.1 101 Switching Protocols\r\n";
    connect(s, &QTcpSocket::readyRead, s, [s, answered, status, feed] {
        // Input is read and dropped; only the first arrival sends the head.
        s->readAll();
        if (*answered)
            return;
        *answered = true;
        s->write(status);
        feed();
    });
    connect(s, &QTcpSocket::disconnected, s, [this, s] {
        m_held.removeAll(s);
        s->deleteLater();
    });
}
