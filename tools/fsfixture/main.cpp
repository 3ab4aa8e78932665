// fsfixture: the maker's file service (iFS) over a folder tree and its icon store over HTTPS,
// on loopback, for the file-service and icon tests and the demo.
//
//   fsfixture --root <folder> [--icons <folder>] [--dir <folder>] [--quit-on-eof]
//             [--icon-drip-ms <ms>] [--api-drip-ms <ms>] [--icon-stall] [--generated-icons <n>]
//             [--huge-icons <n>]
//
// Misbehaviours: --icon-drip-ms and --api-drip-ms send the icon host's or the file service's
// answers with their head at once and their body one byte per that many ms; --icon-stall makes icon answers announce
// 5,000,000 bytes, send 111 and stall; --generated-icons adds n generated 64 KB SVGs to every icon folder's listing
// (served by the icon host); --huge-icons adds n SVGs of about 200 bytes that declare 5600 x 5600
// pixels and n PNGs of 5600 x 5600 pixels in one colour (a few dozen KB each) to every icon folder's listing.
// --file-drip <bytes>/<ms> sends file downloads (head at once) <bytes> every <ms> ms.
// --root is the files area (S:\zelvo\files, read and write; made when missing), --icons the
// icon store (S:\zelvo\icons and https://127.0.0.1:<port>/icons/, read only; default: the
// project's assets/icons/store), --dir where ca.pem goes (default: a new temporary folder).
// At start it makes a CA and a server certificate and prints, one per line:
//   CA <path>  PORT <https port>  SILENTPORT <port that accepts and never answers>
//   BASE <service address>  ICONBASE <icon base address>  ICONROOT <server icon folder>  READY
// Control lines on stdin:
//   requests   "REQUESTS <n>", then n lines "REQ <method> <status> <body bytes> <target>"
//   connections  "CONNECTIONS <n>": the TLS connections taken (a client that keeps its
//              connection open sends many requests over one)
//   clear      forgets the recorded requests and the count of connections
//   truncate <n>  file bodies break off after n bytes ("OK truncate"); "truncate off" ends it
//   exit       "BYE", then the program ends
#include "tools/common/controlchannel.h"
#include "tools/common/peerio.h"
#include "tools/common/testcerts.h"
#include "tools/fsfixture/fsserver.h"
#include "tools/fsfixture/fsstore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

