/*
 * Tests tXDServer as an HTTP host for a described service contract. A static contract lists six
 * operations with their verb, typed arguments and result type, and tTestHosted answers them in
 * Call, leaving inherited operations to its base. The fixture records the log, makes a host on a
 * free port under the path "xdata", and registers the contract with a factory. Each test starts
 * the host, sends requests through send() and checks status, exact body, CORS header and log
 * entries. Globals shared with the service (servingHost and the sleep counters) let a running call
 * report what it sees from inside the host.
 */
#include "core/io/httptransfer.h"
#include "core/reflection/reflect.h"
#include "services/client/base/serviceproxy.h"
#include "services/client/base/txdataconnection.h"
#include "services/client/base/txdataservice.h"
#include "services/client/ws/twsclient.h"
#include "services/client/ws/txwsconnectinfo.h"
#include "services/host/server/jwtcheck.h"
#include "services/host/server/txdserver.h"
#include "tests/support/recordinglog.h"
#include "tests/support/refusingport.h"
#include "tests/support/testhome.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

namespace {
// Each operation reads as name, HTTP verb, typed arguments, result type. Callers address the
// contract as TestService, its name without the leading I.
const ServiceContract& testContract()
{
    static const ServiceContract c {
        QStringLiteral("ITestService"),
        QStringLiteral("{0B1F6C1E-4B43-4E36-9D0E-3C3F1C7E2A11}"),
        &iXServiceContract(),
        {
            {QStringLiteral("Sum"),
             HttpVerb::Get,
             {{QStringLiteral("a"), WireType::Integer, {}}, {QStringLiteral("b"), WireType::Integer, {}}},
             WireType::Integer,
             {}},
            {QStringLiteral("EchoString"),
             HttpVerb::Post,
             {{QStringLiteral("s"), WireType::Text, {}}},
             WireType::Text,
             {}},
            {QStringLiteral("Sleep"),
             HttpVerb::Get,
             {{QStringLiteral("ms"), WireType::Integer, {}}},
             WireType::Integer,
             {}},
            {QStringLiteral("Fail"), HttpVerb::Get, {}, WireType::Boolean, {}},
            {QStringLiteral("Guid"), HttpVerb::Get, {}, WireType::Text, {}},
            {QStringLiteral("Thread"), HttpVerb::Get, {}, WireType::Text, {}},
        },
    };
    return c;
}

// Set in SetUp so the Guid operation can read the host's per-call side channel id while a call
// runs.
const tXDServer* servingHost = nullptr;
// Calls of Sleep under way, and the most there were at once.
std::atomic<int> sleepsNow {0};
std::atomic<int> sleepsAtOnce {0};

// The test service: a side channel it reports, and one operation that throws with a detail
// that must never reach the caller.
class tTestHosted : public txInterfacedObject {
    ZR_OBJECT(tTestHosted, txInterfacedObject)
public:
    bool HasWS() override { return true; }
    // The client test reads port 4711 and PathName back from this compact JSON, proving the object
    // travels unchanged.
    QByteArray WSConnectInfo() override
    {
        return QJsonDocument(QJsonObject {{QStringLiteral("Host"), QStringLiteral("127.0.0.1")},
                                          {QStringLiteral("port"), 4711},
                                          {QStringLiteral("PathName"), QStringLiteral("TestServiceWS")},
                                          {QStringLiteral("svc"), QStringLiteral("TestService")}})
            .toJson(QJsonDocument::Compact);
    }
    WireAnswer Call(const ServiceOperation& op, const QJsonObject& args) override
    {
        if (op.name == QLatin1String("Sum"))
            return wireValue(args[QStringLiteral("a")].toInteger() + args[QStringLiteral("b")].toInteger());
        if (op.name == QLatin1String("EchoString")) {
            // A text that starts with "log " asks the service to log its request.
            if (args[QStringLiteral("s")].toString().startsWith(QLatin1String("log ")))
                LogRequest();
            return wireValue(args[QStringLiteral("s")].toString());
        }
        if (op.name == QLatin1String("Sleep")) {
            const int now = ++sleepsNow;
            // Raises sleepsAtOnce to now only when now is larger; a failed compare_exchange_weak
            // reloads most, so with most 1 and now 2 the loop stores 2, and with most 3 it stops
            // at once.
            for (int most = sleepsAtOnce; most < now && !sleepsAtOnce.compare_exchange_weak(most, now);) {}
            QThread::msleep(static_cast<unsigned long>(args[QStringLiteral("ms")].toInteger()));
            --sleepsNow;
            return wireValue(args[QStringLiteral("ms")]);
        }
        if (op.name == QLatin1String("Guid"))
            return wireValue(servingHost->WSGuid() + QLatin1Char('|') + WSG);
        if (op.name == QLatin1String("Thread"))
            return wireValue(QThread::currentThread()->objectName() + QLatin1Char('@') +
                             QString::number(quintptr(QThread::currentThread()), 16));
        if (op.name == QLatin1String("Fail"))
            throw std::runtime_error("table zz_secret_detail is gone");
        return txInterfacedObject::Call(op, args);
    }
};

// A client as the project's service clients are made.
class tTestClient : public txDataService {
    ZR_OBJECT(tTestClient, txDataService)
public:
    using txDataService::create;
};
} // namespace

