// The service client base against the web-service fixture on loopback: addresses, headers,
// status and error texts, time-outs, TLS, the wire convention of the contract descriptions,
// and the side channel a service offers.
#include "services/client/base/txdataservice.h"

#include "core/reflection/reflect.h"
#include "core/persistence/xj.h"
#include "logging/frontend/probes.h"
#include "services/client/fs/ifs.h"
#include "services/client/base/serviceproxy.h"
#include "services/client/ws/twsclient.h"
#include "services/client/ws/twsmessage.h"
#include "services/client/ws/txwsconnectinfo.h"
#include "tests/support/peers/wsfixture.h"

#include <QElapsedTimer>
#include <QScopeGuard>

// An object a service hands out.
class tTestItem : public TObject {
    ZR_OBJECT(tTestItem, TObject)
public:
    // Name, Count and Active are registered below under these same names, and those are the JSON
    // member names the object uses in request bodies and answers.
    QString Name;
    int Count = 0;
    bool Active = false;
};

// Registering the three properties by name lets the JSON helpers write and fill a tTestItem;
// answer members with other names, such as "Unknown" in the Find test, are ignored.
ZR_REGISTER(tTestItem, "x.test")
{
    c.prop("Name", &tTestItem::Name);
    c.prop("Count", &tTestItem::Count);
    c.prop("Active", &tTestItem::Active);
}

namespace {
const ServiceContract& testContract()
{
    // Built once as a function-local static, so the ServiceOperation pointers and the references
    // the proxies keep stay valid for the whole run. With the base contract's two operations
    // listed first, the contract has nine operations.
    static const ServiceContract c {
        QStringLiteral("ITestService"),
        QStringLiteral("{00000000-0000-0000-0000-000000000001}"),
        &iXServiceContract(),
        {
            {QStringLiteral("Echo"),
             HttpVerb::Get,
             {{QStringLiteral("a"), WireType::Text, {}},
              {QStringLiteral("n"), WireType::Integer, {}},
              {QStringLiteral("f"), WireType::Float, {}},
              {QStringLiteral("b"), WireType::Boolean, {}}},
             WireType::Text,
             {}},
            {QStringLiteral("Count"), HttpVerb::Get, {}, WireType::Integer, {}},
            {QStringLiteral("Ratio"), HttpVerb::Get, {}, WireType::Float, {}},
            {QStringLiteral("Store"),
             HttpVerb::Post,
             {{QStringLiteral("name"), WireType::Text, {}},
              {QStringLiteral("item"), WireType::Object, QStringLiteral("tTestItem")},
              {QStringLiteral("big"), WireType::Int64, {}},
              {QStringLiteral("flag"), WireType::Boolean, {}},
              {QStringLiteral("f"), WireType::Float, {}}},
             WireType::None,
             {}},
            {QStringLiteral("Find"),
             HttpVerb::Get,
             {{QStringLiteral("key"), WireType::Text, {}}},
             WireType::Object,
             QStringLiteral("tTestItem")},
            {QStringLiteral("Put"),
             HttpVerb::Post,
             {{QStringLiteral("item"), WireType::Object, QStringLiteral("tTestItem")}},
             WireType::Boolean,
             {}},
            {QStringLiteral("Rows"), HttpVerb::Get, {}, WireType::Text, {}, AnswerKind::Table},
        },
    };
    return c;
}

// A service client as the table, file and DNS clients are made: it counts its inits and can be
// told to fail one.
class tTestService : public txDataService {
    ZR_OBJECT(tTestService, txDataService)
public:
    using txDataService::create;
    // Counts the calls to init, so the tests can tell when connecting reran it and when it was
    // skipped.
    int inits = 0;
    // Counts onReady notifications. As the connecting test shows, a failed init raises none.
    int ready = 0;
    // When set, the next init ends with SetError, which keeps onReady from firing.
    QString failInit;
    // When set, every address passed through CheckURI is replaced by this one before it is parsed
    // or used.
    QString rewriteTo;

    // The base init runs first and the count comes after it, so inits also counts the calls that
    // then fail through failInit.
    void init() override
    {
        txDataService::init();
        ++inits;
        if (!failInit.isEmpty())
            SetError(failInit);
    }
    void CheckURI(QString& aURI) override
    {
        if (!rewriteTo.isEmpty())
            aURI = rewriteTo;
    }
    void onReadyHandler(TObject*) { ++ready; }
    // A new proxy is made for each call, over the service's current Connection and the test
    // contract, so it follows any later change of address.
    ServiceProxy proxy() const { return ServiceProxy(Connection, testContract()); }
};

// Handlers the tests assign: every call as one line.
class Calls {
public:
    // Writes one line per call with the code, the text, and whether an object came along, so a
    // whole sequence of notifications can be compared as a list.
    void error(int acode, QString aMsg, TObject* aobject)
    {
        lines << QStringLiteral("error %1 %2 %3")
                     .arg(acode)
                     .arg(aMsg, aobject ? QStringLiteral("object") : QStringLiteral("nil"));
    }
    void connectionError(int acode, QString aMsg, TObject*)
    {
        lines << QStringLiteral("connection error %1 %2").arg(acode).arg(aMsg);
    }
    void status(txDataStatus* s) { lines << QStringLiteral("status %1").arg(s->GetStateString()); }
    void internal(txDataStatus* s) { lines << QStringLiteral("internal %1").arg(s->GetStateString()); }
    QStringList lines;
};
} // namespace

ZR_REGISTER(tTestService, "x.test")
{}

