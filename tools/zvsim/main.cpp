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
        if (textCommand(line))
            return;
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
    // reply, inject, flood and replyhex, whose text is the rest of the line; false for any other
    // line.
    bool textCommand(const QByteArray& line)
    {
        if (line == "reply" || line.startsWith("reply ") || line == "inject" || line.startsWith("inject ")) {
            const bool inject = line.startsWith("inject");
            const QByteArray verb = inject ? "inject" : "reply";
            const QByteArray text = line.mid(verb.size() + 1);
            if (text.contains('\r') || text.size() > kMaxReply) {
                say("ERROR " + verb + " needs one line of at most " + QByteArray::number(kMaxReply) + " bytes");
                return true;
            }
            if (inject)
                m_server.queueInjection(text);
            else
                m_server.queueReply(text);
            say(("OK " + verb + ' ' + text).trimmed());
            return true;
        }
        if (line.startsWith("flood ")) {
            const QByteArray text = line.mid(6);
            if (text.isEmpty() || text.contains('\r') || text.size() > kMaxReply) {
                say("ERROR flood needs one line of at most " + QByteArray::number(kMaxReply) + " bytes, or off");
                return true;
            }
            m_server.setFlood(text == "off" ? QByteArray() : text);
            say("OK flood " + text);
            return true;
        }
        if (line == "replyhex" || line.startsWith("replyhex ")) {
            const QByteArray hex = line.mid(9).trimmed();
            const QByteArray text = QByteArray::fromHex(hex);
            if (text.toHex() != hex.toLower() || text.size() > kMaxReply) {
                say("ERROR replyhex needs pairs of hexadecimal digits, at most " + QByteArray::number(kMaxReply) +
                    " bytes");
                return true;
            }
            m_server.queueReply(text);
            say(("OK replyhex " + hex).trimmed());
            return true;
        }
        return false;
    }

    ZvSimServer& m_server;
};

// The switches that say how the simulator starts: its misbehaviours and the amplifier's state.
struct StartOptions {
    const QCommandLineOption delayOption {QStringLiteral("delay-ms"), QStringLiteral("Delay every reply."),
                                          QStringLiteral("ms"), QStringLiteral("0")};
    const QCommandLineOption errorOption {QStringLiteral("error"),
                                          QStringLiteral("Answer every command with e.1 and change nothing.")};
    const QCommandLineOption nonNumericOption {QStringLiteral("non-numeric"),
                                               QStringLiteral("Answer queries with non-numbers (-v.abc).")};
    const QCommandLineOption silentOption {QStringLiteral("silent"),
                                           QStringLiteral("Carry out commands but never answer.")};
    const QCommandLineOption dropAfterOption {QStringLiteral("drop-after"),
                                              QStringLiteral("Close a connection after n commands (0: never)."),
                                              QStringLiteral("n"), QStringLiteral("0")};
    const QCommandLineOption trickleOption {QStringLiteral("trickle-ms"),
                                            QStringLiteral("Send replies one byte at a time, this long apart."),
                                            QStringLiteral("ms"), QStringLiteral("0")};
    const QCommandLineOption burstOption {QStringLiteral("burst"),
                                          QStringLiteral("Send n lines unasked as each connection opens."),
                                          QStringLiteral("n"), QStringLiteral("0")};
    const QCommandLineOption burstLineOption {QStringLiteral("burst-line"),
                                              QStringLiteral("The text of those lines (default -p.0)."),
                                              QStringLiteral("text"), QStringLiteral("-p.0")};
    const QCommandLineOption floodOption {
        QStringLiteral("flood"),
        QStringLiteral("Once a connection's first reply is out, send this line unasked without end."),
        QStringLiteral("text")};
    const QCommandLineOption powerOption {QStringLiteral("power"), QStringLiteral("Initial power, 0 or 1."),
                                          QStringLiteral("0|1"), QStringLiteral("0")};
    const QCommandLineOption muteOption {QStringLiteral("mute"), QStringLiteral("Initial mute, 0 or 1."),
                                         QStringLiteral("0|1"), QStringLiteral("0")};
    const QCommandLineOption volumeOption {QStringLiteral("volume"), QStringLiteral("Initial volume, 0..98."),
                                           QStringLiteral("n"), QStringLiteral("30")};
    const QCommandLineOption inputOption {QStringLiteral("input"), QStringLiteral("Initial input index, 0..10."),
                                          QStringLiteral("n"), QStringLiteral("0")};

    void addTo(QCommandLineParser& parser) const
    {
        parser.addOptions({delayOption, errorOption, nonNumericOption, silentOption, dropAfterOption, trickleOption,
                           burstOption, burstLineOption, floodOption, powerOption, muteOption, volumeOption,
                           inputOption});
    }

