// The table service's contract description, as client, fixture and host read it, and the
// service framework's list of registered contracts.
#include "services/client/table/idbservice.h"

#include "services/client/dns/idnsservice.h"
#include "services/client/login/iloginservice.h"
#include "services/client/login/txuser.h"
#include "core/reflection/registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// "GET Sum(A:float,B:float):float"
QString signature(const ServiceOperation& op)
{
    // Each parameter becomes name, colon and its wire type name, except object parameters, which
    // show their class name instead, as in aRecord:tRecord.
    QStringList params;
    for (const ServiceParam& p : op.params)
        params << p.name + u':' + (p.type == WireType::Object ? p.className : wireTypeName(p.type));
    // Object and list results carry their class after the wire type name, as in "object
    // txWSConnectInfo" or "list tHostIP"; any other result is the wire type name alone.
    const QString result = op.result == WireType::Object || op.result == WireType::List
        ? wireTypeName(op.result) + u' ' + op.resultClass
        : wireTypeName(op.result);
    return httpVerbName(op.verb) + u' ' + op.name + u'(' + params.join(u',') + QStringLiteral("):") + result;
}

// Gives one signature per operation in the order allOperations returns them, so comparing with a
// list checks order as well as content.
QStringList signatures(const ServiceContract& c)
{
    QStringList r;
    for (const ServiceOperation* op : c.allOperations())
        r << signature(*op);
    return r;
}
} // namespace

TEST(TableServiceContract, OperationsInSlotOrderWithTheirVerbsParametersAndResults)
{
    const ServiceContract& c = IDBServiceContract();
    EXPECT_EQ(c.name, QStringLiteral("IDBService"));
    EXPECT_EQ(c.interfaceId, QStringLiteral("{6868155C-D46E-444F-AE72-37AE0ADB74B7}"));
    // The table contract names iXServiceContract as its base, while the DNS contract below has
    // none.
    EXPECT_EQ(c.base, &iXServiceContract());
    // The service name, DBService, differs from the contract name, IDBService; the route checked
    // below uses the service name.
    EXPECT_EQ(c.serviceName(), QStringLiteral("DBService"));
    EXPECT_EQ(signatures(c),
              (QStringList {
                  "GET HasWS():boolean",
                  "GET WSConnectInfo():object txWSConnectInfo",
                  "GET Sum(A:float,B:float):float",
                  "GET GetHotTable(atable:text):text",
                  "GET GetHotRow(atable:text):text",
                  "GET GetHotTableCount(atable:text):integer",
                  "POST UpdateTable(atable:text,aKF:text,aJO:text):variant",
                  "POST UpdateTableRF(atable:text,aKF:text,aRF:text,aJO:text):variant",
                  "POST GetTable(atable:text,asql:text):text",
                  "POST EchoString(Value:text):text",
                  "POST GetTableInfo(atable:text):text",
                  "POST StartHotTable(atable:text,aWaitMS:integer,aDoJson:boolean,adoKill:boolean):boolean",
              }));
    // A route is the service name and the operation name as two path segments.
    EXPECT_EQ(c.route(*c.operation(u"UpdateTableRF")), QStringLiteral("/DBService/UpdateTableRF"));
}

TEST(TableServiceContract, DnsAndLoginContracts)
{
    const ServiceContract& dns = IDNSServiceContract();
    EXPECT_EQ(dns.interfaceId, QStringLiteral("{557A98A7-6D88-4BEA-BBBB-F28DB2FAD6D0}"));
    // With no base, the DNS list below holds only the operations this contract declares.
    EXPECT_EQ(dns.base, nullptr);
    EXPECT_EQ(signatures(dns),
              (QStringList {
                  "GET Sum(A:float,B:float):float",
                  "POST EchoString(Value:text):text",
                  "POST UpdateAll():boolean",
                  "POST GetPublicIP(aLocalIP:text):text",
                  "POST GetPublicZone(aLocalIP:text):object tZone",
                  "POST GetLinkedHosts(aLocalIP:text):list tHostIP",
                  "POST Getall():object tAllZones",
                  "POST EditRecord(aRecord:tRecord):object tRecord",
                  "POST DeleteRecord(arecord:tRecord):boolean",
                  "POST AddRecord(arecord:tRecord):object tRecord",
                  "POST GetNSInfo():text",
                  "POST GetLastUpdated():float",
                  "POST AddZone(aZone:text):object tZone",
                  "POST DeleteZone(aZone:tZone):boolean",
                  "POST GetZone(aZone:text):object tZone",
              }));
    const ServiceContract& login = ILoginServiceContract();
    EXPECT_EQ(login.interfaceId, QStringLiteral("{3ABD086F-A755-41B2-BC6B-136E47CB5383}"));
    EXPECT_EQ(signatures(login),
              (QStringList {
                  "POST Login(UserName:text,Password:text):object txUser",
                  "POST GetRemoteIP():text",
                  "POST AddUser(email:text,firstname:text,lastname:text,pw:text):object txUser",
                  "POST GetUser():object txUser",
              }));
}

TEST(TableServiceContract, RegisteredWithTheServiceFramework)
{
    registerTableServiceContract();
    registerDnsService();
    registerLoginService();
    // Registering again changes nothing.
    registerTableServiceContract();
    registerLoginService();

    // Exactly three entries, compared by address, so a duplicate left by the repeated
    // registrations would fail here.
    std::vector<const ServiceContract*> all = registeredServiceContracts();
    EXPECT_EQ(all,
              (std::vector<const ServiceContract*> {&IDBServiceContract(), &IDNSServiceContract(),
                                                    &ILoginServiceContract()}));
    struct Row {
        const char* name;
        const ServiceContract* found;
    };
    // Lookup ignores letter case and matches the service name ("dbservice") as well as a contract
    // name ("iloginservice"); an unknown name and the empty name both give null.
    for (const Row& row : {Row {"IDBService", &IDBServiceContract()}, Row {"dbservice", &IDBServiceContract()},
                           Row {"DNSService", &IDNSServiceContract()}, Row {"iloginservice", &ILoginServiceContract()},
                           Row {"FS", nullptr}, Row {"", nullptr}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(registeredServiceContract(QString::fromLatin1(row.name)), row.found);
    }
    // Every class named in the DNS and login signatures must be findable by name once those
    // services are registered.
    for (const char* cls : {"tZone", "tRecord", "tHostIP", "txUser"}) {
        SCOPED_TRACE(cls);
        const ClassInfo* c = findClass(QString::fromLatin1(cls));
        // ASSERT_NE returns from the whole test at the first class not found, not only from this
        // iteration.
        ASSERT_NE(c, nullptr);
    }
}