namespace {
class DataServiceTest : public ServiceFixtureTest {
protected:
    // The JWT token is global, so it is cleared here; otherwise a token row would leave an
    // Authorization header on later tests' requests.
    void TearDown() override
    {
        setJWTtoken(QString());
        ServiceFixtureTest::TearDown();
    }
    // Every service a test makes reports onerror into calls, so the tests can compare the
    // notification lines.
    std::unique_ptr<tTestService> service(const QString& uri)
    {
        std::unique_ptr<tTestService> s(newService<tTestService>(uri));
        s->onerror = txDataEvent(&calls, &Calls::error);
        return s;
    }
    Calls calls;
};
} // namespace

TEST_F(DataServiceTest, EveryRequestCarriesItsHeaders)
{
    ASSERT_TRUE(fixture().answer("GET", "/TestService/Count", 200, "{\"value\":1}"));
    ASSERT_TRUE(fixture().answer("POST", "/TestService/Put", 200, "{\"value\":true}"));
    std::unique_ptr<tTestItem> item(newObject<tTestItem>());
    struct Row {
        const char* name;
        QString token;
        QString sideChannelId;
        bool useWS;
        QByteArrayList wsg; // values received, in order
        QByteArrayList authorization;
    };
    // Without a side-channel id, wsg is still sent, but empty. Only a connection with UseWS off
    // leaves the header out altogether. A token becomes a single Bearer Authorization header.
    const std::vector<Row> rows = {
        {"no token, no side-channel id: an empty wsg", "", "", true, {""}, {}},
        {"a token", "t0k.en-1", "", true, {""}, {"Bearer t0k.en-1"}},
        {"the side channel's id", "", "G-42", true, {"G-42"}, {}},
        {"connection without the side channel", "", "G-42", false, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clearing the fixture removes its canned answers along with the recorded requests, which
        // is why both answers are registered again below.
        ASSERT_TRUE(fixture().ok("clear"));
        fixture().answer("GET", "/TestService/Count", 200, "{\"value\":1}");
        fixture().answer("POST", "/TestService/Put", 200, "{\"value\":true}");
        setJWTtoken(row.token);
        setWsCurGuid(row.sideChannelId);
        // Cleared so that the token check at the end looks only at the lines logged for this row.
        log.clear();
        const std::unique_ptr<tTestService> s = service(fixture().httpsBase());
        s->Connection->UseWS = row.useWS;
        EXPECT_EQ(s->proxy().callInt(QStringLiteral("Count")), 1);
        EXPECT_TRUE(s->proxy().callBool(QStringLiteral("Put"), {TValue(item.get())}));
        const QList<FixtureRequest> got = fixture().requests();
        ASSERT_EQ(got.size(), 2);
        for (const FixtureRequest& r : got) {
            SCOPED_TRACE(r.method.toStdString());
            EXPECT_EQ(r.values("wsg"), row.wsg);
            // Each request carries exactly one CPU header, the value of getcpu() in upper case.
            EXPECT_EQ(r.values("CPU"), QByteArrayList {getcpu().toUpper().toUtf8()});
            EXPECT_EQ(r.values("Authorization"), row.authorization);
        }
        // The token may travel in the header but must never appear in any log line.
        if (!row.token.isEmpty()) {
            for (const QString& line : log.lines())
                EXPECT_FALSE(line.contains(row.token)) << line.toStdString();
        }
    }
}

TEST_F(DataServiceTest, StatusAndErrorTexts)
{
    ASSERT_TRUE(fixture().answer("GET", "/TestService/Count", 200, "{\"value\":7}"));
    ASSERT_TRUE(fixture().answer("GET", "/TestService/Find", 204));
    ASSERT_TRUE(fixture().answer("GET", "/TestService/Ratio", 500,
                                 "{\"error\":{\"code\":17,\"message\":\"The service could not do it\"}}"));
    ASSERT_TRUE(fixture().answer("POST", "/TestService/Put", 400, "{}"));
    ASSERT_TRUE(fixture().answer("POST", "/TestService/Store", 204));
    struct Row {
        const char* name;
        QString operation;
        QList<TValue> args;
        bool ok;
        int status;
        QString error; // of the call and of the connection
        QString stateString;
        QStringList handlers; // onerror and the connection's onError
        QString serviceMessage;
    };
    // Echo has no canned answer, which gives 404. HasWS is answered only for POST while the
    // contract calls it with GET, which gives 405. Each error text is the status and its reason
    // joined by a colon, and the last row shows that a 200 after errors empties the connection's
    // Error again.
    const std::vector<Row> rows = {
        {"200", "Count", {}, true, 200, "", "Connected", {}, ""},
        {"204 for an object", "Find", {TValue("k")}, true, 204, "", "Connected", {}, ""},
        {"204 for no result",
         "Store",
         {TValue("n"), TValue(static_cast<TObject*>(nullptr)), TValue(qint64(1)), TValue(true), TValue(1.5)},
         true,
         204,
         "",
         "Connected",
         {},
         ""},
        {"404 unknown operation",
         "Echo",
         {TValue("a"), TValue(1), TValue(1.0), TValue(true)},
         false,
         404,
         "404:Not Found",
         "Error",
         {"error 404 404:Not Found nil", "connection error 404 404:Not Found"},
         ""},
        {"500 failure inside the service",
         "Ratio",
         {},
         false,
         500,
         "500:Internal Server Error",
         "Error",
         {"error 500 500:Internal Server Error nil", "connection error 500 500:Internal Server Error"},
         "The service could not do it"},
        {"400 bad argument",
         "Put",
         {TValue(static_cast<TObject*>(nullptr))},
         false,
         400,
         "400:Bad Request",
         "Error",
         {"error 400 400:Bad Request nil", "connection error 400 400:Bad Request"},
         ""},
        {"405 wrong method",
         "HasWS",
         {},
         false,
         405,
         "405:Method Not Allowed",
         "Error",
         {"error 405 405:Method Not Allowed nil", "connection error 405 405:Method Not Allowed"},
         ""},
        {"200 after errors clears the text", "Count", {}, true, 200, "", "Connected", {}, ""},
    };
    ASSERT_TRUE(fixture().answer("POST", "/TestService/HasWS", 200, "{\"value\":true}")); // known for POST only
    const std::unique_ptr<tTestService> s = service(fixture().httpsBase());
    s->Connection->onError = txDataEvent(&calls, &Calls::connectionError);
    // A service that is given an address at creation starts in Connecting before any call.
    EXPECT_EQ(s->Status->GetStateString(), QStringLiteral("Connecting"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.lines.clear();
        const ServiceReply r = s->proxy().call(row.operation, row.args);
        EXPECT_EQ(r.ok, row.ok) << r.error.toStdString();
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.error, row.error);
        EXPECT_EQ(s->Connection->Error, row.error);
        EXPECT_EQ(s->Status->GetStateString(), row.stateString);
        EXPECT_EQ(calls.lines, row.handlers);
        EXPECT_EQ(r.serviceMessage, row.serviceMessage);
        // A failed response is reported through the reply, the connection and the handlers, while
        // geterror stays empty.
        EXPECT_EQ(s->geterror(), QString()); // the hook leaves the service's own error alone
    }
}

TEST_F(DataServiceTest, CallsThatGetNoResponseLeaveTheStateAsItWas)
{
    ASSERT_TRUE(fixture().answer("GET", "/TestService/Count", 404));
    ASSERT_TRUE(fixture().stall("GET", "/TestService/Ratio"));
    struct Row {
        const char* name;
        std::function<QString()> base;
        std::function<void(tTestService&)> setUp;
        QString operation;
        QString errorStart;
        qint64 minMs;
        qint64 maxMs;
    };
    // Each row fails before any HTTP status arrives: a refused port, a server that never answers
    // (bounded by the service's 300 ms time-out, hence at least 250 ms), and a certificate signed
    // by another CA.
    const std::vector<Row> rows = {
        {"refused port", [] { return QStringLiteral("https://127.0.0.1:1"); }, [](tTestService&) {}, "Count",
         "Failed to connect to 127.0.0.1 port 1", 0, 3000},
        {"stalled server, the service's time-out", [] { return fixture().httpsBase(); },
         [](tTestService& s) { s.setTimeout(300); }, "Ratio", "Time-out: no data for 300 ms", 250, 3000},
        {"untrusted certificate", [] { return fixture().httpsBase(); },
         [](tTestService&) { setHttpCaFile(fixture().otherCaFile()); }, "Count", "SSL certificate problem", 0, 3000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The CA file is a global setting; it is set back at the start of each row because the
        // certificate row changes it.
        setHttpCaFile(fixture().caFile());
        const std::unique_ptr<tTestService> s = service(row.base());
        row.setUp(*s);
        // An earlier response put the connection into the error state with its text.
        s->Connection->Error = QStringLiteral("404:Not Found");
        s->Status->setState(txDataState::xdsError);
        calls.lines.clear();
        QElapsedTimer t;
        t.start();
        const ServiceReply r = s->proxy().call(row.operation);
        EXPECT_GE(t.elapsed(), row.minMs);
        EXPECT_FALSE(r.ok);
        // Status 0 marks a reply that never got an HTTP response at all.
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.error.startsWith(row.errorStart)) << r.error.toStdString();
        EXPECT_LT(t.elapsed(), row.maxMs);
        EXPECT_EQ(s->Status->getState(), txDataState::xdsError);
        EXPECT_EQ(s->Connection->Error, QStringLiteral("404:Not Found"));
        // Neither onerror nor the connection's onError is called when no response arrived.
        EXPECT_TRUE(calls.lines.isEmpty());
    }

    // The typed calls raise the failure.
    const std::unique_ptr<tTestService> s = service(QStringLiteral("https://127.0.0.1:1"));
    try {
        // callInt throws EServiceCall instead of returning a reply, so reaching the next line
        // means no exception was thrown.
        s->proxy().callInt(QStringLiteral("Count"));
        ADD_FAILURE() << "no error raised";
    } catch (const EServiceCall& e) {
        EXPECT_EQ(e.reply.status, 0);
        // The exception's text is the same as the reply's error text.
        EXPECT_EQ(QString::fromStdString(e.what()), e.reply.error);
        EXPECT_FALSE(e.reply.error.isEmpty());
    }
}

TEST_F(DataServiceTest, ResponseHookTextsAndNotifications)
{
    const std::unique_ptr<tTestService> s = service(QString());
    s->setOnStatus(tXDStatusEvent(&calls, &Calls::status));
    s->Connection->onError = txDataEvent(&calls, &Calls::connectionError);
    HttpRequest request;
    HttpResponse response;
    // Both flags are set so XDResponse treats this as a full response with a status and a reason.
    response.received = response.complete = true;
    response.status = 502;
    // Line breaks in the reason become commas in the error text, so "Bad\r\nGateway\r\nNow" gives
    // "502:Bad,Gateway,Now".
    response.reason = QStringLiteral("Bad\r\nGateway\r\nNow");
    s->Connection->XDResponse(request, response);
    EXPECT_EQ(s->Connection->Error, QStringLiteral("502:Bad,Gateway,Now"));
    // The order is fixed: the service's onerror first, then the connection's onError, then the
    // status handler with the new state.
    EXPECT_EQ(calls.lines,
              (QStringList {"error 502 502:Bad,Gateway,Now nil", "connection error 502 502:Bad,Gateway,Now",
                            "status Error"}));
    EXPECT_EQ(s->Status, s->Connection->Status); // InternalStatus passed the object on

    // Setting the state to its current value still notifies, the service first.
    calls.lines.clear();
    s->Connection->setInternalStatus(tXDStatusEvent(&calls, &Calls::internal));
    s->Status->setState(txDataState::xdsError);
    s->Status->setStatus(QStringLiteral("x"));
    // setState with the same value and setStatus with a new text each notify once, and each time
    // the internal handler's line comes before the status line.
    EXPECT_EQ(calls.lines, (QStringList {"internal Error", "status Error", "internal Error", "status Error"}));

    struct Row {
        txDataState state;
        const char* text;
    };
    // The text for xdsLive is "Connected", not the enum's own name.
    for (const Row& row : {Row {txDataState::xdsIdle, "Idle"}, Row {txDataState::xdsConnecting, "Connecting"},
                           Row {txDataState::xdsLive, "Connected"}, Row {txDataState::xdsError, "Error"}}) {
        s->Status->setState(row.state);
        EXPECT_EQ(s->Status->GetStateString(), QString::fromLatin1(row.text));
    }
}

TEST_F(DataServiceTest, RequestHookSetsTheLimitsAndReplacesHeaders)
{
    const std::unique_ptr<tTestService> s = service(QString());
    HttpRequest r;
    r.connectTimeoutMs = 11;
    r.inactivityTimeoutMs = 12;
    // The request arrives with its own CPU and wsg values and one extra header X.
    r.headers = {{"CPU", "OTHER"}, {"wsg", "old"}, {"X", "1"}};
    s->Connection->XDRequest(r);
    // Connecting has its own limit, a setting; timeout 0 leaves the response's limit.
    EXPECT_EQ(r.connectTimeoutMs, serviceConnectLimitMs());
    EXPECT_EQ(serviceConnectLimitMs(), 2000);
    EXPECT_EQ(r.inactivityTimeoutMs, 12);
    EXPECT_TRUE(r.deadline.isForever());
    // The hook drops the request's CPU and wsg and appends fresh ones after the headers it keeps,
    // so X ends up first and the old values are gone.
    EXPECT_EQ(r.headers, (QList<HttpHeader> {{"X", "1"}, {"wsg", ""}, {"CPU", getcpu().toUpper().toUtf8()}}));

    // A short response limit does not shorten connecting: a round trip above it would never
    // connect.
    s->setTimeout(100);
    setServiceConnectLimitMs(3500);
    // A deadline on the connection is copied into the request, which is why it is no longer
    // forever below.
    s->Connection->deadline = QDeadlineTimer(60000);
    EXPECT_EQ(s->Connection->timeout, 100);
    s->Connection->XDRequest(r);
    // Set back to the default right after the call, so later tests see 2000 whichever of the
    // checks below fails.
    setServiceConnectLimitMs(2000);
    EXPECT_EQ(r.connectTimeoutMs, 3500);
    // With a response time-out of 100 set, the inactivity limit follows it, while the connect
    // limit stays at the setting of 3500.
    EXPECT_EQ(r.inactivityTimeoutMs, 100);
    EXPECT_FALSE(r.deadline.isForever());
}

TEST_F(DataServiceTest, ConnectingRunsInitOnTheCallingThreadAndSendsNothing)
{
    {
        SCOPED_TRACE("empty address");
        const std::unique_ptr<tTestService> s = service(QString());
        EXPECT_EQ(s->Status->getState(), txDataState::xdsIdle);
        EXPECT_EQ(s->inits, 0);
        EXPECT_TRUE(s->Connection->UseWS);
        // An empty address leaves the service idle with no host and port 0, and init never runs.
        s->SetURI(QString());
        EXPECT_EQ(s->Status->getState(), txDataState::xdsIdle);
        EXPECT_EQ(s->URIHost, QString());
        EXPECT_EQ(s->URIPort, 0);
        EXPECT_EQ(s->inits, 0);
        // With no address, the call is refused before anything is sent, and the text names the
        // operation.
        const ServiceReply r = s->proxy().call(QStringLiteral("Count"));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, QStringLiteral("No service address for Count"));
    }
    {
        SCOPED_TRACE("address given at creation");
        log.clear();
        std::unique_ptr<tTestService> s(new tTestService());
        // onReady is assigned before create, so the notification raised during construction is
        // counted.
        s->onReady = TNotifyEvent(s.get(), &tTestService::onReadyHandler);
        s->create(fixture().httpsBase());
        // Init and onReady run here, on the calling thread, once the address given to create has
        // been parsed; nothing is sent.
        s->AfterConstruction();
        EXPECT_EQ(s->Status->getState(), txDataState::xdsConnecting);
        EXPECT_EQ(s->inits, 1);
        EXPECT_EQ(s->ready, 1);
        EXPECT_TRUE(log.has(QStringLiteral("Service Connected: tTestService")));
        // Setting an address again, even the same one, reruns init and onReady.
        s->SetURI(fixture().httpsBase());
        EXPECT_EQ(s->inits, 2);
        EXPECT_EQ(s->ready, 2);
        s->failInit = QStringLiteral("no proxy");
        s->SetURI(fixture().httpsBase());
        EXPECT_EQ(s->inits, 3);
        EXPECT_EQ(s->ready, 2); // init failed: no onReady
    }
    {
        SCOPED_TRACE("without init");
        std::unique_ptr<tTestService> s(newServiceNoInit<tTestService>(fixture().httpsBase()));
        EXPECT_EQ(s->Status->getState(), txDataState::xdsConnecting);
        EXPECT_EQ(s->inits, 0);
        EXPECT_TRUE(s->Connection->NoAutoInit);
    }
    {
        SCOPED_TRACE("CheckURI rewrites the address before it is used");
        std::unique_ptr<tTestService> s(newService<tTestService>());
        // The rewrite points at the plain-http base, so uriSSL is false even though the https
        // address was the one passed in.
        s->rewriteTo = fixture().httpBase() + QStringLiteral("/api");
        s->SetURI(QStringLiteral("https://elsewhere.example/"));
        EXPECT_EQ(s->getURI(), s->rewriteTo);
        EXPECT_EQ(s->Connection->getURI(), s->rewriteTo);
        EXPECT_EQ(s->Connection->baseAddress(), s->rewriteTo);
        EXPECT_FALSE(s->uriSSL);
    }
    // None of the steps above sent a request to the fixture.
    EXPECT_TRUE(fixture().requests().isEmpty());
}

