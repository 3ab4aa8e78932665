#pragma once
// WSConnection: one upgraded WebSocket connection as the server's threads share it.
// The socket stays on the thread it was made on and is written only there.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <mutex>

class QWebSocket;

class WSConnection {
public:
    // On the socket's thread, before any of its events can run.
    explicit WSConnection(QWebSocket* socket);

    // A new identifier per connection, in the {8-4-4-4-12} form.
    const QString& id() const { return m_id; }
    const QString& remoteAddress() const { return m_remote; }
    // The handshake's request line (its query's names, not their values) and its harmless
    // headers: what may be logged of it.
    const QStringList& handshakeLines() const { return m_handshake; }
    const QString& path() const { return m_path; }

    // Queues one text frame on the socket's thread; false when the socket is gone already.
    bool sendText(const QString& frame);
    // Ends the connection from any thread; its disconnect follows on the socket's thread.
    void close();
    // Ends the connection from any thread with a code and a reason for the peer; a peer that
    // does not answer the close within CloseGraceMs is cut off.
    void close(int code, const QString& reason);
    static constexpr int CloseGraceMs = 2000;
    // The socket is being destroyed: nothing is queued on it any more.
    void detach();

    int closeCode() const { return m_closeCode.load(); }
    void setCloseCode(int c) { m_closeCode.store(c); }

    // Refused (over a bound, silent too long): what it still sends reaches nobody.
    bool refused() const { return m_refused.load(); }
    // True for the first caller only.
    bool refuse() { return !m_refused.exchange(true); }

    // Life: a frame or a pong came (any thread). It answers an outstanding ping.
    void alive();
    // Milliseconds since the last sign of life (or since the connection was made).
    qint64 quietMs() const;
    // A ping is sent (from any thread) unless one is outstanding; true when it was sent now.
    bool ping();
    // Milliseconds since the outstanding ping went; -1 when none is.
    qint64 pingMs() const;

    // Frames read and not yet handled, in bytes: a peer that piles up more than `cap` is over
    // its bound (false, nothing counted).
    bool queue(qint64 bytes, qint64 cap);
    void unqueue(qint64 bytes) { m_queued.fetch_sub(bytes); }

private:
    static qint64 nowMs();

    const QString m_id;
    QString m_remote;
    QStringList m_handshake;
    QString m_path;
    std::atomic<int> m_closeCode {0};
    std::atomic<bool> m_refused {false};
    std::atomic<qint64> m_lastLife {0};
    std::atomic<qint64> m_pingAt {-1}; // -1: no ping outstanding
    std::atomic<qint64> m_queued {0};
    std::mutex m_lock; // m_socket: cleared by its own thread while others queue frames on it
    QWebSocket* m_socket = nullptr;
};
