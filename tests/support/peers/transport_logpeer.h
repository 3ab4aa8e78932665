#pragma once
// LogPeerProcess: the log broker's stand-in (tools/logpeer) as a child process of a test.
// Started on a free loopback port in machine mode, driven through its control lines, stopped by
// stop() or the destructor (it also ends when the test dies, since its stdin closes). Waits are
// bounded and keep the test's own event loop turning, so work the log connection hands to the UI
// thread gets done while a test waits for the answer.
#include "tests/support/peers/peerprocess.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One record as the peer decoded it; a field the record does not carry is nullopt.
struct PeerRecord {
    QByteArray client;
    QByteArray service;
    std::optional<int> level;
    std::optional<int> format;
    std::optional<quint32> pid;
    std::optional<quint32> tid;
    std::optional<double> time;
    std::optional<double> clientId;
    std::optional<QByteArray> app;
    std::optional<QByteArray> logClass;
    std::optional<QByteArray> text;
    std::optional<QByteArray> data;
    std::optional<QByteArray> messageData;
    std::optional<QByteArray> inflated; // formats 3 and -4
    bool inflateFailed = false;
    QByteArray raw;

    QString textString() const { return QString::fromUtf8(text.value_or(QByteArray())); }
};

class LogPeerProcess {
public:
    LogPeerProcess() = default;
    ~LogPeerProcess() { stop(); }
    LogPeerProcess(const LogPeerProcess&) = delete;
    LogPeerProcess& operator=(const LogPeerProcess&) = delete;

    static QString program() { return PeerProcess::toolPath(QStringLiteral("logpeer/logpeer")); }

    bool start(const QStringList& args = {}, int timeoutMs = 5000)
    {
        m_peer.setTurnEventLoop(true);
        m_peer.setExitLine("exit\n");
        const QStringList all = QStringList {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--machine"),
                                             QStringLiteral("--quit-on-eof")} +
            args;
        if (!m_peer.start(program(), all))
            return false;
        const QDeadlineTimer deadline(timeoutMs);
        while (m_answers.isEmpty() && pump(deadline)) {}
        const QByteArray line = m_answers.isEmpty() ? QByteArray() : m_answers.takeFirst();
        const std::optional<quint16> port = PeerProcess::portLine(line);
        if (!port) {
            stop();
            return m_peer.fail(QStringLiteral("logpeer said: %1").arg(QString::fromUtf8(line)));
        }
        m_port = *port;
        return true;
    }

    quint16 port() const { return m_port; }
    QString endpoint() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_port); }
    QString errorString() const { return m_peer.errorString(); }

    // One control line and its answer (empty when none came in time).
    QString control(const QString& line, int timeoutMs = 3000)
    {
        m_peer.writeLine(line.toUtf8());
        const QDeadlineTimer deadline(timeoutMs);
        while (m_answers.isEmpty() && pump(deadline)) {}
        return m_answers.isEmpty() ? QString() : QString::fromUtf8(m_answers.takeFirst());
    }

    // As control(), without turning the event loop while it waits: for a test whose UI thread
    // must not yet run what the connection queues to it once the command arrives.
    QString controlHoldingEvents(const QString& line, int timeoutMs = 3000)
    {
        m_peer.setTurnEventLoop(false);
        const QString answer = control(line, timeoutMs);
        m_peer.setTurnEventLoop(true);
        return answer;
    }

    // The next record that satisfies `want`, skipping (and dropping) the others.
    std::optional<PeerRecord> waitRecord(const std::function<bool(const PeerRecord&)>& want, int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (!m_records.isEmpty()) {
                PeerRecord r = m_records.takeFirst();
                if (!want || want(r))
                    return r;
            }
            if (!pump(deadline))
                return std::nullopt;
        }
    }
    std::optional<PeerRecord> nextRecord(int timeoutMs = 5000) { return waitRecord({}, timeoutMs); }
    // The next answer to viewer command `code` (a record whose data format is the code).
    std::optional<PeerRecord> waitAnswer(int code, int timeoutMs = 5000)
    {
        return waitRecord([code](const PeerRecord& r) { return r.format == code; }, timeoutMs);
    }

    // Routing ids of clients seen for the first time, in order.
    QList<QByteArray> newClients() const { return m_clients; }
    QList<QByteArray> malformed() const { return m_malformed; }
    // Lets everything that arrives within `ms` come in.
    void settle(int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (pump(deadline)) {}
    }
    QList<PeerRecord> takeRecords()
    {
        QList<PeerRecord> out;
        out.swap(m_records);
        return out;
    }

    bool stop(int timeoutMs = 3000) { return m_peer.stop(timeoutMs); }

private:
    // Reads what has come, turning the caller's event loop meanwhile, and sorts the lines into
    // answers, records and client notes; false once the deadline passed or the peer is gone.
    bool pump(const QDeadlineTimer& deadline)
    {
        takeLines();
        const bool more = m_peer.pump(deadline);
        takeLines();
        return more;
    }

    void takeLines()
    {
        while (std::optional<QByteArray> line = m_peer.takeLine())
            take(*line);
    }

    static std::optional<QByteArray> field(const QByteArray& v)
    {
        if (v == "-")
            return std::nullopt;
        return QByteArray::fromHex(v);
    }

    void take(const QByteArray& line)
    {
        if (line.startsWith("CLIENT ")) {
            m_clients << QByteArray::fromHex(line.mid(7));
            return;
        }
        if (line.startsWith("MALFORMED ")) {
            m_malformed << line;
            return;
        }
        if (!line.startsWith("RECORD ")) {
            m_answers << line;
            return;
        }
        PeerRecord r;
        for (const QByteArray& kv : line.mid(7).split(' ')) {
            const qsizetype eq = kv.indexOf('=');
            const QByteArray k = kv.left(eq);
            const QByteArray v = kv.mid(eq + 1);
            auto number = [&v]() -> std::optional<qint64> {
                if (v == "-")
                    return std::nullopt;
                return v.toLongLong();
            };
            auto narrow = [](auto& to, std::optional<qint64> n) {
                if (n)
                    to = static_cast<typename std::remove_reference_t<decltype(to)>::value_type>(*n);
            };
            auto real = [&v]() -> std::optional<double> {
                if (v == "-")
                    return std::nullopt;
                return v.toDouble();
            };
            if (k == "client")
                r.client = QByteArray::fromHex(v);
            else if (k == "service")
                r.service = QByteArray::fromHex(v);
            else if (k == "level")
                narrow(r.level, number());
            else if (k == "format")
                narrow(r.format, number());
            else if (k == "pid")
                narrow(r.pid, number());
            else if (k == "tid")
                narrow(r.tid, number());
            else if (k == "time")
                r.time = real();
            else if (k == "clientid")
                r.clientId = real();
            else if (k == "app")
                r.app = field(v);
            else if (k == "class")
                r.logClass = field(v);
            else if (k == "text")
                r.text = field(v);
            else if (k == "data")
                r.data = field(v);
            else if (k == "mdata")
                r.messageData = field(v);
            else if (k == "inflated") {
                r.inflateFailed = v == "!";
                if (!r.inflateFailed)
                    r.inflated = field(v);
            } else if (k == "raw")
                r.raw = QByteArray::fromHex(v);
        }
        m_records << r;
    }

    PeerProcess m_peer;
    quint16 m_port = 0;
    QList<QByteArray> m_answers;
    QList<PeerRecord> m_records;
    QList<QByteArray> m_clients;
    QList<QByteArray> m_malformed;
};
