#include "logging/transport/txcloudlogger.h"
#include "core/exceptiontext.h"

#include "core/reflection/reflect.h"
#include "core/tdatetime.h"
#include "core/thread/tsanannotate.h"
#include "logging/diagnostics.h"
#include "logging/transport/proto/logwire.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <optional>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

ZR_REGISTER(TxCloudLogger, "vyrn.transport")
{}

std::atomic<bool> vyrnDebugMode {false};

namespace {

std::mutex g_vyrnLogLock;
QStringList g_vyrnLog;

std::mutex g_watchSubscribersLock;
QList<TxLiveWatchesMessage::Handler> g_watchSubscribers;

QByteArrayView view(const zmq::message_t& m)
{
    return QByteArrayView(static_cast<const char*>(m.data()), qsizetype(m.size()));
}

QString executableBaseName()
{
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!exe.isEmpty())
        return QFileInfo(exe).completeBaseName();
    return QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
}

// The record's time stamp: local time as a day count. Asking the time-zone code costs a file
// check and a lock every time, so the offset from UTC is taken once a second and the rest is
// arithmetic (a change of the offset shows within a second).
double localDayCount()
{
    constexpr qint64 msPerDay = 86400000;
    constexpr double unixEpochDay = 25569; // 1 January 1970 in the day count
    static std::atomic<qint64> offsetSecond {std::numeric_limits<qint64>::min()};
    static std::atomic<qint64> offsetMs {0};
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const qint64 second = ms / 1000;
    if (offsetSecond.load(std::memory_order_acquire) != second) {
        const double local = localTDateTime(ms).value;
        const qint64 offset = std::llround((local - unixEpochDay) * double(msPerDay)) - ms;
        offsetMs.store((offset >= 0 ? offset + 500 : offset - 500) / 1000 * 1000, std::memory_order_relaxed);
        offsetSecond.store(second, std::memory_order_release);
    }
    return unixEpochDay + double(ms + offsetMs.load(std::memory_order_relaxed)) / double(msPerDay);
}

quint32 currentThreadId()
{
    thread_local const quint32 id = quint32(::gettid());
    return id;
}

qint64 allocatedBytes()
{
    // In use by the allocator: small blocks plus the large ones it maps directly.
    const struct mallinfo2 mi = mallinfo2();
    return qint64(mi.uordblks) + qint64(mi.hblkhd);
}

// The fixed-point text of the live-watch form: `decimals` places, at most 15 significant
// digits (the places past them are zeros), "." whatever the locale.
QString fixedText(double v, int decimals)
{
    decimals = qBound(0, decimals, 18);
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (v == 0)
        return QString::number(0.0, 'f', decimals);
    const int intDigits = int(std::floor(std::log10(std::fabs(v)))) + 1;
    if (intDigits > 15)
        return QString::number(v, 'E', 14);
    const int exact = 15 - intDigits; // places that still hold significant digits
    if (decimals <= exact)
        return QString::number(v, 'f', decimals);
    QString s = QString::number(v, 'f', qMax(0, exact));
    if (exact <= 0)
        s += u'.';
    return s + QString(decimals - qMax(0, exact), u'0');
}

} // namespace

QStringList VyrnLog()
{
    std::lock_guard g(g_vyrnLogLock);
    return g_vyrnLog;
}

// ---- Live watches ----------------------------------------------------------------------------

void TxLiveWatchesMessage::Add(const QString& name, const QString& value, txlog::TxWatchAlign align)
{
    txlog::TxLiveWatch w;
    w.set_name(logwire::toWireText(name));
    w.set_value(logwire::toWireText(value));
    w.set_valuealign(align);
    m_watches.append(std::move(w));
}

void TxLiveWatchesMessage::Add(const QString& name, const char* value, txlog::TxWatchAlign align)
{
    Add(name, QString::fromUtf8(value), align);
}

void TxLiveWatchesMessage::Add(const QString& name, int value, txlog::TxWatchAlign align)
{
    Add(name, QString::number(value), align);
}

void TxLiveWatchesMessage::Add(const QString& name, qint64 value, txlog::TxWatchAlign align)
{
    Add(name, QString::number(value), align);
}

void TxLiveWatchesMessage::Add(const QString& name, bool value, txlog::TxWatchAlign align)
{
    Add(name, value ? QStringLiteral("True") : QStringLiteral("False"), align);
}

