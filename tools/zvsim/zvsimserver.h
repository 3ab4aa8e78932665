#pragma once
// ZvSimServer: the simulated amplifier as a TCP server.
#include "tools/zvsim/zvsimdevice.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QQueue>
#include <QString>

#include <memory>

class QFile;
class QTcpServer;
class QTcpSocket;
class QTimer;

// The simulated amplifier as a TCP server. It works on the thread that creates it, which must
// run an event loop; the program runs it on its main thread beside the control channel, so the
// two never race and a change made by a control line applies to every command read after it.
// Code that blocks (such as the amplifier link) must not share that thread: start the program
// as a child process, or create the server on a QThread of its own.
//
// Wire: one command per CR-terminated line; LF bytes are dropped (a stray LF neither ends nor
// spoils a line); empty lines are ignored; a line longer than 256 bytes is answered "e.1".
// Replies are ASCII lines ending in CR (or as setLineStart and setLineEnd make them), in the order of their
// commands, also under a delay or a trickle.
// Every received byte is kept (and appended to the record file when one is set) before
// anything else happens to it, so a test sees exactly what a client sent.
class ZvSimServer {
public:
    explicit ZvSimServer(const ZvSimState& state = {}, const ZvSimBehaviour& behaviour = {});
    ~ZvSimServer();
    ZvSimServer(const ZvSimServer&) = delete;
    ZvSimServer& operator=(const ZvSimServer&) = delete;

    // Appends received bytes to `path` from now on. False when the file cannot be opened
    // (errorString() says why).
    bool setRecordFile(const QString& path);
    // Writes each command and reply to stderr, for a person watching the demo.
    void setVerbose(bool on) { m_verbose = on; }

    // `port` 0 takes a free one (see port()).
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    QString errorString() const { return m_error; }
    // Stops listening and closes every connection. Also done by the destructor.
    void close();

    const ZvSimBehaviour& behaviour() const { return m_behaviour; }
    void setBehaviour(const ZvSimBehaviour& behaviour) { m_behaviour = behaviour; }
    void setDelayMs(int ms) { m_behaviour.delayMs = qMax(0, ms); }
    void setError(bool on) { m_behaviour.error = on; }
    void setNonNumeric(bool on) { m_behaviour.nonNumeric = on; }
    void setSilent(bool on) { m_behaviour.silent = on; }
    void setDropAfter(int commands) { m_behaviour.dropAfter = qMax(0, commands); }
    void setTrickleMs(int ms) { m_behaviour.trickleMs = qMax(0, ms); }
    // Lines sent unasked as each later connection opens.
    void setBurst(int lines, const QByteArray& text)
    {
        m_behaviour.burst = qMax(0, lines);
        m_behaviour.burstLine = text;
    }

    void setLineEnd(const QByteArray& end) { m_behaviour.lineEnd = end; }
    void setLineStart(const QByteArray& start) { m_behaviour.lineStart = start; }

    // Empty: off. See ZvSimBehaviour::floodLine; applies to connections whose first reply is
    // still to come.
    void setFlood(const QByteArray& line) { m_behaviour.floodLine = line; }

    // Scripted raw replies, for replies the amplifier model never gives (upper-case prefixes,
    // input numbers outside the table, empty lines): each command read from now on is still
    // carried out, but answered with the next queued text instead, exactly as given (an empty
    // text sends a bare CR). The silent switch still holds them back.
    void queueReply(const QByteArray& text) { m_scripted.enqueue(text); }
    int queuedReplies() const { return int(m_scripted.size()); }
    // A line the amplifier sends unasked: it goes out as soon as the next command is read,
    // before that command's reply (as if it crossed the command on the wire). Queued, one per
    // command; sent even when the reply is held back by the silent switch.
    void queueInjection(const QByteArray& text) { m_injected.enqueue(text); }

    // Closes every open connection at once, dropping replies still waiting; returns how many.
    int dropConnections();

    const ZvSimState& state() const { return m_device.state(); }
    const QByteArray& received() const { return m_received; }

private:
    struct PendingReply {
        qint64 due = 0; // on m_clock
        QByteArray reply; // without its line end
        bool silent = false;
        bool closeAfter = false;
    };
    struct Connection {
        int id = 0;
        QByteArray line;
        bool overlong = false;
        int commands = 0;
        bool closing = false; // the command that ends the connection has been taken
        QList<PendingReply> pending;
        QByteArray out; // due, not yet written (a reply trickling out)
        qint64 nextByte = 0; // on m_clock: when a trickle writes its next byte
        bool closeWhenSent = false;
        QByteArray flood; // the line this connection streams, once its first reply is out
        QTimer* timer = nullptr;
    };

    void acceptAll();
    void forget(QTcpSocket* socket);
    void read(QTcpSocket* socket);
    void take(Connection& c);
    void pump(QTcpSocket* socket);
    void flood(QTcpSocket* socket);
    // A line as it goes out: its text between the line start and the line end.
    QByteArray framed(const QByteArray& text) const;
    void trace(const QString& line) const;

    ZvSimDevice m_device;
    ZvSimBehaviour m_behaviour;
    QByteArray m_received;
    QQueue<QByteArray> m_scripted;
    QQueue<QByteArray> m_injected;
    std::unique_ptr<QFile> m_record;
    bool m_verbose = false;
    QString m_error;

    std::unique_ptr<QTcpServer> m_server;
    QHash<QTcpSocket*, Connection> m_connections;
    QElapsedTimer m_clock;
    int m_lastId = 0;
};