ZR_REGISTER(tTestHosted, "x.test")
{}
ZR_REGISTER(tTestClient, "x.test")
{}

namespace {
class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        host.reset(newObject<tXDServer>());
        host->port = 0;
        host->Name = QStringLiteral("xdata");
        // Points the service's global at this test's host before any call can reach Guid.
        servingHost = host.get();
        host->addService(testContract(), [] { return std::unique_ptr<txInterfacedObject>(newObject<tTestHosted>()); });
    }
    void TearDown() override
    {
        host.reset();
        setLogProvider(m_old);
    }
    void startHost()
    {
        ASSERT_TRUE(host->start()) << host->getError().toStdString();
        ASSERT_NE(host->listeningPort(), 0);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/xdata").arg(host->listeningPort()); }
    HttpResponse send(const QByteArray& method, const QString& path, const QByteArray& body = {},
                      QList<HttpHeader> headers = {}) const
    {
        HttpRequest r;
        r.method = method;
        r.url = base() + path;
        r.body = body;
        r.headers = headers;
        // Content-Type is added only when there is a body, so GET requests carry none.
        if (!body.isEmpty())
            r.headers << HttpHeader {"Content-Type", "application/json"};
        // Bounds a call to 5 s without traffic, so a host that stops answering fails the test
        // instead of hanging it.
        r.inactivityTimeoutMs = 5000;
        return httpTransfer(r);
    }

    TestHome home;
    RecordingLog log;
    std::unique_ptr<tXDServer> host;

private:
    TLogProvider* m_old = nullptr;
};

TEST_F(HostTest, RouteTableAnswersAsTheWireConventionSays)
{
    startHost();
    struct Row {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        // An empty expected body means the status alone is checked.
        QByteArray answer; // exact body; empty: any
    };
    const std::vector<Row> rows {
        {"scalar GET", "GET", "/TestService/Sum?a=2&b=40", {}, 200, R"({"value":42})"},
        {"route segments ignore case", "GET", "/testservice/sum?a=1&b=1", {}, 200, R"({"value":2})"},
        {"text POST", "POST", "/TestService/EchoString", R"({"s":"grüße & co"})", 200, R"({"value":"grüße & co"})"},
        {"inherited Boolean", "GET", "/TestService/HasWS", {}, 200, R"({"value":true})"},
        {"inherited object", "GET", "/TestService/WSConnectInfo", {}, 200, {}},
        {"GET on a POST operation", "GET", "/TestService/EchoString?s=x", {}, 405, {}},
        {"POST on a GET operation", "POST", "/TestService/Sum", R"({"a":1,"b":2})", 405, {}},
        {"unknown service", "GET", "/NoService/Sum?a=1&b=2", {}, 404, {}},
        {"unknown operation", "GET", "/TestService/Nope", {}, 404, {}},
        {"outside the base", "GET", "/elsewhere/TestService/Sum?a=1&b=2", {}, 404, {}},
        {"a bad number", "GET", "/TestService/Sum?a=two&b=2", {}, 400, {}},
        {"a fraction for an integer", "GET", "/TestService/Sum?a=1.5&b=2", {}, 400, {}},
        {"a missing argument", "GET", "/TestService/Sum?a=1", {}, 400, {}},
        {"a body that is no JSON object", "POST", "/TestService/EchoString", "[\"s\"]", 400, {}},
        {"a body that is no JSON", "POST", "/TestService/EchoString", "s=x", 400, {}},
        {"a member of the wrong kind", "POST", "/TestService/EchoString", R"({"s":5})", 400, {}},
        {"an integer past 32 bits", "GET", "/TestService/Sum?a=2147483648&b=0", {}, 400, {}},
        {"an infinite integer", "GET", "/TestService/Sum?a=inf&b=0", {}, 400, {}},
        {"the largest 32-bit integer", "GET", "/TestService/Sum?a=2147483647&b=0", {}, 200, R"({"value":2147483647})"},
        {"a throwing operation",
         "GET",
         "/TestService/Fail",
         {},
         500,
         R"({"error":{"code":500,"message":"Service failure"}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HttpResponse r = send(row.method, row.path, row.body);
        // ok() means an HTTP answer arrived at all; the status is checked separately, so a 404
        // still passes this line.
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.status, row.status);
        if (!row.answer.isEmpty()) {
            EXPECT_EQ(r.body, row.answer);
        }
        // Checked on every row, errors included, so the thrown detail never leaks into any body.
        EXPECT_FALSE(r.body.contains("zz_secret_detail"));
        // Every answer carries the CORS header, including 4xx and 500 answers.
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    }
    // The failure is the host's to know: logged and kept as its error.
    EXPECT_TRUE(host->getError().contains(QStringLiteral("zz_secret_detail")));
    EXPECT_EQ(host->Status(), tXDServerStatus::xdErrors);
}

