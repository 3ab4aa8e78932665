// xdhost: a service host with the project's service contracts (the table, DNS and login
// services, as the program registers them at start-up) on 127.0.0.1, for trying the host, its
// OpenAPI document and its API pages in a browser. The table service is the real one over
// MariaDB when its settings file CFG/tDBserviceCFG.json exists below the base folder
// (ZELVO_HOME); the other services' own implementations are not part of it: Sum, EchoString and
// GetRemoteIP answer, the other operations fail with 500.
//
//   xdhost [--port N] [--name xdata] [--webui <dir>] [--jwt-secret-file <file> [--allow-anon]
//          [--allow-expired]] [--log -|<file>]
//
// Prints "PORT <n>" and the addresses of the document and the pages, then serves until it is
// interrupted (Ctrl+C) or its standard input ends when started with --quit-on-eof. It is the
// process's host (xServer), so a side channel reports the address and port it listens on.
#include "core/io/ownersecret.h"
#include "core/reflection/reflect.h"
#include "services/client/base/contract.h"
#include "services/client/dns/idnsservice.h"
#include "services/client/login/iloginservice.h"
#include "services/client/table/idbservice.h"
#include "core/io/basefolder.h"
#include "services/host/server/txdserver.h"
#include "services/host/table/tablereaders.h"
#include "services/host/table/tdbservice.h"
#include "services/host/table/tdbservicecfg.h"
#include "tools/xdhost/textlog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {
// The operations every one of the maker's services shares, for any contract that has them.
class tTryService : public txInterfacedObject {
    ZR_OBJECT(tTryService, txInterfacedObject)
};

// Sum, EchoString and GetRemoteIP where the contract has them; every other operation of the
// contract answers that it is not served here.
OperationTable tryOperations(const ServiceContract& contract)
{
    OperationTable t;
    for (const ServiceContract* c = &contract; c; c = c->base)
        for (const ServiceOperation& op : c->operations) {
            // The side channel's questions are answered as every service answers them.
            if (t.find(op.name) || txInterfacedObject::baseOperations().find(op.name))
                continue;
            if (op.name == QLatin1String("Sum"))
                t.on(op.name, [op](txInterfacedObject&, const QJsonObject& args) {
                    double sum = 0;
                    for (const ServiceParam& p : op.params)
                        sum += args[p.name].toDouble();
                    return op.result == WireType::Float ? wireValue(sum) : wireValue(qint64(sum));
                });
            else if (op.name == QLatin1String("EchoString") && op.params.size() == 1)
                t.on(op.name, [name = op.params.front().name](txInterfacedObject&, const QJsonObject& args) {
                    return wireValue(args[name].toString());
                });
            else if (op.name == QLatin1String("GetRemoteIP"))
                t.on(op.name, [](txInterfacedObject& s, const QJsonObject&) { return wireValue(s.GetRemoteIP()); });
            else
                t.on(op.name, [](txInterfacedObject&, const QJsonObject&) {
                    return wireFailure(500, QStringLiteral("Not served by this host"));
                });
        }
    return t;
}
} // namespace

