// A hosted service's table of handlers: checked against the contract when the service is added
// (a missing handler keeps the host from starting and names the operation), and what answers
// each operation once the host runs.
#include "core/io/httptransfer.h"
#include "core/reflection/reflect.h"
#include "services/client/base/contractparts.h"
#include "services/host/server/txdserver.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
using namespace contractparts;

const ServiceContract& tableContract()
{
    // Built once on first call and handed out by reference; iXServiceContract is the base, from
    // which HasWS is inherited.
    static const ServiceContract c {
        QStringLiteral("ITableService"),
        QStringLiteral("{5D0B3C55-7E0F-4B7A-9F1C-2B6A4D3E1F00}"),
        &iXServiceContract(),
        {
            op("Twice", HttpVerb::Get, {typed("n", WireType::Integer)}, WireType::Integer),
            op("Name", HttpVerb::Post, {text("who")}, WireType::Text),
        },
    };
    return c;
}

class tTableHosted : public txInterfacedObject {
    ZR_OBJECT(tTableHosted, txInterfacedObject)
public:
    // Read by the Name handler, proving that handlers run on the object the service factory
    // created.
    QString greeting = QStringLiteral("hello ");
};

OperationTable twice()
{
    OperationTable t;
    t.on<tTableHosted>("Twice", [](tTableHosted&, const QJsonObject& a) {
        // Reads the integer argument n and answers twice its value: n=21 gives {"value":42}.
        return wireValue(2 * a.value(QLatin1String("n")).toInteger());
    });
    return t;
}

OperationTable complete()
{
    // Starts from twice() and adds Name, so the table covers both of the contract's operations.
    OperationTable t = twice();
    t.on<tTableHosted>("Name",
                       [](tTableHosted& s, const QJsonObject& a) { return wireValue(s.greeting + textArg(a, "who")); });
    return t;
}
} // namespace

ZR_REGISTER(tTableHosted, "x.test")
{}

namespace {

class OperationTableTest : public ::testing::Test {
protected:
    // The recording log is installed before the host is made, so the host's messages from its
    // first moment are recorded.
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        makeHost();
    }
    void makeHost()
    {
        // Each call replaces the previous host, destroying it, so a table case starts from a fresh
        // host with no services.
        host.reset(newObject<tXDServer>());
        host->port = 0;
        host->Name = QStringLiteral("xdata");
    }
    void TearDown() override
    {
        // The host goes before the old log provider comes back, so its shutdown messages still
        // land in the recording log.
        host.reset();
        setLogProvider(m_old);
    }
    void add(OperationTable t)
    {
        // The third argument is the handler table that the host checks against tableContract when
        // it starts.
        host->addService(
            tableContract(), [] { return std::unique_ptr<txInterfacedObject>(newObject<tTableHosted>()); },
            std::move(t));
    }
    // Every POST here has a JSON body.
    HttpResponse send(const QByteArray& method, const QString& path, const QByteArray& body = {}) const
    {
        HttpRequest r;
        // The host's Name forms the first path segment, and the service is addressed as
        // TableService.
        r.url = QStringLiteral("http://127.0.0.1:%1/xdata/TableService/").arg(host->listeningPort()) + path;
        r.method = method;
        // Sent on every request, even a GET with an empty body.
        r.headers = {{"Content-Type", "application/json"}};
        r.body = body;
        return httpTransfer(r);
    }

    RecordingLog log;
    TLogProvider* m_old = nullptr;
    TestHome home;
    std::unique_ptr<tXDServer> host; // reset before the home goes
};

TEST_F(OperationTableTest, AnOperationWithoutAHandlerKeepsTheHostFromStarting)
{
    struct Case {
        const char* name;
        // A later add of the same contract replaces the earlier table, as the last case shows by
        // starting after twice() then complete().
        std::vector<OperationTable> added; // the service added with each in turn
        bool starts;
        QString unhandled;
    };
    const std::vector<Case> cases = {
        {"a handler for every operation", {complete()}, true, {}},
        {"one operation without a handler", {twice()}, false, "TableService.Name"},
        {"no handler at all", {OperationTable()}, false, "TableService.Twice, TableService.Name"},
        {"added again with every handler", {twice(), complete()}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeHost();
        for (const OperationTable& t : c.added)
            add(t);
        // Handler coverage is checked at start, not at add: addService accepted the incomplete
        // tables.
        EXPECT_EQ(host->start(), c.starts);
        if (!c.starts) {
            // A host that failed to start has no listening port.
            EXPECT_EQ(host->listeningPort(), 0);
            // The error ends with every unhandled operation as Service.Operation, comma-separated
            // in contract order.
            EXPECT_TRUE(host->getError().endsWith(c.unhandled)) << host->getError().toStdString();
        }
    }
}

TEST_F(OperationTableTest, EachOperationIsAnsweredByItsHandler)
{
    add(complete());
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        QByteArray answer;
    };
    const std::vector<Case> cases = {
        {"the service's own, GET", "GET", "Twice?n=21", {}, 200, R"({"value":42})"},
        {"the service's own, POST, on its object", "POST", "Name", R"({"who":"Ida"})", 200, R"({"value":"hello Ida"})"},
        {"the base's, taken over", "GET", "HasWS", {}, 200, R"({"value":false})"},
        {"a bad argument is refused before any handler", "GET", "Twice?n=x", {}, 400, {}},
        {"no such operation", "GET", "Thrice?n=1", {}, 404, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse r = send(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << r.body.toStdString();
        // An empty expected answer means only the status is checked.
        if (!c.answer.isEmpty()) {
            EXPECT_EQ(r.body, c.answer);
        }
    }
}

} // namespace