TEST_F(DataServiceTest, AddressParts)
{
    struct Row {
        const char* name;
        QString uri;
        QString host, path, query;
        int port;
        bool ssl;
        QString base;
    };
    const std::vector<Row> rows = {
        {"full https", "https://svc.zelvo.example:8443/api/v1?x=1&y=2", "svc.zelvo.example", "/api/v1", "x=1&y=2", 8443,
         true, "https://svc.zelvo.example:8443/api/v1"},
        {"scheme in capitals", "HTTPS://Svc.Example/api/", "Svc.Example", "/api/", "", 0, true,
         "HTTPS://Svc.Example/api"},
        {"plain http", "http://127.0.0.1:8080", "127.0.0.1", "", "", 8080, false, "http://127.0.0.1:8080"},
        {"no scheme means https", "127.0.0.1:9/x", "127.0.0.1", "/x", "", 9, true, "https://127.0.0.1:9/x"},
        {"IPv6 literal", "https://[::1]:4443/s", "[::1]", "/s", "", 4443, true, "https://[::1]:4443/s"},
        {"IPv6 literal without port", "https://[::1]/s", "[::1]", "/s", "", 0, true, "https://[::1]/s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<tTestService> s(newServiceNoInit<tTestService>(row.uri));
        EXPECT_EQ(s->URIHost, row.host);
        EXPECT_EQ(s->URIpath, row.path);
        EXPECT_EQ(s->URIQuery, row.query);
        EXPECT_EQ(s->URIPort, row.port);
        EXPECT_EQ(s->uriSSL, row.ssl);
        EXPECT_EQ(s->getURI(), row.uri);
        EXPECT_EQ(s->Connection->baseAddress(), row.base);
    }

    // A bad port is logged; the parts read before it are kept.
    log.clear();
    const std::unique_ptr<tTestService> s(newServiceNoInit<tTestService>(QStringLiteral("https://a.example:1/p")));
    // Port 99999 is out of range, so it is logged and URIPort keeps the 1 of the previous address,
    // while the path takes the new /q.
    s->SetURI(QStringLiteral("https://b.example:99999/q"));
    EXPECT_EQ(log.errors(), QStringList {"parseURI = Invalid port \"99999\" in https://b.example:99999/q"});
    EXPECT_EQ(s->URIPort, 1);
    EXPECT_EQ(s->URIpath, QStringLiteral("/q"));
}

TEST_F(DataServiceTest, ArgumentsOnTheWire)
{
    ASSERT_TRUE(fixture().answer("GET", "/api/TestService/Echo", 200, "{\"value\":\"back\"}"));
    ASSERT_TRUE(fixture().answer("POST", "/api/TestService/Store", 204));
    // The trailing slash of the base is not doubled: the routes below begin with /api/TestService.
    const std::unique_ptr<tTestService> s = service(fixture().httpsBase() + QStringLiteral("/api/"));
    std::unique_ptr<tTestItem> item(newObject<tTestItem>());
    item->Name = QStringLiteral("N\"1");
    item->Count = 3;

    // GET arguments go into the query string in the contract's parameter order. Text is
    // percent-encoded UTF-8 (space as %20, + as %2B, ä as %C3%A4), and a Boolean is written as
    // true.
    EXPECT_EQ(s->proxy().callText(QStringLiteral("Echo"),
                                  {TValue(QStringLiteral("a b&c=\u00e4/+")), TValue(-5), TValue(2.5), TValue(true)}),
              QStringLiteral("back"));
    s->proxy().callVoid(QStringLiteral("Store"),
                        {TValue(QStringLiteral("x\"y")), TValue(item.get()), TValue(qint64(9007199254740993)),
                         TValue(false), TValue(0.1)});
    const QList<FixtureRequest> got = fixture().requests();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].target, "/api/TestService/Echo?a=a%20b%26c%3D%C3%A4%2F%2B&n=-5&f=2.5&b=true");
    EXPECT_TRUE(got[0].body.isEmpty());
    EXPECT_EQ(got[1].method, "POST");
    EXPECT_EQ(got[1].target, "/api/TestService/Store");
    EXPECT_EQ(got[1].values("Content-Type"), QByteArrayList {"application/json; charset=utf-8"});
    EXPECT_EQ(got[1].body,
              "{\"name\":\"x\\u0022y\",\"item\":" + xj(item.get(), true).toUtf8() +
                  ",\"big\":9007199254740993,\"flag\":false,\"f\":0.1}");

    struct Refused {
        const char* name;
        QString operation;
        QList<TValue> args;
        QString error;
    };
    // Each of these is refused before sending: a wrong argument count, an operation the contract
    // lacks, and an infinite Float argument.
    const std::vector<Refused> refused = {
        {"too few arguments", "Echo", {TValue("a")}, "Echo takes 4 arguments, 1 given"},
        {"unknown operation", "Drop", {}, "ITestService has no operation Drop"},
        {"number that is not finite",
         "Echo",
         {TValue("a"), TValue(1), TValue(qInf()), TValue(true)},
         "Argument f is not a finite number"},
    };
    for (const Refused& row : refused) {
        SCOPED_TRACE(row.name);
        const ServiceReply r = s->proxy().call(row.operation, row.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, row.error);
    }
    EXPECT_EQ(fixture().requests().size(), 2); // nothing more was sent
}

