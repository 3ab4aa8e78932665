/*
 * Runs a WebSocket server on a thread of its own. Either it listens itself, or, with useBinding,
 * it claims a path on a shared listener and takes the sockets handed to adopt. Every socket passes
 * through attach, which applies the peer caps, records a WSConnection and posts connects, frames
 * and departures to a context object on the server thread. There onConnect, onText and onGone keep
 * the tWSSClient peers and fire the handlers and the EventWatch watchers, and a timer pings quiet
 * peers and closes silent ones. m_lock guards the server's collections; the relay's own lock
 * guards the context that socket threads post frames to.
 */
#include "services/host/ws/twss.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/thread/tsanannotate.h"
#include "core/thread/tthread.h"
#include "services/client/ws/twsmessage.h"
#include "services/host/descriptorcap.h"
#include "services/host/net/clientkey.h"
#include "services/host/net/refusallog.h"
#include "services/host/servertls.h"
#include "services/host/ws/twssclient.h"
#include "services/host/ws/websocketlistener.h"
#include "services/host/ws/wsbinding.h"
#include "services/host/ws/wsconnection.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <QTimer>

#include <climits>

// The port property goes through its setter so that setting it also sets the port Start uses.
ZR_REGISTER(tWSS, "x.wss")
{
    c.prop("port", &tWSS::getport, &tWSS::setport);
    c.prop("Host", &tWSS::Host);
    c.prop("PathName", &tWSS::PathName);
    c.prop("useSSL", &tWSS::useSSL);
    c.prop("SSLHash", &tWSS::SSLHash);
    c.prop("SSLCertFile", &tWSS::SSLCertFile);
    c.prop("SSLKeyFile", &tWSS::SSLKeyFile);
    c.prop("useBinding", &tWSS::useBinding);
    c.prop("active", &tWSS::getactive);
    c.prop("onNewClient", &tWSS::onNewClient);
    c.prop("onClientInit", &tWSS::onClientInit);
    c.prop("onClientGone", &tWSS::onClientGone);
    c.prop("OnMsgIn", &tWSS::OnMsgIn);
    c.prop("onStatus", &tWSS::onStatus);
    c.prop("onError", &tWSS::onError);
}

namespace {
// An empty Host means the loopback address, both for listening and in the URLs this server
// reports.
QString listenHost(const QString& host)
{
    return host.isEmpty() ? QStringLiteral("127.0.0.1") : host;
}
} // namespace

tWSS::~tWSS()
{
    Stop();
}

void tWSS::create()
{
    inherited::create();
    // The port used when the property is never set; setport replaces it.
    m_serverPort = 5420;
}

// Keeps the reported port and the one Start listens on in step.
void tWSS::setport(int v)
{
    m_port = v;
    m_serverPort = v;
}

// With useBinding no socket is opened here: the path is claimed on the shared listener and only
// the relaying thread is started. Otherwise the thread must run first, because listenOwn creates
// the listener on it. A failed listen stops the thread again, so a later Start begins with none.
bool tWSS::Start()
{
    if (m_active.load()) {
        vyrn().error(QStringLiteral("Server us akready active"), QVariant());
        return false;
    }
    try {
        // Checked before anything starts, so a bad port leaves no thread or binding behind. 0
        // passes and lets the system choose, which listenOwn then reads back.
        if (m_serverPort < 0 || m_serverPort > 65535)
            throw std::runtime_error("not a port: " + std::to_string(m_serverPort));
        // Cleared before the thread starts; Stop sets it so that handlers, sweeps and waits for
        // the main thread give up.
        m_stopping.store(false);
        if (useBinding) {
            const QString path = QLatin1Char('/') + PathName;
            // Fails when another server holds the path; the binding is undone if the thread then
            // cannot start.
            if (!bindWebSocketPath(path, this))
                throw std::runtime_error("the path " + path.toStdString() + " is bound to another server");
            if (!startThread()) {
                unbindWebSocketPaths(this);
                throw std::runtime_error("the server's thread did not start");
            }
            const QString url = QStringLiteral("%1://%2:%3%4")
                                    .arg(useSSL ? QStringLiteral("wss") : QStringLiteral("ws"), listenHost(Host))
                                    .arg(m_serverPort)
                                    .arg(path);
            {
                std::lock_guard g(m_lock);
                m_urls = QStringList {url};
            }
            // Set only after the URL is stored, so a reader that sees the server active also finds
            // its URL.
            m_active.store(true);
            vyrn().Send(QStringLiteral("WSS STARTED"), this);
            vyrn().Send(QStringLiteral(" Bindings(1)"), QVariant());
            vyrn().Send(QStringLiteral("  ") + url, QVariant());
            return true;
        }
        if (!startThread())
            throw std::runtime_error("the server's thread did not start");
        if (!listenOwn()) {
            stopThread();
            return false;
        }
        m_active.store(true);
        vyrn().Send(QStringLiteral("WS ServerStartup"), QVariant());
        onStatus(this);
        return true;
    } catch (...) {
        vyrn().error(QStringLiteral("Twss.Start"), currentExceptionText());
        return false;
    }
}

