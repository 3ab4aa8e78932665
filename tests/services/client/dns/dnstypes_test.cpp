// The DNS service's record types: defaults, copying, the zone's address and the host names it
// links, and their JSON form; the login service's user record.
#include "services/client/dns/tallzones.h"
#include "services/client/dns/thostip.h"
#include "services/client/dns/trecord.h"
#include "services/client/dns/tzone.h"
#include "services/client/login/txuser.h"

#include "core/persistence/xj.h"
#include "core/reflection/reflect.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
// One record for the zone helper; id may be left out and is then empty.
struct R {
    const char* host;
    const char* value;
    const char* id = "";
};

// Builds a zone with the given name and stored host address, then appends one tRecord per entry.
// The records go into the zone's list, and the helper keeps no pointer to them.
std::unique_ptr<tZone> zone(const QString& name, const std::vector<R>& records, const QString& hostIP = {})
{
    std::unique_ptr<tZone> z(newObject<tZone>());
    z->name = name;
    // The stored address, when not empty, wins over the zone's record that has no host. When it is
    // empty, getHostIP falls back to that record's value, and to empty if there is no such record.
    z->setHostIP(hostIP);
    for (const R& r : records) {
        tRecord* rec = newObject<tRecord>();
        rec->host = QString::fromLatin1(r.host);
        rec->Value = QString::fromLatin1(r.value);
        rec->id = QString::fromLatin1(r.id);
        z->getRecords()->Add(rec);
    }
    return z;
}

// Flattens GetLinkedHosts into "host -> ip" strings. The list comes back in a unique_ptr, so the
// caller frees it.
QStringList linked(const tZone& z)
{
    QStringList r;
    const std::unique_ptr<tHostIPList> hosts = z.GetLinkedHosts();
    for (const tHostIP* h : std::as_const(hosts->items))
        r << h->Hostname + QStringLiteral(" -> ") + h->ip;
    return r;
}
} // namespace

// A new tRecord has ttl "60", priority 1 and no record type; setRecordType stores the type in
// capitals, so "a" becomes "A".
TEST(DnsTypes, RecordDefaultsTypeInCapitalsAndCopy)
{
    std::unique_ptr<tRecord> r(newObject<tRecord>());
    EXPECT_EQ(r->ttl, QStringLiteral("60"));
    EXPECT_EQ(r->priority, 1);
    EXPECT_EQ(r->getRecordType(), QString());
    r->setRecordType(QStringLiteral("a"));
    EXPECT_EQ(r->getRecordType(), QStringLiteral("A"));

    std::unique_ptr<tRecord> from(newObject<tRecord>());
    from->setRecordType(QStringLiteral("cname"));
    from->host = QStringLiteral("www");
    from->ttl = QStringLiteral("300");
    from->failover = QStringLiteral("on");
    from->status = 2;
    from->dynamicurl_status = 3;
    from->id = QStringLiteral("src");
    from->Value = QStringLiteral("zelvo.test");
    from->priority = 9;
    from->ZoneName = QStringLiteral("zelvo.test");
    from->APIStatus = QStringLiteral("ok");

    struct Row {
        const char* name;
        bool noID;
        const char* id;
    };
    // With noID false copyFrom takes the source's id "src"; with noID true the target keeps "own".
    // In both rows priority and APIStatus keep the target's values, 5 and "kept".
    for (const Row& row : {Row {"with the id", false, "src"}, Row {"noID keeps the target's id", true, "own"}}) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<tRecord> to(newObject<tRecord>());
        to->id = QStringLiteral("own");
        to->priority = 5;
        to->APIStatus = QStringLiteral("kept");
        to->copyFrom(from.get(), row.noID);
        EXPECT_EQ(to->getRecordType(), QStringLiteral("CNAME"));
        EXPECT_EQ(to->host, QStringLiteral("www"));
        EXPECT_EQ(to->ttl, QStringLiteral("300"));
        EXPECT_EQ(to->failover, QStringLiteral("on"));
        EXPECT_EQ(to->status, 2);
        EXPECT_EQ(to->dynamicurl_status, 3);
        EXPECT_EQ(to->id, QString::fromLatin1(row.id));
        EXPECT_EQ(to->Value, QStringLiteral("zelvo.test"));
        EXPECT_EQ(to->ZoneName, QStringLiteral("zelvo.test"));
        EXPECT_EQ(to->priority, 5); // not copied
        EXPECT_EQ(to->APIStatus, QStringLiteral("kept")); // not copied
    }
}

