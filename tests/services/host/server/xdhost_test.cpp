// The host to try by hand (tools/xdhost): it starts on loopback with the project's contracts,
// says where its pages are, answers the calls every service shares and ends with its input; its
// side channel is announced where it listens; its token and log options.
#include "core/io/httptransfer.h"
#include "tests/support/peers/mariadbfixture.h"
#include "tests/support/peers/peerprocess.h"
#include "tests/support/procstatus.h"
#include "tests/support/testhome.h"

#include "services/host/server/jwtcheck.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QThread>
#include <QWebSocket>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace {
// Starts xdhost on a free port with the extra arguments, under `launcher` (a program and its own
// arguments) when one is given; its port, empty when it did not get ready (why in errorString()).
QByteArray startHost(PeerProcess& tool, const QStringList& extra = {}, const QStringList& launcher = {})
{
    const QStringList args =
        QStringList {PeerProcess::toolPath(QStringLiteral("xdhost/xdhost")), QStringLiteral("--port"),
                     QStringLiteral("0"), QStringLiteral("--quit-on-eof")} +
        extra;
    const bool started = launcher.isEmpty() ? tool.start(args.first(), args.mid(1))
                                            : tool.start(launcher.first(), launcher.mid(1) + args);
    QByteArray port;
    if (!started || !tool.waitForReady(QDeadlineTimer(10000), [&port](const QByteArray& key, const QByteArray& value) {
            if (key == "PORT")
                port = value;
        }))
        return {};
    return port;
}

HttpResponse callHost(const QByteArray& port, const QString& path, const QByteArray& authorization = {})
{
    HttpRequest r;
    r.url = QStringLiteral("http://127.0.0.1:%1/xdata").arg(QString::fromLatin1(port)) + path;
    if (!authorization.isEmpty())
        r.headers << HttpHeader {"Authorization", authorization};
    r.inactivityTimeoutMs = 5000;
    return httpTransfer(r);
}

