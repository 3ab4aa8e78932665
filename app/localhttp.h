#pragma once
// Local HTTP answer: a small server on a thread of its own that answers every GET or POST with
// "Hello", its listen settings, and the process's one instance that lives with the main window.
#include "core/objects/tao.h"

#include <QHostAddress>
#include <QString>

#include <memory>

class QObject;
class QThread;

// Where the local HTTP answer listens; saved as "CFG/(tLocalHttpCFG).json". An empty address
// listens on all local addresses.
class tLocalHttpCFG : public TAO {
    ZR_OBJECT(tLocalHttpCFG, TAO)
public:
    static constexpr int kDefaultPort = 9191;

    void create() override;

    QString address;
    int port = kDefaultPort;
};

// Answers on its own thread; the owner's thread only starts and stops it. Each connection
// carries one request: the answer closes it. A line of the request head may end in LF alone.
class LocalHttpServer {
public:
    // A request head larger than this is refused; so is a body larger than kMaxBody.
    static constexpr int kMaxHead = 16 * 1024;
    static constexpr int kMaxBody = 1024 * 1024;
    // At most this many connections are open, so a flood cannot exhaust the process; when they
    // are all open, the one idle longest (its request not complete) is closed to make room for a
    // new one, which is closed at once only when none is idle. One peer address may hold only a
    // share of them, so one peer cannot shut the others out, nor a few peers that reconnect.
    static constexpr int kMaxConnections = 64;
    static constexpr int kMaxPerAddress = kMaxConnections / 4;
    // A connection that has sent nothing by then is closed; one that has not sent its whole
    // request by kIdleMs is closed too.
    static constexpr int kFirstByteMs = 2000;
    static constexpr int kIdleMs = 10000;

    LocalHttpServer();
    // Stops and joins the thread.
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Starts the thread and listens (port 0: a free port). False, with the reason logged and
    // in errorString(), when the address cannot be opened; the thread is then stopped again.
    bool start(const QHostAddress& address, quint16 port);
    void stop();
    bool isListening() const { return m_port != 0; }
    // The port listened on; 0 when not listening.
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }
    // The server's thread, while it runs.
    QThread* thread() const { return m_thread.get(); }

private:
    std::unique_ptr<QThread> m_thread;
    QObject* m_carrier = nullptr;
    quint16 m_port = 0;
    QString m_error;
};

// Loads the listen settings and starts the process's server; a port that cannot be opened is
// logged and nothing else happens. UI thread only.
void startLocalHttp();
// The process's server; nullptr when not started.
LocalHttpServer* localHttp();
// Stops and joins the server's thread.
void stopLocalHttp();
