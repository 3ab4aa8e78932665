// zvsim: a stand-in for the Zelvo amplifier on loopback, for the link's tests and the demo.
//
// It listens on --bind (loopback only) and --port (0: a free port), then prints exactly one line
// "PORT <n>" on stdout. Commands and replies: see zvsimdevice.h and zvsimserver.h.
//
// Control channel: one line per command on stdin; each answers exactly one line on stdout, so a
// test can wait for the answer before it goes on (the new behaviour applies to every command
// read from the network after the answer):
//   delay <ms>              reply delay             -> "OK delay <ms>"
//   error on|off            answer "e.1"            -> "OK error on|off"
//   nonnumeric on|off       queries answer "-v.abc" -> "OK nonnumeric on|off"
//   silent on|off           never answer            -> "OK silent on|off"
//   dropafter <n>           close after n commands  -> "OK dropafter <n>" (0: never)
//   trickle <ms>            replies a byte at a time, <ms> apart -> "OK trickle <ms>" (0: at once)
//   burst <n>               n unasked lines (the --burst-line text) as each later connection
//                           opens                   -> "OK burst <n>"
//   flood <text>|off        once a connection's first reply is out, <text> unasked over and
//                           over, as fast as the client reads -> "OK flood <text>|off"
//   lineend cr|crlf|crlflf|none  what ends every line sent from now on -> "OK lineend <end>"
//                           (crlflf: a stray LF after each line; none: a reply lacks its end,
//                           and replyhex can carry the CR itself)
//   linestart none|lf       what begins every line sent from now on (lf: a stray LF before
//                           each line)           -> "OK linestart none|lf"
//   drop                    close every connection  -> "OK drop <connections closed>"
//   reply <text>            answer the next command -> "OK reply <text>"
//                           with exactly <text> (the rest of the line after one blank; none
//                           gives an empty line); queued, one per command; the command is
//                           still carried out
//   replyhex <hex>          as reply, the text given as hexadecimal bytes (so that NUL, CR
//                           or 0xFF can be scripted) -> "OK replyhex <hex>"
//   inject <text>           a line sent unasked as soon as the next command is read, before
//                           its reply; queued, one per command -> "OK inject <text>"
//   state                                           -> "STATE power=0 mute=0 volume=30 input=0"
//                           (input is the index that "-i.N" selects, not the reported N+2)
//   recorded                every byte received     -> "RECORDED <lower-case hex>"
//   quit                                            -> "BYE", then the program ends
// Anything else answers "ERROR <reason>". Blank lines are ignored. At the end of stdin the
// simulator keeps serving (so it can run in the background), unless --quit-on-eof is given.
#include "tools/common/controlchannel.h"
#include "tools/common/peerio.h"
#include "tools/zvsim/zvsimserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <optional>

namespace {

constexpr int kMaxDelayMs = 600000;
constexpr int kMaxReply = 256;

std::optional<QByteArray> parseLineEnd(const QByteArray& name)
{
    if (name == "cr")
        return QByteArray("\r");
    if (name == "crlf")
        return QByteArray("\r\n");
    if (name == "crlflf")
        return QByteArray("\r\n\n");
    if (name == "none")
        return QByteArray();
    return std::nullopt;
}

std::optional<QByteArray> parseLineStart(const QByteArray& name)
{
    if (name == "none")
        return QByteArray();
    if (name == "lf")
        return QByteArray("\n");
    return std::nullopt;
}

std::optional<bool> parseSwitch(const QByteArray& text)
{
    if (text == "on" || text == "1")
        return true;
    if (text == "off" || text == "0")
        return false;
    return std::nullopt;
}

class Control {
public:
    explicit Control(ZvSimServer& server) : m_server(server) {}