void TxLiveWatchesMessage::Add(const QString& name, double value, int decimals, txlog::TxWatchAlign align)
{
    Add(name, fixedText(value, decimals), align);
}

void TxLiveWatchesMessage::Subscribe(const Handler& h)
{
    std::lock_guard g(g_watchSubscribersLock);
    if (h.assigned() && !g_watchSubscribers.contains(h))
        g_watchSubscribers.append(h);
}

void TxLiveWatchesMessage::Unsubscribe(const Handler& h)
{
    std::lock_guard g(g_watchSubscribersLock);
    g_watchSubscribers.removeOne(h);
}

void TxLiveWatchesMessage::Broadcast(TObject* sender)
{
    QList<Handler> subs;
    {
        std::lock_guard g(g_watchSubscribersLock);
        subs = g_watchSubscribers;
    }
    for (const Handler& h : subs) {
        try {
            h(sender, *this);
        } catch (const std::exception&) {
            qCWarning(lcLogging, "live-watch handler failed: %s", qPrintable(currentExceptionText()));
        } catch (...) {
            qCWarning(lcLogging, "live-watch handler failed");
        }
    }
}

// ---- The connection ------------------------------------------------------------------------

TxCloudLogger::TxCloudLogger(TxCloudLoggerHooks hooks) : m_hooks(std::move(hooks))
{
    m_appName = executableBaseName();
    m_processId = quint32(::getpid());
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TxCloudLogger::~TxCloudLogger()
{
    shutdown();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void TxCloudLogger::create()
{
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "vyrn-log"); // how it shows in top -H and perf
        run();
    });
    std::lock_guard g(m_lock);
    m_threadId = m_thread.get_id();
}

void TxCloudLogger::shutdown()
{
    {
        std::lock_guard g(m_lock);
        m_stop = true;
    }
    m_stopFlag.store(true);
    m_changed.notify_all();
    wakeLoop();
    // The thread cannot join itself: asked from a command handler, it ends its loop after the
    // command, and whoever destroys the object joins it (CloudLog hands that to another thread).
    if (m_thread.get_id() == std::this_thread::get_id())
        return;
    if (m_thread.joinable())
        m_thread.join();
    if (m_context) {
        // Every socket is closed by now; this waits only for what the last one lingers with.
        m_context->close();
        m_context.reset();
    }
    m_state.store(TZMQState::Shutdown);
}

bool TxCloudLogger::isConnectionThread() const
{
    std::lock_guard g(m_lock);
    return m_threadId == std::this_thread::get_id();
}

QString TxCloudLogger::Broker() const
{
    std::lock_guard g(m_lock);
    return m_broker;
}

QString TxCloudLogger::identity() const
{
    std::lock_guard g(m_lock);
    return m_identity;
}

qsizetype TxCloudLogger::queuedRecords() const
{
    std::lock_guard g(m_lock);
    return qsizetype(m_queue.size() - m_queueFront) + m_inFlight;
}

void TxCloudLogger::setQueueLimit(int records, qint64 bytes)
{
    std::lock_guard g(m_lock);
    m_queueLimit = qMax(1, records);
    m_queueByteLimit = qMax<qint64>(1, bytes);
    trimQueue();
}

void TxCloudLogger::trimQueue()
{
    while (m_queue.size() - m_queueFront > 1 &&
           (qsizetype(m_queue.size() - m_queueFront) > m_queueLimit || m_queuedBytes > m_queueByteLimit)) {
        Pending& oldest = m_queue[m_queueFront++];
        m_queuedBytes -= qint64(oldest.record.size());
        oldest = Pending();
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    }
    // The dropped ones are cleared away once they are half of the vector.
    if (m_queueFront > 0 && m_queueFront * 2 >= m_queue.size()) {
        m_queue.erase(m_queue.begin(), m_queue.begin() + qsizetype(m_queueFront));
        m_queueFront = 0;
    }
}

QString TxCloudLogger::StateText() const
{
    return zrEnumInfo(static_cast<TZMQState*>(nullptr)).nameOf(int(m_state.load()));
}

void TxCloudLogger::SetBroker(const QString& value)
{
    moveTo(value, true);
}

