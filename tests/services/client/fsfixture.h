/*
 * Runs the fixture program as a child process through posix_spawn, with its stdin and stdout on
 * pipes, and talks to it in lines. start() spawns it, then reads "KEY value" lines (CA, PORT, BASE
 * and so on) into the fields until READY or ERROR. After that, requests(), count() and clear()
 * each write one command and read the reply through nextLine(), which buffers the child's output
 * and gives up at a deadline. stop() sends exit, closes stdin, drains the output and reaps the
 * child, killing it if the deadline passes.
 */
#pragma once
// The file and icon service fixture (tools/fsfixture) as a child process of a test: started
// on a files folder of the test's (and optionally its own icon store and time zone), asked
// for the requests it served, stopped by stop() or the destructor (it also ends when the test
// dies, since its stdin closes). Waits are bounded.
#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// One served request as listed in the fixture's reply to "requests".
struct FsFixtureRequest {
    QByteArray method;
    int status = 0;
    qint64 bodyBytes = 0;
    QByteArray target;
    QByteArray operation() const
    {
        // The path is cut at any '?' and its last segment taken: "/api/FS/GetItems?x=1" gives
        // "GetItems", and a path without '/' is returned whole.
        const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        return path.mid(path.lastIndexOf('/') + 1);
    }
};

class FsFixtureProcess {
public:
    FsFixtureProcess() = default;
    ~FsFixtureProcess() { stop(); }
    FsFixtureProcess(const FsFixtureProcess&) = delete;
    FsFixtureProcess& operator=(const FsFixtureProcess&) = delete;

    // Every program path hangs off ZELVO_TOOLS_DIR; start() fails at once when it is unset.
    static QString toolsDir() { return qEnvironmentVariable("ZELVO_TOOLS_DIR"); }
    static QString program() { return QDir(toolsDir()).filePath(QStringLiteral("fsfixture/fsfixture")); }
    static QString svgcheck() { return QDir(toolsDir()).filePath(QStringLiteral("fsfixture/svgcheck")); }