    void execute(const QByteArray& line)
    {
        // Taken before the line is split: the text is sent as it stands, blanks and all.
        if (line == "reply" || line.startsWith("reply ") || line == "inject" || line.startsWith("inject ")) {
            const bool inject = line.startsWith("inject");
            const QByteArray verb = inject ? "inject" : "reply";
            const QByteArray text = line.mid(verb.size() + 1);
            if (text.contains('\r') || text.size() > kMaxReply) {
                say("ERROR " + verb + " needs one line of at most " + QByteArray::number(kMaxReply) + " bytes");
                return;
            }
            if (inject)
                m_server.queueInjection(text);
            else
                m_server.queueReply(text);
            say(("OK " + verb + ' ' + text).trimmed());
            return;
        }
        if (line.startsWith("flood ")) {
            const QByteArray text = line.mid(6);
            if (text.isEmpty() || text.contains('\r') || text.size() > kMaxReply) {
                say("ERROR flood needs one line of at most " + QByteArray::number(kMaxReply) + " bytes, or off");
                return;
            }
            m_server.setFlood(text == "off" ? QByteArray() : text);
            say("OK flood " + text);
            return;
        }
        if (line == "replyhex" || line.startsWith("replyhex ")) {
            const QByteArray hex = line.mid(9).trimmed();
            const QByteArray text = QByteArray::fromHex(hex);
            if (text.toHex() != hex.toLower() || text.size() > kMaxReply) {
                say("ERROR replyhex needs pairs of hexadecimal digits, at most " + QByteArray::number(kMaxReply) +
                    " bytes");
                return;
            }
            m_server.queueReply(text);
            say(("OK replyhex " + hex).trimmed());
            return;
        }
        const QList<QByteArray> words = line.simplified().split(' ');
        const QByteArray& verb = words.first();
        const QByteArray arg = words.size() > 1 ? words.at(1) : QByteArray();
        if (words.size() > 2) {
            say("ERROR too many words: " + line);
            return;
        }

        if (verb == "delay" || verb == "dropafter" || verb == "trickle" || verb == "burst") {
            const auto n = parseInt(QString::fromLatin1(arg), 0, kMaxDelayMs);
            if (!n) {
                say("ERROR " + verb + " needs a whole number, 0 or more");
                return;
            }
            if (verb == "delay")
                m_server.setDelayMs(*n);
            else if (verb == "trickle")
                m_server.setTrickleMs(*n);
            else if (verb == "burst")
                m_server.setBurst(*n, m_server.behaviour().burstLine);
            else
                m_server.setDropAfter(*n);
            say("OK " + verb + ' ' + QByteArray::number(*n));
        } else if (verb == "error" || verb == "nonnumeric" || verb == "silent") {
            const auto on = parseSwitch(arg);
            if (!on) {
                say("ERROR " + verb + " needs on or off");
                return;
            }
            if (verb == "error")
                m_server.setError(*on);
            else if (verb == "nonnumeric")
                m_server.setNonNumeric(*on);
            else
                m_server.setSilent(*on);
            say("OK " + verb + (*on ? " on" : " off"));
        } else if (verb == "lineend") {
            const auto end = parseLineEnd(arg);
            if (!end) {
                say("ERROR lineend needs cr, crlf, crlflf or none");
                return;
            }
            m_server.setLineEnd(*end);
            say("OK lineend " + arg);
        } else if (verb == "linestart") {
            const auto start = parseLineStart(arg);
            if (!start) {
                say("ERROR linestart needs none or lf");
                return;
            }
            m_server.setLineStart(*start);
            say("OK linestart " + arg);
        } else if (!arg.isEmpty()) {
            say("ERROR " + verb + " takes no argument");
        } else if (verb == "drop") {
            say("OK drop " + QByteArray::number(m_server.dropConnections()));
        } else if (verb == "state") {
            const ZvSimState s = m_server.state();
            say("STATE power=" + QByteArray::number(int(s.power)) + " mute=" + QByteArray::number(int(s.mute)) +
                " volume=" + QByteArray::number(s.volume) + " input=" + QByteArray::number(s.input));
        } else if (verb == "recorded") {
            say(("RECORDED " + m_server.received().toHex()).trimmed());
        } else if (verb == "quit") {
            say("BYE");
            QCoreApplication::exit(0);
        } else {
            say("ERROR unknown command: " + verb);
        }
    }

private:
    ZvSimServer& m_server;
};

// The simulator's switches.
struct Switches {
    QCommandLineOption port = portOption();
    QCommandLineOption bind = bindOption();
    QCommandLineOption verbose {QStringLiteral("verbose"), QStringLiteral("Print every command and reply on stderr.")};
    QCommandLineOption record {QStringLiteral("record"), QStringLiteral("Append every received byte to this file."),
                               QStringLiteral("file")};
    QCommandLineOption delay {QStringLiteral("delay-ms"), QStringLiteral("Delay every reply."), QStringLiteral("ms"),
                              QStringLiteral("0")};
    QCommandLineOption error {QStringLiteral("error"),
                              QStringLiteral("Answer every command with e.1 and change nothing.")};
    QCommandLineOption nonNumeric {QStringLiteral("non-numeric"),
                                   QStringLiteral("Answer queries with non-numbers (-v.abc).")};
    QCommandLineOption silent {QStringLiteral("silent"), QStringLiteral("Carry out commands but never answer.")};
    QCommandLineOption dropAfter {QStringLiteral("drop-after"),
                                  QStringLiteral("Close a connection after n commands (0: never)."),
                                  QStringLiteral("n"), QStringLiteral("0")};
    QCommandLineOption trickle {QStringLiteral("trickle-ms"),
                                QStringLiteral("Send replies one byte at a time, this long apart."),
                                QStringLiteral("ms"), QStringLiteral("0")};
    QCommandLineOption burst {QStringLiteral("burst"), QStringLiteral("Send n lines unasked as each connection opens."),
                              QStringLiteral("n"), QStringLiteral("0")};
    QCommandLineOption burstLine {QStringLiteral("burst-line"),
                                  QStringLiteral("The text of those lines (default -p.0)."), QStringLiteral("text"),
                                  QStringLiteral("-p.0")};
    QCommandLineOption flood {
        QStringLiteral("flood"),
        QStringLiteral("Once a connection's first reply is out, send this line unasked without end."),
        QStringLiteral("text")};
    QCommandLineOption lineEnd {QStringLiteral("line-end"),
                                QStringLiteral("What ends every line sent: cr, crlf, crlflf or none."),
                                QStringLiteral("cr|crlf|crlflf|none"), QStringLiteral("cr")};
    QCommandLineOption lineStart {QStringLiteral("line-start"),
                                  QStringLiteral("What begins every line sent: none or lf."), QStringLiteral("none|lf"),
                                  QStringLiteral("none")};
    QCommandLineOption power {QStringLiteral("power"), QStringLiteral("Initial power, 0 or 1."), QStringLiteral("0|1"),
                              QStringLiteral("0")};
    QCommandLineOption mute {QStringLiteral("mute"), QStringLiteral("Initial mute, 0 or 1."), QStringLiteral("0|1"),
                             QStringLiteral("0")};
    QCommandLineOption volume {QStringLiteral("volume"), QStringLiteral("Initial volume, 0..98."), QStringLiteral("n"),
                               QStringLiteral("30")};
    QCommandLineOption input {QStringLiteral("input"), QStringLiteral("Initial input index, 0..10."),
                              QStringLiteral("n"), QStringLiteral("0")};
    QCommandLineOption quitOnEof = quitOnEofOption();

