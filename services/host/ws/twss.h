#pragma once
// tWSS: the WebSocket server of a hosted service.
// One tWSSClient per connection, each told its id ("mkGuid"), its init messages recorded, every
// other message passed on, sending to one or to all from any thread. Watchers hear of peers and
// messages on the main thread.
//
// It serves connections either on a listener of its own (listen address and port are
// settings) or, with useBinding, under its path on the service host's listener: the host hands
// every upgraded connection for that path over (wsbinding.h). Its events are handled on a
// thread of its own, never on the thread of the socket, so a watcher that takes its time holds
// up neither the host nor other servers. What its peers may hold is bounded (limits): a peer past
// a bound is refused, logged and closed, and a silent one is pinged and closed when it stays so.
#include "core/reflection/method.h"
#include "core/reflection/object.h"
#include "core/reflection/typeinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QObject;
class QThread;
class RefusalLog;
class QWebSocket;
class tWSSClient;
class twsMessage;
class WSConnection;
class WebSocketListener;

enum class twsEventType { seNew, seInit, seGone, seMsg };
ZR_ENUM(twsEventType, seNew, seInit, seGone, seMsg)

// handler(event, peer, code, message or nullptr)
using twsEvent = TEvent<twsEventType, tWSSClient*, int, twsMessage*>;
using TWssNewClientEvent = TEvent<tWSSClient*>;
using TWssClientGoneEvent = TEvent<tWSSClient*, int>;
using TwsMessageInEvent = TEvent<tWSSClient*, twsMessage*>;
class tWSS;
using twssServerStatusEvent = TEvent<tWSS*>;
using twssServerErrorEvent = TEvent<tWSS*, QString>;

// What a side channel allows its peers. 0 turns a bound off.
struct WSLimits {
    // Peers open at once; one more is refused (503 on the own listener's upgrade, closed with
    // 1008 on the host's listener), and logged.
    int maxPeers = 1000;
    // Peers from one client address open at once, so that one client cannot take every place
    // of maxPeers; one more from that address is refused as one past maxPeers is.
    int maxPeersPerAddress = 100;
    // A peer silent for half of it is pinged; one that stays silent (no frame, no pong) for all
    // of it is closed, and logged.
    int idleMs = 60000;
    // What one peer may keep of its introductions: "mkinit" lines, and bytes of those lines and
    // its "mkinit2" text. Past them the introduction is refused, logged and the peer closed.
    int maxInfoLines = 1000;
    int maxInfoBytes = 64 * 1024;
};

class tWSS : public TObject {
    ZR_OBJECT(tWSS, TObject)
public:
    ~tWSS() override;
    // The listener's port becomes 5420.
    void create() override;

    // 0 until set; setting it sets the listener's port too. Port 0 takes a free port, which
    // listeningPort() tells.
    int getport() const { return m_port; }
    void setport(int v);
    // The listen address of the own listener (empty: 127.0.0.1), and the host name of a binding.
    QString Host;
    // The path of the binding, without its leading "/".
    QString PathName;
    bool useSSL = false;
    QString SSLHash; // kept for the binding's settings; TLS of a binding is the host's
    // The own listener's certificate and private key (PEM) when useSSL is on.
    QString SSLCertFile;
    QString SSLKeyFile;
    bool useBinding = false;
    // Set before Start.
    WSLimits limits;

    // Listening (own listener) or bound; logs "Server us akready active" when it is already.
    bool Start();
    // Closes every connection and stops listening; peers are removed without events.
    void Stop();
    bool getactive() const { return m_active.load(); }
    quint16 listeningPort() const { return m_listening.load(); }
    // The URL of the first binding or of the listener; empty while inactive.
    QString firstURL() const;
    QStringList URLs() const;

    // Open connections, counted from their upgrade to their end.
    int connectionCount() const;
    // The peer cap in force since Start: limits.maxPeers, lowered to leave a quarter of the
    // process's descriptors (at least 64) to the rest of the host; 0: none.
    int peerCap() const { return m_peerCap.load(); }
    // The share of one address in force since Start: limits.maxPeersPerAddress, lowered in
    // proportion when peerCap() is lowered (at least 1); 0: none.
    int addressCap() const { return m_addressCap.load(); }