TEST_F(DataServiceTest, ResultsAreCheckedAgainstTheContract)
{
    const std::unique_ptr<tTestService> s = service(fixture().httpsBase());
    struct Row {
        const char* name;
        QByteArray body;
        bool ok;
        QString error;
    };
    // Only an object with a "value" member of the contract's type is accepted: text "42" and 4.5
    // are both refused for an integer result, while extra members are ignored.
    const std::vector<Row> rows = {
        {"value", "{\"value\":42}", true, ""},
        {"extra members", "{\"value\":42,\"more\":[1]}", true, ""},
        {"text where a number belongs", "{\"value\":\"42\"}", false, "Count answered a value that is not integer"},
        {"fraction where an integer belongs", "{\"value\":4.5}", false, "Count answered a value that is not integer"},
        {"no value member", "{\"result\":42}", false, "Count answered without {\"value\":...}"},
        {"not JSON", "42", false, "Count answered without {\"value\":...}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fixture().answer("GET", "/TestService/Count", 200, row.body));
        const ServiceReply r = s->proxy().call(QStringLiteral("Count"));
        EXPECT_EQ(r.ok, row.ok);
        EXPECT_EQ(r.error, row.error);
        if (row.ok) {
            EXPECT_EQ(s->proxy().callInt(QStringLiteral("Count")), 42);
        } else {
            EXPECT_THROW(s->proxy().callInt(QStringLiteral("Count")), EServiceCall);
        }
    }

    // An object result is read from the members at the top level of the answer, not from a "value"
    // wrapper, and members the class does not register are skipped.
    ASSERT_TRUE(fixture().answer("GET", "/TestService/Find", 200,
                                 "{\"Name\":\"found\",\"Count\":4,\"Unknown\":{\"a\":1},\"Active\":true}"));
    std::unique_ptr<tTestItem> item(newObject<tTestItem>());
    EXPECT_TRUE(s->proxy().callObject(QStringLiteral("Find"), item.get(), {TValue("k")}));
    EXPECT_EQ(item->Name, QStringLiteral("found"));
    EXPECT_EQ(item->Count, 4);
    EXPECT_TRUE(item->Active);
    ASSERT_TRUE(fixture().answer("GET", "/TestService/Find", 204));
    // A 204 answer leaves the item untouched and makes callObject return false rather than throw.
    EXPECT_FALSE(s->proxy().callObject(QStringLiteral("Find"), item.get(), {TValue("k")}));
    ASSERT_TRUE(fixture().answer("GET", "/TestService/Find", 200, "{\"Name\":"));
    // A cut-off body is not an empty answer: it raises EServiceCall.
    EXPECT_THROW(s->proxy().callObject(QStringLiteral("Find"), item.get(), {TValue("k")}), EServiceCall);
    // The typed call checks the contract too: callText on an operation whose result is an integer
    // throws without reading the answer.
    EXPECT_THROW(s->proxy().callText(QStringLiteral("Count")), EServiceCall); // the contract says integer
}

// Each kind of answer has its own cap: a larger one is refused before it is read, and logged.
TEST_F(DataServiceTest, AnswersOverTheCapOfTheirKindAreRefusedAndLogged)
{
    const ServiceAnswerCaps before = serviceAnswerCaps();
    // The caps are process-wide, so the scope guard puts the earlier ones back even when an
    // assertion ends the test early.
    const auto restore = qScopeGuard([&] { setServiceAnswerCaps(before); });
    ServiceAnswerCaps caps;
    caps.valueBytes = 2000;
    caps.tableBytes = 1000;
    setServiceAnswerCaps(caps);
    const std::unique_ptr<tTestService> s = service(fixture().httpsBase());
    struct Row {
        const char* name;
        const char* operation;
        int bytes;
        QString error;
        bool refused;
    };
    const QString unread = QStringLiteral("%1 answered without {\"value\":...}");
    // A body of exactly the cap is read and then fails as an answer without a value, with nothing
    // logged. One byte more is refused unread and logged. A value answer of 1500 bytes passes
    // although it is above the table cap, because each kind of answer is checked against its own
    // cap.
    const std::vector<Row> rows = {
        {"a table at its cap", "Rows", 1000, unread.arg("Rows"), false},
        {"a table one byte over", "Rows", 1001,
         "Rows answered more than 1000 bytes, the cap for tables; the answer is refused", true},
        {"a value over the table's cap, under its own", "Count", 1500, unread.arg("Count"), false},
        {"a value over its cap", "Count", 2001,
         "Count answered more than 2000 bytes, the cap for answers; the answer is refused", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString op = QString::fromLatin1(row.operation);
        ASSERT_TRUE(fixture().sized("GET", "/TestService/" + op.toLatin1(), row.bytes));
        log.clear();
        const ServiceReply r = s->proxy().call(op);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, row.error);
        const QStringList errors = log.errors();
        // The logged line only has to end with the error text, so any prefix the log adds does not
        // matter.
        const bool logged =
            std::any_of(errors.cbegin(), errors.cend(), [&](const QString& line) { return line.endsWith(row.error); });
        EXPECT_EQ(logged, row.refused) << errors.join(u'\n').toStdString();
    }
}

// The file service's proxy goes the same way, its streams travelling as the raw bodies.
TEST_F(DataServiceTest, FileServiceResultsAreCheckedAgainstTheContract)
{
    const std::unique_ptr<tTestService> s = service(fixture().httpsBase());
    const iFSProxy fs(s->Connection);
    // The upload bytes start with a zero byte and contain JSON-like text, so the body can only
    // match if it travels as raw bytes.
    const QByteArray upload("\x00\x01{\"value\":", 10);
    struct Row {
        const char* name;
        QByteArray method;
        QByteArray path;
        int status;
        QByteArray body;
        std::function<ServiceReply()> call;
        std::function<void()> typed; // raises unless ok
        bool ok;
        QString error;
    };
    const auto uploadfile = [&] {
        return fs.callStream(QStringLiteral("Uploadfile"), {TValue(), TValue("a b.bin")}, upload);
    };
    const auto typedUpload = [&] { EXPECT_TRUE(fs.Uploadfile(upload, QStringLiteral("a b.bin"))); };
    const auto getDelim = [&] { return fs.call(QStringLiteral("GetDelim")); };
    const auto typedDelim = [&] { EXPECT_EQ(fs.GetDelim(), QStringLiteral("\\")); };
    // Unlike Store, whose result is None, a 204 here is an error, because Uploadfile has to answer
    // a Boolean and GetDelim a text.
    const std::vector<Row> rows = {
        {"stream upload answered true", "POST", "/FS/Uploadfile", 200, "{\"value\":true}", uploadfile, typedUpload,
         true, ""},
        {"stream upload answered 204", "POST", "/FS/Uploadfile", 204, "", uploadfile, typedUpload, false,
         "Uploadfile answered without a value"},
        {"stream upload answered text", "POST", "/FS/Uploadfile", 200, "{\"value\":\"true\"}", uploadfile, typedUpload,
         false, "Uploadfile answered a value that is not boolean"},
        {"stream upload answered a number", "POST", "/FS/Uploadfile", 200, "{\"value\":1}", uploadfile, typedUpload,
         false, "Uploadfile answered a value that is not boolean"},
        {"stream upload answered broken JSON", "POST", "/FS/Uploadfile", 200, "{\"value\":tru", uploadfile, typedUpload,
         false, "Uploadfile answered without {\"value\":...}"},
        {"stream upload answered a bare value", "POST", "/FS/Uploadfile", 200, "true", uploadfile, typedUpload, false,
         "Uploadfile answered without {\"value\":...}"},
        {"stream upload failed inside the service", "POST", "/FS/Uploadfile", 500,
         "{\"error\":{\"code\":7,\"message\":\"Disk full\"}}", uploadfile, typedUpload, false,
         "500:Internal Server Error"},
        {"text answered", "POST", "/FS/GetDelim", 200, "{\"value\":\"\\\\\"}", getDelim, typedDelim, true, ""},
        {"text answered 204", "POST", "/FS/GetDelim", 204, "", getDelim, typedDelim, false,
         "GetDelim answered without a value"},
        {"text answered false", "POST", "/FS/GetDelim", 200, "{\"value\":false}", getDelim, typedDelim, false,
         "GetDelim answered a value that is not text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fixture().answer(row.method, row.path, row.status, row.body));
        const ServiceReply r = row.call();
        EXPECT_EQ(r.ok, row.ok);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.error, row.error);
        if (row.ok) {
            row.typed();
        } else {
            // The typed wrapper must raise EServiceCall with the same text as the untyped reply.
            try {
                row.typed();
                ADD_FAILURE() << "no error raised";
            } catch (const EServiceCall& e) {
                EXPECT_EQ(QString::fromStdString(e.what()), row.error);
            }
        }
    }

    // The stream is the request body and the other arguments go in the query string; without a
    // stream parameter the arguments are the usual JSON body.
    ASSERT_TRUE(fixture().clear());
    ASSERT_TRUE(fixture().answer("POST", "/FS/Uploadfile", 200, "{\"value\":true}"));
    const QByteArray download("\x00\xff{\"value\":1}", 12);
    ASSERT_TRUE(fixture().answer("POST", "/FS/DownloadFile", 200, download));
    EXPECT_TRUE(fs.Uploadfile(upload, QStringLiteral("a b.bin")));
    // DownloadFile returns the answer body byte for byte, even though it starts like a JSON value.
    EXPECT_EQ(fs.DownloadFile(QStringLiteral("x/y.bin")), download); // the body as it came, never read as a value
    const QList<FixtureRequest> got = fixture().requests();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].method, "POST");
    // The stream's own argument does not appear in the query; only afile does, percent-encoded,
    // and the stream is the octet-stream body.
    EXPECT_EQ(got[0].target, "/FS/Uploadfile?afile=a%20b.bin");
    EXPECT_EQ(got[0].values("Content-Type"), QByteArrayList {"application/octet-stream"});
    EXPECT_EQ(got[0].body, upload);
    EXPECT_EQ(got[1].method, "POST");
    EXPECT_EQ(got[1].target, "/FS/DownloadFile");
    EXPECT_EQ(got[1].values("Content-Type"), QByteArrayList {"application/json; charset=utf-8"});
    EXPECT_EQ(got[1].body, "{\"apath\":\"x/y.bin\"}");
}