    QList<QCommandLineOption> all() const
    {
        return {port,  bind,      verbose, record,  delay,     error, nonNumeric, silent, dropAfter, trickle,
                burst, burstLine, flood,   lineEnd, lineStart, power, mute,       volume, input,     quitOnEof};
    }
};
;

// The amplifier's misbehaviours and first state as the switches give them; the complaint about
// the first switch that is wrong, or nothing.
QString readSwitches(const QCommandLineParser& parser, const Switches& s, ZvSimBehaviour& behaviour, ZvSimState& state)
{
    const auto delay = parseInt(parser.value(s.delay), 0, kMaxDelayMs);
    const auto dropAfter = parseInt(parser.value(s.dropAfter), 0, 1000000);
    const auto trickle = parseInt(parser.value(s.trickle), 0, kMaxDelayMs);
    const auto burst = parseInt(parser.value(s.burst), 0, 1000000);
    const QByteArray burstLine = parser.value(s.burstLine).toUtf8();
    const QByteArray floodLine = parser.value(s.flood).toUtf8();
    const auto lineEnd = parseLineEnd(parser.value(s.lineEnd).toUtf8());
    const auto lineStart = parseLineStart(parser.value(s.lineStart).toUtf8());
    const auto power = parseInt(parser.value(s.power), 0, 1);
    const auto mute = parseInt(parser.value(s.mute), 0, 1);
    const auto volume = parseInt(parser.value(s.volume), ZvSimDevice::kMinVolume, ZvSimDevice::kMaxVolume);
    const auto input = parseInt(parser.value(s.input), 0, ZvSimDevice::kInputCount - 1);
    if (!delay)
        return QStringLiteral("--delay-ms must be 0..%1").arg(kMaxDelayMs);
    if (!dropAfter)
        return QStringLiteral("--drop-after must be 0 or more");
    if (!trickle)
        return QStringLiteral("--trickle-ms must be 0..%1").arg(kMaxDelayMs);
    if (!burst)
        return QStringLiteral("--burst must be 0 or more");
    if (burstLine.contains('\r') || burstLine.size() > kMaxReply)
        return QStringLiteral("--burst-line must be one line of at most %1 bytes").arg(kMaxReply);
    if (floodLine.contains('\r') || floodLine.size() > kMaxReply)
        return QStringLiteral("--flood must be one line of at most %1 bytes").arg(kMaxReply);
    if (!lineEnd)
        return QStringLiteral("--line-end must be cr, crlf, crlflf or none");
    if (!lineStart)
        return QStringLiteral("--line-start must be none or lf");
    if (!power || !mute)
        return QStringLiteral("--power and --mute must be 0 or 1");
    if (!volume)
        return QStringLiteral("--volume must be %1..%2").arg(ZvSimDevice::kMinVolume).arg(ZvSimDevice::kMaxVolume);
    if (!input)
        return QStringLiteral("--input must be 0..%1").arg(ZvSimDevice::kInputCount - 1);
    behaviour.delayMs = *delay;
    behaviour.dropAfter = *dropAfter;
    behaviour.trickleMs = *trickle;
    behaviour.burst = *burst;
    behaviour.burstLine = burstLine;
    behaviour.floodLine = floodLine;
    behaviour.lineEnd = *lineEnd;
    behaviour.lineStart = *lineStart;
    behaviour.error = parser.isSet(s.error);
    behaviour.nonNumeric = parser.isSet(s.nonNumeric);
    behaviour.silent = parser.isSet(s.silent);
    state.power = *power == 1;
    state.mute = *mute == 1;
    state.volume = *volume;
    state.input = *input;
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zvsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated Zelvo amplifier on loopback TCP, for tests and the demo.\n"
                       "\n"
                       "Commands, one per CR-terminated line (try: nc -C 127.0.0.1 <port>):\n"
                       "  -p.1 -p.0 -p.?   power on, off, query        reply -p.1 / -p.0\n"
                       "  -m.1 -m.0 -m.?   mute on, off, query         reply -m.1 / -m.0\n"
                       "  -v.N -v.?        volume (clamped to 0..98)   reply -v.N\n"
                       "  -i.N -i.?        input index N (0..10)       reply -i.<N+2>\n"
                       "Anything else answers e.1. Once listening, prints \"PORT <n>\" on stdout.\n"
                       "\n"
                       "Control lines on stdin (each answers one line on stdout):\n"
                       "  delay <ms> | error on|off | nonnumeric on|off | silent on|off |\n"
                       "  dropafter <n> | trickle <ms> | burst <n> | flood <text>|off | lineend cr|crlf|crlflf|none |\n"
                       "  linestart none|lf |\n"
                       "  drop | reply <text> | replyhex <hex> | inject <text> | state | recorded | quit\n"
                       "  reply <text> answers the next command with exactly <text> (queued, one per command);\n"
                       "  inject <text> sends <text> unasked before the next command's reply."));
    parser.addHelpOption();
    const Switches switches;
    parser.addOptions(switches.all());
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));

    const auto port = parseInt(parser.value(switches.port), 0, 65535);
    if (!port)
        return fail(QStringLiteral("--port must be 0..65535"));
    const QHostAddress bind(parser.value(switches.bind));
    if (bind.isNull() || !bind.isLoopback())
        return fail(QStringLiteral("--bind must be a loopback address (127.0.0.0/8 or ::1)"));
    ZvSimBehaviour behaviour;
    ZvSimState state;
    if (const QString wrong = readSwitches(parser, switches, behaviour, state); !wrong.isEmpty())
        return fail(wrong);

    ZvSimServer server(state, behaviour);
    const bool verbose = parser.isSet(switches.verbose);
    server.setVerbose(verbose);
    const QString record = parser.value(switches.record);
    if (parser.isSet(switches.record) && !server.setRecordFile(record))
        return fail(QStringLiteral("cannot open %1: %2").arg(record, server.errorString()));
    if (!server.listen(bind, quint16(*port)))
        return fail(
            QStringLiteral("cannot listen on %1:%2: %3").arg(bind.toString()).arg(*port).arg(server.errorString()));
    say("PORT " + QByteArray::number(server.port()));
    if (verbose)
        std::fprintf(stderr, "zvsim: listening on %s:%u\n", qPrintable(bind.toString()), unsigned(server.port()));

    Control control(server);
    const ControlChannel channel(parser.isSet(switches.quitOnEof), [&control](const QByteArray& line) {
        control.execute(line);
        return true;
    });

    const int rc = app.exec();
    server.close();
    return rc;
}
