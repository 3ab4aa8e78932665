#pragma once
// The connection to the log broker: one ZeroMQ DEALER socket owned by a thread of its own.
// Senders (any thread) encode their record and append it to the send queue; the connection's
// thread polls the socket for 5 ms, answers what the broker and the viewer sent, and then sends
// everything queued. The send queue's lock is the only lock a record passes.
#include "core/reflection/typeinfo.h"
#include "logging/transport/logconnection.h"
#include "logging/transport/proto/txlog.pb.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <zmq.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ClassInfo;

// The connection states, as the front end shows them.
enum class TZMQState { Idle, Bind, Connect, Connected, Disconnect, Disconnected, Shutdown };
ZR_ENUM(TZMQState, Idle, Bind, Connect, Connected, Disconnect, Disconnected, Shutdown)

// Collects the live watches for command -3. Subscribers are called on the UI thread.
class TxLiveWatchesMessage {
public:
    using Handler = TEvent<TObject*, TxLiveWatchesMessage&>;

    void Add(const QString& name, const QString& value, txlog::TxWatchAlign align = txlog::Left);
    void Add(const QString& name, const char* value, txlog::TxWatchAlign align = txlog::Left);
    void Add(const QString& name, int value, txlog::TxWatchAlign align = txlog::Left);
    void Add(const QString& name, qint64 value, txlog::TxWatchAlign align = txlog::Left);
    void Add(const QString& name, bool value, txlog::TxWatchAlign align = txlog::Left);
    // Fixed-point text with `decimals` places, at most 15 significant digits, "." as separator.
    void Add(const QString& name, double value, int decimals, txlog::TxWatchAlign align = txlog::Left);

    QList<txlog::TxLiveWatch> GetWatches() const { return m_watches; }

    // The broadcast list (duplicates refused). Subscribing and broadcasting may happen on
    // different threads; a handler is called on the thread that broadcasts.
    static void Subscribe(const Handler& h);
    static void Unsubscribe(const Handler& h);
    // Calls every subscriber with `sender` and this message; a handler that throws is logged
    // and the others still run.
    void Broadcast(TObject* sender);

private:
    QList<txlog::TxLiveWatch> m_watches;
};

// What command -2 asks about: the classes whose handles the viewer sent (only handles of
// registered classes; the others are ignored), and the answer being built. Nothing in the
// program answers it, so the answer holds only the allocated bytes.
struct TxGetInstancesMessage {
    QList<const ClassInfo*> Classes;
    txlog::TxLogMemoryUsageProtocol Protocol;
};

// What the connection needs from the class level: injected so the connection stands alone.
struct TxCloudLoggerHooks {
    // The service of records sent without one (the class level's FService).
    std::function<QString()> defaultService;
    // The information text, the answer to command -5.
    std::function<QString()> infoText;
};

// What the connection adds to a record as it encodes it.
struct TxRecordStamp {
    quint32 processId = 0;
    quint32 threadId = 0;
    QString appName;
    double timeStamp = 0;
    double clientID = 0;
};

class TxCloudLogger : public TLogConnection {
    ZR_OBJECT(TxCloudLogger, TLogConnection)
public:
    // Limits on what the broker and the viewer can make the connection hold.
    static constexpr qsizetype kMaxCommandText = 64 * 1024; // a -4 text, inflated
    // One incoming frame: the largest command a viewer sends is a -4 text of kMaxCommandText
    // deflated (zlib's bound for it is 33 bytes more), with room for the command's own fields.
    // A frame past it ends the session (ZeroMQ's refusal) before it is held.
    static constexpr qint64 kMaxIncomingMessage = kMaxCommandText + 1024;
    // Class handles one -2 command may ask about; one with more is refused (every registered
    // class is far fewer, and the handles fit in one frame of the size above).
    static constexpr int kMaxMemoryHandles = 4096;
    // Messages ZeroMQ reads ahead of the connection's thread: past them it stops reading the
    // broker's socket until the thread has taken some, so a broker that sends faster than the
    // commands are answered makes the connection hold at most this many.
    static constexpr int kReceiveQueueMessages = 16;
    static constexpr int kConnectWaitMs = 5000;
    // What ZeroMQ was handed at the end gets this long to reach the broker.
    static constexpr int kEndLingerMs = 500;
    static constexpr int kReconnectDelayMs = 500;
    static constexpr int kLiveWatchesWaitMs = 3000;
    static constexpr int kDefaultQueueLimit = 100000;
    static constexpr qint64 kDefaultQueueBytes = 64 * 1024 * 1024;
    // ZeroMQ's own queue, in records (its default high-water mark, set so the whole bound is
    // known). It takes records only for a session that completed its handshake: for a broker
    // that is not there they all wait in the connection's queue.
    static constexpr int kSocketQueueRecords = 1000;