TEST(XdHostTool, ServesTheProjectsContractsOnLoopback)
{
    TestHome home;
    PeerProcess tool;
    ASSERT_TRUE(tool.start(PeerProcess::toolPath(QStringLiteral("xdhost/xdhost")),
                           {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quit-on-eof")}))
        << tool.errorString().toStdString();
    QMap<QByteArray, QByteArrayList> said;
    const QDeadlineTimer deadline(10000);
    for (;;) {
        const QByteArray line = tool.readLine(deadline);
        ASSERT_FALSE(line.isEmpty()) << "xdhost did not get ready";
        if (line == "READY")
            break;
        said[line.left(line.indexOf(' '))] << line.mid(line.indexOf(' ') + 1);
    }
    const QByteArray port = said.value("PORT").value(0);
    ASSERT_FALSE(port.isEmpty());
    const QString base = QStringLiteral("http://127.0.0.1:%1/xdata").arg(QString::fromLatin1(port));
    EXPECT_EQ(said.value("SWAGGER").value(0), (base + QStringLiteral("/SwaggerUI")).toLatin1());
    EXPECT_EQ(said.value("REDOC").value(0), (base + QStringLiteral("/redoc")).toLatin1());
    EXPECT_EQ(said.value("SERVICE"),
              (QByteArrayList {(base + QStringLiteral("/DBService")).toLatin1(),
                               (base + QStringLiteral("/DNSService")).toLatin1(),
                               (base + QStringLiteral("/LoginService")).toLatin1()}));

    const auto call = [](const QByteArray& method, const QString& url, const QByteArray& body = {}) {
        HttpRequest r;
        r.method = method;
        r.url = url;
        r.body = body;
        r.inactivityTimeoutMs = 5000;
        return httpTransfer(r);
    };
    EXPECT_EQ(call("GET", base + QStringLiteral("/DBService/Sum?A=1.5&B=2")).body, R"({"value":3.5})");
    EXPECT_EQ(call("POST", base + QStringLiteral("/DNSService/EchoString"), R"({"Value":"hi"})").body,
              R"({"value":"hi"})");
    EXPECT_EQ(call("POST", base + QStringLiteral("/DBService/GetTable"), R"({"atable":"USERS","asql":""})").status,
              500);
    const QJsonObject doc = QJsonDocument::fromJson(call("GET", base + QStringLiteral("/openapi.json")).body).object();
    EXPECT_TRUE(doc[QStringLiteral("paths")].toObject().contains(QStringLiteral("/LoginService/GetRemoteIP")));

    EXPECT_TRUE(tool.stop()) << tool.errorString().toStdString();
}

TEST(XdHostTool, ServesTheTableServiceOverTheDatabaseWhenItIsConfigured)
{
    TestHome home;
    ScratchDatabase db(QStringLiteral("xdhost"));
    ASSERT_TRUE(db.ok()) << db.errorString().toStdString();
    ASSERT_TRUE(
        home.writeSetting(QStringLiteral("tDBserviceCFG.json"), QJsonDocument(db.tableServiceSettings()).toJson()));
    PeerProcess tool;
    const QByteArray port = startHost(tool);
    ASSERT_FALSE(port.isEmpty()) << tool.errorString().toStdString();
    HttpRequest r;
    r.method = "POST";
    r.url = QStringLiteral("http://127.0.0.1:%1/xdata/DBService/GetTable").arg(QString::fromLatin1(port));
    r.body = R"({"atable":"USERS","asql":"CUSTOMER = 1"})";
    r.inactivityTimeoutMs = 5000;
    EXPECT_EQ(httpTransfer(r).body, R"({"value":"OK 2 records"})");
    // The table service's own Sum: a result out of range is the caller's error, said plainly.
    const HttpResponse overflow = callHost(port, QStringLiteral("/DBService/Sum?A=1e308&B=1e308"));
    EXPECT_EQ(overflow.status, 400) << overflow.body.toStdString();
    EXPECT_TRUE(overflow.body.contains("out of the range")) << overflow.body.toStdString();
    EXPECT_TRUE(tool.stop()) << tool.errorString().toStdString();
}

TEST(XdHostTool, TheSideChannelIsAnnouncedWhereTheHostListens)
{
    TestHome home;
    ScratchDatabase db(QStringLiteral("xdhostws"));
    ASSERT_TRUE(db.ok()) << db.errorString().toStdString();
    QJsonObject settings = db.tableServiceSettings();
    settings.insert(QStringLiteral("EnableWS"), true);
    ASSERT_TRUE(home.writeSetting(QStringLiteral("tDBserviceCFG.json"), QJsonDocument(settings).toJson()));
    PeerProcess tool;
    const QByteArray port = startHost(tool);
    ASSERT_FALSE(port.isEmpty()) << "xdhost did not get ready: " << tool.errorString().toStdString();

    const HttpResponse a = callHost(port, QStringLiteral("/DBService/WSConnectInfo"));
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    const QJsonObject info = QJsonDocument::fromJson(a.body).object();
    EXPECT_EQ(info[QStringLiteral("Host")].toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(info[QStringLiteral("port")].toInt(), port.toInt());
    EXPECT_EQ(info[QStringLiteral("PathName")].toString(), QStringLiteral("DBServiceWS"));

    // The upgrade is taken where the info says, and the peer gets its id.
    QWebSocket socket;
    QStringList frames;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& f) { frames << f; });
    socket.open(QUrl(QStringLiteral("ws://%1:%2/%3")
                         .arg(info[QStringLiteral("Host")].toString())
                         .arg(info[QStringLiteral("port")].toInt())
                         .arg(info[QStringLiteral("PathName")].toString())));
    QElapsedTimer t;
    t.start();
    while (frames.isEmpty() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(frames.first().contains(QStringLiteral("mkGuid"))) << frames.first().toStdString();
    socket.close();
    EXPECT_TRUE(tool.stop()) << tool.errorString().toStdString();
}

// The host's limits from its settings file CFG/tXDServer.json: a body over the file's cap is
// refused, one under it served; the file gives no token rules (those come from the switches); a
// file that is no JSON object keeps the host from starting.
TEST(XdHostTool, TheHostsLimitsComeFromItsSettingsFile)
{
    struct Row {
        const char* name;
        QByteArray settings;
        bool starts;
    };
    const std::vector<Row> rows {
        {"limits from the file", R"({"maxRequestBytes":100,"EnableJWT":true,"JWTAllowAnon":false})", true},
        {"not a JSON object", "maxRequestBytes=100", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestHome home;
        ASSERT_TRUE(home.writeSetting(QStringLiteral("tXDServer.json"), row.settings));
        PeerProcess tool;
        const QByteArray port = startHost(tool);
        if (!row.starts) {
            EXPECT_TRUE(port.isEmpty()) << "xdhost started with settings it cannot read";
            continue;
        }
        ASSERT_FALSE(port.isEmpty()) << tool.errorString().toStdString();
        const auto echo = [&port](int size) {
            HttpRequest r;
            r.method = "POST";
            r.url = QStringLiteral("http://127.0.0.1:%1/xdata/DNSService/EchoString").arg(QString::fromLatin1(port));
            r.body = R"({"Value":")" + QByteArray(size, 'x') + R"("})";
            r.inactivityTimeoutMs = 5000;
            return httpTransfer(r).status;
        };
        EXPECT_EQ(echo(10), 200) << "no token asked: the file's token rules are not taken";
        EXPECT_EQ(echo(200), 413);
        EXPECT_TRUE(tool.stop()) << tool.errorString().toStdString();
    }
}

// The token switches from the command line, and the log they leave, which carries no secret.
TEST(XdHostTool, TokenOptionsAndTheLog)
{
    TestHome home;
    const QString secretFile = home.path() + QStringLiteral("/jwt.secret");
    const QString logFile = home.path() + QStringLiteral("/xdhost.log");
    const QString secret = QStringLiteral("zz-secret-of-the-test-host");
    {
        QFile f(secretFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(secret.toUtf8() + '\n');
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray good = "Bearer " + signHS256("{\"exp\":" + QByteArray::number(now + 600) + '}', secret);
    const QByteArray expired = "Bearer " + signHS256("{\"exp\":" + QByteArray::number(now - 600) + '}', secret);
    struct Row {
        const char* name;
        QStringList options;
        int anonymous, withGood, withExpired; // statuses
    };
    const std::vector<Row> rows {
        {"no tokens", {}, 200, 200, 200},
        {"tokens", {QStringLiteral("--jwt-secret-file"), secretFile}, 401, 200, 401},
        {"tokens, anonymous calls allowed",
         {QStringLiteral("--jwt-secret-file"), secretFile, QStringLiteral("--allow-anon")},
         200,
         200,
         401},
        {"tokens, expired ones allowed",
         {QStringLiteral("--jwt-secret-file"), secretFile, QStringLiteral("--allow-expired")},
         401,
         200,
         200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PeerProcess tool;
        const QByteArray port = startHost(tool, row.options + QStringList {QStringLiteral("--log"), logFile});
        ASSERT_FALSE(port.isEmpty()) << tool.errorString().toStdString();
        const QString sum = QStringLiteral("/DBService/Sum?A=1&B=2");
        EXPECT_EQ(callHost(port, sum).status, row.anonymous);
        EXPECT_EQ(callHost(port, sum, good).status, row.withGood);
        EXPECT_EQ(callHost(port, sum, expired).status, row.withExpired);
        EXPECT_TRUE(tool.stop()) << tool.errorString().toStdString();
    }
    QFile log(logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("Server Started")) << text.left(2000).toStdString();
    EXPECT_TRUE(text.contains("Token refused"));
    EXPECT_FALSE(text.contains("zz-secret"));
    EXPECT_FALSE(text.contains(good.mid(7, 40)));

    // A secret others may read is not taken: the host does not start.
    QFile::setPermissions(secretFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    PeerProcess refused;
    EXPECT_TRUE(startHost(refused, {QStringLiteral("--jwt-secret-file"), secretFile}).isEmpty());
    refused.stop();
}

// Connections of other clients to the database, now.
int otherConnections(ScratchDatabase& db)
{
    return db
        .value(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '%1' AND ID <> "
                              "CONNECTION_ID()")
                   .arg(db.name()))
        .toInt();
}

// The database server's warnings of connections to that database that a client left without
// closing them.
QByteArrayList abortedConnections(const ScratchDatabase& db)
{
    QFile f(db.server().errorLog);
    if (!f.open(QIODevice::ReadOnly))
        return {QByteArrayLiteral("the server's log cannot be read")};
    QByteArrayList found;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.contains("Aborted connection") && line.contains("to db: '" + db.name().toUtf8() + '\''))
            found << line;
    return found;
}

QByteArray fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// SIGTERM, SIGINT and the end of its input end the host alike: its shutdown runs to its end (the
// table readers stopped, every database connection closed as a client closes one) and it exits
// with 0. None of its threads was made before the thread manager that lists it.
TEST(XdHostTool, SignalsEndItWithTheShutdownTheEndOfInputRuns)
{
    struct Row {
        const char* name;
        int signal; // 0: its input ends
        QByteArray reason; // as its last record gives it
    };
    const std::vector<Row> rows {
        {"SIGTERM", SIGTERM, "signal 15"},
        {"SIGINT", SIGINT, "signal 2"},
        {"the end of input", 0, "end of input"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestHome home;
        ScratchDatabase db(QStringLiteral("xdhostend"));
        ASSERT_TRUE(db.ok()) << db.errorString().toStdString();
        QJsonObject settings = db.tableServiceSettings();
        settings.insert(QStringLiteral("Tables"), QStringLiteral("USERS,CUSTOMERS,DEVICES"));
        ASSERT_TRUE(home.writeSetting(QStringLiteral("tDBserviceCFG.json"), QJsonDocument(settings).toJson()));
        const QString logFile = home.file(QStringLiteral("xdhost.log"));
        const QString errFile = home.file(QStringLiteral("xdhost.err"));
        PeerProcess tool;
        // Its standard error to a file; the shell becomes the host, so its pid is the host's.
        const QByteArray port = startHost(
            tool, {QStringLiteral("--log"), logFile},
            {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exec \"$@\" 2>\"$0\""), errFile});
        ASSERT_FALSE(port.isEmpty()) << tool.errorString().toStdString();

        // A reader per table, and the connections of the threads that served the calls.
        for (const char* table : {"USERS", "CUSTOMERS", "DEVICES"})
            EXPECT_EQ(
                callHost(port, QStringLiteral("/DBService/GetHotTable?atable=%1").arg(QLatin1String(table))).status,
                200);
        HttpRequest r;
        r.method = "POST";
        r.url = QStringLiteral("http://127.0.0.1:%1/xdata/DBService/GetTable").arg(QString::fromLatin1(port));
        r.body = R"({"atable":"USERS","asql":"CUSTOMER = 1"})";
        r.inactivityTimeoutMs = 5000;
        EXPECT_EQ(httpTransfer(r).body, R"({"value":"OK 2 records"})");
        ASSERT_GT(otherConnections(db), 0) << "the host holds database connections";

        if (row.signal) {
            ASSERT_EQ(::kill(tool.pid(), row.signal), 0);
            // It ends by itself; its input stays open until it has.
            QElapsedTimer t;
            t.start();
            while (tool.isRunning() && t.elapsed() < 20000)
                QThread::msleep(20);
        }
        EXPECT_TRUE(tool.stop(20000)) << tool.errorString().toStdString();

        const QByteArray log = fileText(logFile);
        EXPECT_TRUE(log.contains("Server Stopped")) << log.right(2000).toStdString();
        EXPECT_TRUE(log.contains("Shut down = " + row.reason)) << log.right(2000).toStdString();
        const QByteArray errors = fileText(errFile);
        EXPECT_FALSE(errors.contains("made before the thread manager")) << errors.toStdString();
        // Once the server has let every connection go, it has said which were left unclosed.
        QElapsedTimer t;
        t.start();
        while (otherConnections(db) > 0 && t.elapsed() < 10000)
            QThread::msleep(20);
        EXPECT_EQ(otherConnections(db), 0);
        const QByteArrayList aborted = abortedConnections(db);
        EXPECT_TRUE(aborted.isEmpty()) << aborted.join('\n').toStdString();
    }
}

// With few descriptors, more dripping connections than it can hold leave the host waiting, not
// spinning, and it answers again once they are gone.
TEST(XdHostTool, AtTheDescriptorLimitTheHostWaitsAndAnswersOnceConnectionsGo)
{
    TestHome home;
    PeerProcess tool;
    const QByteArray port =
        startHost(tool, {}, {QStringLiteral("/usr/bin/prlimit"), QStringLiteral("--nofile=256:256")});
    ASSERT_FALSE(port.isEmpty()) << tool.errorString().toStdString();
    // Each sends half a head and waits; connecting does not wait for the host to accept. They
    // come from ten addresses, each within its share of the host's places.
    std::vector<int> drippers;
    for (int i = 0; i < 300; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        drippers.push_back(fd);
        sockaddr_in from {};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7f00000a + quint32(i % 10)); // 127.0.0.10 to 127.0.0.19
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port.toUInt()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    QThread::msleep(500);
    for (const int fd : drippers)
        ::send(fd, "POST /xdata/DBService/EchoString HTTP/1.1\r\nHo", 45, MSG_NOSIGNAL | MSG_DONTWAIT);
    QThread::msleep(500);
    const double before = cpuSeconds(tool.pid());
    ASSERT_GE(before, 0);
    QElapsedTimer t;
    t.start();
    QThread::msleep(3000);
    const double cpu = cpuSeconds(tool.pid()) - before;
    // A host that spins takes a core for the whole time; one that waits, next to nothing.
    EXPECT_LT(cpu, 0.3 * double(t.elapsed()) / 1000) << cpu << " s of CPU in " << t.elapsed() << " ms";
    for (const int fd : drippers)
        ::close(fd);
    HttpRequest r;
    r.url = QStringLiteral("http://127.0.0.1:%1/xdata/DBService/Sum?A=1&B=2").arg(QString::fromLatin1(port));
    r.inactivityTimeoutMs = 20000;
    const HttpResponse a = httpTransfer(r);
    EXPECT_EQ(a.status, 200) << a.error.toStdString();
    EXPECT_EQ(a.body, R"({"value":3})");
    EXPECT_TRUE(tool.stop()) << tool.errorString().toStdString();
}
} // namespace