// Does nothing when no thread exists, so the destructor may call it after a failed Start or none.
// The paths are unbound first so no new sockets arrive, then the thread is stopped, and only then
// are the collections emptied, when no onGone can run any more.
void tWSS::Stop()
{
    if (!m_thread)
        return;
    // Taken before the state is cleared: only an own listener that was active reports its
    // shutdown.
    const bool wasListening = m_active.load() && !useBinding;
    m_stopping.store(true); // a DoEvent waiting for the main thread gives up
    unbindWebSocketPaths(this);
    stopThread();
    m_active.store(false);
    m_listening.store(0);
    {
        std::lock_guard g(m_lock);
        m_clients.clear();
        m_connections.clear();
        m_peersByAddress.clear();
        m_urls.clear();
    }
    if (wasListening) {
        vyrn().Send(QStringLiteral("ServerShutdown"), QVariant());
        onStatus(this);
    }
}

// Derives the caps, makes the refusal log once, starts the thread with a context object living on
// it, installs the sweep timer there and publishes the context to the relay and to attach.
bool tWSS::startThread()
{
    // A maxPeers of 0 or less means no cap (0); belowDescriptorLimit may lower a set cap to what
    // the process can open.
    const int cap = limits.maxPeers > 0 ? belowDescriptorLimit(limits.maxPeers) : 0;
    // A negative share counts as none. For example, maxPeers 1000 and share 50 with the cap
    // lowered to 200 gives 50 * 200 / 1000 = 10; qMax keeps at least one.
    int share = qMax(0, limits.maxPeersPerAddress);
    // A lowered cap lowers the share with it: one address never takes more of the places than
    // the settings let it.
    if (share > 0 && cap > 0 && cap < limits.maxPeers)
        share = qMax(1, int(qint64(share) * cap / limits.maxPeers));
    m_peerCap.store(cap);
    m_addressCap.store(share);
    // Logged only when the descriptor limit lowered the cap.
    if (cap < limits.maxPeers)
        vyrn().Send(QStringLiteral("Peer cap"),
                    QStringLiteral("%1 peers rather than %2, %3 from one address: the process may open few descriptors")
                        .arg(cap)
                        .arg(limits.maxPeers)
                        .arg(share));
    // Created once and kept across restarts; its callback logs through this server.
    if (!m_refusals)
        m_refusals =
            std::make_shared<RefusalLog>([this](const QString& why, const QString& what) { vyrn().error(why, what); });
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("wss"));
    // A plain QObject on the server thread: every queued call, timer and signal handler of the
    // server runs in its context, so it must outlive them all until stopThread.
    auto* context = new QObject;
    context->moveToThread(m_thread.get());
    m_thread->start();
    {
        // One sweep over every peer rather than a timer per peer; it writes the refusals' counts
        // on time too.
        const int every = limits.idleMs > 0 ? qBound(20, limits.idleMs / 8, 1000) : 1000;
        // Blocking: Start goes on only once the timer exists on the thread, which was started just
        // before so that the call can be served.
        QMetaObject::invokeMethod(context, handOff([this, context, every] {
                                      auto* sweep = new QTimer(context);
                                      QObject::connect(sweep, &QTimer::timeout, context, [this] {
                                          m_refusals->flush();
                                          sweepIdle();
                                      });
                                      sweep->start(every);
                                  }),
                                  Qt::BlockingQueuedConnection);
    }
    {
        // The relay has its own lock, so that frame handlers on socket threads can post without
        // taking m_lock.
        std::lock_guard r(m_relay->lock);
        m_relay->context = context;
    }
    std::lock_guard g(m_lock);
    m_context = context;
    return m_thread->isRunning();
}

