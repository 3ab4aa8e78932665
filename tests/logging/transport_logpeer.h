#pragma once
// The log broker's stand-in (tools/logpeer) as a child process of a test: started on a free
// loopback port in machine mode, driven through its control lines, stopped by stop() or the
// destructor (it also ends when the test dies, since its stdin closes). Waits are bounded and
// keep the test's own event loop turning, so work the log connection hands to the UI thread
// gets done while a test waits for the answer.
//
// Started with posix_spawn rather than QProcess: QProcess forks in a way that leaves
// ThreadSanitizer blind to the test thread's locks afterwards, and these tests run under it.
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

    static QString program()
    {
        const QString tools = qEnvironmentVariable("ZELVO_TOOLS_DIR");
        return tools.isEmpty() ? QString() : QDir(tools).filePath(QStringLiteral("logpeer/logpeer"));
    }

    bool start(const QStringList& args = {}, int timeoutMs = 5000)
    {
        const QString exe = program();
        if (exe.isEmpty()) {
            m_error = QStringLiteral("ZELVO_TOOLS_DIR is not set");
            return false;
        }
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return failed(QStringLiteral("no pipe"));
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return failed(QStringLiteral("no pipe"));
        }
        const QStringList all = QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--machine"),
                                            QStringLiteral("--quit-on-eof")} + args;
        std::vector<QByteArray> argBytes{exe.toLocal8Bit()};
        for (const QString& a : all)
            argBytes.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& a : argBytes)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        if (rc != 0) {
            m_pid = 0;
            closePipes();
            return failed(QStringLiteral("cannot start %1: %2").arg(exe, QString::fromLocal8Bit(strerror(rc))));
        }
        const QDeadlineTimer deadline(timeoutMs);
        while (m_answers.isEmpty() && pump(deadline)) {
        }
        const QByteArray line = m_answers.isEmpty() ? QByteArray() : m_answers.takeFirst();
        bool ok = false;
        const uint port = line.startsWith("PORT ") ? line.mid(5).toUInt(&ok) : 0;
        if (!ok || port == 0 || port > 65535) {
            m_error = QStringLiteral("logpeer said: %1").arg(QString::fromUtf8(line));
            stop();
            return false;
        }
        m_port = quint16(port);
        return true;
    }

    quint16 port() const { return m_port; }
    QString endpoint() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_port); }
    QString errorString() const { return m_error; }

    // One control line and its answer (empty when none came in time).
    QString control(const QString& line, int timeoutMs = 3000)
    {
        write(line.toUtf8() + '\n');
        const QDeadlineTimer deadline(timeoutMs);
        while (m_answers.isEmpty() && pump(deadline)) {
        }
        return m_answers.isEmpty() ? QString() : QString::fromUtf8(m_answers.takeFirst());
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
        while (pump(deadline)) {
        }
    }
    QList<PeerRecord> takeRecords()
    {
        QList<PeerRecord> out;
        out.swap(m_records);
        return out;
    }

    bool stop(int timeoutMs = 3000)
    {
        if (m_pid <= 0) {
            closePipes();
            return true;
        }
        write("exit\n");
        ::close(m_in); // its stdin ends too
        m_in = -1;
        const QDeadlineTimer deadline(timeoutMs);
        // Read on until it closes its end, so its last words find a reader.
        while (m_out >= 0 && !deadline.hasExpired()) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char chunk[65536];
                if (::read(m_out, chunk, sizeof chunk) <= 0)
                    break;
            }
        }
        closePipes();
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (deadline.hasExpired()) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                m_pid = 0;
                return false;
            }
            ::usleep(2000);
        }
        m_pid = 0;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    bool failed(const QString& why)
    {
        m_error = why;
        return false;
    }

    void write(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (m_in >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(m_in, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                return;
            done += n;
        }
    }

    void closePipes()
    {
        if (m_in >= 0)
            ::close(m_in);
        if (m_out >= 0)
            ::close(m_out);
        m_in = m_out = -1;
    }

    // Reads what has come, turning the caller's event loop meanwhile; false once the deadline
    // passed or the peer is gone.
    bool pump(const QDeadlineTimer& deadline)
    {
        QCoreApplication::processEvents();
        takeLines();
        if (deadline.hasExpired() || m_out < 0)
            return false;
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            char chunk[65536];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0) {
                closePipes(); // the peer is gone
                return false;
            }
            m_buffer.append(chunk, n);
            takeLines();
        }
        return true;
    }

    void takeLines()
    {
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            take(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
        }
    }

    static std::optional<QByteArray> field(const QByteArray& v)
    {
        if (v == "-")
            return std::nullopt;
        return QByteArray::fromHex(v);
    }

    void take(QByteArray line)
    {
        line = line.trimmed();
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

    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    QByteArray m_buffer;
    quint16 m_port = 0;
    QString m_error;
    QList<QByteArray> m_answers;
    QList<PeerRecord> m_records;
    QList<QByteArray> m_clients;
    QList<QByteArray> m_malformed;
};
