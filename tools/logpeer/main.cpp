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
//   exit                      -> "BYE", then the program ends
// At the end of stdin the peer keeps serving, unless --quit-on-eof is given.
#include "tools/common/controlinput.h"
#include "tools/common/peerio.h"
#include "tools/logpeer/logpeerserver.h"

#include <QByteArrayList>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <zmq.hpp>

#include <chrono>
#include <unistd.h>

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
        if (verb == "autoid") {
            if (rest != "on" && rest != "off")
                return "ERROR autoid needs on or off";
            m_server.setAutoIdentity(rest == "on");
            return "OK autoid " + rest;
        }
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
        if (verb == "raw") {
            QList<QByteArray> frames;
            for (const QByteArray& w : words)
                frames << (w == "-" ? QByteArray() : QByteArray::fromHex(w));
            if (frames.isEmpty())
                return "ERROR raw needs at least one frame";
            return result(m_server.sendRaw(m_target, frames), "raw " + QByteArray::number(frames.size()));
        }
        return "ERROR unknown command: " + verb;
    }

private:
    QByteArray result(bool ok, const QByteArray& what)
    {
        return ok ? "OK " + what : "ERROR " + m_server.errorString().toUtf8();
    }

    LogPeerServer& m_server;
    QByteArray m_target;
    QString m_service = QStringLiteral("test");
    bool m_exit = false;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("logpeer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The log broker's stand-in on loopback: takes the log records of the program's log\n"
        "connection (ZeroMQ), prints them, and sends the log viewer's commands back.\n"
        "Once listening, prints \"PORT <n>\" on stdout.\n"
        "\n"
        "Control lines on stdin (each answers one line on stdout):\n"
        "  clients | target <id> | service <name> | identity <text> | heartbeat | disconnect |\n"
        "  autoid on|off | allgood | info | watches | memory [handle ...] | text <command> |\n"
        "  command <code> [hex] | raw <hex|-> ... | exit"));
    parser.addHelpOption();
    const QCommandLineOption port = portOption();
    const QCommandLineOption bind = bindOption();
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Print every record as one line for a person."));
    const QCommandLineOption machineOption(QStringLiteral("machine"),
                                           QStringLiteral("Print every record as one line for a program."));
    const QCommandLineOption autoIdOption(QStringLiteral("auto-identity"),
                                          QStringLiteral("Send every new client an identity \"client-<n>\"."));
    const QCommandLineOption quitOnEof = quitOnEofOption();
    parser.addOptions({port, bind, verboseOption, machineOption, autoIdOption, quitOnEof});
    parser.process(app);

    const auto portNumber = parseInt(parser.value(port), 0, 65535);
    if (!portNumber)
        return fail(QStringLiteral("--port needs 0..65535"));

    LogPeerServer server;
    if (!server.bind(parser.value(bind), quint16(*portNumber)))
        return fail(server.errorString());
    server.setAutoIdentity(parser.isSet(autoIdOption));
    say("PORT " + QByteArray::number(server.port()));

    const bool machine = parser.isSet(machineOption);
    const bool verbose = parser.isSet(verboseOption);
    const bool endOnEof = parser.isSet(quitOnEof);
    Control control(server);
    ControlInput input;
    bool stdinOpen = true;

    while (!control.exitAsked()) {
        zmq::pollitem_t items[2] = {{server.socketHandle(), 0, ZMQ_POLLIN, 0}, {nullptr, STDIN_FILENO, ZMQ_POLLIN, 0}};
        try {
            zmq::poll(items, stdinOpen ? 2 : 1, std::chrono::milliseconds(200));
        } catch (const zmq::error_t& e) {
            if (e.num() == EINTR)
                continue;
            return fail(QString::fromUtf8(e.what()));
        }
        if (items[0].revents & ZMQ_POLLIN) {
            for (const LogPeerMessage& m : server.receive(0)) {
                if (machine && m.newClient)
                    say("CLIENT " + m.client.toHex());
                if (machine)
                    say(logPeerMachineLine(m));
                if (verbose)
                    say(logPeerDescribe(m).toUtf8(), machine ? stderr : stdout);
            }
        }
        if (stdinOpen && (items[1].revents & (ZMQ_POLLIN | ZMQ_POLLERR))) {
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