TEST(DnsTypes, LinkedHostsOfAZone)
{
    struct Row {
        const char* name;
        std::unique_ptr<tZone> zone;
        QString hostIP;
        QStringList linked;
    };
    // Row holds a unique_ptr, which makes it move-only. An initializer list would copy, so the
    // rows go in with push_back.
    std::vector<Row> rows;
    // The record without a host makes V the zone's address. Its entry reads ".N -> V", h1 shares V
    // and is linked, and lan is linked with its own value W. h2 points at X, which is not the
    // zone's address, so it is left out.
    rows.push_back({"the zone's own address, an address record, a lan host; other records left out",
                    zone("N", {{"", "V"}, {"h1", "V"}, {"lan", "W"}, {"h2", "X"}}),
                    "V",
                    {".N -> V", "h1.N -> V", "lan.N -> W"}});
    // With X stored, the hostless record's V no longer matches, so it gives no entry and only h1
    // at X is linked.
    rows.push_back({"a stored address wins over the zone's own record",
                    zone("N", {{"", "V"}, {"h1", "X"}}, "X"),
                    "X",
                    {"h1.N -> X"}});
    // With no zone name, the host names are not joined to one, and the lan entry keeps its
    // trailing dot.
    rows.push_back({"a zone without a name: the host alone",
                    zone("", {{"", "V"}, {"h1", "V"}, {"lan", "W"}}),
                    "V",
                    {" -> V", "h1 -> V", "lan. -> W"}});
    // Without an address no host matches it, but the lan host is linked regardless.
    rows.push_back({"no record without a host: no address, only lan hosts",
                    zone("N", {{"h1", "V"}, {"lan", "W"}}),
                    "",
                    {"lan.N -> W"}});
    rows.push_back({"no records", zone("N", {}), "", {}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.zone->getHostIP(), row.hostIP);
        EXPECT_EQ(linked(*row.zone), row.linked);
    }
}

// FindRecord compares ids with case and returns the first match: "Rec1" gives host a rather than
// c, "rec1" gives b, and "REC1" gives null.
TEST(DnsTypes, FindRecordIsCaseSensitive)
{
    const std::unique_ptr<tZone> z = zone("N", {{"a", "1", "Rec1"}, {"b", "2", "rec1"}, {"c", "3", "Rec1"}});
    EXPECT_EQ(z->getRecordCount(), 3);
    ASSERT_NE(z->FindRecord(QStringLiteral("Rec1")), nullptr);
    EXPECT_EQ(z->FindRecord(QStringLiteral("Rec1"))->host, QStringLiteral("a")); // the first
    EXPECT_EQ(z->FindRecord(QStringLiteral("rec1"))->host, QStringLiteral("b"));
    EXPECT_EQ(z->FindRecord(QStringLiteral("REC1")), nullptr);
}