// Clears the context for attach and the relay first, so nothing new is attached or posted while
// the thread winds down. It then closes every open connection, deletes the own listener on its
// thread and waits for the thread to end.
void tWSS::stopThread()
{
    if (!m_thread)
        return;
    std::vector<std::shared_ptr<WSConnection>> open;
    QObject* context = nullptr;
    {
        std::lock_guard g(m_lock);
        // Copied under the lock and closed outside it, since closing may raise signals whose
        // handlers take m_lock.
        open = m_connections;
        context = m_context;
        m_context = nullptr; // no connection is attached any more
    }
    {
        std::lock_guard r(m_relay->lock);
        m_relay->context = nullptr; // nor is anything posted to the thread
    }
    // Connections on other threads (the host's) end there; those of the own listener go with it.
    for (const auto& c : open)
        c->close();
    // Blocking: the listener must be deleted on the thread it lives on, before that thread quits.
    QMetaObject::invokeMethod(context, handOff([this, context] {
                                  delete m_server;
                                  m_server = nullptr;
                                  context->deleteLater(); // run when the thread finishes, with nothing posted after it
                              }),
                              Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
}

// Checks the address and reads the TLS files on the calling thread. The listener is made on the
// server thread through a blocking call; the lambda captures failure and bound by reference only
// because the call waits until it has run.
bool tWSS::listenOwn()
{
    // Only a numeric address parses; a host name gives a null address and the start fails.
    const QHostAddress address(listenHost(Host));
    if (address.isNull()) {
        vyrn().error(QStringLiteral("Twss.Start"), QStringLiteral("not an address to listen on: ") + Host);
        return false;
    }
    QSslConfiguration tls;
    if (useSSL) {
        QString why;
        const std::optional<QSslConfiguration> read = serverTlsFromFiles(SSLCertFile, SSLKeyFile, &why);
        if (!read) {
            vyrn().error(QStringLiteral("Twss.Start"), QStringLiteral("TLS: ") + why);
            return false;
        }
        tls = *read;
    }
    QString failure;
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        m_context, handOff([&] {
            // The callback is given a peer's address when its frame arrives unmasked, and records
            // the refusal in the shared refusal log.
            auto* server = new WebSocketListener(
                useSSL ? std::optional<QSslConfiguration>(tls) : std::nullopt, [this](const QString& peer) {
                    m_refusals->refused(QStringLiteral("WebSocket frame not masked"), peer,
                                        QStringLiteral("from %1: the connection is closed").arg(peer));
                });
            // Asked before a connection is taken on: true refuses it, false lets it in. It reads
            // the counts under m_lock, as attach does, so both apply the same caps.
            server->setFull([this](const QString& peer) {
                QString why;
                {
                    std::lock_guard g(m_lock);
                    why = refusalLocked(peer);
                }
                if (why.isEmpty())
                    return false;
                m_refusals->refused(QStringLiteral("Peer refused"), peer,
                                    QStringLiteral("from %1: %2; answered 503").arg(peer, why));
                return true;
            });
            QWebSocketServer* webSockets = server->webSockets();
            webSockets->setMaxPendingConnections(64);
            // With m_serverPort 0 the system picks a port; bound reads back the port actually
            // taken.
            if (!server->listen(address, static_cast<quint16>(m_serverPort))) {
                failure = server->errorString();
                delete server;
                return;
            }
            // Each socket is reparented to the listener, so deleting m_server in stopThread
            // deletes the sockets it accepted.
            QObject::connect(webSockets, &QWebSocketServer::newConnection, server, [this, server, webSockets] {
                while (webSockets->hasPendingConnections()) {
                    QWebSocket* s = webSockets->nextPendingConnection();
                    s->setParent(server);
                    attach(s);
                }
            });
            QObject::connect(
                webSockets, &QWebSocketServer::serverError, server,
                [this, webSockets](QWebSocketProtocol::CloseCode) { serverError(webSockets->errorString()); });
            QObject::connect(server, &QTcpServer::acceptError, server,
                             [this, server](QAbstractSocket::SocketError) { serverError(server->errorString()); });
            m_server = server;
            bound = server->serverPort();
        }),
        Qt::BlockingQueuedConnection);
    // bound stays 0 only when the listen failed, so it doubles as the failure flag.
    if (bound == 0) {
        vyrn().error(
            QStringLiteral("Twss.Start"),
            QStringLiteral("could not listen on %1:%2: %3").arg(address.toString()).arg(m_serverPort).arg(failure));
        return false;
    }
    m_listening.store(bound);
    std::lock_guard g(m_lock);
    m_urls = QStringList {QStringLiteral("%1://%2:%3/")
                              .arg(useSSL ? QStringLiteral("wss") : QStringLiteral("ws"), address.toString())
                              .arg(bound)};
    return true;
}

