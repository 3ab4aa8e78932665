#pragma once
// tWSClient: the client end of a service's WebSocket side channel, on QWebSocket.
// connect() blocks until the handshake is done, it failed, or 1200 ms passed; the connect event
// (which sends the init message) fires during that call. TLS peers are verified against the CA set
// with setHttpCaFile(), or the system store.
#include "services/client/ws/twsclientbase.h"

#include <QString>

class QWebSocket;

class tWSClient : public twsClientBase {
    ZR_OBJECT(tWSClient, twsClientBase)
public:
    // The server's handshake answer is read up to this many bytes (as the host caps the heads it
    // reads); a longer one drops the connection.
    static constexpr qsizetype MaxHandshakeHeadBytes = 16 * 1024;

    ~tWSClient() override;
    // The socket (loopback, port 5420, 1200 ms, frames not read) and init2 := true.
    void create() override;

    void connect() override;
    // Closes the socket when it is open or opening.
    void disConnect() override;
    // Writes the frame; a socket that is not open is logged, not raised.
    void Send(twsMessage* aMsg) override;
    // Sends the init message: "mkinit2" with the device information as JSON, or with init2 off
    // "mkinit" with the log's information text.
    void DoInit();

    bool isActive() const;

    QString host() const { return m_host; }
    void setHost(const QString& h) { m_host = h; }
    quint16 port() const { return m_port; }
    void setPort(quint16 p) { m_port = p; }
    QString pathName() const { return m_path; }
    void setPathName(const QString& p) { m_path = p; }
    bool useSSL() const { return m_useSSL; }
    void setUseSSL(bool on) { m_useSSL = on; }
    int connectTimeoutMs() const { return m_connectTimeoutMs; }
    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }
    // Off by default: incoming frames are dropped unread, so the host's id never arrives. On,
    // every text frame goes through the frame reader.
    bool autoCheckMessages() const { return m_checkMessages; }
    void setAutoCheckMessages(bool on) { m_checkMessages = on; }

    bool init2 = true;

    // The frame reader: the host's id ("mkGuid"), then onMsgIn, then the watchers. A malformed
    // frame is logged and changes nothing.
    void CLientMessage(const QString& frame);

private:
    void ClientConnect();
    void ClientDisconnect();
    void ClientHandShake(const QStringList& lines);
    void ClientHandShakeResponse(bool& accept);

    QWebSocket* m_socket = nullptr;
    QString m_host = QStringLiteral("127.0.0.1");
    quint16 m_port = 5420;
    QString m_path = QStringLiteral("/");
    bool m_useSSL = false;
    int m_connectTimeoutMs = 1200;
    bool m_checkMessages = false;
    bool m_connected = false;
};

// The device information (the log's `logInfo`) as the facade's JSON without the class member;
// "{}" while no device information is installed.
QString deviceInfoJson();