    explicit TxCloudLogger(TxCloudLoggerHooks hooks);
    ~TxCloudLogger() override; // shutdown()

    // Starts the connection's thread (the second construction phase).
    void create() override;
    // Ends the connection: its thread still sends what it holds, connecting first when it has
    // not yet (the first broker of a connection that ends at once), then it is joined and the
    // socket closed. Bounded: a broker that does not take the records within the connect wait
    // (5000 ms) costs no more, and what ZeroMQ was handed gets a short linger (kEndLingerMs); a
    // broker that refuses the connection ends it at once. Records it could not send are
    // dropped. Also done by the destructor. Safe to call more than once.
    void shutdown();

    // Encodes and queues one record; never waits for the network. A record without a service
    // goes to the transport's (the defaultService hook), or to defaultLogService().
    void deliver(const TLogRecord& record) override;
    // The same with the record's fields as arguments; returns the record as encoded.
    txlog::TxLogMessageProtocol Send(const QString& service, const QString& message, int level, int dataFormat,
                                     const QByteArray& data = {}, const QString& logClass = {},
                                     const QByteArray& messageData = {});

    // Connects to `value` when it differs from the current address and waits until the
    // connection's thread has connected the socket (at most 5000 ms). ZeroMQ connects in the
    // background, so a broker that is not there does not make this wait: records queue up.
    void SetBroker(const QString& value) override;
    // The same without waiting; the first turn of the connection's thread connects.
    void StartAt(const QString& broker) override;
    QString Broker() const override;
    QString appName() const { return m_appName; }
    quint32 processId() const { return m_processId; }

    TZMQState state() const { return m_state.load(); }
    QString StateText() const override;
    // The identity text the broker last sent (frame 1); empty before.
    QString identity() const;
    qint64 heartbeats() const { return m_heartbeats.load(); }
    // How many times a new socket was made for the same address: after the broker asked for a
    // disconnect (frame 3), or after ZeroMQ ended the session for good (a protocol error such
    // as a frame past the incoming limit or a failed handshake), which it does not mend itself.
    qint64 reconnects() const { return m_reconnects.load(); }
    // Records handed to ZeroMQ, and records dropped because the queue was full.
    qint64 sentRecords() const { return m_sent.load(); }
    qint64 droppedRecords() const { return m_dropped.load(); }
    // Records not handed to ZeroMQ yet, those the connection's thread is handing over included
    // (so a record is always counted as exactly one of sent, dropped or queued).
    qsizetype queuedRecords() const;
    // The most records (and bytes of them) held while the broker is not taking them, besides
    // what ZeroMQ holds; the oldest go first. The newest record is always kept.
    void setQueueLimit(int records, qint64 bytes = kDefaultQueueBytes);

    // True on the connection's own thread (where viewer commands and their handlers run).
    bool isConnectionThread() const;

    // The record as the viewer expects it: every field set (so zeros and empty texts are
    // written), except Data and MessageData, which are left out when empty.
    static txlog::TxLogMessageProtocol BuildRecord(const TLogRecord& record, const TxRecordStamp& stamp);

private:
    // A record is encoded by its sender straight into the ZeroMQ message that carries it, so
    // the connection's thread hands it over without a copy or an allocation of its own.
    struct Pending {
        std::string service;
        zmq::message_t record;
    };
    using Frames = std::vector<zmq::message_t>;

