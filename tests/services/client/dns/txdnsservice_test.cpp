// The DNS-service client against the fixture that plays the DNS service on loopback: every
// operation on the wire and its decoded result.
#include "services/client/dns/txdnsservice.h"

#include "services/client/base/serviceproxy.h"
#include "services/client/login/iloginservice.h"
#include "services/client/login/txuser.h"

#include "core/persistence/xj.h"
#include "core/reflection/reflect.h"
#include "tests/support/peers/wsfixture.h"
#include "tests/support/procstatus.h"
#include "tests/support/testfiles.h"

#include <QCoreApplication>

#include <functional>

#include <malloc.h>

namespace {
QString describe(const tZone* z)
{
    // Null prints as "none", which is what the rows expect when the service answers with no
    // object.
    return z ? QStringLiteral("zone %1 (%2 records)").arg(z->name).arg(z->getRecordCount()) : QStringLiteral("none");
}

QString describe(const tRecord* r)
{
    return r ? QStringLiteral("record %1 %2 %3 %4 %5").arg(r->id, r->getRecordType(), r->host, r->Value, r->ZoneName)
             : QStringLiteral("none");
}

// Builds an A record with the given AOG, id, host and value. The rows' expected bodies show every
// member the client sends, defaults included: ttl "60", priority 1, status 0.
std::unique_ptr<tRecord> record(const QString& aog, const QString& id, const QString& host, const QString& value)
{
    std::unique_ptr<tRecord> r(newObject<tRecord>());
    r->setAOGS(aog);
    r->id = id;
    r->setRecordType(QStringLiteral("a"));
    r->host = host;
    r->Value = value;
    r->ZoneName = QStringLiteral("zelvo.test");
    return r;
}

class DnsClientTest : public ServiceFixtureTest {
protected:
    void SetUp() override
    {
        ServiceFixtureTest::SetUp();
        // ASSERT in SetUp ends the test if the fixture's data cannot be loaded, before any call is
        // made.
        ASSERT_TRUE(fixture().load(testDataPath(QStringLiteral("tableservice"))));
    }
};
} // namespace