TEST_F(DataServiceTest, ContractDescriptions)
{
    const ServiceContract& x = iXServiceContract();
    EXPECT_EQ(x.serviceName(), QStringLiteral("XService"));
    EXPECT_EQ(x.interfaceId, QStringLiteral("{35E43FDF-7A17-47A5-8440-8A2513F61CD9}"));
    // The base contract has exactly HasWS and WSConnectInfo, and every derived contract starts
    // with them.
    ASSERT_EQ(x.allOperations().size(), 2u);
    const ServiceOperation* hasWS = x.operation(u"HasWS");
    ASSERT_TRUE(hasWS);
    EXPECT_EQ(hasWS->verb, HttpVerb::Get);
    EXPECT_EQ(hasWS->result, WireType::Boolean);
    EXPECT_EQ(x.route(*hasWS), QStringLiteral("/XService/HasWS"));
    const ServiceOperation* info = x.operation(u"WSConnectInfo");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->result, WireType::Object);
    EXPECT_EQ(info->resultClass, QStringLiteral("txWSConnectInfo"));

    // A derived contract has the base's operations first and routes them under its own name.
    const ServiceContract& t = testContract();
    EXPECT_EQ(t.serviceName(), QStringLiteral("TestService"));
    const std::vector<const ServiceOperation*> all = t.allOperations();
    ASSERT_EQ(all.size(), 9u);
    // HasWS and WSConnectInfo from the base come first, so Echo, the first operation of the test
    // contract, is at index 2.
    EXPECT_EQ(all[0]->name, QStringLiteral("HasWS"));
    EXPECT_EQ(all[2]->name, QStringLiteral("Echo"));
    EXPECT_EQ(t.route(*t.operation(u"HasWS")), QStringLiteral("/TestService/HasWS"));
    // Looking up an operation by name is case-sensitive: "hasws" finds nothing.
    EXPECT_EQ(t.operation(u"hasws"), nullptr);
}