// An exception from onError is logged here and goes no further into the listener's signal
// handling.
void tWSS::serverError(const QString& text)
{
    try {
        vyrn().Send(QStringLiteral("ServerError"), text);
        onError(this, text);
    } catch (...) {
        vyrn().error(QStringLiteral("ServerException"), currentExceptionText());
    }
}

QString tWSS::firstURL() const
{
    std::lock_guard g(m_lock);
    // Empty when the server has no URL: value(0) answers an empty string on an empty list.
    return m_urls.value(0);
}

QStringList tWSS::URLs() const
{
    std::lock_guard g(m_lock);
    return m_urls;
}

int tWSS::connectionCount() const
{
    std::lock_guard g(m_lock);
    return int(m_connections.size());
}

// The caller holds m_lock. The total cap is checked first, then the address's share, with 0
// meaning no limit. For example, with cap 200 and 200 open any peer is refused, and with share 10
// the eleventh from one address is.
QString tWSS::refusalLocked(const QString& address) const
{
    const int cap = m_peerCap.load();
    if (cap > 0 && int(m_connections.size()) >= cap)
        return QStringLiteral("%1 peers are open, the most allowed").arg(cap);
    const int share = m_addressCap.load();
    if (share <= 0)
        return {};
    const auto it = m_peersByAddress.find(clientKey(QHostAddress(address)));
    if (it != m_peersByAddress.end() && it->second >= share)
        return QStringLiteral("%1 peers from this address are open, its share").arg(share);
    return {};
}

// Must be paired with releasePlaceLocked; both count by the clientKey of the address, as
// refusalLocked does.
void tWSS::holdPlaceLocked(const std::shared_ptr<WSConnection>& conn)
{
    ++m_peersByAddress[clientKey(QHostAddress(conn->remoteAddress()))];
}

void tWSS::releasePlaceLocked(const std::shared_ptr<WSConnection>& conn)
{
    const auto it = m_peersByAddress.find(clientKey(QHostAddress(conn->remoteAddress())));
    // A count that reaches zero is erased, so the map holds only addresses with open peers.
    if (it != m_peersByAddress.end() && --it->second <= 0)
        m_peersByAddress.erase(it);
}

// Answers nullptr for an unknown id; the shared pointer keeps a peer alive after onGone erases it.
std::shared_ptr<tWSSClient> tWSS::Client(const QString& connectionId) const
{
    std::lock_guard g(m_lock);
    const auto it = m_clients.find(connectionId);
    return it == m_clients.end() ? nullptr : it->second;
}

// A copy taken under the lock, so callers can send to the peers without holding m_lock.
std::vector<std::shared_ptr<tWSSClient>> tWSS::clients() const
{
    std::lock_guard g(m_lock);
    std::vector<std::shared_ptr<tWSSClient>> r;
    for (const auto& [id, peer] : m_clients)
        r.push_back(peer);
    return r;
}

std::unique_ptr<twsMessage> tWSS::Msg(const QString& s, QString* why)
{
    // Null when the text does not parse, with the reason in why.
    return twsMessage::fromJson(s, why);
}

void tWSS::EventWatch(const twsEvent& aProc)
{
    std::lock_guard g(m_lock);
    // Unassigned handlers and handlers already watching are ignored, so each watcher is called
    // once per event.
    if (aProc.assigned() && !m_eventBus.contains(aProc))
        m_eventBus.append(aProc);
}

void tWSS::EventRemove(const twsEvent& aProc)
{
    std::lock_guard g(m_lock);
    m_eventBus.removeAll(aProc);
}