TEST_F(DnsClientTest, EveryOperationOnTheWire)
{
    // The base ends in "/api", so every expected path begins "/api/DNSService/". svc() is non-null
    // only once the client is connected.
    const std::unique_ptr<txDNSService> dns(newService<txDNSService>(fixture().httpsBase() + "/api"));
    ASSERT_TRUE(dns->svc());
    EXPECT_EQ(dns->gettimeout(), 100);
    // A loaded test machine may take longer than the service's 100 ms for a TLS handshake.
    dns->setTimeout(5000);

    // list, zones and yes turn each kind of result into text, so every row's call returns a
    // QString.
    const auto list = [](const std::unique_ptr<tHostIPList>& l) {
        QStringList r;
        for (const tHostIP* h : std::as_const(l->items))
            r << h->Hostname + u' ' + h->ip;
        return u'[' + r.join(QStringLiteral(", ")) + u']';
    };
    const auto zones = [](const std::unique_ptr<tAllZones>& all) {
        QStringList r;
        for (const tZone* z : std::as_const(all->getzones()->items))
            r << describe(z);
        return r.join(QStringLiteral(", "));
    };
    const auto yes = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    // A zone built locally for DeleteZone. Its row shows every member a tZone writes, with
    // RecordCount 0 and an empty Records array.
    std::unique_ptr<tZone> added(newObject<tZone>());
    added->setAOGS(QStringLiteral("9100"));
    added->name = QStringLiteral("new.test");

    struct Row {
        const char* name;
        std::function<QString()> call;
        QByteArray method, path, query, body;
        QString result;
    };
    // Every operation here is a POST of a JSON object of named arguments, or "{}" when it has
    // none; the contract's Sum is the one GET, with its arguments in the query. The argument names
    // are pinned as sent, for example "aRecord" for EditRecord but "arecord" for AddRecord and
    // DeleteRecord.
    const std::vector<Row> rows = {
        {"UpdateAll", [&] { return yes(dns->UpdateAll()); }, "POST", "/api/DNSService/UpdateAll", "", "{}", "true"},
        {"GetPublicZone", [&] { return describe(dns->GetPublicZone("127.0.0.1").get()); }, "POST",
         "/api/DNSService/GetPublicZone", "", R"({"aLocalIP":"127.0.0.1"})", "zone zelvo.test (4 records)"},
        {"GetLinkedHosts", [&] { return list(dns->GetLinkedHosts("127.0.0.1")); }, "POST",
         "/api/DNSService/GetLinkedHosts", "", R"({"aLocalIP":"127.0.0.1"})",
         "[.zelvo.test 127.0.0.10, h1.zelvo.test 127.0.0.10, lan.zelvo.test 127.0.0.1]"},
        {"GetLinkedHosts of an address no zone holds", [&] { return list(dns->GetLinkedHosts("127.0.0.2")); }, "POST",
         "/api/DNSService/GetLinkedHosts", "", R"({"aLocalIP":"127.0.0.2"})", "[]"},
        {"Getall", [&] { return zones(dns->Getall()); }, "POST", "/api/DNSService/Getall", "", "{}",
         "zone zelvo.test (4 records), zone other.test (1 records)"},
        {"EditRecord", [&] { return describe(dns->EditRecord(record("9001", "r4", "h2", "127.0.0.98").get()).get()); },
         "POST", "/api/DNSService/EditRecord", "",
         R"({"aRecord":{"AOG":"9001","APIStatus":"","dynamicurl_status":0,"failover":"","host":"h2","id":"r4","priority":1,)"
         R"("RecordType":"A","status":0,"ttl":"60","Value":"127.0.0.98","ZoneName":"zelvo.test"}})",
         "record r4 A h2 127.0.0.98 zelvo.test"},
        {"EditRecord of an unknown record: no object",
         [&] { return describe(dns->EditRecord(record("9002", "r9", "x", "y").get()).get()); }, "POST",
         "/api/DNSService/EditRecord", "",
         R"({"aRecord":{"AOG":"9002","APIStatus":"","dynamicurl_status":0,"failover":"","host":"x","id":"r9","priority":1,)"
         R"("RecordType":"A","status":0,"ttl":"60","Value":"y","ZoneName":"zelvo.test"}})",
         "none"},
        {"AddRecord", [&] { return describe(dns->AddRecord(record("9003", "", "h3", "127.0.0.3").get()).get()); },
         "POST", "/api/DNSService/AddRecord", "",
         R"({"arecord":{"AOG":"9003","APIStatus":"","dynamicurl_status":0,"failover":"","host":"h3","id":"","priority":1,)"
         R"("RecordType":"A","status":0,"ttl":"60","Value":"127.0.0.3","ZoneName":"zelvo.test"}})",
         "record fx1 A h3 127.0.0.3 zelvo.test"},
        {"DeleteRecord", [&] { return yes(dns->DeleteRecord(record("9004", "r4", "", "").get())); }, "POST",
         "/api/DNSService/DeleteRecord", "",
         R"({"arecord":{"AOG":"9004","APIStatus":"","dynamicurl_status":0,"failover":"","host":"","id":"r4","priority":1,)"
         R"("RecordType":"A","status":0,"ttl":"60","Value":"","ZoneName":"zelvo.test"}})",
         "true"},
        {"GetNSInfo", [&] { return dns->GetNSInfo(); }, "POST", "/api/DNSService/GetNSInfo", "", "{}",
         "ns1.zones.test"},
        {"GetLastUpdated: a date-time as a day count", [&] { return QString::number(dns->GetLastUpdated().value); },
         "POST", "/api/DNSService/GetLastUpdated", "", "{}", "45003.5"},
        {"AddZone", [&] { return describe(dns->AddZone("new.test").get()); }, "POST", "/api/DNSService/AddZone", "",
         R"({"aZone":"new.test"})", "zone new.test (0 records)"},
        {"DeleteZone", [&] { return yes(dns->DeleteZone(added.get())); }, "POST", "/api/DNSService/DeleteZone", "",
         R"({"aZone":{"AOG":"9100","group":"","hasBulk":false,"HostIP":"","isUpdated":0,"name":"new.test","RecordCount":0,)"
         R"("Records":[],"serial":"","status":"","zone":"","zoneType":""}})",
         "true"},
        {"GetZone", [&] { return describe(dns->GetZone("other.test").get()); }, "POST", "/api/DNSService/GetZone", "",
         R"({"aZone":"other.test"})", "zone other.test (1 records)"},
        {"GetZone of an unknown zone: no object", [&] { return describe(dns->GetZone("none.test").get()); }, "POST",
         "/api/DNSService/GetZone", "", R"({"aZone":"none.test"})", "none"},
        {"the contract's Sum, the one GET", [&] { return QString::number(dns->svc()->Sum(2, 3.5)); }, "GET",
         "/api/DNSService/Sum", "A=2&B=3.5", "", "5.5"},
        {"the contract's EchoString", [&] { return dns->svc()->EchoString(QStringLiteral("\u00E9")); }, "POST",
         "/api/DNSService/EchoString", "", R"({"Value":"\u00E9"})", QStringLiteral("\u00E9")},
        {"the contract's GetPublicIP", [&] { return dns->svc()->GetPublicIP("127.0.0.1"); }, "POST",
         "/api/DNSService/GetPublicIP", "", R"({"aLocalIP":"127.0.0.1"})", "127.0.0.10"},
    };
    // Only the requests after before belong to this row. Each call must send exactly one request,
    // with the method, path, query and body given.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const qsizetype before = fixture().requests().size();
        EXPECT_EQ(row.call(), row.result);
        const QList<FixtureRequest> sent = fixture().requests().mid(before);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].method, row.method);
        EXPECT_EQ(sent[0].path(), row.path);
        EXPECT_EQ(sent[0].query(), row.query);
        EXPECT_EQ(sent[0].body.toStdString(), row.body.toStdString());
    }
}