TEST_F(HostTest, WithTokensOnTheArgumentsAreCheckedBeforeTheToken)
{
    host->EnableJWT = true;
    host->JWTAllowAnon = false;
    startHost();
    // A token signed with the host's own secret, expiring 600 s from now, so only the 200 row
    // depends on it being accepted.
    const QByteArray good = "Bearer " +
        signHS256("{\"sub\":\"u\",\"exp\":" + QByteArray::number(QDateTime::currentSecsSinceEpoch() + 600) + '}',
                  host->JWTSecret);
    struct Row {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray authorization;
        int status;
    };
    // The order the rows prove: a bad argument (400) or verb (405) is reported before the token is
    // looked at, and 401 comes only once the arguments are good.
    const std::vector<Row> rows {
        {"a missing argument and no token", "GET", "/TestService/Sum?a=1", {}, 400},
        {"the wrong method and a forged token", "POST", "/TestService/Sum", "Bearer a.b.c", 405},
        {"good arguments and no token", "GET", "/TestService/Sum?a=1&b=2", {}, 401},
        {"good arguments and a good token", "GET", "/TestService/Sum?a=1&b=2", good, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QList<HttpHeader> headers;
        if (!row.authorization.isEmpty())
            headers << HttpHeader {"Authorization", row.authorization};
        const HttpResponse r = send(row.method, row.path, {}, headers);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    }
}

TEST_F(HostTest, PreflightAnswersEveryPathWithTheCorsHeaders)
{
    startHost();
    // Includes an unknown service and a bare path, so preflight answers do not depend on routing.
    for (const QString& path :
         {QStringLiteral("/TestService/Sum"), QStringLiteral("/NoService/Nope"), QStringLiteral("/x")}) {
        SCOPED_TRACE(path.toStdString());
        const HttpResponse r = send("OPTIONS", path, {},
                                    {{"Origin", "http://127.0.0.1:9"},
                                     {"Access-Control-Request-Method", "POST"},
                                     {"Access-Control-Request-Headers", "authorization, content-type"}});
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.status, 204);
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
        EXPECT_TRUE(r.header("Access-Control-Allow-Methods").contains("POST"));
        // The requested headers are echoed back exactly as the browser listed them.
        EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "authorization, content-type");
    }
}

TEST_F(HostTest, TheProjectsOwnClientCallsTheHostThroughTheSameDescription)
{
    startHost();
    std::unique_ptr<tTestClient> client(newObject<tTestClient>());
    client->SetURI(base());
    // The proxy builds URLs and bodies from the same contract the host serves, so a mismatch in
    // verb or argument names would fail here.
    const ServiceProxy proxy(client->Connection, testContract());
    EXPECT_EQ(proxy.callInt(QStringLiteral("Sum"), {TValue(qint64(20)), TValue(qint64(22))}), 42);
    // Slash, question mark, equals and a non-ASCII letter must survive the client's encoding and
    // the host's decoding unchanged.
    EXPECT_EQ(proxy.callText(QStringLiteral("EchoString"), {TValue(QStringLiteral("a/b?c=d é"))}),
              QStringLiteral("a/b?c=d é"));
    const iXServiceProxy side(client->Connection, testContract());
    EXPECT_TRUE(side.HasWS());
    std::unique_ptr<txWSConnectInfo> info(newObject<txWSConnectInfo>());
    ASSERT_TRUE(side.WSConnectInfo(*info));
    EXPECT_EQ(info->port, 4711);
    EXPECT_EQ(info->PathName, QStringLiteral("TestServiceWS"));
    // A service failure reaches the client as status 500 with the host's generic message, not the
    // thrown text.
    const ServiceReply failed = proxy.call(QStringLiteral("Fail"));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.serviceMessage, QStringLiteral("Service failure"));
}

