/*
 * Runs a test peer as a child process started by posix_spawn, with its stdin and stdout on pipes.
 * pump() polls stdout in short steps and appends what arrives to m_buffer. takeLine() cuts whole
 * lines out of that buffer, and readLine() and waitForReady() loop over the two. stop() sends the
 * exit line, closes stdin, drains stdout, then reaps the child or kills it. isRunning() and stop()
 * share m_exited and m_status, so a child reaped once is not waited for again.
 */
#include "tests/support/peers/peerprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

PeerProcess::~PeerProcess()
{
    stop();
}

QString PeerProcess::toolPath(const QString& relative)
{
    const QString tools = qEnvironmentVariable("ZELVO_TOOLS_DIR");
    return tools.isEmpty() ? QString() : QDir(tools).filePath(relative);
}

QString PeerProcess::programPath(const QString& name)
{
    // For example, tools "/b/tools" gives "/b/tools/../app/zelvo-remote", which cleanPath turns
    // into "/b/app/zelvo-remote".
    const QString tools = toolPath(QStringLiteral("../app"));
    return tools.isEmpty() ? QString() : QDir::cleanPath(tools + u'/' + name);
}

std::optional<quint16> PeerProcess::portLine(const QByteArray& line)
{
    bool ok = false;
    // "PORT 8080" gives 8080. "PORT 0", "PORT 70000", "PORT x" and any line without the prefix all
    // give nullopt.
    const uint port = line.startsWith("PORT ") ? line.mid(5).toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

bool PeerProcess::fail(const QString& why)
{
    m_error = why;
    return false;
}

bool PeerProcess::waitForReady(const QDeadlineTimer& deadline,
                               const std::function<void(const QByteArray& key, const QByteArray& value)>& onLine)
{
    for (;;) {
        const QByteArray line = readLine(deadline);
        if (line.isEmpty()) {
            stop();
            return fail(m_program + QStringLiteral(" did not get ready"));
        }
        if (line == "READY")
            return true;
        // The key is the line's first word and the value is the rest, e.g. "CA /tmp/ca.pem" gives
        // key "CA" and value "/tmp/ca.pem".
        const qsizetype sp = line.indexOf(' ');
        const QByteArray key = line.left(sp);
        const QByteArray value = line.mid(sp + 1);
        if (key == "ERROR") {
            stop();
            return fail(QString::fromUtf8(value));
        }
        onLine(key, value);
    }
}

bool PeerProcess::start(const QString& program, const QStringList& args, const QByteArrayList& environment)
{
    if (program.isEmpty())
        return fail(QStringLiteral("ZELVO_TOOLS_DIR is not set"));
    // Reaps any earlier child and closes its pipes before the members are reused for the new one.
    stop();
    m_program = QFileInfo(program).fileName();
    m_buffer.clear();
    m_exited = false;
    // A peer that is gone must make a control line fail, not end the test by SIGPIPE (QProcess
    // ignores it for the same reason).
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 copies on fds 0 and 1 do
    // not carry the flag, so only those reach the child, and closing m_in gives it end of file.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return fail(QStringLiteral("no pipe"));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return fail(QStringLiteral("no pipe"));
    }
    // argBytes owns the 8-bit strings that argv points into, so it must outlive the posix_spawn
    // call.
    std::vector<QByteArray> argBytes {program.toLocal8Bit()};
    for (const QString& a : args)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        // The name keeps its '=', so "HOME=" matches an override "HOME=/y" but not "HOMEDIR=/z". A
        // matched inherited entry is dropped and the override is appended below.
        const QByteArray name = QByteArray(*e, eq ? eq - *e : qsizetype(std::strlen(*e))) + '=';
        bool replaced = false;
        for (const QByteArray& mine : environment)
            replaced = replaced || mine.startsWith(name);
        if (!replaced)
            env.emplace_back(*e);
    }
    for (const QByteArray& mine : environment)
        env.push_back(mine.toStdString());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (rc != 0) {
        m_pid = 0;
        closePipes();
        return fail(QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(strerror(rc))));
    }
    return true;
}

