// The host's addresses: the base URL on every host name the DNS service links to this device
// (the web fixture plays the DNS service on loopback), on its own addresses and on loopback, with
// a default port removed only when it is exactly 80 or 443.
#include "services/host/server/txdserver.h"

#include "services/client/dns/txdnsservice.h"
#include "tests/support/peers/wsfixture.h"
#include "tests/support/refusingport.h"
#include "tests/support/testfiles.h"

namespace {
// Fixture whose SetUp loads the "tableservice" data into the web fixture, which then answers the
// host's DNS calls; host() makes a server that asks that fixture.
class HostUrlsTest : public ServiceFixtureTest {
protected:
    void SetUp() override
    {
        ServiceFixtureTest::SetUp();
        // ASSERT inside SetUp ends the test before its body when the data cannot be loaded.
        ASSERT_TRUE(fixture().load(testDataPath(QStringLiteral("tableservice"))));
    }
    // Returns a new server owned by the caller, with only its DNS URL and DNS timeout set; each
    // test sets port, name and addresses itself.
    std::unique_ptr<tXDServer> host(const QString& dnsURL) const
    {
        std::unique_ptr<tXDServer> h(newObject<tXDServer>());
        h->DNSServiceURL = dnsURL;
        // A busy test machine may be slower than the DNS client's own 100 ms.
        h->dns()->setTimeout(5000);
        return h;
    }
};

TEST_F(HostUrlsTest, AllUrlsTable)
{
    // The fixture links ".zelvo.test", "h1.zelvo.test" and "lan.zelvo.test" to 127.0.0.1, and
    // nothing to any other address.
    struct Row {
        const char* name;
        QString serverURL;
        int port;
        QString hostname;
        QStringList ips;
        QStringList expected;
    };
    const QString linked0 = QStringLiteral(".zelvo.test"), linked1 = QStringLiteral("h1.zelvo.test"),
                  linked2 = QStringLiteral("lan.zelvo.test");
    const std::vector<Row> rows {
        {"port 80: each host without the port, then with it",
         QStringLiteral("http://+:80/x"),
         80,
         {},
         {QStringLiteral("127.0.0.1"), QStringLiteral("192.0.2.7")},
         {".zelvo.test=http://.zelvo.test/x", "h1.zelvo.test=http://h1.zelvo.test/x",
          "lan.zelvo.test=http://lan.zelvo.test/x", "127.0.0.1=http://127.0.0.1/x", "192.0.2.7=http://192.0.2.7/x",
          ".zelvo.test=http://.zelvo.test:80/x", "h1.zelvo.test=http://h1.zelvo.test:80/x",
          "lan.zelvo.test=http://lan.zelvo.test:80/x", "127.0.0.1=http://127.0.0.1:80/x",
          "192.0.2.7=http://192.0.2.7:80/x"}},
        {"port 8080 is no default port",
         QStringLiteral("http://+:8080/x"),
         8080,
         {},
         {QStringLiteral("192.0.2.7")},
         {"192.0.2.7=http://192.0.2.7:8080/x", "127.0.0.1=http://127.0.0.1:8080/x", "192.0.2.7=http://192.0.2.7:8080/x",
          "127.0.0.1=http://127.0.0.1:8080/x"}},
        {"port 4430 is no default port either",
         QStringLiteral("http://+:4430/x"),
         4430,
         {},
         {QStringLiteral("192.0.2.7")},
         {"192.0.2.7=http://192.0.2.7:4430/x", "127.0.0.1=http://127.0.0.1:4430/x", "192.0.2.7=http://192.0.2.7:4430/x",
          "127.0.0.1=http://127.0.0.1:4430/x"}},
        {"TLS on 443: once, without the port",
         {},
         443,
         {},
         {QStringLiteral("192.0.2.7")},
         {"192.0.2.7=https://192.0.2.7/", "127.0.0.1=https://127.0.0.1/"}},
        {"the host name first, once",
         QStringLiteral("http://+:2002/xdata"),
         2002,
         linked1,
         {QStringLiteral("127.0.0.1")},
         {"h1.zelvo.test=http://h1.zelvo.test:2002/xdata", ".zelvo.test=http://.zelvo.test:2002/xdata",
          "lan.zelvo.test=http://lan.zelvo.test:2002/xdata", "127.0.0.1=http://127.0.0.1:2002/xdata",
          "h1.zelvo.test=http://h1.zelvo.test:2002/xdata", ".zelvo.test=http://.zelvo.test:2002/xdata",
          "lan.zelvo.test=http://lan.zelvo.test:2002/xdata", "127.0.0.1=http://127.0.0.1:2002/xdata"}},
        {"an IPv6 address in brackets",
         QStringLiteral("http://+:80/x"),
         80,
         {},
         {QStringLiteral("2001:db8::5")},
         {"2001:db8::5=http://[2001:db8::5]/x", "127.0.0.1=http://127.0.0.1/x", "2001:db8::5=http://[2001:db8::5]:80/x",
          "127.0.0.1=http://127.0.0.1:80/x"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh server per row, so no row's port, name or addresses carry into the next.
        const std::unique_ptr<tXDServer> h = host(fixture().httpBase() + QStringLiteral("/api"));
        h->port = row.port;
        h->Name = row.port == 443 ? QString() : QStringLiteral("x");
        h->setServerURL(row.serverURL);
        h->hostname = row.hostname;
        // The addresses come from the row, not the test machine's interfaces. The row is captured
        // by value so the lambda holds its own copy.
        h->deviceIPs = [ips = row.ips] { return ips; };
        // In the hostname row h1.zelvo.test leads each half and is not listed again after
        // .zelvo.test, so each half has four entries, not five.
        EXPECT_EQ(h->GetAllURLS(), row.expected);
    }
}

// GetLinkedHosts appends to the list it is given ("kept" stays first). The recorded request shows
// it asks the DNS service about the first device address only.
TEST_F(HostUrlsTest, LinkedHostsComeFromTheDnsServiceForThisDevicesAddress)
{
    const std::unique_ptr<tXDServer> h = host(fixture().httpBase() + QStringLiteral("/api"));
    h->deviceIPs = [] { return QStringList {QStringLiteral("127.0.0.1"), QStringLiteral("192.0.2.7")}; };
    QStringList list {QStringLiteral("kept")};
    EXPECT_TRUE(h->GetLinkedHosts(&list));
    EXPECT_EQ(list,
              (QStringList {QStringLiteral("kept"), QStringLiteral(".zelvo.test"), QStringLiteral("h1.zelvo.test"),
                            QStringLiteral("lan.zelvo.test")}));
    const QList<FixtureRequest> asked = fixture().requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().path(), "/api/DNSService/GetLinkedHosts");
    EXPECT_EQ(asked.back().body, R"({"aLocalIP":"127.0.0.1"})");
    // A null list is accepted; the result still reports whether hosts were found.
    EXPECT_TRUE(h->GetLinkedHosts(nullptr));

    // An address the DNS service links nothing to.
    h->deviceIPs = [] { return QStringList {QStringLiteral("127.0.0.2")}; };
    list.clear();
    // False when nothing is linked to the address, and the list is left empty.
    EXPECT_FALSE(h->GetLinkedHosts(&list));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(h->IPs(), QStringLiteral("127.0.0.2"));
}

// With the DNS service refusing connections, GetAllURLS still returns the own address and loopback
// in both halves for port 8080. The failure is logged as an error named GetLinkedHosts.
TEST_F(HostUrlsTest, AnUnreachableDnsServiceLeavesTheOwnAddresses)
{
    RefusingPort closed;
    const std::unique_ptr<tXDServer> h = host(QStringLiteral("http://127.0.0.1:%1/api").arg(closed.port()));
    h->deviceIPs = [] { return QStringList {QStringLiteral("192.0.2.7")}; };
    h->port = 8080;
    h->Name = QStringLiteral("x");
    EXPECT_EQ(h->GetAllURLS(),
              (QStringList {QStringLiteral("192.0.2.7=http://192.0.2.7:8080/x"),
                            QStringLiteral("127.0.0.1=http://127.0.0.1:8080/x"),
                            QStringLiteral("192.0.2.7=http://192.0.2.7:8080/x"),
                            QStringLiteral("127.0.0.1=http://127.0.0.1:8080/x")}));
    bool logged = false;
    // Passes if any logged call matches, whatever else was logged.
    for (const LogCall& c : log.calls())
        logged = logged || (c.call == QStringLiteral("error") && c.name == QStringLiteral("GetLinkedHosts"));
    EXPECT_TRUE(logged);
}

// No fixture is needed: these lookups make no DNS call.
TEST(HostAddressLookups, HostOfAUrlAndTheExecutable)
{
    std::unique_ptr<tXDServer> h(newObject<tXDServer>());
    struct Row {
        const char* name;
        QString uri;
        QString host;
    };
    const std::vector<Row> rows {
        {"a name", QStringLiteral("https://files.zelvo.example:90/api"), QStringLiteral("files.zelvo.example")},
        {"an address", QStringLiteral("http://127.0.0.1:2002/xdata"), QStringLiteral("127.0.0.1")},
        {"an IPv6 address", QStringLiteral("http://[::1]:2002/x"), QStringLiteral("::1")},
        {"no URL", QStringLiteral("xdata"), QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The host part is returned without the IPv6 brackets, and a string that is no URL gives
        // an empty host. GetURIFromIP gives an empty string for each of these hosts, the empty one
        // included.
        EXPECT_EQ(h->GetIPFromURI(row.uri), row.host);
        EXPECT_EQ(h->GetURIFromIP(row.host), QString());
    }
    // ServerDir ends in '/', so ServerEXE starting with it means the executable lies directly
    // under that directory's path.
    EXPECT_TRUE(h->ServerDir().endsWith(u'/'));
    EXPECT_TRUE(h->ServerEXE().startsWith(h->ServerDir()));
}
} // namespace