// Answers how many peers were sent to. Peers already leaving are skipped, and one peer's failure
// does not stop the rest.
int tWSS::SendToAll(twsMessage* aMsg)
{
    int sent = 0;
    for (const std::shared_ptr<tWSSClient>& peer : clients()) {
        if (peer->getgoing())
            continue;
        try {
            peer->Send(aMsg);
            ++sent;
        } catch (const WSPeerGone& gone) {
            // It left while the message went out; its departure is on its way.
            vyrn().Send(QStringLiteral("twss.send"), QString::fromStdString(gone.what()));
        } catch (...) {
            vyrn().error(QStringLiteral("twss.send"), currentExceptionText());
        }
    }
    return sent;
}

void tWSS::DoEvent(twsEventType aEvent, tWSSClient* ac, int acode, twsMessage* aMsg)
{
    QList<twsEvent> watchers;
    {
        std::lock_guard g(m_lock);
        // A copy, so the watchers run without m_lock and may add or remove watchers meanwhile.
        watchers = m_eventBus;
    }
    for (const twsEvent& w : watchers) {
        // Checked again before each watcher; once stopping, the rest are not called.
        if (m_stopping.load())
            return;
        try {
            // A server being stopped by the main thread stops waiting for it.
            TThread::SynchronizeWithin([&] { w(aEvent, ac, acode, aMsg); }, INT_MAX,
                                       [this] { return m_stopping.load(); });
        } catch (...) {
            vyrn().error(QStringLiteral("DoEvent"), currentExceptionText());
        }
    }
}

void tWSS::adopt(QWebSocket* socket)
{
    // Sockets handed over by another listener go through the same caps and wiring as the own
    // listener's.
    attach(socket);
}

void tWSS::attach(QWebSocket* socket)
{
    // Both limits are set, so no single message, whatever its number of frames, exceeds
    // MaxFrameBytes.
    socket->setMaxAllowedIncomingFrameSize(quint64(MaxFrameBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(MaxFrameBytes));
    auto conn = std::make_shared<WSConnection>(socket);
    // A unique_lock, because a refusal releases it early.
    std::unique_lock g(m_lock);
    // A connection that ended during its handshake raises no "disconnected" any more: taken
    // on, it would stay a peer for good.
    if (m_stopping.load() || !m_context || socket->state() != QAbstractSocket::ConnectedState) {
        // Nothing else would ever delete this socket, so it is aborted and deleted here.
        socket->abort();
        socket->deleteLater();
        return;
    }
    const QString refused = refusalLocked(conn->remoteAddress());
    if (!refused.isEmpty()) {
        // Released before logging and closing, so that neither runs under m_lock.
        g.unlock();
        m_refusals->refused(QStringLiteral("Peer refused"), conn->remoteAddress(),
                            QStringLiteral("from %1: %2; closed").arg(conn->remoteAddress(), refused));
        // The refused socket is closed politely and deleted once it disconnects; the timer aborts
        // it after CloseGraceMs, which forces that disconnect.
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many peers"));
        QTimer::singleShot(WSConnection::CloseGraceMs, socket, [socket] { socket->abort(); });
        return;
    }
    // Counted before any handler runs, so refusalLocked sees the new peer at once; onGone gives
    // the place back.
    m_connections.push_back(conn);
    holdPlaceLocked(conn);
    // These run on the socket's thread: they touch only the connection and the relay, never the
    // server, which may be gone by then.
    QObject::connect(socket, &QObject::destroyed, [conn] { conn->detach(); });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [conn, socket] {
        conn->setCloseCode(socket->closeCode());
        socket->deleteLater();
    });
    QObject::connect(socket, &QWebSocket::pong, socket, [conn] { conn->alive(); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [conn] { conn->alive(); });
    // A frame waits for the server's thread only while the peer's waiting frames stay within
    // their bound; a refused peer's frames are dropped here, unread.
    QObject::connect(
        socket, &QWebSocket::textMessageReceived, socket, [this, conn, relay = m_relay](const QString& text) {
            conn->alive();
            if (conn->refused())
                return;
            // Counts UTF-16 storage: a 1000-character text counts 2000 bytes.
            const qint64 bytes = qint64(text.size()) * qint64(sizeof(QChar));
            std::lock_guard r(relay->lock);
            // Null once stopThread ran: the frame is dropped.
            if (!relay->context)
                return;
            if (!conn->queue(bytes, MaxQueuedBytes)) {
                // Refused here and now: the server's thread is behind, and nothing
                // more is queued for it.
                if (conn->refuse()) {
                    conn->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("over its bounds"));
                    // The log entry is posted to the server's thread; this handler runs on the
                    // socket's.
                    QMetaObject::invokeMethod(
                        relay->context, handOff([this, conn] {
                            logRefused(conn,
                                       QStringLiteral("more than %1 bytes of frames waiting").arg(MaxQueuedBytes));
                        }),
                        Qt::QueuedConnection);
                }
                return;
            }
            QMetaObject::invokeMethod(relay->context, handOff([this, conn, text, bytes] {
                                          // The bytes are given back before the frame is handled,
                                          // so the bound counts only frames still waiting.
                                          conn->unqueue(bytes);
                                          onText(conn, text);
                                      }),
                                      Qt::QueuedConnection);
        });
    // These run on the server's thread, in the order the socket raised them.
    QObject::connect(socket, &QWebSocket::disconnected, m_context, handOff([this, conn] { onGone(conn); }));
    // Destroyed also posts onGone, for a socket deleted without disconnecting; onGone ignores the
    // second call.
    QObject::connect(socket, &QObject::destroyed, m_context, handOff([this, conn] { onGone(conn); }));
    // The peer is made on the server thread; onText drops the frames of a connection that has no
    // peer yet.
    QMetaObject::invokeMethod(m_context, handOff([this, conn] { onConnect(conn); }), Qt::QueuedConnection);
}