bool PeerProcess::isRunning()
{
    if (m_pid <= 0 || m_exited)
        return false;
    // A result of 0 means the child is still running. Anything else counts as exited, and m_status
    // is kept for stop().
    if (::waitpid(m_pid, &m_status, WNOHANG) == 0)
        return true;
    m_exited = true;
    return false;
}

void PeerProcess::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (m_in >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_in, bytes.constData() + done, size_t(bytes.size() - done));
        // A failed write, such as EPIPE from a gone peer now that SIGPIPE is ignored, drops the
        // rest silently.
        if (n <= 0)
            return;
        done += n;
    }
}

std::optional<QByteArray> PeerProcess::takeLine()
{
    const qsizetype nl = m_buffer.indexOf('\n');
    if (nl < 0)
        return std::nullopt;
    // trimmed() also removes a '\r' before the newline.
    const QByteArray line = m_buffer.left(nl).trimmed();
    m_buffer.remove(0, nl + 1);
    return line;
}

QByteArray PeerProcess::readLine(const QDeadlineTimer& deadline)
{
    for (;;) {
        if (std::optional<QByteArray> line = takeLine())
            return *line;
        if (!pump(deadline))
            return {};
    }
}

bool PeerProcess::pump(const QDeadlineTimer& deadline)
{
    // Events are turned before the deadline check, so even an expired deadline turns the loop
    // once.
    if (m_turnEventLoop && QCoreApplication::instance())
        QCoreApplication::processEvents();
    if (deadline.hasExpired() || m_out < 0)
        return false;
    pollfd p {m_out, POLLIN, 0};
    // The 10 ms poll bounds each step, so callers keep turning the event loop and checking the
    // deadline.
    if (::poll(&p, 1, 10) > 0) {
        char chunk[65536];
        const ssize_t n = ::read(m_out, chunk, sizeof chunk);
        // After this, m_out is -1, so every later pump() returns false at once.
        if (n <= 0) {
            closePipes(); // the peer is gone
            return false;
        }
        m_buffer.append(chunk, n);
    }
    return true;
}

void PeerProcess::settle(int ms)
{
    const QDeadlineTimer deadline(ms);
    // The loop ends only when the deadline passes or the peer closes its stdout.
    while (pump(deadline)) {}
}

bool PeerProcess::stop(int timeoutMs)
{
    if (m_pid <= 0) {
        closePipes();
        return true;
    }
    if (!m_exitLine.isEmpty())
        write(m_exitLine);
    if (m_in >= 0)
        ::close(m_in); // its stdin ends too
    m_in = -1;
    const QDeadlineTimer deadline(timeoutMs);
    // The output is read and thrown away, so a peer writing its last lines does not block on a
    // full pipe.
    while (m_out >= 0 && !deadline.hasExpired()) {
        pollfd p {m_out, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            char chunk[65536];
            if (::read(m_out, chunk, sizeof chunk) <= 0)
                break;
        }
    }
    closePipes();
    const pid_t pid = m_pid;
    m_pid = 0;
    // When isRunning() already reaped the child, m_status holds its end and no waitpid is needed.
    if (!m_exited) {
        // Polls every 2 ms against the same deadline as the drain, then kills the child and waits
        // for it.
        while (::waitpid(pid, &m_status, WNOHANG) == 0) {
            if (deadline.hasExpired()) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &m_status, 0);
                return fail(QStringLiteral("%1 did not stop; killed").arg(m_program));
            }
            ::usleep(2000);
        }
    }
    m_exited = true;
    // Only exit status 0 counts as a clean end. A signal or any other status is recorded as the
    // error.
    if (WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0)
        return true;
    return fail(WIFSIGNALED(m_status)
                    ? QStringLiteral("%1 ended by signal %2").arg(m_program).arg(WTERMSIG(m_status))
                    : QStringLiteral("%1 ended with status %2").arg(m_program).arg(WEXITSTATUS(m_status)));
}

void PeerProcess::closePipes()
{
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
    m_in = m_out = -1;
}