TEST_F(HostTest, TheCallersSideChannelIdIsKnownOnlyWhileItsCallRuns)
{
    startHost();
    EXPECT_EQ(send("GET", QStringLiteral("/TestService/Guid"), {}, {{"wsg", "{42-guid}"}}).body,
              R"({"value":"{42-guid}|{42-guid}"})");
    EXPECT_EQ(send("GET", QStringLiteral("/TestService/Guid")).body, R"({"value":"|"})");
    // After the calls the host holds no id, so one caller's id cannot be seen by the next call.
    EXPECT_EQ(host->WSGuid(), QString());
}

TEST_F(HostTest, LogRequestLogsTheRequestWithoutQueryValuesSecretsOrBody)
{
    startHost();
    const QByteArray body = R"({"s":"log 4711-secret"})";
    const HttpResponse r =
        send("POST", QStringLiteral("/TestService/EchoString?pin=2468&user=ann-8642"), body,
             {{"Authorization", "Bearer tok-1357"}, {"User-Agent", "zelvo-test"}, {"X-Private", "hidden-9753"}});
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    std::vector<LogCall> logged;
    for (const LogCall& c : log.calls())
        if (c.logger == QLatin1String("tTestHosted"))
            logged.push_back(c);
    QStringList names;
    for (const LogCall& c : logged)
        names << c.name;
    ASSERT_EQ(names, (QStringList {"Request ", " RawURI ", " Method ", " Headers ", " Content "}));
    EXPECT_EQ(
        logged[0].value.toString(),
        QStringLiteral("http://127.0.0.1:%1/xdata/TestService/EchoString?pin=...&user=...").arg(host->listeningPort()));
    EXPECT_TRUE(logged[1].value.toString().endsWith(QLatin1String("/xdata/TestService/EchoString?pin=...&user=...")));
    EXPECT_EQ(logged[2].value.toString(), QStringLiteral("POST"));
    const QStringList headers = logged[3].value.toStringList();
    EXPECT_TRUE(headers.contains(QStringLiteral("User-Agent=zelvo-test"))) << headers.join(u'|').toStdString();
    // The body is logged only as its length in bytes.
    EXPECT_EQ(logged[4].value.toString(), QStringLiteral("%1 bytes").arg(body.size()));
    // Scans every log entry, not only the service's, for any of the five markers in its name, text
    // or list value.
    for (const LogCall& c : log.calls()) {
        const QString text = c.name + u' ' + c.value.toString() + u' ' + c.value.toStringList().join(u' ');
        for (const char* secret : {"2468", "ann-8642", "tok-1357", "hidden-9753", "4711-secret"})
            EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret << " in " << text.toStdString();
    }
}

TEST_F(HostTest, AutoRegURLIsPublishedAndReservesNothing)
{
    // Read and written through reflection, so this also checks that the property is published
    // under this name.
    const PropInfo* p = host->classInfo().property(u"AutoRegURL");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->get(host.get()).toBool()) << "off by default";
    ASSERT_TRUE(p->set(host.get(), TValue(true)));
    EXPECT_TRUE(host->AutoRegURL);
    startHost();
    QStringList names;
    for (const LogCall& c : log.calls())
        if (c.logger == QLatin1String("tXDServer"))
            names << c.name;
    EXPECT_TRUE(names.contains(QStringLiteral("AChecking if URL needs registering"))) << names.join(u'|').toStdString();
    // Starting with AutoRegURL on logs the check and that nothing was registered, and logs no
    // error.
    EXPECT_TRUE(names.contains(QStringLiteral("No URL reservation on this platform; nothing to register")));
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join(u'\n').toStdString();
    EXPECT_EQ(send("GET", QStringLiteral("/TestService/Sum?a=2&b=3")).body, R"({"value":5})")
        << "the host serves as before";
}