    // `tz` non-empty: the fixture runs in that time zone.
    bool start(const QString& root, const QString& caDir, const QString& icons = {}, const QString& tz = {}, int timeoutMs = 10000)
    {
        if (toolsDir().isEmpty())
            return failed(QStringLiteral("ZELVO_TOOLS_DIR is not set"));
        int in[2];
        int out[2];
        // O_CLOEXEC keeps the parent's pipe ends out of the child, which gets only its dup2
        // copies. If the child held the write end of its own stdin, the EOF that --quit-on-eof
        // waits for would never reach it.
        if (::pipe2(in, O_CLOEXEC) != 0)
            return failed(QStringLiteral("no pipe"));
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return failed(QStringLiteral("no pipe"));
        }
        std::vector<QByteArray> args{program().toLocal8Bit(), "--root", root.toLocal8Bit(), "--dir", caDir.toLocal8Bit(), "--quit-on-eof"};
        if (!icons.isEmpty()) {
            args.push_back("--icons");
            args.push_back(icons.toLocal8Bit());
        }
        std::vector<char*> argv;
        for (QByteArray& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The environment is copied, and TZ is dropped only when a zone is given, then appended as
        // "TZ=" plus the zone.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (tz.isEmpty() || std::strncmp(*e, "TZ=", 3) != 0)
                env.emplace_back(*e);
        if (!tz.isEmpty())
            env.push_back("TZ=" + tz.toStdString());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // posix_spawn takes argv[0] as the path itself and does not search PATH.
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps the write end of the child's stdin and the read end of its stdout. The
        // child's ends were closed just above, so each side sees EOF when the other closes.
        m_in = in[1];
        m_out = out[0];
        // posix_spawn returns the error number itself, which is why rc goes to strerror.
        if (rc != 0) {
            m_pid = 0;
            closePipes();
            return failed(QStringLiteral("cannot start %1: %2").arg(program(), QString::fromLocal8Bit(strerror(rc))));
        }
        // Lines before READY are a key, a space, then a value; keys not known here are passed
        // over. An empty line from nextLine means the deadline passed or the pipe closed.
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const QByteArray line = nextLine(deadline);
            if (line.isEmpty()) {
                stop();
                return failed(QStringLiteral("fsfixture did not get ready"));
            }
            if (line == "READY")
                return true;
            const QByteArray key = line.left(line.indexOf(' '));
            const QString value = QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
            if (key == "ERROR") {
                stop();
                return failed(value);
            }
            if (key == "CA")
                m_ca = value;
            else if (key == "PORT")
                m_port = quint16(value.toUInt());
            else if (key == "SILENTPORT")
                m_silentPort = quint16(value.toUInt());
            else if (key == "BASE")
                m_base = value;
            else if (key == "ICONBASE")
                m_iconBase = value;
            else if (key == "ICONROOT")
                m_iconRoot = value;
        }
    }

    QString errorString() const { return m_error; }
    QString caFile() const { return m_ca; }
    quint16 port() const { return m_port; }
    quint16 silentPort() const { return m_silentPort; }
    QString base() const { return m_base; }         // https://127.0.0.1:<port>/api
    QString iconBase() const { return m_iconBase; } // https://127.0.0.1:<port>/icons/
    QString iconRoot() const { return m_iconRoot; } // S:\zelvo\icons

    // Expects "REQUESTS n" and then n lines of space-separated fields, field 0 unused. Missing
    // fields read as empty or 0, and a first line of any other form gives an empty list.
    QList<FsFixtureRequest> requests(int timeoutMs = 5000)
    {
        QList<FsFixtureRequest> r;
        write("requests\n");
        const QDeadlineTimer deadline(timeoutMs);
        const QByteArray first = nextLine(deadline);
        if (!first.startsWith("REQUESTS "))
            return r;
        const int n = first.mid(9).toInt();
        for (int i = 0; i < n; ++i) {
            const QByteArrayList w = nextLine(deadline).split(' ');
            FsFixtureRequest q;
            q.method = w.value(1);
            q.status = w.value(2).toInt();
            q.bodyBytes = w.value(3).toLongLong();
            q.target = w.value(4);
            r << q;
        }
        return r;
    }
    // How many requests of that operation (the last path segment) were served.
    int count(const QByteArray& operation)
    {
        int n = 0;
        for (const FsFixtureRequest& q : requests())
            n += q.operation() == operation ? 1 : 0;
        return n;
    }
    // True only if exactly "OK clear" comes back within 5 s.
    bool clear()
    {
        write("clear\n");
        return nextLine(QDeadlineTimer(5000)) == "OK clear";
    }

    bool stop(int timeoutMs = 3000)
    {
        // No child, or one already stopped: only the pipes are closed, and the result is true.
        if (m_pid <= 0) {
            closePipes();
            return true;
        }
        write("exit\n");
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
        const QDeadlineTimer deadline(timeoutMs);
        // The child's output is drained until EOF or the deadline, so a child writing into a full
        // pipe is not left blocked.
        while (m_out >= 0 && !deadline.hasExpired()) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char chunk[4096];
                if (::read(m_out, chunk, sizeof chunk) <= 0)
                    break;
            }
        }
        closePipes();
        int status = 0;
        // The same deadline bounds the drain and this wait, checked every 2 ms. Past it the child
        // is killed and reaped, and the result is false; otherwise the result is true only for
        // exit code 0.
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
    // Loops over partial writes and stops without a word once a write fails or stdin is closed.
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
    // Hands out a line already buffered before reading more, trimmed, which also drops a CR. It
    // polls 10 ms at a time, and EOF or a read error closes both pipes, so later calls return
    // empty at once.
    QByteArray nextLine(const QDeadlineTimer& deadline)
    {
        for (;;) {
            const qsizetype nl = m_buffer.indexOf('\n');
            if (nl >= 0) {
                const QByteArray line = m_buffer.left(nl).trimmed();
                m_buffer.remove(0, nl + 1);
                return line;
            }
            if (deadline.hasExpired() || m_out < 0)
                return {};
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char chunk[4096];
                const ssize_t n = ::read(m_out, chunk, sizeof chunk);
                if (n <= 0) {
                    closePipes();
                    return {};
                }
                m_buffer.append(chunk, n);
            }
        }
    }

    // m_pid 0 means no child, and -1 in m_in or m_out means that pipe is closed; m_buffer keeps
    // the bytes read beyond the last line handed out.
    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    QByteArray m_buffer;
    QString m_error;
    QString m_ca;
    quint16 m_port = 0;
    quint16 m_silentPort = 0;
    QString m_base;
    QString m_iconBase;
    QString m_iconRoot;
};
