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
// Prints "PORT <n>" and the addresses of the document and the pages, then serves until SIGTERM
// or SIGINT (Ctrl+C) comes, or its standard input ends when started with --quit-on-eof; each of
// them ends it with the same shutdown (the host stopped, the table readers stopped, the database
// connections closed), and a second signal during it ends the process at once. It is the
// process's host (xServer), so a side channel reports the address and port it listens on.
#include "core/io/basefolder.h"
#include "core/io/ownersecret.h"
#include "core/logger.h"
#include "core/objects/tao.h"
#include "core/reflection/reflect.h"
#include "core/thread/ttm.h"
#include "services/client/base/contract.h"
#include "services/client/dns/idnsservice.h"
#include "services/client/login/iloginservice.h"
#include "services/client/table/idbservice.h"
#include "services/host/server/txdserver.h"
#include "services/host/table/tablereaders.h"
#include "services/host/table/tdbservice.h"
#include "services/host/table/tdbservicecfg.h"
#include "tools/xdhost/textlog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include <fcntl.h>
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

namespace {
struct HostOptions {
    int port = 0;
    QString name;
    QString webui;
    QString secretFile; // empty: no tokens
    bool allowAnon = false;
    bool allowExpired = false;
    bool quitOnEof = false;
    std::optional<QString> log; // "-": standard error
};

// The switches; nullopt, with why on standard error, when they make no sense.
std::optional<HostOptions> readOptions(const QCoreApplication& app)
{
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

    HostOptions o;
    bool portOk = false;
    o.port = parser.value(portOption).toInt(&portOk);
    if (!portOk || o.port < 0 || o.port > 65535) {
        std::fprintf(stderr, "xdhost: not a port: %s\n", qPrintable(parser.value(portOption)));
        return std::nullopt;
    }
    o.name = parser.value(nameOption);
    o.webui = parser.value(webuiOption);
    o.secretFile = parser.value(secretOption);
    o.allowAnon = parser.isSet(anonOption);
    o.allowExpired = parser.isSet(expiredOption);
    o.quitOnEof = parser.isSet(eofOption);
    if (parser.isSet(logOption))
        o.log = parser.value(logOption);
    if ((o.allowAnon || o.allowExpired) && o.secretFile.isEmpty()) {
        std::fprintf(stderr, "xdhost: --allow-anon and --allow-expired go with --jwt-secret-file\n");
        return std::nullopt;
    }
    return o;
}

// The readable log, installed as the process's log; nullptr (said why) when it cannot be written.
std::unique_ptr<TextLog> openTextLog(const QString& to)
{
    std::FILE* out = to == QLatin1String("-") ? stderr : std::fopen(QFile::encodeName(to).constData(), "a");
    if (!out) {
        std::fprintf(stderr, "xdhost: cannot write the log to %s\n", qPrintable(to));
        return nullptr;
    }
    auto log = std::make_unique<TextLog>(out, out != stderr);
    setLogProvider(log.get());
    return log;
}

// The host's own settings (its limits: connections, body sizes and budget, time limits,
// threads) from CFG/tXDServer.json below the base folder, when there is one. Where it listens and
// its token come from the switches only, so a token never rests in a file others may read.
bool loadHostSettings(tXDServer& host)
{
    const QString file = baseFolder() + QStringLiteral("/CFG/tXDServer.json");
    if (!QFile::exists(file))
        return true;
    const bool enableJWT = host.EnableJWT, allowAnon = host.JWTAllowAnon, allowExpired = host.JWTAllowExpired;
    const QString secret = host.JWTSecret;
    if (!aoLoadFile(host, file, false)) {
        std::fprintf(stderr, "xdhost: the host's settings in %s could not be read\n", qPrintable(file));
        return false;
    }
    host.EnableJWT = enableJWT;
    host.JWTSecret = secret;
    host.JWTAllowAnon = allowAnon;
    host.JWTAllowExpired = allowExpired;
    return true;
}

// The process's host on 127.0.0.1 as the switches say, with every registered contract served by
// tTryService, and the real table service where there is one; false, with why on standard
// error, when it cannot be set up.
bool setUpHost(tXDServer& host, const HostOptions& o, bool realTableService)
{
    if (!loadHostSettings(host))
        return false;
    host.listenAddress = QStringLiteral("127.0.0.1");
    host.port = o.port;
    host.Name = o.name;
    host.hostname = QStringLiteral("127.0.0.1");
    host.webUIDir = o.webui;
    if (!o.secretFile.isEmpty()) {
        QString why;
        const std::optional<QString> secret = readOwnerSecret(o.secretFile, &why);
        if (!secret) {
            std::fprintf(stderr, "xdhost: no token secret: %s\n", qPrintable(why));
            return false;
        }
        host.EnableJWT = true;
        host.JWTSecret = *secret;
        host.JWTAllowAnon = o.allowAnon;
        host.JWTAllowExpired = o.allowExpired;
    }
    for (const ServiceContract* c : registeredServiceContracts())
        host.addService(
            *c, [] { return std::unique_ptr<txInterfacedObject>(newObject<tTryService>()); }, tryOperations(*c));
    if (realTableService)
        addTableService(host);
    return true;
}

// The lines a test or a person reads to find the host: "PORT <n>", the pages, the services, and
// "READY" last.
void announce(tXDServer& host)
{
    host.port = host.listeningPort();
    std::printf("PORT %u\n", unsigned(host.listeningPort()));
    std::printf("OPENAPI %s/openapi.json\nSWAGGER %s\nREDOC %s\n", qPrintable(host.LiveURL()),
                qPrintable(host.LiveSwaggerURL()), qPrintable(host.RedocURL()));
    for (const ServiceContract* c : host.services())
        std::printf("SERVICE %s/%s\n", qPrintable(host.LiveURL()), qPrintable(c->serviceName()));
    std::printf("READY\n");
    std::fflush(stdout);
}

// Ends the event loop when SIGTERM or SIGINT comes, so that main runs its shutdown as at the end
// of input. A handler may do next to nothing: it writes the signal's number into a pipe, which
// the loop reads. After the first signal both go back to their default, so that a second one
// ends a shutdown that hangs.
class EndOnSignals {
public:
    explicit EndOnSignals(QCoreApplication& app)
    {
        if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            std::perror("xdhost: no pipe for signals");
            return;
        }
        m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &app, [this, &app] {
            unsigned char number = 0;
            if (::read(s_pipe[0], &number, 1) != 1)
                return;
            std::signal(SIGTERM, SIG_DFL);
            std::signal(SIGINT, SIG_DFL);
            m_signal = number;
            app.quit();
        });
        struct sigaction a {};
        a.sa_handler = &EndOnSignals::handle;
        sigemptyset(&a.sa_mask);
        a.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &a, nullptr);
        ::sigaction(SIGINT, &a, nullptr);
    }
    ~EndOnSignals()
    {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        m_notifier.reset();
        for (int& fd : s_pipe)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    }
    EndOnSignals(const EndOnSignals&) = delete;
    EndOnSignals& operator=(const EndOnSignals&) = delete;

    // The signal that ended the loop; 0 when none did.
    int signal() const { return m_signal; }