namespace {
// "<bytes>/<ms>" of --file-drip into the misbehaviour; false when it is not two positive numbers.
bool readFileDrip(const QString& text, FsMisbehaviour* m)
{
    const QStringList pace = text.split(u'/');
    bool bytesOk = false;
    bool msOk = false;
    m->fileDripBytes = pace.value(0).toLongLong(&bytesOk);
    m->fileDripMs = pace.value(1).toInt(&msOk);
    return pace.size() == 2 && bytesOk && msOk && m->fileDripBytes > 0 && m->fileDripMs > 0;
}

// The lines that tell the test where the fixture listens, READY last.
void announce(const TestCerts& certs, const FsServer& server, const FsStore& store, const QString& host)
{
    say("CA " + certs.caFile.toUtf8());
    say("PORT " + QByteArray::number(server.port()));
    say("SILENTPORT " + QByteArray::number(server.silentPort()));
    say("BASE " + (host + QStringLiteral("/api")).toUtf8());
    say("ICONBASE " + (host + QStringLiteral("/icons/")).toUtf8());
    say("ICONROOT " + store.iconsServerRoot().toUtf8());
    say("READY");
}

// One control line other than "exit", answered on stdout.
void runCommand(FsServer& server, const QByteArray& line)
{
    if (line == "clear") {
        server.clear();
        say("OK clear");
    } else if (line.startsWith("truncate ")) {
        const QByteArray arg = line.mid(9).trimmed();
        bool ok = false;
        const qint64 n = arg == "off" ? -1 : arg.toLongLong(&ok);
        if (arg != "off" && (!ok || n < 0)) {
            say("ERROR bad truncate: " + arg);
        } else {
            server.setTruncate(n);
            say("OK truncate");
        }
    } else if (line == "connections") {
        say("CONNECTIONS " + QByteArray::number(server.connections()));
    } else if (line == "requests") {
        say("REQUESTS " + QByteArray::number(server.requests().size()));
        for (const FsRequest& r : server.requests())
            say("REQ " + r.method + ' ' + QByteArray::number(r.status) + ' ' + QByteArray::number(r.bodyBytes) + ' ' +
                r.target);
    } else {
        say("ERROR unknown command: " + line);
    }
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("File and icon service peer for tests and the demo, on loopback."));
    parser.addHelpOption();
    const QCommandLineOption rootOption(QStringLiteral("root"), QStringLiteral("The files area."),
                                        QStringLiteral("folder"));
    const QCommandLineOption iconsOption(QStringLiteral("icons"), QStringLiteral("The icon store."),
                                         QStringLiteral("folder"), QStringLiteral(ZELVO_ICON_STORE));
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Folder for ca.pem."),
                                       QStringLiteral("folder"));
    const QCommandLineOption quitOnEof = quitOnEofOption();
    const QCommandLineOption fileDrip(QStringLiteral("file-drip"),
                                      QStringLiteral("File downloads <bytes> every <ms> ms."),
                                      QStringLiteral("bytes/ms"));
    parser.addOption(fileDrip);
    const QCommandLineOption iconDrip(QStringLiteral("icon-drip-ms"), QStringLiteral("Icon answers one byte per ms."),
                                      QStringLiteral("ms"));
    const QCommandLineOption apiDrip(QStringLiteral("api-drip-ms"), QStringLiteral("Service answers one byte per ms."),
                                     QStringLiteral("ms"));
    const QCommandLineOption iconStall(QStringLiteral("icon-stall"),
                                       QStringLiteral("Icon answers announce 5 MB, send 111 bytes, stall."));
    const QCommandLineOption generated(QStringLiteral("generated-icons"),
                                       QStringLiteral("Generated SVGs per icon folder."), QStringLiteral("n"));
    const QCommandLineOption huge(
        QStringLiteral("huge-icons"),
        QStringLiteral("Icons per icon folder that decode to 5600 x 5600 pixels, of each kind."), QStringLiteral("n"));
    parser.addOptions({rootOption, iconsOption, dirOption, quitOnEof, iconDrip, apiDrip, iconStall, generated, huge});
    parser.process(app);

    const QString root = parser.value(rootOption);
    if (root.isEmpty() || !QDir().mkpath(root)) {
        say("ERROR --root <folder> is needed");
        return 2;
    }
    const QString icons = QDir(parser.value(iconsOption)).absolutePath();
    if (!QDir(icons).exists()) {
        say("ERROR no icon store at " + icons.toUtf8());
        return 2;
    }
    QTemporaryDir tempDir;
    QString dir = parser.value(dirOption);
    if (dir.isEmpty()) {
        tempDir.setAutoRemove(false); // the CA must outlive a client that reads it late
        dir = tempDir.path();
    }
    if (!QDir().mkpath(dir)) {
        say("ERROR cannot make " + dir.toUtf8());
        return 2;
    }

    TestCerts certs;
    QString error;
    if (!makeTestCertsIn(dir, false, &certs, &error)) {
        say("ERROR " + error.toUtf8());
        return 1;
    }

    FsStore store(QDir(root).absolutePath(), icons);
    store.setGeneratedIcons(parser.value(generated).toInt());
    store.setHugeIcons(parser.value(huge).toInt());
    FsServer server(serverTls(certs), store, icons);
    FsMisbehaviour misbehaviour;
    misbehaviour.iconDripMs = parser.value(iconDrip).toInt();
    misbehaviour.apiDripMs = parser.value(apiDrip).toInt();
    misbehaviour.iconStall = parser.isSet(iconStall);
    if (parser.isSet(fileDrip) && !readFileDrip(parser.value(fileDrip), &misbehaviour)) {
        say("ERROR --file-drip wants <bytes>/<ms>");
        return 2;
    }
    server.setMisbehaviour(misbehaviour);
    if (!server.listen(&error)) {
        say("ERROR " + error.toUtf8());
        return 1;
    }
    const QString host = QStringLiteral("https://127.0.0.1:%1").arg(server.port());
    store.setBaseUrl(host);
    announce(certs, server, store, host);

    const ControlChannel channel(parser.isSet(quitOnEof), [&](const QByteArray& line) {
        if (line == "exit") {
            say("BYE");
            app.quit();
            return false;
        }
        runCommand(server, line);
        return true;
    });
    return app.exec();
}