TEST_F(HostTest, SlowCallsRunSideBySide)
{
    startHost();
    constexpr int Calls = 10;
    sleepsAtOnce = 0;
    std::vector<std::future<HttpResponse>> running;
    // Ten clients each ask for a 500 ms sleep at nearly the same moment.
    for (int i = 0; i < Calls; ++i)
        running.push_back(std::async(std::launch::async,
                                     [this] { return send("GET", QStringLiteral("/TestService/Sleep?ms=500")); }));
    for (auto& f : running) {
        const HttpResponse r = f.get();
        EXPECT_EQ(r.status, 200) << r.error.toStdString();
    }
    // Counted by the calls themselves rather than timed, so a busy machine cannot make them
    // look serial: the clients start well within one call's half second of each other.
    EXPECT_GT(sleepsAtOnce.load(), 1) << "the calls ran one after the other";
}

TEST_F(HostTest, ConnectionsAreGivenToTheHostThreadsThatDoNotListen)
{
    // Three host threads; the test expects answers from exactly two of them, the ones given
    // connections.
    host->hostThreads = 3;
    startHost();
    // Each call comes on a connection of its own, which a thread that does not listen serves,
    // alone or nearly (the last connection may not be gone yet); alone, its calls run there.
    QSet<QString> hostThreads;
    for (int i = 0; i < 40; ++i) {
        const HttpResponse r = send("GET", QStringLiteral("/TestService/Thread"));
        ASSERT_EQ(r.status, 200) << r.error.toStdString();
        // The answer is "name@address" from the Thread operation; only threads named xdserver are
        // counted.
        const QString where = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("value")).toString();
        if (where.startsWith(QLatin1String("xdserver@")))
            hostThreads.insert(where);
    }
    EXPECT_EQ(hostThreads.size(), 2);
}

TEST_F(HostTest, ACallRunOnItsConnectionsThreadHoldsNoOtherConnection)
{
    // With two host threads, one thread is given connections, so the sleeping call occupies it.
    host->hostThreads = 2;
    startHost();
    sleepsNow = 0;
    // Alone on the one thread given connections, this call runs there for its three seconds.
    auto sleeping =
        std::async(std::launch::async, [this] { return send("GET", QStringLiteral("/TestService/Sleep?ms=3000")); });
    // Waits up to 500 × 10 ms = 5 s for the sleep to begin before calls on other connections are
    // sent.
    for (int i = 0; i < 500 && sleepsNow.load() == 0; ++i)
        QThread::msleep(10);
    ASSERT_EQ(sleepsNow.load(), 1);
    // Calls on other connections while it runs: each answered before the sleeping one ends.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(send("GET", QStringLiteral("/TestService/Sum?a=1&b=2")).body, R"({"value":3})");
        // sleepsNow still 1 means the Sum was answered while the sleep still held its thread.
        EXPECT_EQ(sleepsNow.load(), 1) << "a call waited for the sleeping one";
    }
    EXPECT_EQ(sleeping.get().body, R"({"value":3000})");
}

TEST_F(HostTest, AnOversizedBodyIsRefusedAndLogged)
{
    host->limits.maxBody = 1024;
    startHost();
    // The wrapper {"s":"…"} adds 8 bytes: this body is 1008 bytes, under the 1024 cap, and the
    // next is 1108, which the log line must name.
    const QByteArray fits = R"({"s":")" + QByteArray(1000, 'a') + R"("})";
    const QByteArray over = R"({"s":")" + QByteArray(1100, 'a') + R"("})";
    EXPECT_EQ(send("POST", QStringLiteral("/TestService/EchoString"), fits).status, 200);
    const HttpResponse r = send("POST", QStringLiteral("/TestService/EchoString"), over);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // The refusal is an HTTP answer, 413 with the CORS header, not a dropped connection.
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    bool logged = false;
    for (const LogCall& c : log.calls())
        logged = logged ||
            (c.name == QStringLiteral("Request too large") &&
             c.value.toString().contains(QStringLiteral("1108 bytes")));
    EXPECT_TRUE(logged);
    // The connection's next request is served as usual.
    EXPECT_EQ(send("GET", QStringLiteral("/TestService/Sum?a=1&b=2")).body, R"({"value":3})");
}