    std::shared_ptr<tWSSClient> Client(const QString& connectionId) const;
    std::vector<std::shared_ptr<tWSSClient>> clients() const;
    // A message read from a frame; nullptr for a frame that is no message (why says why).
    static std::unique_ptr<twsMessage> Msg(const QString& s, QString* why = nullptr);

    void EventWatch(const twsEvent& aProc);
    void EventRemove(const twsEvent& aProc);
    // Sends to every peer not going; answers how many sends succeeded. A failed send is logged
    // and the others go on. Any thread.
    int SendToAll(twsMessage* aMsg);

    // Takes over a connection upgraded on another listener (the host's): the socket stays on
    // its thread and is freed when it disconnects or the server stops. On the socket's thread.
    void adopt(QWebSocket* socket);

    // Set before Start; they run on the server's thread.
    TWssNewClientEvent onNewClient;
    TWssNewClientEvent onClientInit;
    TWssClientGoneEvent onClientGone;
    TwsMessageInEvent OnMsgIn;
    twssServerStatusEvent onStatus;
    twssServerErrorEvent onError;

    // Runs every watcher, in order, on the main thread and waits for them (directly when called
    // there). A watcher must not wait for the server.
    void DoEvent(twsEventType aEvent, tWSSClient* ac, int acode, twsMessage* aMsg);

    // Frames a peer has sent and the server has not handled yet, at most (bytes of text): a peer
    // that sends faster than it is served is over its bound.
    static constexpr qint64 MaxQueuedBytes = 8 * 1024 * 1024;

private:
    // Posts to the server's thread while it runs; shared with the connections' own handlers,
    // which may outlive the server.
    struct Relay {
        std::mutex lock;
        QObject* context = nullptr;
    };
    bool startThread();
    void stopThread();
    bool listenOwn();
    void attach(QWebSocket* socket);
    void onConnect(const std::shared_ptr<WSConnection>& conn);
    void onText(const std::shared_ptr<WSConnection>& conn, const QString& text);
    void onGone(const std::shared_ptr<WSConnection>& conn);
    void serverError(const QString& text);
    // Closes a peer that went past a bound: logged with why, refused once.
    void refusePeer(const std::shared_ptr<WSConnection>& conn, const QString& why);
    void logRefused(const std::shared_ptr<WSConnection>& conn, const QString& why);
    // Pings silent peers and closes those that stay silent (on the server's thread).
    void sweepIdle();
    // Why a new peer from that address is refused (the cap or the address's share is reached);
    // empty when it is taken. Under m_lock.
    QString refusalLocked(const QString& address) const;
    // Counts a taken connection against its address, or releases it. Under m_lock.
    void holdPlaceLocked(const std::shared_ptr<WSConnection>& conn);
    void releasePlaceLocked(const std::shared_ptr<WSConnection>& conn);

    int m_port = 0;
    int m_serverPort = 5420;
    std::atomic<bool> m_active {false};
    std::atomic<bool> m_stopping {false};
    std::atomic<quint16> m_listening {0};
    std::atomic<int> m_peerCap {0}; // limits.maxPeers as it holds on this machine; 0: none
    std::atomic<int> m_addressCap {0}; // limits.maxPeersPerAddress as it holds; 0: none
    std::unique_ptr<QThread> m_thread;
    QObject* m_context = nullptr; // lives on m_thread
    std::shared_ptr<Relay> m_relay = std::make_shared<Relay>();
    // Peers refused, by kind and client: a few records a second however many are refused.
    std::shared_ptr<RefusalLog> m_refusals;
    WebSocketListener* m_server = nullptr; // lives on m_thread; the own listener

    mutable std::mutex m_lock; // everything below: written on the server's thread, read anywhere
    std::map<QString, std::shared_ptr<tWSSClient>> m_clients;
    std::vector<std::shared_ptr<WSConnection>> m_connections;
    std::map<QByteArray, int> m_peersByAddress; // of m_connections; an address with none is not kept
    QList<twsEvent> m_eventBus;
    QStringList m_urls;
};