void TxCloudLogger::StartAt(const QString& broker)
{
    moveTo(broker, false);
}

void TxCloudLogger::moveTo(const QString& value, bool wait)
{
    std::unique_lock g(m_lock);
    if (value == m_broker)
        return;
    QString copy = value;
    m_broker.swap(copy);
    const quint64 request = ++m_brokerWanted;
    m_changed.notify_all();
    wakeLoop();
    // The connection's own thread acts on the request after the command it is running; a
    // logger that never started has nobody to wait for.
    if (!wait || !m_thread.joinable() || m_threadId == std::this_thread::get_id())
        return;
    m_changed.wait_for(g, std::chrono::milliseconds(kConnectWaitMs), [&] { return m_stop || m_brokerDone >= request; });
}

txlog::TxLogMessageProtocol TxCloudLogger::BuildRecord(const TLogRecord& record, const TxRecordStamp& stamp)
{
    txlog::TxLogMessageProtocol r;
    r.set_messagetext(logwire::toWireText(record.MessageText));
    r.set_level(record.Level);
    r.set_processid(stamp.processId);
    r.set_threadid(stamp.threadId);
    r.set_appname(logwire::toWireText(stamp.appName));
    r.set_timestamp(stamp.timeStamp);
    r.set_dataformat(record.DataFormat);
    if (!record.Data.isEmpty())
        r.set_data(record.Data.constData(), size_t(record.Data.size()));
    r.set_logclass(logwire::toWireText(record.LogClass));
    r.set_clientid(stamp.clientID);
    if (!record.MessageData.isEmpty())
        r.set_messagedata(record.MessageData.constData(), size_t(record.MessageData.size()));
    return r;
}

void TxCloudLogger::deliver(const TLogRecord& record)
{
    post(record, nullptr);
}

txlog::TxLogMessageProtocol TxCloudLogger::Send(const QString& service, const QString& message, int level,
                                                int dataFormat, const QByteArray& data, const QString& logClass,
                                                const QByteArray& messageData)
{
    txlog::TxLogMessageProtocol encoded;
    post(logRecordOf(service, message, level, dataFormat, data, logClass, messageData), &encoded);
    return encoded;
}

void TxCloudLogger::post(const TLogRecord& record, txlog::TxLogMessageProtocol* encoded)
{
    const TxRecordStamp stamp {m_processId, currentThreadId(), m_appName, localDayCount(), clientID()};
    txlog::TxLogMessageProtocol r = BuildRecord(record, stamp);
    QString to = record.Service;
    if (to.isEmpty() && m_hooks.defaultService)
        to = m_hooks.defaultService();
    if (to.isEmpty())
        to = defaultLogService();
    zmq::message_t bytes(r.ByteSizeLong());
    r.SerializeWithCachedSizesToArray(static_cast<quint8*>(bytes.data()));
    enqueue(logwire::toWireText(to), std::move(bytes));
    if (vyrnDebugMode.load(std::memory_order_relaxed)) {
        std::lock_guard g(g_vyrnLogLock);
        g_vyrnLog.append(record.MessageText);
    }
    if (encoded)
        *encoded = std::move(r);
}

void TxCloudLogger::enqueue(std::string service, zmq::message_t record)
{
    bool wake = false;
    {
        std::lock_guard g(m_lock);
        m_queuedBytes += qint64(record.size());
        m_queue.push_back(Pending {std::move(service), std::move(record)});
        trimQueue();
        wake = m_waiting && !m_woken;
        m_woken = m_woken || wake;
    }
    if (wake)
        wakeLoop();
}

void TxCloudLogger::wakeLoop()
{
    if (m_wakeFd < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one); // full only after 2^64 writes
}

// ---- The connection's thread ---------------------------------------------------------------

std::chrono::milliseconds TxCloudLogger::idleWait(std::chrono::steady_clock::time_point now,
                                                  std::optional<std::chrono::steady_clock::time_point> due)
{
    using namespace std::chrono;
    // Every change a sender or the broker makes wakes the loop; the bound only keeps a wake-up
    // that ZeroMQ might not report from stalling the connection for long.
    constexpr milliseconds kLongestSleep {1000};
    if (!due)
        return kLongestSleep;
    return std::clamp(ceil<milliseconds>(*due - now), milliseconds(0), kLongestSleep);
}