private:
    static void handle(int number)
    {
        const unsigned char b = static_cast<unsigned char>(number);
        const ssize_t written = ::write(s_pipe[1], &b, 1); // a full pipe has a signal waiting already
        static_cast<void>(written);
    }

    static inline int s_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_signal = 0;
};

// Ends the event loop when standard input ends.
std::unique_ptr<QSocketNotifier> endOnInputEnd(QCoreApplication& app)
{
    auto input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(input.get(), &QSocketNotifier::activated, &app, [&app] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return input;
}

// What every way of ending runs: the host stops taking calls, the table readers and the
// database connections of every thread close, then the thread manager goes.
void shutDown(const QString& why, std::unique_ptr<tDBserviceCFG> dbcfg)
{
    TLogger& log = vyrnFor(QStringLiteral("xdhost"));
    log.Send(QStringLiteral("Shutting down"), why);
    if (xServer)
        xServer->getxd()->setActive(false);
    TableReaders().stopAll();
    delete xServer;
    xServer = nullptr;
    dbcfg.reset();
    stopThreadManager();
    log.Send(QStringLiteral("Shut down"), why);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("xdhost"));
    // Before anything else, so that a signal during the start-up ends it cleanly too.
    EndOnSignals endSignals(app);
    const std::optional<HostOptions> options = readOptions(app);
    if (!options)
        return 2;
    std::unique_ptr<TextLog> textLog;
    if (options->log && !(textLog = openTextLog(*options->log)))
        return 2;

    registerTableServiceContract();
    registerDnsService();
    registerLoginService();
    // The table readers are threads it lists.
    createThreadManager();
    // The process's host, which the services' side channels report.
    xServer = newObject<txServer>();
    tXDServer* host = xServer->getxd();
    // The table service's settings, when there are any, make it the real one.
    std::unique_ptr<tDBserviceCFG> dbcfg;
    if (QFile::exists(baseFolder() + QStringLiteral("/CFG/tDBserviceCFG.json")))
        dbcfg.reset(newObject<tDBserviceCFG>());
    int status = 1;
    QString why = QStringLiteral("the host did not start");
    if (!setUpHost(*host, *options, dbcfg != nullptr)) {
        status = 2;
    } else if (!host->start()) {
        std::fprintf(stderr, "xdhost: the host did not start: %s\n",
                     qPrintable(host->getErrors().join(QStringLiteral("; "))));
    } else {
        if (!QFile::exists(host->webUIDir + QStringLiteral("/swagger-ui-dist/package.json")))
            std::fprintf(stderr, "xdhost: no API page files in %s (scripts/webui.sh installs them)\n",
                         qPrintable(host->webUIDir));
        announce(*host);
        std::unique_ptr<QSocketNotifier> input;
        if (options->quitOnEof)
            input = endOnInputEnd(app);
        status = app.exec();
        why =
            endSignals.signal() ? QStringLiteral("signal %1").arg(endSignals.signal()) : QStringLiteral("end of input");
    }
    shutDown(why, std::move(dbcfg));
    setLogProvider(nullptr);
    return status;
}
