#include "services/host/http/websocketgate.h"

#include "services/host/net/gatedsocket.h"

WebSocketGate::WebSocketGate(QTcpSocket* wire, const QByteArray& request) : m_gate(new GatedSocket(wire))
{
    m_gate->pass(request); // waits there until the HTTP server connects
}

bool WebSocketGate::frames(const QByteArray& bytes)
{
    return !m_gate || m_gate->passFrames(bytes);
}
