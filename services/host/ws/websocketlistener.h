#pragma once
// WebSocketListener: a WebSocket server's own listener, which reads its clients' frame headers first.
// It takes the connections (TLS when given a configuration), reads each upgrade request itself
// and hands its WebSocket server a GatedSocket, through which only masked frames pass: a client
// that sends an unmasked one is closed (RFC 6455 5.1), which Qt's server alone would not do.
#include <QSslConfiguration>
#include <QTcpServer>
#include <QWebSocketServer>

#include <functional>
#include <optional>

class WebSocketListener : public QTcpServer {
public:
    // `unmasked` is told the peer's address when a client is closed for an unmasked frame.
    WebSocketListener(std::optional<QSslConfiguration> tls, std::function<void(const QString&)> unmasked,
                      QObject* parent = nullptr);

    // The server its connections go to (it listens on nothing itself).
    QWebSocketServer* webSockets() { return &m_webSockets; }
    // Asked with the peer's address when an upgrade request is whole: true answers it 503 and
    // closes the connection (the server has all the peers it takes).
    void setFull(std::function<bool(const QString&)> full) { m_full = std::move(full); }

    // A request head longer than this, or not complete within headMs, closes its connection.
    static constexpr qsizetype MaxHeadBytes = 16 * 1024;
    static constexpr int HeadMs = 10000;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    std::optional<QSslConfiguration> m_tls;
    std::function<void(const QString&)> m_unmasked;
    std::function<bool(const QString&)> m_full;
    QWebSocketServer m_webSockets;
};
