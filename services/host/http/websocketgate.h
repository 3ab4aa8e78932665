#pragma once
// WebSocketGate: the WebSocket side of a listener's connection, which reads only frames the listener has checked.
// Once a connection's first request, asking for a WebSocket, is whole, the HTTP server (and the
// WebSocket server after it) reads a gate that holds that request and then gets the client's
// frames as they come; an unmasked one closes the connection and reaches nobody.
#include <QByteArray>
#include <QPointer>

class GatedSocket;
class QTcpSocket;

class WebSocketGate {
public:
    // A gate for the wire, holding the upgrade request until the HTTP server reads it.
    WebSocketGate(QTcpSocket* wire, const QByteArray& request);

    // What the HTTP server is to take as a pending connection.
    GatedSocket* socket() const { return m_gate; }
    // The client's next bytes: false when a frame was not masked (the wire is then closed, and
    // nothing from it on is passed).
    bool frames(const QByteArray& bytes);

private:
    QPointer<GatedSocket> m_gate;
};
