// dbrelay: a loopback TCP relay in front of the database server, for the table service's tests.
//
// It relays every connection to --target-port on 127.0.0.1, listens on --bind (loopback only) and
// --port (0: a free port), then prints exactly one line "PORT <n>" on stdout.
//
// Control channel: one line per command on stdin, each answered with one line on stdout:
//   cut <text>     the next statement whose command carries <text> (a query's text, or a value
//                  bound to a prepared statement) reaches the server and runs; its answer is
//                  dropped and the connection closed on both sides -> "OK cut <text>"
//   cuts           how many statements were cut so far   -> "CUTS <n>"
//   drop           close every connection now             -> "OK drop <connections closed>"
//   down           close every connection and refuse new ones (nothing listens) -> "OK down"
//   up             listen again on the same port          -> "OK up"
//   quit                                                  -> "BYE", then the program ends
// Anything else answers "ERROR <reason>". At the end of stdin the relay keeps serving, unless
// --quit-on-eof is given.
#include "tools/common/controlchannel.h"
#include "tools/common/peerio.h"
#include "tools/dbrelay/dbrelay.h"

#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dbrelay"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A loopback relay to the database server that cuts on cue."));
    parser.addHelpOption();
    const QCommandLineOption port = portOption();
    const QCommandLineOption bind = bindOption();
    const QCommandLineOption target {QStringLiteral("target-port"),
                                     QStringLiteral("The database server's port on 127.0.0.1."), QStringLiteral("n")};
    const QCommandLineOption quitOnEof = quitOnEofOption();
    parser.addOptions({port, bind, target, quitOnEof});
    parser.process(app);

    const auto listenPort = parseInt(parser.value(port), 0, 65535);
    const auto targetPort = parseInt(parser.value(target), 1, 65535);
    if (!listenPort)
        return fail(QStringLiteral("--port must be 0..65535"));
    if (!targetPort)
        return fail(QStringLiteral("--target-port must be 1..65535"));
    const QHostAddress address(parser.value(bind));
    if (!address.isLoopback())
        return fail(QStringLiteral("--bind must be a loopback address"));

    DbRelay relay(QHostAddress(QHostAddress::LocalHost), quint16(*targetPort));
    if (!relay.listen(address, quint16(*listenPort)))
        return fail(QStringLiteral("cannot listen on %1:%2").arg(address.toString()).arg(*listenPort));

    const ControlChannel control(parser.isSet(quitOnEof), [&relay](const QByteArray& line) {
        if (line.startsWith("cut ")) {
            const QByteArray marker = line.mid(4);
            relay.armCut(marker);
            say("OK cut " + marker);
        } else if (line == "cuts") {
            say("CUTS " + QByteArray::number(relay.cuts()));
        } else if (line == "drop") {
            say("OK drop " + QByteArray::number(relay.dropAll()));
        } else if (line == "down") {
            relay.setDown(true);
            say("OK down");
        } else if (line == "up") {
            say(relay.setDown(false) ? "OK up" : "ERROR cannot listen again on the port");
        } else if (line == "quit") {
            say("BYE");
            QCoreApplication::exit(0);
            return false;
        } else {
            say("ERROR unknown command: " + line);
        }
        return true;
    });
    say("PORT " + QByteArray::number(relay.port()));
    return QCoreApplication::exec();
}
