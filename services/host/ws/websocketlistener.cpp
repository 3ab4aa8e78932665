/*
 * Accepts TCP connections, with TLS when configured, and stages each WebSocket upgrade itself. The
 * request head stays on the socket until it is complete. The full-server callback is then
 * consulted, and the head is fed through a GatedSocket to the QWebSocketServer. After that, every
 * read goes through the gate's frame check. A timer aborts connections whose head is not complete
 * within HeadMs.
 */
#include "services/host/ws/websocketlistener.h"

#include "services/host/net/acceptedsocket.h"
#include "services/host/net/gatedsocket.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>

WebSocketListener::WebSocketListener(std::optional<QSslConfiguration> tls, std::function<void(const QString&)> unmasked,
                                     QObject* parent)
    : QTcpServer(parent), m_tls(std::move(tls)), m_unmasked(std::move(unmasked)),
      m_webSockets(QStringLiteral("zelvo"), QWebSocketServer::NonSecureMode)
{}

void WebSocketListener::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket* wire = acceptedSocket(socketDescriptor, m_tls, this);
    if (!wire)
        return;
    // The wire frees itself once disconnected; the read handler and the timer use it as their
    // context, so neither runs after it is gone.
    connect(wire, &QTcpSocket::disconnected, wire, &QObject::deleteLater);
    struct Upgrade {
        bool requested = false; // the request is whole and went to the gate
        QPointer<GatedSocket> gate;
    };
    // Shared by the read handler and the head timer.
    auto up = std::make_shared<Upgrade>();
    connect(wire, &QTcpSocket::readyRead, wire, [this, wire, up] {
        QByteArray frames;
        if (up->requested) {
            frames = wire->readAll();
        } else {
            // The request stays on the wire until it is whole.
            const QByteArray seen = wire->peek(MaxHeadBytes + 1);
            const qsizetype end = seen.indexOf("\r\n\r\n");
            if (end < 0) {
                if (seen.size() > MaxHeadBytes)
                    wire->abort();
                return;
            }
            // This holds the head through end + 4 (the blank line) plus any frames the client sent
            // right behind it.
            const QByteArray bytes = wire->readAll();
            up->requested = true;
            if (m_full && m_full(wire->peerAddress().toString())) {
                wire->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                wire->disconnectFromHost();
                return;
            }
            up->gate = new GatedSocket(wire);
            up->gate->pass(bytes.left(end + 4));
            m_webSockets.handleConnection(up->gate);
            // handleConnection may already have destroyed the gate, which nulls the QPointer.
            // Otherwise, re-emitting readyRead makes the server read the head just passed.
            if (up->gate)
                emit up->gate->readyRead();
            frames = bytes.mid(end + 4);
        }
        // passFrames returning false means an unmasked frame, so the peer's address is reported.
        if (up->gate && !up->gate->passFrames(frames) && m_unmasked)
            m_unmasked(wire->peerAddress().toString());
    });
    QTimer::singleShot(HeadMs, wire, [wire, up] {
        if (!up->requested)
            wire->abort();
    });
}