void tWSS::refusePeer(const std::shared_ptr<WSConnection>& conn, const QString& why)
{
    // A peer already refused is neither logged nor closed again.
    if (!conn->refuse())
        return;
    logRefused(conn, why);
    conn->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("over its bounds"));
}

void tWSS::logRefused(const std::shared_ptr<WSConnection>& conn, const QString& why)
{
    m_refusals->refused(QStringLiteral("Peer refused"), conn->remoteAddress(),
                        QStringLiteral("%1 from %2: %3; closed").arg(conn->id(), conn->remoteAddress(), why));
}

// For example, with idleMs 10000: a peer quiet under 5000 ms is left alone. At 5000 ms with no
// ping out (a negative pingMs) it is pinged. Quiet 10000 ms or more, with the ping 5000 ms or more
// old, it is closed.
void tWSS::sweepIdle()
{
    if (m_stopping.load() || limits.idleMs <= 0)
        return;
    std::vector<std::shared_ptr<WSConnection>> open;
    {
        std::lock_guard g(m_lock);
        open = m_connections;
    }
    const qint64 idle = limits.idleMs;
    for (const std::shared_ptr<WSConnection>& conn : open) {
        // Refused peers are already being closed.
        if (conn->refused())
            continue;
        const qint64 quiet = conn->quietMs();
        if (quiet < idle / 2)
            continue;
        // The ping had half the limit to be answered, however late this thread came to send it.
        const qint64 sinceOurPing = conn->pingMs();
        if (sinceOurPing < 0) {
            conn->ping();
        } else if (quiet >= idle && sinceOurPing >= idle / 2 && conn->refuse()) {
            vyrn().Send(QStringLiteral("Client idle"),
                        QStringLiteral("%1 from %2: silent for %3 ms, no answer to a ping; closed")
                            .arg(conn->id(), conn->remoteAddress())
                            .arg(quiet));
            conn->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("idle"));
        }
    }
}

void tWSS::onConnect(const std::shared_ptr<WSConnection>& conn)
{
    if (m_stopping.load())
        return;
    try {
        vyrn().Send(QStringLiteral("Handshake"), conn->handshakeLines());
        // A client already kept for this connection id is reused; a new one is stored before
        // onNewClient and the seNew watchers run, so they can find it by id. Either way it is sent
        // its id.
        std::shared_ptr<tWSSClient> peer = Client(conn->id());
        if (!peer) {
            peer.reset(newObject<tWSSClient>());
            peer->setGuid(conn->id());
            peer->server = this;
            peer->Connection = conn;
            {
                std::lock_guard g(m_lock);
                m_clients[conn->id()] = peer;
            }
            onNewClient(peer.get());
            DoEvent(twsEventType::seNew, peer.get(), -1, nullptr);
        }
        peer->SendGuid();
        vyrn().Send(QStringLiteral("Client Connected"), conn->id());
    } catch (const WSPeerGone& gone) {
        vyrn().Send(QStringLiteral("Client gone before its id"), QString::fromStdString(gone.what()));
    } catch (...) {
        vyrn().error(QStringLiteral("ServerException"), currentExceptionText());
    }
}

