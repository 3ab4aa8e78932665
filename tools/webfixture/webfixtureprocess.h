/*
 * Runs the fixture as a child whose stdin and stdout are pipes: start() spawns it and reads its
 * announcement lines until READY, keeping the CA paths and ports they name. Every later call
 * writes one control line and reads its answer through nextLine(), which draws on a buffer that
 * pump() fills while it also turns the Qt event loop. The buffer, the two pipe ends and the
 * child's pid are the state every method shares, and no lock guards them, so calls must not
 * overlap. Once the fixture is gone, reads return what is still buffered and then empty.
 */
#pragma once
// The web-service fixture (tools/webfixture) as a child process of a test: started with its CA
// files in a folder of the test's, driven through its control lines, stopped by stop() or the
// destructor (it also ends when the test dies, since its stdin closes). Waits are bounded and
// keep the test's own event loop turning, so a WebSocket client in the test gets its events
// while the test waits for the peer.
//
// Started with posix_spawn rather than QProcess: QProcess forks in a way that leaves
// ThreadSanitizer blind to the test thread's locks afterwards, and the core tests run under it.
#include <QByteArray>
#include <QByteArrayList>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The child gets the test's whole environment through this, ZELVO_TOOLS_DIR included.
extern char** environ;

// One request as the fixture received it.
struct FixtureRequest {
    QByteArray method;
    QByteArray target; // path and query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Example: target "/svc/x?a=1&b=2" gives path "/svc/x" and query "a=1&b=2"; with no '?' the
    // path is the whole target and the query is empty.
    QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
    QByteArray query() const { return target.indexOf('?') < 0 ? QByteArray() : target.mid(target.indexOf('?') + 1); }
    // Every value sent under that name (compared without regard to case), in order.
    QByteArrayList values(const QByteArray& name) const
    {
        QByteArrayList r;
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                r << h.second;
        return r;
    }
    bool has(const QByteArray& name) const { return !values(name).isEmpty(); }
};

struct FixtureFrame {
    int connection = 0;
    QString text;
};

class WebFixtureProcess {
public:
    WebFixtureProcess() = default;
    // The destructor stops the child, so a test that returns early does not leave it running.
    ~WebFixtureProcess() { stop(); }
    WebFixtureProcess(const WebFixtureProcess&) = delete;
    WebFixtureProcess& operator=(const WebFixtureProcess&) = delete;

    static QString program()
    {
        const QString tools = qEnvironmentVariable("ZELVO_TOOLS_DIR");
        // No ZELVO_TOOLS_DIR gives an empty path, which start() reports instead of spawning.
        return tools.isEmpty() ? QString() : QDir(tools).filePath(QStringLiteral("webfixture/webfixture"));
    }