    void moveTo(const QString& value, bool wait);
    void run();
    // The end of run(): what is queued goes out within the bounds shutdown() names.
    void finish(quint64 acted);
    void connectSocket(const QString& address);
    void closeSocket();
    void watchSocket(zmq::socket_t& socket);
    void readMonitor();
    void receiveAll();
    void handleMessage(Frames& frames);
    void DoRecv(Frames& frames, unsigned char command);
    void answer(const QString& service, int code, const QByteArray& data);
    void refuse(const QString& service, int code, const QString& why);
    void textCommand(const QString& service, QByteArrayView args);
    bool collectLiveWatches(TxLiveWatchesMessage& m);
    void post(const TLogRecord& record, txlog::TxLogMessageProtocol* encoded);
    void drainQueue();
    void enqueue(std::string service, zmq::message_t record);
    void wakeLoop(); // any thread: the connection's thread looks again at once
    // How long the idle loop may sleep: until `due` (a reconnect), and never past a bound.
    static std::chrono::milliseconds idleWait(std::chrono::steady_clock::time_point now,
                                              std::optional<std::chrono::steady_clock::time_point> due);
    void trimQueue(); // under m_lock

    TxCloudLoggerHooks m_hooks;
    QString m_appName;
    quint32 m_processId = 0;

    // Guarded by m_lock: the queue, and the little the senders and the thread share besides.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    // Records from m_queueFront on are queued (the ones before it were dropped). The connection's
    // thread swaps the whole vector with m_batch and hands the emptied one back, so both keep
    // their storage and a record costs the connection's thread no allocation of its own.
    std::vector<Pending> m_queue;
    size_t m_queueFront = 0;
    int m_queueLimit = kDefaultQueueLimit;
    qint64 m_queueByteLimit = kDefaultQueueBytes;
    qint64 m_queuedBytes = 0;
    qsizetype m_inFlight = 0; // taken from the queue by the thread and not yet accounted for
    QString m_broker;
    quint64 m_brokerWanted = 0; // bumped by SetBroker
    quint64 m_brokerDone = 0; // the last request the thread has acted on
    QString m_identity;
    bool m_stop = false;
    std::atomic<bool> m_stopFlag {false}; // m_stop, for waits that do not hold m_lock

    std::atomic<TZMQState> m_state {TZMQState::Idle};
    std::atomic<qint64> m_heartbeats {0};
    std::atomic<qint64> m_reconnects {0};
    std::atomic<qint64> m_sent {0};
    std::atomic<qint64> m_dropped {0};

    // Owned by the connection's thread.
    std::unique_ptr<zmq::context_t> m_context;
    std::unique_ptr<zmq::socket_t> m_socket;
    // The socket's monitor: tells when a session ended and whether ZeroMQ is trying again.
    std::unique_ptr<zmq::socket_t> m_monitor;
    quint64 m_monitors = 0;
    // When the session ended without ZeroMQ trying again, and why; after the reconnect delay
    // with no sign of life a new socket is made.
    std::optional<std::chrono::steady_clock::time_point> m_lostAt;
    QString m_lostWhy;
    // ZeroMQ is trying the address again since its last completed handshake (nobody answered or
    // the broker refused): at the end, nobody is waited for.
    bool m_retrying = false;
    QString m_address;
    bool m_disconnectAsked = false;
    bool m_backlog = false; // ZeroMQ took less than was queued: wait for room, not for time
    std::vector<Pending> m_batch;
    // When the loop waits for the broker with nothing queued, the first record queued meanwhile
    // wakes it through this event descriptor (one write per wait, not per record). m_waiting and
    // m_woken are guarded by m_lock.
    int m_wakeFd = -1;
    bool m_waiting = false;
    bool m_woken = false;
    std::thread m_thread;
    std::thread::id m_threadId;
};

// Debug switches of the module: when on, every message text the connection sends is also
// appended to VyrnLog. Nothing in the program turns it on.
extern std::atomic<bool> vyrnDebugMode;
QStringList VyrnLog();
