#pragma once
// WSConnection: one upgraded WebSocket connection as the server's threads share it.
// The socket stays on the thread it was made on and is written only there.
#include <QString>
#include <QStringList>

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
    // The socket is being destroyed: nothing is queued on it any more.
    void detach();

    int closeCode() const { return m_closeCode.load(); }
    void setCloseCode(int c) { m_closeCode.store(c); }

private:
    const QString m_id;
    QString m_remote;
    QStringList m_handshake;
    QString m_path;
    std::atomic<int> m_closeCode {0};
    std::mutex m_lock; // m_socket: cleared by its own thread while others queue frames on it
    QWebSocket* m_socket = nullptr;
};
