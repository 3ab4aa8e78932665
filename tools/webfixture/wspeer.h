#pragma once
// WsPeer: the fixture's WebSocket side, and a silent port for connect limits.
// A peer over TLS and in the clear that records every text frame it receives and can send frames to
// its clients; and a silent port that accepts TCP connections and never answers, for connect
// limits, or answers an upgrade with a head that never ends, for the client's head cap.
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

class WsPeer : public QObject {
    Q_OBJECT
public:
    struct Frame {
        int connection; // 1, 2, ... in the order the connections were opened
        QString text;
    };

    // What the silent port does once a request's head has arrived.
    enum class SilentMode {
        Quiet, // answers nothing
        EndlessStatus, // "HTTP/1.1 101 Switching Protocols", and that line never ends
        EndlessLine, // the status line, then one header line that never ends
        EndlessHeaders, // the status line, then short header lines that never end
    };

    explicit WsPeer(const QSslConfiguration& tls, QObject* parent = nullptr);
    bool listen(QString* error);
    quint16 tlsPort() const;
    quint16 plainPort() const;
    quint16 silentPort() const;

    const QList<Frame>& frames() const { return m_frames; }
    int opened() const { return m_opened; }
    int closed() const { return m_closed; }
    int silentAccepted() const { return m_silentAccepted; }
    // The path of each opened connection's handshake, in order.
    const QList<QString>& paths() const { return m_paths; }
    // Sends to every open connection; the number it went to.
    int send(const QString& text);
    // Closes every open connection from this side; the number closed.
    int dropAll();
    void clear();
    void setSilentMode(SilentMode mode) { m_silentMode = mode; }

private:
    void accept(QWebSocketServer* server);
    void answerEndlessly(QTcpSocket* s);

    QWebSocketServer* m_tls = nullptr;
    QWebSocketServer* m_plain = nullptr;
    QTcpServer* m_silent = nullptr;
    QList<QWebSocket*> m_open;
    QList<QTcpSocket*> m_held;
    QList<Frame> m_frames;
    QList<QString> m_paths;
    int m_opened = 0;
    int m_closed = 0;
    int m_silentAccepted = 0;
    SilentMode m_silentMode = SilentMode::Quiet;
};
