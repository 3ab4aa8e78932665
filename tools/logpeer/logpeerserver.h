#pragma once
// LogPeerServer: the log broker's stand-in, a ZeroMQ ROUTER on a loopback port.
// A ZeroMQ ROUTER on a loopback port that takes the records of every client (a program's log
// connection), decodes them, and sends the broker's messages and the viewer's commands back to a
// client. It plays both roles the real system splits between the broker and the viewer, which is
// all a test or a person watching a log needs.
//
// Wire, as the broker sees it (ROUTER adds the client's routing id in front):
//   from a client: [id] [""] [0x05] [service] [TxLogMessageProtocol]
//   to a client:   [id] [""] [0x01] [identity text]   its identity
//                  [id] [""] [0x02]                   heartbeat
//                  [id] [""] [0x03]                   disconnect (it reconnects after 500 ms)
//                  [id] [""] [byte] [service] [TxLogCommandProtocol]   a viewer's command
#include "logging/transport/proto/txlog.pb.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace zmq {
class context_t;
class socket_t;
} // namespace zmq

// One message a client sent, decoded as far as it goes.
struct LogPeerMessage {
    QByteArray client; // routing id
    bool newClient = false; // the first message from this routing id
    QByteArray service; // the service frame (UTF-8)
    bool decoded = false; // a well-formed record
    QString error; // why not
    QList<QByteArray> frames; // every frame after the routing id, as received
    QByteArray raw; // the record frame
    txlog::TxLogMessageProtocol record;
    // The data inflated, for the formats that carry a zlib stream (3 and -4); nullopt when
    // the record has none or it does not inflate (inflateError says why).
    std::optional<QByteArray> inflated;
    QString inflateError;
};

class LogPeerServer {
public:
    static constexpr qsizetype kMaxInflated = 64 * 1024 * 1024;

    LogPeerServer();
    ~LogPeerServer();
    LogPeerServer(const LogPeerServer&) = delete;
    LogPeerServer& operator=(const LogPeerServer&) = delete;

    // Binds to a loopback address ("127.0.0.1", "::1" or "localhost"); port 0 takes a free one.
    // False, with errorString(), for any other address or when the port is taken.
    bool bind(const QString& host, quint16 port);
    quint16 port() const { return m_port; }
    // Stops listening, as a broker that went away (its clients are forgotten); bind() with the
    // same host and port() starts again.
    void close();
    bool listening() const { return bool(m_socket); }
    QString errorString() const { return m_error; }
    // For polling the socket beside other file descriptors (zmq::poll).
    void* socketHandle() const;

    // Every message waiting now, or the first to arrive within timeoutMs.
    QList<LogPeerMessage> receive(int timeoutMs);

    // Commands and broker messages go to `client`; empty means the client heard from last.
    QByteArray lastClient() const { return m_lastClient; }
    QList<QByteArray> clients() const { return m_clients; }
    // Every new client is sent an identity text of its own ("client-1", "client-2", ...).
    void setAutoIdentity(bool on) { m_autoIdentity = on; }

    bool sendIdentity(const QByteArray& client, const QString& identity);
    bool sendHeartbeat(const QByteArray& client);
    bool sendDisconnect(const QByteArray& client);
    // A viewer's command, addressed to `service`, with the command byte 0x05.
    bool sendCommand(const QByteArray& client, const QString& service, int code, const QByteArray& args = {});
    // The text command -4 (the text deflated as a zlib stream).
    bool sendTextCommand(const QByteArray& client, const QString& service, const QString& text);
    // The memory command -2 for these class handles (no argument when there are none).
    bool sendMemoryCommand(const QByteArray& client, const QString& service, const QList<quint64>& handles);
    // `count` memory commands, each a command frame of about `frameBytes` bytes (its handle
    // array as long as that takes, handles of ten bytes each), sent one after the other without
    // reading anything meanwhile. Returns how many the client's connection took; a client that
    // goes away stops taking them, and the rest are refused without a wait.
    int sendMemoryFlood(const QByteArray& client, const QString& service, int count, qint64 frameBytes);
    // Any frames after the routing id, as given (for malformed messages).
    bool sendRaw(const QByteArray& client, const QList<QByteArray>& frames);

private:
    bool sendFrames(const QByteArray& client, const QList<QByteArray>& frames);
    LogPeerMessage decode(QList<QByteArray> frames);

    std::unique_ptr<zmq::context_t> m_context;
    std::unique_ptr<zmq::socket_t> m_socket;
    quint16 m_port = 0;
    QString m_error;
    QList<QByteArray> m_clients;
    QByteArray m_lastClient;
    bool m_autoIdentity = false;
    int m_identities = 0;
};

// Texts for a person: the level's name, and wire text with anything that is not printable
// UTF-8 written as \xNN (and CR, LF, TAB, backslash as \r \n \t \\), so a line stays a line.
QString logPeerLevelName(int level);
QString logPeerDisplayText(const QByteArray& bytes);
// One line describing a message, readable by a person.
QString logPeerDescribe(const LogPeerMessage& m);
// One line for a program: "RECORD key=value ..." (see main.cpp for the keys).
QByteArray logPeerMachineLine(const LogPeerMessage& m);