void TxCloudLogger::run()
{
    quint64 acted = 0;
    std::optional<std::chrono::steady_clock::time_point> reconnectAt;
    std::chrono::steady_clock::time_point lastPoll;
    for (;;) {
        std::optional<QString> address;
        quint64 request = 0;
        bool pending = false;
        {
            std::lock_guard g(m_lock);
            if (m_stop)
                break;
            pending = m_queue.size() > m_queueFront;
            // Nothing queued: the wait below may sleep, and the next record wakes it.
            m_waiting = !pending && !m_backlog;
            m_woken = false;
            if (m_brokerWanted != acted) {
                request = m_brokerWanted;
                address = m_broker;
            }
        }
        try {
            if (address) {
                reconnectAt.reset();
                connectSocket(*address);
                acted = request;
                {
                    std::lock_guard g(m_lock);
                    m_brokerDone = request;
                }
                m_changed.notify_all();
            }
            const auto now = std::chrono::steady_clock::now();
            if (reconnectAt && now >= *reconnectAt) {
                reconnectAt.reset();
                connectSocket(m_address);
                m_reconnects.fetch_add(1);
                qCInfo(lcLogging, "log connection: connected again to %s after the broker's disconnect (%lld in all)",
                       qPrintable(m_address), qlonglong(m_reconnects.load()));
            }
            if (m_lostAt && now >= *m_lostAt + std::chrono::milliseconds(kReconnectDelayMs)) {
                const QString why = m_lostWhy;
                connectSocket(m_address); // what waits in the queue goes to the new socket
                m_reconnects.fetch_add(1);
                qCWarning(lcLogging, "log connection: the session with %s ended (%s); connected again (%lld in all)",
                          qPrintable(m_address), qPrintable(why), qlonglong(m_reconnects.load()));
            }
            // A lost session sends nothing until its new socket: records waiting then are no
            // reason to spin.
            const bool flowing = pending && !m_backlog && !m_lostAt;
            if (m_socket && flowing && now - lastPoll < std::chrono::milliseconds(1)) {
                // Records keep coming: they go out at once, and the broker's side is looked at
                // once a millisecond rather than before every handful of records.
            } else if (m_socket) {
                lastPoll = now;
                // Idle, the loop sleeps until the broker's side, the socket's monitor or a
                // sender (the event descriptor) has something, or a reconnect falls due. With
                // records waiting it does not sleep; when ZeroMQ's own queue is full it waits
                // for room (the socket turns writable, or the monitor tells of a new session).
                std::optional<std::chrono::steady_clock::time_point> lostDue;
                if (m_lostAt)
                    lostDue = *m_lostAt + std::chrono::milliseconds(kReconnectDelayMs);
                const short events = short(ZMQ_POLLIN | (m_backlog ? ZMQ_POLLOUT : 0));
                zmq::pollitem_t items[3] = {{m_socket->handle(), 0, events, 0},
                                            {nullptr, m_wakeFd, ZMQ_POLLIN, 0},
                                            {m_monitor ? m_monitor->handle() : nullptr, 0, ZMQ_POLLIN, 0}};
                zmq::poll(items, m_monitor ? 3 : 2, flowing ? std::chrono::milliseconds(0) : idleWait(now, lostDue));
                if (!flowing) {
                    std::lock_guard g(m_lock);
                    m_waiting = false; // awake: records queued from now on need no signal
                }
                if (items[1].revents & ZMQ_POLLIN) {
                    quint64 count = 0;
                    [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
                }
                if (m_monitor && (items[2].revents & ZMQ_POLLIN))
                    readMonitor();
                if (items[0].revents & ZMQ_POLLIN)
                    receiveAll();
                if (m_disconnectAsked) {
                    m_disconnectAsked = false;
                    m_state.store(TZMQState::Disconnect);
                    closeSocket();
                    m_state.store(TZMQState::Disconnected);
                    reconnectAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReconnectDelayMs);
                }
            } else {
                // No socket: only a new broker, the end or a reconnect falling due changes anything.
                std::unique_lock g(m_lock);
                m_changed.wait_for(g, idleWait(now, reconnectAt), [&] { return m_stop || m_brokerWanted != acted; });
            }
            drainQueue();
        } catch (const std::exception&) {
            // The loop must outlive whatever one turn met; the next turn starts afresh.
            qCWarning(lcLogging, "log connection: %s", qPrintable(currentExceptionText()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    finish(acted);
}

void TxCloudLogger::finish(quint64 acted)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(kConnectWaitMs);
    std::optional<QString> address;
    bool holding = false;
    {
        std::lock_guard g(m_lock);
        holding = m_queue.size() > m_queueFront;
        if (m_brokerWanted != acted)
            address = m_broker;
    }
    try {
        if (holding) {
            // A connection that ends before its thread acted on its broker (one that ends at
            // once after its first records) connects now; so does one whose session was lost
            // or that the broker asked to leave.
            if (address)
                connectSocket(*address);
            else if (!m_address.isEmpty() && (!m_socket || m_lostAt))
                connectSocket(m_address);
        }
        while (m_socket) {
            drainQueue();
            {
                std::lock_guard g(m_lock);
                if (m_queue.size() == m_queueFront)
                    break;
            }
            if (m_lostAt || m_retrying)
                break; // nobody answers there, or the session ended: the rest is dropped
            const auto now = steady_clock::now();
            if (now >= deadline)
                break;
            // Until ZeroMQ takes more (its session is made, or its queue has room) or the
            // monitor has news; looked at again at least every 20 ms.
            zmq::pollitem_t items[2] = {{m_socket->handle(), 0, ZMQ_POLLOUT, 0},
                                        {m_monitor ? m_monitor->handle() : nullptr, 0, ZMQ_POLLIN, 0}};
            zmq::poll(items, m_monitor ? 2 : 1, std::min(ceil<milliseconds>(deadline - now), milliseconds(20)));
            readMonitor();
        }
        const qsizetype left = queuedRecords();
        if (left > 0)
            qCWarning(lcLogging, "log connection: %lld records not sent at its end (%s)", qlonglong(left),
                      m_socket ? qPrintable(m_address) : "no broker");
        // What ZeroMQ holds (handed over now or by the loop's last turns) gets its linger; a
        // socket without a session holds nothing and does not wait.
        if (m_socket)
            m_socket->set(zmq::sockopt::linger, kEndLingerMs);
    } catch (const std::exception&) {
        qCWarning(lcLogging, "log connection, last records: %s", qPrintable(currentExceptionText()));
    }
    closeSocket();
}

void TxCloudLogger::connectSocket(const QString& address)
{
    closeSocket();
    m_address = address;
    if (address.isEmpty()) {
        m_state.store(TZMQState::Idle);
        return;
    }
    m_state.store(TZMQState::Connect);
    // Made by the first connect rather than with the connection: ZeroMQ's start (its signalling
    // pipe and the random source behind its security) would hold up the sender that made it.
    if (!m_context)
        m_context = std::make_unique<zmq::context_t>(1);
    auto socket = std::make_unique<zmq::socket_t>(*m_context, zmq::socket_type::dealer);
    socket->set(zmq::sockopt::linger, 0);
    socket->set(zmq::sockopt::maxmsgsize, int64_t(kMaxIncomingMessage));
    socket->set(zmq::sockopt::rcvhwm, kReceiveQueueMessages);
    socket->set(zmq::sockopt::sndhwm, kSocketQueueRecords);
    // Records go to ZeroMQ only over a session that completed its handshake: handed to one
    // that is still being made they would die with it when the handshake fails, and while
    // there is no broker they wait in the connection's own bounded queue.
    socket->set(zmq::sockopt::immediate, 1);
    try {
        watchSocket(*socket); // before connecting, so that no event of the session is missed
        socket->connect(address.toStdString());
    } catch (const zmq::error_t&) {
        qCWarning(lcLogging, "log connection: cannot connect to %s: %s", qPrintable(address),
                  qPrintable(currentExceptionText()));
        if (m_monitor) {
            m_monitor->close();
            m_monitor.reset();
        }
        socket->close();
        m_state.store(TZMQState::Idle);
        return;
    }
    m_socket = std::move(socket);
    m_state.store(TZMQState::Connected);
}

void TxCloudLogger::watchSocket(zmq::socket_t& socket)
{
    const std::string endpoint = "inproc://vyrn-monitor-" + std::to_string(reinterpret_cast<quintptr>(this)) + "-" +
        std::to_string(++m_monitors);
    constexpr int events = ZMQ_EVENT_CONNECTED | ZMQ_EVENT_CONNECT_RETRIED | ZMQ_EVENT_DISCONNECTED |
        ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL | ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL |
        ZMQ_EVENT_HANDSHAKE_FAILED_AUTH;
    if (zmq_socket_monitor(socket.handle(), endpoint.c_str(), events) != 0)
        throw zmq::error_t();
    auto monitor = std::make_unique<zmq::socket_t>(*m_context, zmq::socket_type::pair);
    monitor->set(zmq::sockopt::linger, 0);
    monitor->connect(endpoint);
    m_monitor = std::move(monitor);
}

// A session that ZeroMQ ends with a connection error (the broker went away) it starts again by
// itself, and says so with a retry; after a protocol error it gives up without a word. So a
// lost session counts as lost for good until a retry or a handshake says otherwise.
void TxCloudLogger::readMonitor()
{
    for (int i = 0; i < 64 && m_monitor; ++i) {
        std::vector<zmq::message_t> frames;
        if (!zmq::recv_multipart(*m_monitor, std::back_inserter(frames), zmq::recv_flags::dontwait))
            return;
        if (frames.empty() || frames[0].size() < 6)
            continue;
        quint16 event = 0;
        quint32 value = 0;
        std::memcpy(&event, frames[0].data(), sizeof event);
        std::memcpy(&value, static_cast<const char*>(frames[0].data()) + 2, sizeof value);
        switch (event) {
        case ZMQ_EVENT_DISCONNECTED:
            if (!m_lostAt) {
                m_lostAt = std::chrono::steady_clock::now();
                m_lostWhy = QStringLiteral("disconnected");
            }
            m_state.store(TZMQState::Disconnected);
            break;
        case ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL:
        case ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL:
        case ZMQ_EVENT_HANDSHAKE_FAILED_AUTH:
            m_lostAt = std::chrono::steady_clock::now();
            m_lostWhy = QStringLiteral("the handshake failed: %1")
                            .arg(event == ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL
                                     ? QStringLiteral("protocol error %1").arg(value, 0, 16)
                                     : event == ZMQ_EVENT_HANDSHAKE_FAILED_AUTH
                                     ? QStringLiteral("refused")
                                     : QString::fromLocal8Bit(zmq_strerror(int(value))));
            m_state.store(TZMQState::Disconnected);
            break;
        case ZMQ_EVENT_CONNECT_RETRIED:
            m_lostAt.reset(); // ZeroMQ is at it
            m_retrying = true;
            break;
        case ZMQ_EVENT_HANDSHAKE_SUCCEEDED:
            m_lostAt.reset();
            m_retrying = false;
            m_state.store(TZMQState::Connected);
            break;
        default:
            break;
        }
    }
}

void TxCloudLogger::closeSocket()
{
    m_lostAt.reset();
    m_retrying = false;
    if (m_monitor) {
        if (m_socket)
            zmq_socket_monitor(m_socket->handle(), nullptr, 0);
        m_monitor->close();
        m_monitor.reset();
    }
    if (!m_socket)
        return;
    // Linger 0, but at the end: whatever ZeroMQ still holds is dropped, nothing waits.
    m_socket->close();
    m_socket.reset();
    m_backlog = false;
}

void TxCloudLogger::receiveAll()
{
    // Bounded, so that a flood of commands cannot keep the queue from draining.
    for (int i = 0; i < 256 && m_socket && !m_disconnectAsked; ++i) {
        Frames frames;
        if (!zmq::recv_multipart(*m_socket, std::back_inserter(frames), zmq::recv_flags::dontwait))
            return;
        handleMessage(frames);
    }
}

void TxCloudLogger::handleMessage(Frames& frames)
{
    if (frames.size() < 2 || frames[0].size() != 0 || frames[1].size() != 1) {
        qCWarning(lcLogging, "log connection: ignored a message of %d frames without the broker's header",
                  int(frames.size()));
        return;
    }
    const unsigned char command = *static_cast<const unsigned char*>(frames[1].data());
    switch (command) {
    case logwire::kIdentity: {
        QString id = frames.size() > 2 ? logwire::fromWireText(view(frames[2])) : QString();
        std::lock_guard g(m_lock);
        m_identity.swap(id);
        break;
    }
    case logwire::kHeartbeat:
        m_heartbeats.fetch_add(1);
        break;
    case logwire::kDisconnect:
        m_disconnectAsked = true;
        break;
    default:
        DoRecv(frames, command);
    }
}

void TxCloudLogger::DoRecv(Frames& frames, unsigned char)
{
    const QString service = frames.size() > 2 ? logwire::fromWireText(view(frames[2])) : QString();
    // Answers go back to the service that asked; a message that names none is answered on the
    // connection's own service, since an empty name cannot be routed.
    const QString to = service.isEmpty() && m_hooks.defaultService ? m_hooks.defaultService() : service;
    if (frames.size() < 4) {
        // The viewer expects nothing back for it.
        qCWarning(lcLogging, "log connection: ignored a message of %s without a command frame",
                  service.isEmpty() ? "no service" : qPrintable(service));
        return;
    }
    txlog::TxLogCommandProtocol cmd;
    if (!cmd.ParseFromArray(frames[3].data(), int(frames[3].size())) || !cmd.has_command()) {
        refuse(to, 0, QStringLiteral("the command frame does not decode"));
        return;
    }
    const int code = cmd.command();
    const QByteArrayView args(cmd.args().data(), qsizetype(cmd.args().size()));
    switch (code) {
    case logwire::kCmdAllGood:
        answer(to, code, QByteArrayLiteral("AllGood"));
        break;
    case logwire::kCmdInfo: {
        const QString info = m_hooks.infoText ? m_hooks.infoText() : QString();
        const std::string bytes = logwire::toWireText(info);
        answer(to, code, QByteArray(bytes.data(), qsizetype(bytes.size())));
        break;
    }
    case logwire::kCmdText:
        textCommand(to, args);
        break;
    case logwire::kCmdLiveWatches: {
        TxLiveWatchesMessage m;
        if (!collectLiveWatches(m)) {
            refuse(to, code, QStringLiteral("the live watches were not collected in time"));
            break;
        }
        txlog::TxLogLiveWatchesProtocol p;
        for (const txlog::TxLiveWatch& w : m.GetWatches())
            *p.add_watches() = w;
        answer(to, code, QByteArray::fromStdString(p.SerializeAsString()));
        break;
    }
    case logwire::kCmdMemory: {
        txlog::TxHandleArray handles;
        if (!args.isEmpty() && !handles.ParseFromArray(args.data(), int(args.size()))) {
            refuse(to, code, QStringLiteral("the handle array does not decode"));
            break;
        }
        if (handles.handles_size() > kMaxMemoryHandles) {
            refuse(to, code, QStringLiteral("the handle array holds more than %1 handles").arg(kMaxMemoryHandles));
            break;
        }
        TxGetInstancesMessage m;
        if (handles.handles_size() > 0) {
            const QHash<quint64, const ClassInfo*> known = logwire::classesByHandle();
            for (const quint64 h : handles.handles()) {
                const ClassInfo* c = known.value(h, nullptr);
                if (c && !m.Classes.contains(c))
                    m.Classes.append(c);
            }
        }
        // Nothing in the program counts instances, so only the process's total is filled in.
        m.Protocol.set_allocatedbytes(allocatedBytes());
        answer(to, code, QByteArray::fromStdString(m.Protocol.SerializeAsString()));
        break;
    }
    default:
        qCDebug(lcLogging, "log connection: no answer to command %d", code);
    }
}

void TxCloudLogger::textCommand(const QString& to, QByteArrayView args)
{
    QString why;
    const std::optional<QByteArray> text = logwire::zlibInflate(args, kMaxCommandText, &why);
    if (!text) {
        refuse(to, logwire::kCmdText, QStringLiteral("the text command does not inflate: %1").arg(why));
        return;
    }
    QString reply;
    try {
        reply = CommandIn(logwire::fromWireText(*text)); // the handler's reply, preset "All Good"
    } catch (const std::exception&) {
        refuse(to, logwire::kCmdText, QStringLiteral("the text command failed: %1").arg(currentExceptionText()));
        return;
    } catch (...) {
        refuse(to, logwire::kCmdText, QStringLiteral("the text command failed"));
        return;
    }
    const std::string bytes = logwire::toWireText(reply);
    answer(to, logwire::kCmdText, logwire::zlibDeflate(QByteArrayView(bytes.data(), qsizetype(bytes.size()))));
}

bool TxCloudLogger::collectLiveWatches(TxLiveWatchesMessage& m)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread()) {
        m.Broadcast(this);
        return true;
    }
    // Handed to the UI thread without blocking it on us: this thread waits, bounded, and a
    // job it gave up on does nothing when it runs later (so no deadlock when the UI thread is
    // itself waiting for this connection to stop).
    struct Job {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        TxLiveWatchesMessage message;
    };
    auto job = std::make_shared<Job>();
    QMetaObject::invokeMethod(app, handOff([job, self = this] {
                                  std::lock_guard g(job->lock);
                                  if (job->abandoned)
                                      return;
                                  job->message.Broadcast(self);
                                  job->finished = true;
                                  job->done.notify_all();
                              }),
                              Qt::QueuedConnection);
    std::unique_lock g(job->lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLiveWatchesWaitMs);
    while (!job->finished && !m_stopFlag.load() && std::chrono::steady_clock::now() < deadline)
        job->done.wait_for(g, std::chrono::milliseconds(20));
    if (!job->finished) {
        job->abandoned = true;
        return false;
    }
    m = std::move(job->message);
    return true;
}

void TxCloudLogger::answer(const QString& service, int code, const QByteArray& data)
{
    deliver(TLogRecord {.Level = 3, .Service = service, .DataFormat = code, .Data = data, .Made = true});
}

void TxCloudLogger::refuse(const QString& service, int code, const QString& why)
{
    const QString text = code ? QStringLiteral("Command %1 refused: %2").arg(code).arg(why)
                              : QStringLiteral("Command refused: %1").arg(why);
    qCWarning(lcLogging, "log connection: %s", qPrintable(text));
    deliver(TLogRecord {.MessageText = text, .Level = 3, .Service = service, .DataFormat = code, .Made = true});
}

void TxCloudLogger::drainQueue()
{
    // While a lost session waits for its new socket, records stay here: the old socket is
    // closed without lingering, and what it held would be dropped with it.
    if (!m_socket || m_lostAt)
        return;
    std::vector<Pending>& batch = m_batch;
    size_t sent = 0;
    {
        std::lock_guard g(m_lock);
        if (m_queue.size() == m_queueFront)
            return;
        batch.swap(m_queue);
        sent = std::exchange(m_queueFront, 0);
        m_queuedBytes = 0;
        m_inFlight = qsizetype(batch.size() - sent);
    }
    const size_t first = sent;
    // What ZeroMQ did not take goes back in front of what came meanwhile, within the limit,
    // also when a send failed outright (the next turn tries again).
    const auto settle = [&] {
        {
            std::lock_guard g(m_lock);
            m_inFlight = 0;
            m_sent.fetch_add(qint64(sent - first), std::memory_order_relaxed);
            if (sent < batch.size()) {
                m_queue.erase(m_queue.begin(), m_queue.begin() + qsizetype(m_queueFront));
                m_queueFront = 0;
                for (size_t i = sent; i < batch.size(); ++i)
                    m_queuedBytes += qint64(batch[i].record.size());
                m_queue.insert(m_queue.begin(), std::make_move_iterator(batch.begin() + qsizetype(sent)),
                               std::make_move_iterator(batch.end()));
                trimQueue();
            }
        }
        batch.clear(); // keeps its storage for the next swap
    };
    static const unsigned char recordByte = logwire::kRecord;
    try {
        for (; sent < batch.size(); ++sent) {
            Pending& p = batch[sent];
            constexpr auto more = zmq::send_flags::sndmore | zmq::send_flags::dontwait;
            // The first frame tells whether ZeroMQ takes the message (its queue may be full
            // while the broker is away); the others of a message it took always follow.
            if (!m_socket->send(zmq::const_buffer(nullptr, 0), more))
                break;
            m_socket->send(zmq::const_buffer(&recordByte, 1), more);
            m_socket->send(zmq::buffer(p.service), more);
            m_socket->send(p.record, zmq::send_flags::dontwait); // moved: ZeroMQ frees it
        }
    } catch (...) {
        settle();
        throw;
    }
    m_backlog = sent < batch.size();
    settle();
}