TEST(DnsTypes, ZonesTravelAsJson)
{
    std::unique_ptr<tAllZones> all(newObject<tAllZones>());
    // The record types "a" and "mx" are read through setRecordType and come back in capitals. The
    // absent ttl keeps its default "60". The first zone has no HostIP member, so its address comes
    // from its hostless record; the second zone's address is read directly.
    ASSERT_TRUE(
        xjtoObject(QStringLiteral(R"({"zones":[{"name":"zelvo.test","hasBulk":true,"isUpdated":4,"Records":[)"
                                  R"({"RecordType":"a","host":"","Value":"127.0.0.10","id":"r1"},)"
                                  R"({"RecordType":"mx","host":"mail","Value":"127.0.0.11","id":"r2","priority":10}]},)"
                                  R"({"name":"other.test","HostIP":"127.0.0.20"}]})"),
                   all.get(), true));
    ASSERT_EQ(all->getzones()->Count(), 2);
    const tZone* z = (*all->getzones())[0];
    EXPECT_EQ(z->name, QStringLiteral("zelvo.test"));
    EXPECT_TRUE(z->hasBulk);
    EXPECT_EQ(z->isUpdated, 4);
    ASSERT_EQ(z->getRecordCount(), 2);
    EXPECT_EQ((*z->getRecords())[1]->getRecordType(), QStringLiteral("MX"));
    EXPECT_EQ((*z->getRecords())[1]->priority, 10);
    EXPECT_EQ((*z->getRecords())[1]->ttl, QStringLiteral("60"));
    EXPECT_EQ(z->getHostIP(), QStringLiteral("127.0.0.10"));
    EXPECT_EQ((*all->getzones())[1]->getHostIP(), QStringLiteral("127.0.0.20"));

    // Written and read back, the zone keeps its records; the count is part of its JSON.
    const QJsonObject written = QJsonDocument::fromJson(xj(const_cast<tZone*>(z), true).toUtf8()).object();
    EXPECT_EQ(written.value("RecordCount").toInt(), 2);
    EXPECT_EQ(written.value("HostIP").toString(), QStringLiteral("127.0.0.10"));
    std::unique_ptr<tZone> back(newObject<tZone>());
    // The round trip restores the records in order with their ids.
    ASSERT_TRUE(xjtoObject(xj(const_cast<tZone*>(z), true), back.get(), true));
    EXPECT_EQ(back->getRecordCount(), 2);
    EXPECT_EQ((*back->getRecords())[0]->id, QStringLiteral("r1"));

    // A list of host names is a JSON array of objects.
    const std::unique_ptr<tHostIPList> hosts = z->GetLinkedHosts();
    const QJsonDocument doc = QJsonDocument::fromJson(xj(hosts.get(), true).toUtf8());
    ASSERT_TRUE(doc.isArray());
    // The first linked host is the zone's own address, whose name starts with a dot.
    EXPECT_EQ(doc.array().at(0).toObject().value("Hostname").toString(), QStringLiteral(".zelvo.test"));
}

// Checks that the user's JSON holds the listed members and none of the Data and UI ones. The wire
// JSON carries the password, but xjLog's text carries neither it nor the token while still naming
// the user.
TEST(LoginTypes, UserJsonLeavesOutTheFieldsAndTheLogNeverSeesSecrets)
{
    std::unique_ptr<txUser> u(newObject<txUser>());
    u->ID = 7;
    u->User = QStringLiteral("anna");
    u->SetFirstName(QStringLiteral("Anna"));
    u->SetLastName(QStringLiteral("M\u00FCller"));
    u->SetPw(QStringLiteral("pin8Q2z"));
    u->JWT = QStringLiteral("eyJfixture.t0ken.sig");
    u->DataString = QStringLiteral("not in the JSON");
    u->DataInteger = 3;

    const QJsonObject o = QJsonDocument::fromJson(xj(u.get(), true).toUtf8()).object();
    // Avatar, HomeFolder, HomeFS and Notes were never set, yet the JSON still holds them.
    for (const char* member :
         {"ID", "User", "FirstName", "LastName", "pw", "Avatar", "HomeFolder", "HomeFS", "Notes", "JWT"}) {
        SCOPED_TRACE(member);
        EXPECT_TRUE(o.contains(QLatin1String(member)));
    }
    for (const char* member : {"DataObject", "UIObject", "DataString", "DataInteger"}) {
        SCOPED_TRACE(member);
        EXPECT_FALSE(o.contains(QLatin1String(member)));
    }
    // The wire carries the password; a log record never does.
    EXPECT_EQ(o.value("pw").toString(), QStringLiteral("pin8Q2z"));
    const QString logged = xjLog(u.get());
    EXPECT_FALSE(logged.contains(QStringLiteral("pin8Q2z"))) << logged.toStdString();
    EXPECT_FALSE(logged.contains(QStringLiteral("eyJfixture"))) << logged.toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral("anna")));

    // DataString is not written, so after the round trip it stays empty on the new object.
    std::unique_ptr<txUser> back(newObject<txUser>());
    ASSERT_TRUE(xjtoObject(xj(u.get(), true), back.get(), true));
    // The last name has a non-ASCII letter, so this checks that the round trip keeps it intact.
    EXPECT_EQ(back->getLastName(), QStringLiteral("M\u00FCller"));
    EXPECT_EQ(back->getpw(), QStringLiteral("pin8Q2z"));
    EXPECT_EQ(back->DataString, QString());
}