TEST_F(DataServiceTest, SideChannelThatTheServiceReports)
{
    // The reported side channel points at the fixture's secure WebSocket port on loopback, with
    // path ws/db.
    const QByteArray infoJson =
        QStringLiteral(
            R"({"Host":"127.0.0.1","port":%1,"PathName":"ws/db","svc":"TestService","useSSL":true,"AOG":"1"})")
            .arg(fixture().wssPort())
            .toUtf8();
    ASSERT_TRUE(fixture().answer("GET", "/TestService/HasWS", 200, "{\"value\":true}"));
    ASSERT_TRUE(fixture().answer("GET", "/TestService/WSConnectInfo", 200, infoJson));
    tTestDeviceInfo device;
    // The device info here is what the init message carries as its DataString; it is cleared at
    // the end of the test, before this local goes out of scope.
    setLogInfo(&device);
    const std::unique_ptr<tTestService> s = service(fixture().httpsBase());

    // GetService makes the proxy with the base contract, so it routes under XService, while the
    // next line routes the same calls under TestService.
    const iXServiceProxy proxy = s->GetService<iXServiceProxy>();
    // The proxy routes under the contract it is given.
    const iXServiceProxy routed(s->Connection, testContract());
    EXPECT_TRUE(routed.HasWS());
    auto* info = newObject<txWSConnectInfo>();
    s->setWSInfo(info);
    // The answer is read into the object that setWSInfo has just given to the service, which
    // InitWSC then connects with.
    ASSERT_TRUE(routed.WSConnectInfo(*info));
    EXPECT_EQ(info->Host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(info->port, fixture().wssPort());
    EXPECT_EQ(info->PathName, QStringLiteral("ws/db"));
    EXPECT_TRUE(info->useSSL);
    EXPECT_EQ(proxy.contract().serviceName(), QStringLiteral("XService"));

    log.clear();
    s->InitWSC();
    ASSERT_TRUE(s->wsc());
    EXPECT_TRUE(s->wsc()->isActive());
    // The init message went out from the connect event and once more from InitWSC.
    QList<FixtureFrame> frames = fixture().waitFrames(2);
    ASSERT_EQ(frames.size(), 2);
    for (const FixtureFrame& f : frames) {
        const std::unique_ptr<twsMessage> m = twsMessage::fromJson(f.text);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->Kind, QStringLiteral("mkinit2"));
        EXPECT_EQ(m->DataString, deviceInfoJson());
        EXPECT_EQ(f.connection, frames[0].connection);
    }
    EXPECT_EQ(fixture().wsPaths().last(), QStringLiteral("/ws/db"));
    const QStringList own = log.linesOf(QStringLiteral("tTestService"));
    // Only these two lines are logged under the service's name while the side channel opens.
    EXPECT_EQ(own, (QStringList {"WSC IN", "WSC CONNECT tTestService"}));

    // A second side channel replaces the first, which is closed.
    const int opened = fixture().ws().opened;
    s->InitWSC();
    EXPECT_TRUE(s->wsc()->isActive());
    // Waits until one more connection has been opened and only one is open, which shows that the
    // first was closed.
    EXPECT_TRUE(waitFor([&] {
        const WebFixtureProcess::WsCounts c = fixture().ws();
        return c.opened == opened + 1 && c.open == 1;
    }));

    // No endpoint: logged, the REST client goes on.
    log.clear();
    // Without connect info, InitWSC only logs that no endpoint was reported, and REST calls such
    // as HasWS go on working.
    s->setWSInfo(nullptr);
    s->InitWSC();
    EXPECT_EQ(log.errors(), QStringList {"InitWSC = No WebSocket endpoint reported"});
    EXPECT_TRUE(routed.HasWS());
    setLogInfo(nullptr);
}