    // Starts the fixture; its CA files go into `dir`.
    bool start(const QString& dir, int timeoutMs = 10000)
    {
        const QString exe = program();
        if (exe.isEmpty())
            return failed(QStringLiteral("ZELVO_TOOLS_DIR is not set"));
        int in[2];
        int out[2];
        // Both pipes are close-on-exec so that only the ends dup2'd onto the child's stdin and
        // stdout reach it (a dup2 copy does not carry the flag); a copy of the stdin pipe's write
        // end in the child would keep it from seeing end of file when the test dies.
        if (::pipe2(in, O_CLOEXEC) != 0)
            return failed(QStringLiteral("no pipe"));
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return failed(QStringLiteral("no pipe"));
        }
        // argv points into these byte arrays, so they must live until posix_spawn returns;
        // "--quit-on-eof" ties the child's life to the stdin pipe.
        std::vector<QByteArray> argBytes{exe.toLocal8Bit(), QByteArray("--dir"), dir.toLocal8Bit(), QByteArray("--quit-on-eof")};
        std::vector<char*> argv;
        for (QByteArray& a : argBytes)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // posix_spawn takes argv[0] as a path without a PATH search and reports failure as its
        // return value, not through errno, hence strerror(rc).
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
        // One deadline covers all the announcement lines together, not each one.
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const QByteArray line = nextLine(deadline);
            // An empty result means the deadline passed or the child closed its stdout before
            // READY.
            if (line.isEmpty()) {
                stop();
                return failed(QStringLiteral("webfixture did not get ready"));
            }
            if (line == "READY")
                break;
            // Each announcement is "KEY value"; keys not listed below are skipped.
            const qsizetype sp = line.indexOf(' ');
            const QByteArray key = line.left(sp);
            const QByteArray value = line.mid(sp + 1);
            if (key == "ERROR") {
                stop();
                return failed(QString::fromUtf8(line));
            }
            if (key == "CA")
                m_ca = QString::fromLocal8Bit(value);
            else if (key == "OTHERCA")
                m_otherCa = QString::fromLocal8Bit(value);
            else if (key == "PORT")
                m_httpsPort = quint16(value.toUInt());
            else if (key == "HTTPPORT")
                m_httpPort = quint16(value.toUInt());
            else if (key == "WSSPORT")
                m_wssPort = quint16(value.toUInt());
            else if (key == "WSPORT")
                m_wsPort = quint16(value.toUInt());
            else if (key == "SILENTPORT")
                m_silentPort = quint16(value.toUInt());
        }
        return true;
    }

    QString errorString() const { return m_error; }
    QString caFile() const { return m_ca; }
    QString otherCaFile() const { return m_otherCa; }
    quint16 httpsPort() const { return m_httpsPort; }
    quint16 httpPort() const { return m_httpPort; }
    quint16 wssPort() const { return m_wssPort; }
    quint16 wsPort() const { return m_wsPort; }
    quint16 silentPort() const { return m_silentPort; }
    QString httpsBase() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_httpsPort); }
    QString httpBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_httpPort); }

    // One control line and its answer lines (the first line, and the records it announces).
    QByteArrayList control(const QByteArray& line, int timeoutMs = 5000)
    {
        // Commands carry no number, so an answer pairs with its command only because each call
        // reads its whole answer before returning.
        write(line + '\n');
        const QDeadlineTimer deadline(timeoutMs);
        QByteArrayList out;
        const QByteArray first = nextLine(deadline);
        if (first.isEmpty()) {
            m_error = QStringLiteral("no answer to \"%1\"").arg(QString::fromUtf8(line));
            return out;
        }
        out << first;
        // Example: the answer "FRAMES 3" makes the loop read three more lines, so out holds four;
        // any other first line stands alone.
        int more = 0;
        if (first.startsWith("REQUESTS ") || first.startsWith("FRAMES "))
            more = first.mid(first.indexOf(' ') + 1).toInt();
        // A record line that does not come before the deadline is appended as an empty entry, so
        // the list still has 1 + n entries.
        for (int i = 0; i < more; ++i)
            out << nextLine(deadline);
        return out;
    }
    // No answer gives an empty list, whose value(0) is empty, so ok() is false.
    bool ok(const QByteArray& line) { return control(line).value(0).startsWith("OK"); }

    // A canned answer; method "*" answers any method.
    bool answer(const QByteArray& method, const QByteArray& path, int status, const QByteArray& body = {},
                const QByteArray& reason = {})
    {
        // The reason is percent-encoded and the body Base64-encoded so neither can hold a space or
        // newline that would split the control line; "-" stands for an empty one. Example:
        // answer("GET", "/x", 404, {}, "Not Found") sends "answer GET /x 404 Not%20Found -".
        return ok("answer " + method + ' ' + path + ' ' + QByteArray::number(status) + ' '
                  + (reason.isEmpty() ? QByteArray("-") : reason.toPercentEncoding()) + ' '
                  + (body.isEmpty() ? QByteArray("-") : body.toBase64()));
    }
    bool stall(const QByteArray& method, const QByteArray& path, int bytesBeforeStall = -1, const QByteArray& body = {})
    {
        // The body goes only when there is one, as a fifth word after the byte count.
        return ok("stall " + method + ' ' + path + ' ' + QByteArray::number(bytesBeforeStall)
                  + (body.isEmpty() ? QByteArray() : ' ' + body.toBase64()));
    }
    bool slow(const QByteArray& method, const QByteArray& path, int bytes, int intervalMs)
    {
        return ok("slow " + method + ' ' + path + ' ' + QByteArray::number(bytes) + ' ' + QByteArray::number(intervalMs));
    }
    bool sized(const QByteArray& method, const QByteArray& path, int bytes)
    {
        return ok("size " + method + ' ' + path + ' ' + QByteArray::number(bytes));
    }
    bool clear() { return ok("clear"); }

    QList<FixtureRequest> requests()
    {
        QList<FixtureRequest> r;
        const QByteArrayList lines = control("requests");
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Each record line carries a Base64-encoded JSON object after its first four bytes;
            // inside it the headers are [name, value] pairs and the body is Base64 again.
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromBase64(lines[i].mid(4))).object();
            FixtureRequest q;
            q.method = o.value(QLatin1String("method")).toString().toLatin1();
            q.target = o.value(QLatin1String("target")).toString().toUtf8();
            for (const QJsonValue& h : o.value(QLatin1String("headers")).toArray())
                q.headers.append({h.toArray().at(0).toString().toLatin1(), h.toArray().at(1).toString().toUtf8()});
            q.body = QByteArray::fromBase64(o.value(QLatin1String("body")).toString().toLatin1());
            r << q;
        }
        return r;
    }

    QList<FixtureFrame> frames()
    {
        QList<FixtureFrame> r;
        const QByteArrayList lines = control("frames");
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // A record line's second and third words are the connection number and the Base64
            // text; a missing word gives 0 or an empty text.
            const QByteArrayList w = lines[i].split(' ');
            r.append({w.value(1).toInt(), QString::fromUtf8(QByteArray::fromBase64(w.value(2)))});
        }
        return r;
    }
    // Asks until at least n frames have arrived or the time is up.
    QList<FixtureFrame> waitFrames(int n, int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        QList<FixtureFrame> r = frames();
        // Polls about every 20 ms, turning the event loop meanwhile; at the deadline it returns
        // whatever came, which may be fewer than n.
        while (r.size() < n && !deadline.hasExpired()) {
            settle(20);
            r = frames();
        }
        return r;
    }

    struct WsCounts {
        int opened = -1, closed = -1, open = -1, silent = -1;
    };
    WsCounts ws()
    {
        WsCounts c;
        // The answer line's first three bytes are skipped and the rest read as space-separated
        // key=value pairs, e.g. "opened=2 closed=1 open=1 silent=0"; a count missing from it stays
        // -1.
        for (const QByteArray& kv : control("ws").value(0).mid(3).split(' ')) {
            const QByteArray k = kv.left(kv.indexOf('='));
            const int v = kv.mid(kv.indexOf('=') + 1).toInt();
            if (k == "opened")
                c.opened = v;
            else if (k == "closed")
                c.closed = v;
            else if (k == "open")
                c.open = v;
            else if (k == "silent")
                c.silent = v;
        }
        return c;
    }
    QStringList wsPaths()
    {
        const QByteArray line = control("wspaths").value(0);
        // The first eight bytes of the answer are skipped; the rest is the handshake paths,
        // separated by spaces.
        return QString::fromUtf8(line.mid(8)).split(u' ', Qt::SkipEmptyParts);
    }
    // Sends a text frame to every open WebSocket connection; the number it went to, or -1.
    int wsSend(const QString& text)
    {
        const QByteArray a = control("wssend " + text.toUtf8().toBase64()).value(0);
        // "OK wssend " is ten bytes, so mid(10) is the count; any other answer, or none, gives -1.
        return a.startsWith("OK wssend ") ? a.mid(10).toInt() : -1;
    }

    // Turns the test's event loop for `ms`, reading what the fixture says meanwhile.
    void settle(int ms)
    {
        const QDeadlineTimer deadline(ms);
        // Once the fixture is gone pump() returns false at once, so this turns the event loop once
        // and returns early.
        while (pump(deadline)) {
        }
    }

    bool stop(int timeoutMs = 3000)
    {
        // With no child only the pipes need closing, and that counts as success.
        if (m_pid <= 0) {
            closePipes();
            return true;
        }
        // "exit" asks the fixture to end; closing its stdin ends it too under --quit-on-eof.
        write("exit\n");
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
        const QDeadlineTimer deadline(timeoutMs);
        // Its output is read and dropped until end of file, so the child never blocks on a full
        // pipe while it exits.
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
        // Polls every 2 ms within the same deadline; past it the child is killed and reaped and
        // stop() reports false. True only for a normal exit with status 0.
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

    // Loops because a pipe write may take fewer bytes than asked; an error drops the rest, and
    // with no pipe nothing is written.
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

    QByteArray nextLine(const QDeadlineTimer& deadline)
    {
        for (;;) {
            // m_buffer keeps bytes read past a line for the next call; the trim also removes a
            // trailing "\r".
            const qsizetype nl = m_buffer.indexOf('\n');
            if (nl >= 0) {
                const QByteArray line = m_buffer.left(nl).trimmed();
                m_buffer.remove(0, nl + 1);
                return line;
            }
            if (!pump(deadline))
                return {};
        }
    }

    // Reads what has come, turning the caller's event loop meanwhile; false once the deadline
    // passed or the fixture is gone.
    bool pump(const QDeadlineTimer& deadline)
    {
        // The event loop turns before the deadline check, so even a call past its deadline runs
        // pending events once.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        if (deadline.hasExpired() || m_out < 0)
            return false;
        pollfd p{m_out, POLLIN, 0};
        // Waits at most 10 ms for output, so the caller's event loop turns about every 10 ms
        // during a wait.
        if (::poll(&p, 1, 10) > 0) {
            char chunk[65536];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            // End of file or an error closes both pipes, which makes every later pump() return
            // false at once.
            if (n <= 0) {
                closePipes();
                return false;
            }
            m_buffer.append(chunk, n);
        }
        return true;
    }

    // 0 means no child; start() sets it and stop() clears it.
    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    // Bytes read but not yet returned as a line, shared by start(), control() and every wait.
    QByteArray m_buffer;
    QString m_error;
    QString m_ca;
    QString m_otherCa;
    // The ports stay 0 until start() reads their announcements.
    quint16 m_httpsPort = 0;
    quint16 m_httpPort = 0;
    quint16 m_wssPort = 0;
    quint16 m_wsPort = 0;
    quint16 m_silentPort = 0;
};