TEST_F(DnsClientTest, FailuresReachTheCaller)
{
    // The fixture never answers GetNSInfo and answers GetZone with a 500 and an error body. The
    // client's base has no "/api" here, so the paths lack it.
    ASSERT_TRUE(fixture().stall("POST", "/DNSService/GetNSInfo"));
    ASSERT_TRUE(fixture().answer("POST", "/DNSService/GetZone", 500, R"({"error":{"code":500,"message":"boom"}})"));
    const std::unique_ptr<txDNSService> dns(newService<txDNSService>(fixture().httpsBase()));
    // The time-out text names this value, "400 ms".
    dns->setTimeout(400);
    struct Row {
        const char* name;
        std::function<void()> call;
        int status;
        QString error;
    };
    const std::vector<Row> rows = {
        {"a silent service: the time-out", [&] { dns->GetNSInfo(); }, 0, "Time-out: no data for 400 ms"},
        {"a failure inside the service", [&] { dns->GetZone("x"); }, 500, "500:Internal Server Error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each call must throw EServiceCall; reaching ADD_FAILURE means it returned. A time-out
        // carries status 0, a service failure its HTTP status. The error is checked by prefix
        // only.
        try {
            row.call();
            ADD_FAILURE() << "no error raised";
        } catch (const EServiceCall& e) {
            EXPECT_EQ(e.reply.status, row.status);
            EXPECT_TRUE(e.reply.error.startsWith(row.error)) << e.reply.error.toStdString();
        }
    }
    // Not connected: the call says so.
    const std::unique_ptr<txDNSService> idle(newService<txDNSService>());
    EXPECT_EQ(idle->svc(), nullptr);
    EXPECT_THROW(idle->UpdateAll(), std::runtime_error);
}

// Answers as long as an answer may be, made of the smallest elements or scalars there are: each
// is refused before any of it becomes an object or a parsed value, and logged as an answer over
// the byte cap is; an answer of one long text, of real records up to the element cap, or of
// scalars up to the scalar cap (a member's name is none) is taken. Either way the client holds a
// few times the answer's bytes and what the elements it may have become (it held 170 times the
// bytes, 2.7 GB, before; an answer of numbers beside its value, ten times).
TEST_F(DnsClientTest, AnswersAtTheByteCapStayWithinABoundOfTheirSize)
{
    // These are the byte cap and the caps on elements (objects and arrays) and on scalars that an
    // answer may reach.
    const ServiceAnswerCaps caps = serviceAnswerCaps();
    const std::unique_ptr<txDNSService> dns(newService<txDNSService>(fixture().httpsBase()));
    // Each answer is as large as the byte cap allows, so the time-out is set far past the
    // service's default.
    dns->setTimeout(30000);
    // The placeholders take the operation, the cap's value and the cap's name, "elements" or
    // "scalars".
    const QString refused = QStringLiteral("%1 answered more than %2 %3, the cap for answers; the answer is refused");
    const auto zones = [&] { return QString::number(dns->Getall()->getzones()->Count()); };
    const auto zoneName = [&] { return QString::number(dns->GetZone("z")->name.size()); };
    const auto nsInfo = [&] { return dns->GetNSInfo(); };
    const QByteArray record = R"({"name":"z.test","Records":[]})";
    // Two elements a record: as many as the cap takes with the answer's own two.
    const qint64 records = caps.valueElements / 2 - 1;
    // Numbers after a prefix with one scalar of its own, the last in the suffix: as many as the
    // scalar cap takes, and one more.
    const QByteArray moreNumbers = R"({"value":"ns","more":[)";
    // Each "0," is 2 bytes and one scalar. With the prefix's "ns" and the suffix's "0" the count
    // reaches exactly valueScalars, and 2 bytes more add one scalar over.
    const qint64 numbersAtCap = moreNumbers.size() + 2 * (caps.valueScalars - 2) + 3;
    const QByteArray members = R"({"name":"z",)";
    // Each "a":0, is 6 bytes and one scalar, since a name is none. With the prefix's "z" and the
    // suffix's 0 the answer holds exactly valueScalars.
    const qint64 membersAtCap = members.size() + 6 * (caps.valueScalars - 2) + 6;
    // A member the object has, over and over, as many as the scalar cap takes: each is read into
    // its property (the last one stays).
    const QByteArray knownMember = R"("name":"z",)";
    // "name":"z", is 11 bytes and so is the suffix "name":"y"}. Read in order, the last value, y,
    // is the one left in the property.
    const qint64 knownAtCap = members.size() + knownMember.size() * (caps.valueScalars - 2) + 11;
    const QByteArray userMember = R"("User":"u",)";
    const QByteArray login = R"({"ID":7,)";
    // The login prefix's 7 is its one scalar; each "User":"u", and the suffix add one more, so the
    // sign-in ends at the scalar cap with User "v".
    const qint64 usersAtCap = login.size() + userMember.size() * (caps.valueScalars - 2) + 11;
    // The LoginService contract must be registered before signIn calls Login through a proxy on
    // the DNS client's own connection.
    registerLoginService();
    const auto signIn = [&] {
        std::unique_ptr<txUser> user(newObject<txUser>());
        ServiceProxy(dns->Connection, ILoginServiceContract())
            .callObject(QStringLiteral("Login"), user.get(),
                        {TValue(QStringLiteral("anna")), TValue(QStringLiteral("pw"))});
        return QStringLiteral("%1 %2").arg(user->ID).arg(user->User);
    };
    struct Row {
        const char* name;
        QByteArray path, prefix, unit, suffix;
        qint64 bytes;
        std::function<QString()> call;
        // The function maps the count of repeated units sent to the expected text.
        std::function<QString(qint64 units)> result; // none: refused
        const char* over = "elements"; // the cap a refused answer passes
    };
    // For answers whose result does not depend on how many units were sent.
    const auto taken = [](const char* text) { return [=](qint64) { return QString::fromLatin1(text); }; };
    // The refused rows fill to the byte cap with the smallest elements ({} or [], 3 bytes with a
    // comma) or scalars. In the records row the 12 is the 10-byte prefix plus the suffix's closing
    // "]}"; that suffix holds one more record, so the result is units + 1. In the long-text rows
    // each unit, "x" or an escape for é, becomes one character of the name.
    const std::vector<Row> rows = {
        {"empty objects", "/DNSService/Getall", R"({"zones":[)", "{},", "{}]}", caps.valueBytes, zones, nullptr},
        {"empty arrays", "/DNSService/Getall", R"({"zones":[)", "[],", "[]]}", caps.valueBytes, zones, nullptr},
        {"empty arrays in a member nothing reads", "/DNSService/GetZone", R"({"name":"z","more":[)", "[],", "[]]}",
         caps.valueBytes, [&] { return dns->GetZone("z")->name; }, nullptr},
        {"empty objects as a list", "/DNSService/GetLinkedHosts", "[", "{},", "{}]", caps.valueBytes,
         [&] { return QString::number(dns->GetLinkedHosts("127.0.0.1")->Count()); }, nullptr},
        {"numbers", "/DNSService/Getall", R"({"zones":[)", "0,", "0]}", caps.valueBytes, zones, nullptr, "scalars"},
        {"empty texts", "/DNSService/Getall", R"({"zones":[)", R"("",)", R"(""]})", caps.valueBytes, zones, nullptr,
         "scalars"},
        {"nulls as a list", "/DNSService/GetLinkedHosts", "[", "null,", "null]", caps.valueBytes,
         [&] { return QString::number(dns->GetLinkedHosts("127.0.0.1")->Count()); }, nullptr, "scalars"},
        {"numbers beside a text", "/DNSService/GetNSInfo", moreNumbers, "0,", "0]}", caps.valueBytes, nsInfo, nullptr,
         "scalars"},
        {"empty texts beside a number", "/DNSService/GetLastUpdated", R"({"value":1,"more":[)", R"("",)", R"(""]})",
         caps.valueBytes, [&] { return QString::number(dns->GetLastUpdated()); }, nullptr, "scalars"},
        {"numbers up to the scalar cap", "/DNSService/GetNSInfo", moreNumbers, "0,", "0]}", numbersAtCap, nsInfo,
         taken("ns")},
        {"one number over the scalar cap", "/DNSService/GetNSInfo", moreNumbers, "0,", "0]}", numbersAtCap + 2, nsInfo,
         nullptr, "scalars"},
        {"members up to the scalar cap: a member's name is no scalar", "/DNSService/GetZone", members, R"("a":0,)",
         R"("a":0})", membersAtCap, zoneName, taken("1")},
        {"members over the scalar cap", "/DNSService/GetZone", members, R"("a":0,)", R"("a":0})", caps.valueBytes,
         zoneName, nullptr, "scalars"},
        {"a known member up to the scalar cap", "/DNSService/GetZone", members, knownMember, R"("name":"y"})",
         knownAtCap, [&] { return dns->GetZone("z")->name; }, taken("y")},
        {"a zone's known member up to the scalar cap", "/DNSService/Getall", R"({"zones":[{)", knownMember,
         R"("name":"y"}]})", knownAtCap, [&] { return (*dns->Getall()->getzones())[0]->name; }, taken("y")},
        {"a sign-in's known member up to the scalar cap", "/LoginService/Login", login, userMember, R"("User":"v"})",
         usersAtCap, signIn, taken("7 v")},
        {"one long text", "/DNSService/GetZone", R"({"name":")", "x", R"("})", caps.valueBytes, zoneName,
         [](qint64 units) { return QString::number(units); }},
        {"one long text of escapes", "/DNSService/GetZone", R"({"name":")", R"(\u00e9)", R"("})", caps.valueBytes,
         zoneName, [](qint64 units) { return QString::number(units); }},
        {"records up to the element cap", "/DNSService/Getall", R"({"zones":[)", record + ',', record + "]}",
         12 + (records - 1) * (record.size() + 1) + record.size(), zones,
         [](qint64 units) { return QString::number(units + 1); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture answers the path with the prefix, the unit repeated and the suffix, up to
        // the target. It returns the bytes sent, which are within one unit of the target.
        const qint64 sent = fixture().fill("POST", row.path, row.bytes, row.prefix, row.unit, row.suffix);
        ASSERT_GT(sent, row.bytes - row.unit.size());
        // This counts only the repeated units, not the records or scalars in the prefix and
        // suffix.
        const qint64 units = (sent - row.prefix.size() - row.suffix.size()) / row.unit.size();
        // The captured log is cleared so that the error check below sees only this row's entries.
        log.clear();
        const qint64 pid = QCoreApplication::applicationPid();
        // What an earlier row freed goes back to the system first: kept by the allocator, it
        // would hide this row's growth.
        malloc_trim(0);
        // The peak is reset before the call, so the growth measured is this call's alone.
        ASSERT_TRUE(resetPeakResident(pid));
        const qint64 peakBefore = peakResidentKiB(pid);
        QString got;
        QString error;
        try {
            got = row.call();
        } catch (const EServiceCall& e) {
            error = e.reply.error;
        }
        const qint64 grewKiB = peakResidentKiB(pid) - peakBefore;
        // A few times the answer's texts, and what a zone takes (about 2 KiB, with its list of
        // records) for each element the cap lets through.
        EXPECT_LT(grewKiB, (8 * sent + 3 * 1024 * caps.valueElements) / 1024)
            << "the peak resident size grew by " << grewKiB << " KiB";
        // The last path segment, such as Getall, is the operation the refusal names.
        const QString operation = QString::fromLatin1(row.path.mid(row.path.lastIndexOf('/') + 1));
        if (!row.result) {
            // The cap's value in the message follows which cap the row passes.
            const bool scalars = QLatin1String(row.over) == QLatin1String("scalars");
            EXPECT_EQ(error,
                      refused.arg(operation).arg(scalars ? caps.valueScalars : caps.valueElements).arg(row.over));
            // A refusal is also logged as an error, prefixed with the service's name.
            EXPECT_TRUE(log.errors().contains(QStringLiteral("DNSService = ") + error))
                << log.errors().join(u'\n').toStdString();
        } else {
            // A taken answer raises no error and must decode to the row's result.
            EXPECT_EQ(error, QString());
            EXPECT_EQ(got, row.result(units));
        }
    }
}