TEST_F(HostTest, StartsStopsAndStartsAgain)
{
    startHost();
    const quint16 first = host->listeningPort();
    // After stopping, the old port must refuse: received stays false within the 2 s connect limit.
    host->setActive(false);
    EXPECT_FALSE(host->getActive());
    EXPECT_EQ(host->Status(), tXDServerStatus::xdNotActive);
    HttpRequest r;
    r.url = QStringLiteral("http://127.0.0.1:%1/xdata/TestService/Sum?a=1&b=1").arg(first);
    r.connectTimeoutMs = 2000;
    EXPECT_FALSE(httpTransfer(r).received);
    startHost();
    EXPECT_EQ(send("GET", QStringLiteral("/TestService/Sum?a=1&b=1")).status, 200);
    EXPECT_EQ(host->Status(), tXDServerStatus::xdActive);
}

TEST_F(HostTest, AnAddressInUseOrNoAddressIsAnErrorNotACrash)
{
    // RefusingPort holds a port, so starting on it fails with exactly one error recorded.
    RefusingPort taken;
    host->port = taken.port();
    EXPECT_FALSE(host->start());
    EXPECT_FALSE(host->getActive());
    EXPECT_EQ(host->getErrors().size(), 1);
    host->port = 0;
    // An unparsable listen address also fails start(), and the error names it.
    host->listenAddress = QStringLiteral("not-an-address");
    EXPECT_FALSE(host->start());
    EXPECT_TRUE(host->getError().contains(QStringLiteral("not-an-address")));
}

TEST_F(HostTest, DerivedAddresses)
{
    struct Row {
        const char* name;
        int port;
        QString name_;
        bool ssl;
        QString hostname;
        QString explicitURL;
        QString serverURL;
        QString liveURL;
        bool sslAfter;
    };
    // Rows read: port, Name, useSSL, hostname, explicit URL, then the expected server URL, live
    // URL and useSSL afterwards. The server URL uses "+" as its host, and the live URL uses
    // hostname or localhost.
    const std::vector<Row> rows {
        {"plain",
         2002,
         QStringLiteral("xdata"),
         false,
         {},
         {},
         QStringLiteral("http://+:2002/xdata"),
         QStringLiteral("http://localhost:2002/xdata"),
         false},
        {"port 443 turns TLS on",
         443,
         QStringLiteral("x"),
         false,
         {},
         {},
         QStringLiteral("https://+:443/x"),
         QStringLiteral("https://localhost:443/x"),
         true},
        {"empty name ends with a slash",
         2001,
         {},
         false,
         {},
         {},
         QStringLiteral("http://+:2001/"),
         QStringLiteral("http://localhost:2001/"),
         false},
        {"a host name for the live URL",
         2002,
         QStringLiteral("xdata"),
         false,
         QStringLiteral("h"),
         {},
         QStringLiteral("http://+:2002/xdata"),
         QStringLiteral("http://h:2002/xdata"),
         false},
        {"an explicit URL is used unchanged", 443, QStringLiteral("x"), false, QStringLiteral("h"),
         QStringLiteral("http://+:9/y"), QStringLiteral("http://+:9/y"), QStringLiteral("http://h:9/y"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<tXDServer> h(newObject<tXDServer>());
        h->port = row.port;
        h->Name = row.name_;
        h->useSSL = row.ssl;
        h->hostname = row.hostname;
        // An explicit URL is kept as given, even with port 443 set, and then useSSL is not turned
        // on.
        h->setServerURL(row.explicitURL);
        EXPECT_EQ(h->getServerURL(), row.serverURL);
        EXPECT_EQ(h->LiveURL(), row.liveURL);
        // The ReDoc address hangs off the live URL, while the Swagger UI address hangs off the
        // server URL with its "+".
        EXPECT_EQ(h->RedocURL(), row.liveURL + QStringLiteral("/redoc"));
        EXPECT_EQ(h->SwaggerURL(), row.serverURL + QStringLiteral("/SwaggerUI"));
        EXPECT_EQ(h->useSSL, row.sslAfter);
    }
}

TEST(txServerTest, GetxdMakesOneHost)
{
    txServer holder;
    tXDServer* a = holder.getxd();
    // getxd returns the same host on repeated calls, made with port 2002, Name "xdata" and not
    // started.
    EXPECT_EQ(a, holder.getxd());
    EXPECT_EQ(a->port, 2002);
    EXPECT_EQ(a->Name, QStringLiteral("xdata"));
    EXPECT_FALSE(a->getActive());
}
} // namespace
