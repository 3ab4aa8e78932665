// logpeer: the log broker's stand-in on loopback, for the log transport's tests and for a person
// who wants to watch a program's log (point the program's log host at it).
//
// It listens on --bind (loopback only) and --port (0: a free one), then prints exactly one line
// "PORT <n>" on stdout. What it receives:
//   --verbose   one line per record for a person (on stdout; on stderr with --machine)
//   --machine   one line per event for a program, on stdout:
//     CLIENT <id>                          the first message of a new client
//     RECORD client=<id> service=<h> level=<n> format=<n> pid=<n> tid=<n> time=<days>
//            clientid=<x> app=<h> class=<h> text=<h> data=<h> mdata=<h> inflated=<h> raw=<h>
//     MALFORMED client=<id> reason=<h> frames=<h>,<h>,...
//   where <id> and <h> are lower-case hex bytes, "-" marks a field the record does not carry,
//   and inflated is the data inflated (formats 3 and -4), "-" when there is none, "!" when it
//   does not inflate.
//
// Control lines on stdin, each answered with one line on stdout ("OK ..." or "ERROR <why>").
// Commands go to the client chosen with "target", else to the client heard from last:
//   clients                   -> "CLIENTS <id> <id> ..."
//   target <id>               the client later commands go to ("target -": the last one)
//   service <name>            the service name commands carry (default "test")
//   identity <text>           broker: the client's identity (0x01)
//   heartbeat                 broker: heartbeat (0x02)
//   disconnect                broker: disconnect, the client reconnects (0x03)
//   autoid on|off             send every new client an identity "client-<n>"
//   allgood | info | watches  viewer commands -6, -5, -3
//   memory [handle ...]       viewer command -2 with these class handles (decimal)
//   text <command text>       viewer command -4 (deflated), e.g. "text quit", "text init"
//   command <code> [hex]      any command code with raw argument bytes
//   raw <hex|-> ...           frames after the routing id as given ("-": an empty frame)
//   oversize <bytes>          a command whose frame has this many bytes (past a client's limit)
//   memoryflood <n> <bytes>   n memory commands (-2), each a frame of about <bytes> bytes of
//                             handles, sent at once -> "OK memoryflood <taken> of <n>" (taken:
//                             as many as the client's connection took before it went away)
//   quiet on|off              stop (start) reading: what clients send waits unread, as with a
//                             broker that reads nothing
//   restart <ms>              stops listening at once and listens again on the same port after
//                             <ms>, as a broker that was restarted
//   exit                      -> "BYE", then the program ends
// At the end of stdin the peer keeps serving, unless --quit-on-eof is given.
//
// --garbage-first <ms>: for the first <ms> the port is held by something that is no broker:
// every connection is answered with a greeting no ZeroMQ peer accepts (a security mechanism
// that does not exist) and left open; then that listener goes and the broker takes the port.
#include "core/exceptiontext.h"
#include "tools/common/controlinput.h"
#include "tools/common/peerio.h"
#include "tools/logpeer/logpeerserver.h"

#include <QByteArrayList>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <zmq.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// libzmq is not built for ThreadSanitizer: its lock-free queues look like races from outside.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libzmq.so\n";
}
#endif

namespace {

class Control {
public:
    Control(LogPeerServer& server) : m_server(server) {}

    bool exitAsked() const { return m_exit; }
    // Nothing is read from the broker's socket while this is on.
    bool quiet() const { return m_quiet; }
    // When a restart asked for is due to listen again.
    std::optional<std::chrono::steady_clock::time_point> listenAgainAt() const { return m_listenAgainAt; }
    void listening() { m_listenAgainAt.reset(); }

    // Runs one control line; returns its answer.
    QByteArray execute(const QByteArray& line)
    {
        const qsizetype space = line.indexOf(' ');
        const QByteArray verb = space < 0 ? line : line.left(space);
        const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1).trimmed();
        const QByteArrayList words = rest.isEmpty() ? QByteArrayList() : rest.simplified().split(' ');
        const QString service = m_service;