void tWSS::onText(const std::shared_ptr<WSConnection>& conn, const QString& text)
{
    // Frames of a stopping server, of a refused peer or of a connection with no peer yet are
    // dropped.
    if (m_stopping.load() || conn->refused())
        return;
    const std::shared_ptr<tWSSClient> peer = Client(conn->id());
    if (!peer)
        return;
    QString why;
    const std::unique_ptr<twsMessage> msg = Msg(text, &why);
    if (!msg) {
        vyrn().error(QStringLiteral("Frame refused from ") + conn->id(), why);
        return;
    }
    try {
        const tWSSClient::Bounds bounds {limits.maxInfoLines, limits.maxInfoBytes};
        // An "mkinit2" introduction is checked against the bounds before it is stored; one over
        // them refuses the peer. One that fails to parse is only logged, and onClientInit and the
        // seInit watchers still run.
        if (msg->Kind == QLatin1String("mkinit2")) {
            QString failure;
            if (peer->logInfoOverBounds(msg->DataString, bounds, &failure)) {
                refusePeer(
                    conn,
                    QStringLiteral("an \"mkinit2\" introduction of %1 characters: ").arg(msg->DataString.size()) +
                        failure);
                return;
            }
            vyrn().Send(QStringLiteral("Client did kmKinit2"), QVariant());
            if (peer->setLogInfo(msg->DataString, &failure)) {
                tLogInfo* info = peer->getloginfo();
                vyrn().Send(QStringLiteral("Client did kmKinit2"), info);
                vyrn().Send(QStringLiteral(" cards"), info->GetNetCards());
            } else {
                vyrn().Send(QStringLiteral("mkinit2"), failure);
            }
            onClientInit(peer.get());
            DoEvent(twsEventType::seInit, peer.get(), -1, msg.get());
        } else if (msg->Kind == QLatin1String("mkinit")) {
            QString failure;
            // addInfo refuses when the introductions kept so far plus this one would exceed the
            // bounds; the peer is then refused and closed.
            if (!peer->addInfo(msg->DataString, bounds, &failure)) {
                refusePeer(conn, QStringLiteral("its \"mkinit\" introductions would keep ") + failure);
                return;
            }
            onClientInit(peer.get());
            DoEvent(twsEventType::seInit, peer.get(), -1, msg.get());
        } else {
            // Any other kind goes to OnMsgIn and the seMsg watchers.
            OnMsgIn(peer.get(), msg.get());
            DoEvent(twsEventType::seMsg, peer.get(), -1, msg.get());
        }
    } catch (...) {
        vyrn().error(QStringLiteral("ServerException"), currentExceptionText());
    }
}

void tWSS::onGone(const std::shared_ptr<WSConnection>& conn)
{
    std::shared_ptr<tWSSClient> peer;
    {
        std::lock_guard g(m_lock);
        // The place is released only when the connection was still listed, so a second call
        // releases nothing.
        if (std::erase(m_connections, conn) > 0)
            releasePlaceLocked(conn);
        const auto it = m_clients.find(conn->id());
        if (it == m_clients.end())
            return; // told already (disconnect, then destroyed)
        peer = it->second;
    }
    vyrn().Send(QStringLiteral("Client Disconnected"), conn->id());
    // Marked as going before the handlers run, so SendToAll skips it meanwhile.
    peer->setgoing(true);
    // While stopping, the handlers are skipped, but the client is still erased.
    if (!m_stopping.load()) {
        try {
            onClientGone(peer.get(), conn->closeCode());
            DoEvent(twsEventType::seGone, peer.get(), -1, nullptr);
        } catch (...) {
            vyrn().error(QStringLiteral("ServerException"), currentExceptionText());
        }
    }
    std::lock_guard g(m_lock);
    // Erased only after the handlers, so Client still finds the peer while they run.
    m_clients.erase(conn->id());
}