    // The behaviour and state the switches give; false, with the reason, where one is out of range.
    bool read(const QCommandLineParser& parser, ZvSimBehaviour* behaviour, ZvSimState* state, QString* why) const
    {
        const auto delay = parseInt(parser.value(delayOption), 0, kMaxDelayMs);
        const auto dropAfter = parseInt(parser.value(dropAfterOption), 0, 1000000);
        const auto trickle = parseInt(parser.value(trickleOption), 0, kMaxDelayMs);
        const auto burst = parseInt(parser.value(burstOption), 0, 1000000);
        const QByteArray burstLine = parser.value(burstLineOption).toUtf8();
        const auto power = parseInt(parser.value(powerOption), 0, 1);
        const auto mute = parseInt(parser.value(muteOption), 0, 1);
        const auto volume = parseInt(parser.value(volumeOption), ZvSimDevice::kMinVolume, ZvSimDevice::kMaxVolume);
        const auto input = parseInt(parser.value(inputOption), 0, ZvSimDevice::kInputCount - 1);
        if (!delay) {
            *why = QStringLiteral("--delay-ms must be 0..%1").arg(kMaxDelayMs);
            return false;
        }
        if (!dropAfter) {
            *why = QStringLiteral("--drop-after must be 0 or more");
            return false;
        }
        if (!trickle) {
            *why = QStringLiteral("--trickle-ms must be 0..%1").arg(kMaxDelayMs);
            return false;
        }
        if (!burst) {
            *why = QStringLiteral("--burst must be 0 or more");
            return false;
        }
        if (burstLine.contains('\r') || burstLine.size() > kMaxReply) {
            *why = QStringLiteral("--burst-line must be one line of at most %1 bytes").arg(kMaxReply);
            return false;
        }
        const QByteArray floodLine = parser.value(floodOption).toUtf8();
        if (floodLine.contains('\r') || floodLine.size() > kMaxReply) {
            *why = QStringLiteral("--flood must be one line of at most %1 bytes").arg(kMaxReply);
            return false;
        }
        if (!power || !mute) {
            *why = QStringLiteral("--power and --mute must be 0 or 1");
            return false;
        }
        if (!volume) {
            *why = QStringLiteral("--volume must be %1..%2").arg(ZvSimDevice::kMinVolume).arg(ZvSimDevice::kMaxVolume);
            return false;
        }
        if (!input) {
            *why = QStringLiteral("--input must be 0..%1").arg(ZvSimDevice::kInputCount - 1);
            return false;
        }
        behaviour->delayMs = *delay;
        behaviour->dropAfter = *dropAfter;
        behaviour->trickleMs = *trickle;
        behaviour->burst = *burst;
        behaviour->burstLine = burstLine;
        behaviour->floodLine = floodLine;
        behaviour->error = parser.isSet(errorOption);
        behaviour->nonNumeric = parser.isSet(nonNumericOption);
        behaviour->silent = parser.isSet(silentOption);
        state->power = *power == 1;
        state->mute = *mute == 1;
        state->volume = *volume;
        state->input = *input;
        return true;
    }
};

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
                       "  dropafter <n> | trickle <ms> | burst <n> | flood <text>|off | drop | reply <text> |\n"
                       "  replyhex <hex> |\n"
                       "  inject <text> | state | recorded | quit\n"
                       "  reply <text> answers the next command with exactly <text> (queued, one per command);\n"
                       "  inject <text> sends <text> unasked before the next command's reply."));
    parser.addHelpOption();
    const QCommandLineOption portSwitch = portOption();
    const QCommandLineOption bindSwitch = bindOption();
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Print every command and reply on stderr."));
    const QCommandLineOption recordOption(
        QStringLiteral("record"), QStringLiteral("Append every received byte to this file."), QStringLiteral("file"));
    const StartOptions start;
    const QCommandLineOption quitOnEofSwitch = quitOnEofOption();
    parser.addOptions({portSwitch, bindSwitch, verboseOption, recordOption});
    start.addTo(parser);
    parser.addOption(quitOnEofSwitch);
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));

    const auto port = parseInt(parser.value(portSwitch), 0, 65535);
    if (!port)
        return fail(QStringLiteral("--port must be 0..65535"));
    const QHostAddress bind(parser.value(bindSwitch));
    if (bind.isNull() || !bind.isLoopback())
        return fail(QStringLiteral("--bind must be a loopback address (127.0.0.0/8 or ::1)"));

    ZvSimBehaviour behaviour;
    ZvSimState state;
    if (QString why; !start.read(parser, &behaviour, &state, &why))
        return fail(why);

    ZvSimServer server(state, behaviour);
    server.setVerbose(parser.isSet(verboseOption));
    if (parser.isSet(recordOption) && !server.setRecordFile(parser.value(recordOption)))
        return fail(QStringLiteral("cannot open %1: %2").arg(parser.value(recordOption), server.errorString()));
    if (!server.listen(bind, quint16(*port)))
        return fail(
            QStringLiteral("cannot listen on %1:%2: %3").arg(bind.toString()).arg(*port).arg(server.errorString()));
    say("PORT " + QByteArray::number(server.port()));
    if (parser.isSet(verboseOption))
        std::fprintf(stderr, "zvsim: listening on %s:%u\n", qPrintable(bind.toString()), unsigned(server.port()));

    Control control(server);
    const ControlChannel channel(parser.isSet(quitOnEofSwitch), [&control](const QByteArray& line) {
        control.execute(line);
        return true;
    });

    const int rc = app.exec();
    server.close();
    return rc;
}