ZR_REGISTER(tTryService, "x.tools")
{}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("xdhost"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A service host with the project's services on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("TCP port (0: a free one)."),
                                        QStringLiteral("n"), QStringLiteral("2002"));
    const QCommandLineOption nameOption(QStringLiteral("name"), QStringLiteral("Base path segment."),
                                        QStringLiteral("name"), QStringLiteral("xdata"));
    const QCommandLineOption webuiOption(QStringLiteral("webui"),
                                         QStringLiteral("Folder holding swagger-ui-dist and redoc."),
                                         QStringLiteral("dir"), QStringLiteral(ZELVO_WEBUI_DIR));
    const QCommandLineOption eofOption(QStringLiteral("quit-on-eof"), QStringLiteral("End when standard input ends."));
    const QCommandLineOption secretOption(
        QStringLiteral("jwt-secret-file"),
        QStringLiteral("Require HS256 bearer tokens signed with the first line of this file (readable by its owner "
                       "only)."),
        QStringLiteral("file"));
    const QCommandLineOption anonOption(QStringLiteral("allow-anon"),
                                        QStringLiteral("With tokens on, let calls without a token through."));
    const QCommandLineOption expiredOption(QStringLiteral("allow-expired"),
                                           QStringLiteral("With tokens on, let calls with an expired token through."));
    const QCommandLineOption logOption(
        QStringLiteral("log"), QStringLiteral("Write the log records readably to a file (\"-\": standard error)."),
        QStringLiteral("file"));
    parser.addOptions(
        {portOption, nameOption, webuiOption, eofOption, secretOption, anonOption, expiredOption, logOption});
    parser.process(app);

    std::unique_ptr<TextLog> textLog;
    if (parser.isSet(logOption)) {
        const QString to = parser.value(logOption);
        std::FILE* out = to == QLatin1String("-") ? stderr : std::fopen(QFile::encodeName(to).constData(), "a");
        if (!out) {
            std::fprintf(stderr, "xdhost: cannot write the log to %s\n", qPrintable(to));
            return 2;
        }
        textLog = std::make_unique<TextLog>(out, out != stderr);
        setLogProvider(textLog.get());
    }
    if ((parser.isSet(anonOption) || parser.isSet(expiredOption)) && !parser.isSet(secretOption)) {
        std::fprintf(stderr, "xdhost: --allow-anon and --allow-expired go with --jwt-secret-file\n");
        return 2;
    }

    registerTableServiceContract();
    registerDnsService();
    registerLoginService();

    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535) {
        std::fprintf(stderr, "xdhost: not a port: %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    // The process's host, which the services' side channels report.
    xServer = newObject<txServer>();
    tXDServer* host = xServer->getxd();
    host->listenAddress = QStringLiteral("127.0.0.1");
    host->port = port;
    host->Name = parser.value(nameOption);
    host->hostname = QStringLiteral("127.0.0.1");
    host->webUIDir = parser.value(webuiOption);
    if (parser.isSet(secretOption)) {
        QString why;
        const std::optional<QString> secret = readOwnerSecret(parser.value(secretOption), &why);
        if (!secret) {
            std::fprintf(stderr, "xdhost: no token secret: %s\n", qPrintable(why));
            return 2;
        }
        host->EnableJWT = true;
        host->JWTSecret = *secret;
        host->JWTAllowAnon = parser.isSet(anonOption);
        host->JWTAllowExpired = parser.isSet(expiredOption);
    }
    // The table service's settings, when there are any, make it the real one.
    std::unique_ptr<tDBserviceCFG> dbcfg;
    if (QFile::exists(baseFolder() + QStringLiteral("/CFG/tDBserviceCFG.json")))
        dbcfg.reset(newObject<tDBserviceCFG>());
    for (const ServiceContract* c : registeredServiceContracts())
        host->addService(
            *c, [] { return std::unique_ptr<txInterfacedObject>(newObject<tTryService>()); }, tryOperations(*c));
    if (dbcfg)
        addTableService(*host);
    if (!host->start()) {
        std::fprintf(stderr, "xdhost: the host did not start: %s\n",
                     qPrintable(host->getErrors().join(QStringLiteral("; "))));
        return 1;
    }
    if (!QFile::exists(host->webUIDir + QStringLiteral("/swagger-ui-dist/package.json")))
        std::fprintf(stderr, "xdhost: no API page files in %s (scripts/webui.sh installs them)\n",
                     qPrintable(host->webUIDir));

    host->port = host->listeningPort();
    std::printf("PORT %u\n", unsigned(host->listeningPort()));
    std::printf("OPENAPI %s/openapi.json\nSWAGGER %s\nREDOC %s\n", qPrintable(host->LiveURL()),
                qPrintable(host->LiveSwaggerURL()), qPrintable(host->RedocURL()));
    for (const ServiceContract* c : host->services())
        std::printf("SERVICE %s/%s\n", qPrintable(host->LiveURL()), qPrintable(c->serviceName()));
    std::printf("READY\n");
    std::fflush(stdout);

    std::unique_ptr<QSocketNotifier> input;
    if (parser.isSet(eofOption)) {
        input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(input.get(), &QSocketNotifier::activated, &app, [&] {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                app.quit();
        });
    }
    const int status = app.exec();
    TableReaders().stopAll();
    delete xServer;
    xServer = nullptr;
    dbcfg.reset();
    setLogProvider(nullptr);
    return status;
}