        if (verb == "exit") {
            m_exit = true;
            return "BYE";
        }
        if (std::optional<QByteArray> done = setting(verb, rest))
            return *done;
        if (verb == "identity")
            return result(m_server.sendIdentity(m_target, QString::fromUtf8(rest)), "identity");
        if (verb == "heartbeat")
            return result(m_server.sendHeartbeat(m_target), "heartbeat");
        if (verb == "disconnect")
            return result(m_server.sendDisconnect(m_target), "disconnect");
        if (verb == "allgood")
            return result(m_server.sendCommand(m_target, service, -6), "command -6");
        if (verb == "info")
            return result(m_server.sendCommand(m_target, service, -5), "command -5");
        if (verb == "watches")
            return result(m_server.sendCommand(m_target, service, -3), "command -3");
        if (verb == "memory") {
            QList<quint64> handles;
            for (const QByteArray& w : words) {
                bool ok = false;
                handles << w.toULongLong(&ok);
                if (!ok)
                    return "ERROR not a handle: " + w;
            }
            return result(m_server.sendMemoryCommand(m_target, service, handles), "command -2");
        }
        if (verb == "text") {
            if (rest.isEmpty())
                return "ERROR text needs the command text";
            return result(m_server.sendTextCommand(m_target, service, QString::fromUtf8(rest)), "command -4");
        }
        if (verb == "command") {
            bool ok = false;
            const int code = words.value(0).toInt(&ok);
            if (!ok || words.size() > 2)
                return "ERROR command needs a code and at most one hex argument";
            return result(m_server.sendCommand(m_target, service, code, QByteArray::fromHex(words.value(1))),
                          "command " + QByteArray::number(code));
        }
        if (std::optional<QByteArray> done = rawSend(verb, rest, words, service))
            return *done;
        return "ERROR unknown command: " + verb;
    }

private:
    // clients, target, service and autoid: whom the commands go to and how clients are met.
    std::optional<QByteArray> setting(const QByteArray& verb, const QByteArray& rest)
    {
        if (verb == "clients") {
            QByteArray out = "CLIENTS";
            for (const QByteArray& c : m_server.clients())
                out += ' ' + c.toHex();
            return out;
        }
        if (verb == "target") {
            if (rest == "-" || rest.isEmpty()) {
                m_target.clear();
                return "OK target last";
            }
            const QByteArray id = QByteArray::fromHex(rest);
            if (!m_server.clients().contains(id))
                return "ERROR no such client: " + rest;
            m_target = id;
            return "OK target " + rest;
        }
        if (verb == "service") {
            if (rest.isEmpty())
                return "ERROR service needs a name";
            m_service = QString::fromUtf8(rest);
            return "OK service " + rest;
        }
        if (verb == "quiet") {
            if (rest != "on" && rest != "off")
                return "ERROR quiet needs on or off";
            m_quiet = rest == "on";
            return "OK quiet " + rest;
        }
        if (verb == "autoid") {
            if (rest != "on" && rest != "off")
                return "ERROR autoid needs on or off";
            m_server.setAutoIdentity(rest == "on");
            return "OK autoid " + rest;
        }
        return std::nullopt;
    }

