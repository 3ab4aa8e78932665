/*
 * Drives each accepted socket through a read, parse and answer loop. serve() registers the socket
 * with an empty buffer and an idle timer, and every readyRead lands in onData(). onData() takes
 * whole requests off the buffer with takeHttpRequest() and hands each one to the request callback,
 * or hands a refusal to the refusal callback. The socket's Connection entry in m_connections is
 * the state shared by onData(), the idle timer and the disconnect handler: serve() creates it and
 * a disconnect removes it. httpReason() supplies the phrase for a status line.
 */
#include "tools/common/httpconnections.h"

#include <QTcpSocket>
#include <QTimer>

HttpConnections::HttpConnections(qsizetype maxHeadBytes, qint64 maxBodyBytes, RequestHandler onRequest,
                                 RefusalHandler onRefused, QObject* parent)
    : QObject(parent), m_maxHeadBytes(maxHeadBytes), m_maxBodyBytes(maxBodyBytes), m_onRequest(std::move(onRequest)),
      m_onRefused(std::move(onRefused))
{}

void HttpConnections::serve(QTcpSocket* socket)
{
    ++m_accepted;
    socket->setParent(this);
    // The timer is a child of the socket and its lambda uses the socket as context, so it cannot
    // fire once the socket is deleted.
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(idleCloseMs);
    m_connections.insert(socket, Connection {{}, false, idle});
    idle->start();
    connect(idle, &QTimer::timeout, socket, [this, socket] {
        // Only between requests: a request on its way is left to the client's own pace.
        const auto it = m_connections.constFind(socket);
        // A partly received request leaves `received` non-empty, so a slow client is not cut off
        // mid-request; a done connection is already on its way out.
        if (it != m_connections.cend() && it->received.isEmpty() && !it->done)
            socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_connections.remove(socket);
        socket->deleteLater();
    });
    // Picks up bytes that arrived before the readyRead connection existed, which would otherwise
    // wait for the next signal.
    onData(socket);
}

void HttpConnections::onData(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // The socket is drained even when done, so data sent after a close or refusal is thrown away
    // rather than left queued.
    const QByteArray bytes = socket->readAll();
    if (it->done)
        return;
    it->received += bytes;
    // Several requests may have come at once; each is answered in turn.
    for (;;) {
        HttpRequest r;
        const HttpRead read = takeHttpRequest(it->received, m_maxHeadBytes, m_maxBodyBytes, &r);
        if (read == HttpRead::Incomplete)
            return;
        it->idle->stop();
        // Example: a Complete HTTP/1.0 request without keep-alive sets done, so after its answer
        // the loop stops even if more bytes are buffered.
        it->done = read != HttpRead::Complete || !r.keepAlive;
        if (read != HttpRead::Complete) {
            m_onRefused(socket, read);
            return;
        }
        const bool more = m_onRequest(socket, r);
        // A handler that closes the socket may have taken its entry already.
        it = m_connections.find(socket);
        if (it == m_connections.end())
            return;
        if (it->done || !more) {
            it->done = true;
            return;
        }
        // Restarted only while the connection stays open; the next pass stops it again if another
        // request is already buffered.
        it->idle->start();
    }
}

QByteArray httpReason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}