    // oversize and raw: frames of the peer's own making, past what the connection takes.
    std::optional<QByteArray> rawSend(const QByteArray& verb, const QByteArray& rest, const QByteArrayList& words,
                                      const QString& service)
    {
        if (verb == "memoryflood") {
            bool countOk = false;
            bool bytesOk = false;
            const int n = words.value(0).toInt(&countOk);
            const qint64 bytes = words.value(1).toLongLong(&bytesOk);
            if (words.size() != 2 || !countOk || !bytesOk || n < 1 || n > 100000 || bytes < 1 ||
                bytes > (qint64(64) << 20))
                return "ERROR memoryflood needs a count up to 100000 and a frame size up to 64 MiB";
            const int taken = m_server.sendMemoryFlood(m_target, service, n, bytes);
            return "OK memoryflood " + QByteArray::number(taken) + " of " + QByteArray::number(n);
        }
        if (verb == "oversize") {
            bool ok = false;
            const qint64 n = rest.toLongLong(&ok);
            if (!ok || n < 0 || n > (qint64(1) << 30))
                return "ERROR oversize needs a byte count up to 1 GiB";
            const QList<QByteArray> frames {QByteArray(), QByteArray(1, '\x05'), service.toUtf8(),
                                            QByteArray(qsizetype(n), 'x')};
            return result(m_server.sendRaw(m_target, frames), "oversize " + QByteArray::number(n));
        }
        if (verb == "restart") {
            const auto ms = parseInt(QString::fromUtf8(rest), 0, 600000);
            if (!ms)
                return "ERROR restart needs the milliseconds to stay away";
            m_server.close();
            m_target.clear();
            m_listenAgainAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms);
            return "OK restart " + rest;
        }
        if (verb == "raw") {
            QList<QByteArray> frames;
            for (const QByteArray& w : words)
                frames << (w == "-" ? QByteArray() : QByteArray::fromHex(w));
            if (frames.isEmpty())
                return "ERROR raw needs at least one frame";
            return result(m_server.sendRaw(m_target, frames), "raw " + QByteArray::number(frames.size()));
        }
        return std::nullopt;
    }

    QByteArray result(bool ok, const QByteArray& what)
    {
        return ok ? "OK " + what : "ERROR " + m_server.errorString().toUtf8();
    }

    LogPeerServer& m_server;
    QByteArray m_target;
    QString m_service = QStringLiteral("test");
    bool m_exit = false;
    bool m_quiet = false;
    std::optional<std::chrono::steady_clock::time_point> m_listenAgainAt;
};

// A plain TCP listener on the loopback port that answers every connection with a greeting that
// starts like ZeroMQ's and names a mechanism no peer speaks, so the client's handshake fails.
class GarbageListener {
public:
    ~GarbageListener() { close(); }

    bool listen(quint16 port, QString* error)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0) {
            *error = QStringLiteral("cannot listen on 127.0.0.1 port %1: %2")
                         .arg(port)
                         .arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        return true;
    }
    quint16 port() const { return m_port; }

    // Answers whoever connects until `until`.
    void serve(std::chrono::steady_clock::time_point until)
    {
        QByteArray greeting(64, '\0');
        greeting[0] = '\xff';
        greeting[9] = '\x7f';
        greeting[10] = '\x03';
        greeting.replace(12, 8, "NONSENSE");
        while (std::chrono::steady_clock::now() < until) {
            pollfd p {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            (void)!::write(c, greeting.constData(), size_t(greeting.size()));
            m_clients.push_back(c);
        }
    }

    void close()
    {
        for (const int c : m_clients)
            ::close(c);
        m_clients.clear();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_clients;
};

// --garbage-first: for `ms`, connections to 127.0.0.1 at *port (0: any; the port taken is
// said and left in *port) get a greeting no ZeroMQ peer accepts; then the broker binds the same
// port. False, with the reason, when either cannot listen.
bool garbageThenBind(LogPeerServer& server, const QString& host, quint16* port, int ms, QString* error)
{
    GarbageListener garbage;
    if (!garbage.listen(*port, error))
        return false;
    *port = garbage.port();
    say("PORT " + QByteArray::number(*port));
    garbage.serve(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
    garbage.close();
    if (!server.bind(host, *port)) {
        *error = server.errorString();
        return false;
    }
    return true;
}

// What the broker received, as lines for a program (stdout) and, when verbose, for a person
// (stderr beside the program's lines, else stdout).
void printRecords(const QList<LogPeerMessage>& messages, bool machine, bool verbose)
{
    for (const LogPeerMessage& m : messages) {
        if (machine && m.newClient)
            say("CLIENT " + m.client.toHex());
        if (machine)
            say(logPeerMachineLine(m));
        if (verbose)
            say(logPeerDescribe(m).toUtf8(), machine ? stderr : stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("logpeer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The log broker's stand-in on loopback: takes the log records of the program's log\n"
                       "connection (ZeroMQ), prints them, and sends the log viewer's commands back.\n"
                       "Once listening, prints \"PORT <n>\" on stdout.\n"
                       "\n"
                       "Control lines on stdin (each answers one line on stdout):\n"
                       "  clients | target <id> | service <name> | identity <text> | heartbeat | disconnect |\n"
                       "  autoid on|off | allgood | info | watches | memory [handle ...] | text <command> |\n"
                       "  command <code> [hex] | raw <hex|-> ... | oversize <bytes> | memoryflood <n> <bytes> |\n"
                       "  quiet on|off | restart <ms> | exit"));
    parser.addHelpOption();
    const QCommandLineOption port = portOption();
    const QCommandLineOption bind = bindOption();
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Print every record as one line for a person."));
    const QCommandLineOption machineOption(QStringLiteral("machine"),
                                           QStringLiteral("Print every record as one line for a program."));
    const QCommandLineOption autoIdOption(QStringLiteral("auto-identity"),
                                          QStringLiteral("Send every new client an identity \"client-<n>\"."));
    const QCommandLineOption garbageOption(QStringLiteral("garbage-first"),
                                           QStringLiteral("For the first <ms>, answer connections with a greeting no "
                                                          "ZeroMQ peer accepts; then be the broker on the same port."),
                                           QStringLiteral("ms"));
    const QCommandLineOption quitOnEof = quitOnEofOption();
    parser.addOptions({port, bind, verboseOption, machineOption, autoIdOption, garbageOption, quitOnEof});
    parser.process(app);

    const auto portNumber = parseInt(parser.value(port), 0, 65535);
    if (!portNumber)
        return fail(QStringLiteral("--port needs 0..65535"));

    LogPeerServer server;
    quint16 listenPort = quint16(*portNumber);
    if (parser.isSet(garbageOption)) {
        const auto ms = parseInt(parser.value(garbageOption), 0, 600000);
        if (!ms)
            return fail(QStringLiteral("--garbage-first needs 0..600000 ms"));
        const QString host = parser.value(bind);
        if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost"))
            return fail(QStringLiteral("--garbage-first listens on 127.0.0.1 only"));
        if (QString error; !garbageThenBind(server, host, &listenPort, *ms, &error))
            return fail(error);
    } else {
        if (!server.bind(parser.value(bind), listenPort))
            return fail(server.errorString());
        listenPort = server.port();
        say("PORT " + QByteArray::number(listenPort));
    }
    server.setAutoIdentity(parser.isSet(autoIdOption));

    const bool machine = parser.isSet(machineOption);
    const bool verbose = parser.isSet(verboseOption);
    const bool endOnEof = parser.isSet(quitOnEof);
    Control control(server);
    ControlInput input;
    bool stdinOpen = true;

    while (!control.exitAsked()) {
        if (const auto at = control.listenAgainAt(); at && std::chrono::steady_clock::now() >= *at) {
            // The port may linger a moment after the close: keep trying.
            if (server.bind(parser.value(bind), listenPort))
                control.listening();
        }
        // The stdin item first, the broker's socket only while there is one.
        zmq::pollitem_t items[2] = {{nullptr, STDIN_FILENO, ZMQ_POLLIN, 0}, {server.socketHandle(), 0, ZMQ_POLLIN, 0}};
        const int first = stdinOpen ? 0 : 1;
        const bool reading = server.listening() && !control.quiet();
        const int count = (stdinOpen ? 1 : 0) + (reading ? 1 : 0);
        try {
            if (count == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            else
                zmq::poll(items + first, size_t(count), std::chrono::milliseconds(control.listenAgainAt() ? 20 : 200));
        } catch (const zmq::error_t& e) {
            if (e.num() == EINTR)
                continue;
            return fail(currentExceptionText());
        }
        if (reading && (items[1].revents & ZMQ_POLLIN)) {
            printRecords(server.receive(0), machine, verbose);
        }
        if (stdinOpen && (items[0].revents & (ZMQ_POLLIN | ZMQ_POLLERR))) {
            if (!input.readFrom(STDIN_FILENO)) {
                stdinOpen = false;
                if (endOnEof)
                    break;
                continue;
            }
            while (!control.exitAsked()) {
                const auto line = input.takeLine();
                if (!line)
                    break;
                say(control.execute(*line));
            }
        }
    }
    return 0;
}
