/*
 * Defines the DNS contract once, as a function-local static listing each operation's name, verb,
 * parameters and result type, and a proxy whose methods call operations by name through
 * ServiceProxy's typed helpers. Object results are made by newObject before the call and filled by
 * callObject or callList; a false return discards them and gives nullptr. registerDnsService makes
 * the contract and three record types known by name.
 */
#include "services/client/dns/idnsservice.h"

#include "core/reflection/registry.h"
#include "services/client/base/contractparts.h"

const ServiceContract& IDNSServiceContract()
{
    using namespace contractparts;
    constexpr HttpVerb Post = HttpVerb::Post;
    // Built on the first call and kept for the life of the process; each proxy method passes the
    // same operation name that its entry here uses.
    static const ServiceContract c {
        QStringLiteral("IDNSService"),
        QStringLiteral("{557A98A7-6D88-4BEA-BBBB-F28DB2FAD6D0}"),
        nullptr,
        {
            op("Sum", HttpVerb::Get, {number("A"), number("B")}, WireType::Float),
            op("EchoString", Post, {text("Value")}, WireType::Text),
            op("UpdateAll", Post, {}, WireType::Boolean),
            op("GetPublicIP", Post, {text("aLocalIP")}, WireType::Text),
            op("GetPublicZone", Post, {text("aLocalIP")}, WireType::Object, "tZone"),
            op("GetLinkedHosts", Post, {text("aLocalIP")}, WireType::List, "tHostIP"),
            op("Getall", Post, {}, WireType::Object, "tAllZones"),
            op("EditRecord", Post, {object("aRecord", "tRecord")}, WireType::Object, "tRecord"),
            op("DeleteRecord", Post, {object("arecord", "tRecord")}, WireType::Boolean),
            op("AddRecord", Post, {object("arecord", "tRecord")}, WireType::Object, "tRecord"),
            op("GetNSInfo", Post, {}, WireType::Text),
            op("GetLastUpdated", Post, {}, WireType::Float),
            op("AddZone", Post, {text("aZone")}, WireType::Object, "tZone"),
            op("DeleteZone", Post, {object("aZone", "tZone")}, WireType::Boolean),
            op("GetZone", Post, {text("aZone")}, WireType::Object, "tZone"),
        },
    };
    return c;
}

void registerDnsService()
{
    registerServiceContract(IDNSServiceContract());
    registerClass(tZone::staticClass());
    registerClass(tRecord::staticClass());
    registerClass(tHostIP::staticClass());
}

IDNSServiceProxy::IDNSServiceProxy(txDataConnection* connection) : ServiceProxy(connection, IDNSServiceContract())
{}

template<class T> std::unique_ptr<T> IDNSServiceProxy::object(const QString& operation, const QList<TValue>& args) const
{
    // The result object exists before the call so callObject can fill it; if the call reports no
    // object or throws, the unique_ptr frees it and the caller gets nullptr or the exception.
    std::unique_ptr<T> o(newObject<T>());
    if (!callObject(operation, o.get(), args))
        return nullptr;
    return o;
}

double IDNSServiceProxy::Sum(double A, double B) const
{
    // The arguments go in the order of the contract's parameter list: A first, then B.
    return callFloat(QStringLiteral("Sum"), {A, B});
}
QString IDNSServiceProxy::EchoString(const QString& Value) const
{
    return callText(QStringLiteral("EchoString"), {Value});
}
bool IDNSServiceProxy::UpdateAll() const
{
    return callBool(QStringLiteral("UpdateAll"));
}

QString IDNSServiceProxy::GetPublicIP(const QString& aLocalIP) const
{
    return callText(QStringLiteral("GetPublicIP"), {aLocalIP});
}

std::unique_ptr<tZone> IDNSServiceProxy::GetPublicZone(const QString& aLocalIP) const
{
    return object<tZone>(QStringLiteral("GetPublicZone"), {aLocalIP});
}

std::unique_ptr<tHostIPList> IDNSServiceProxy::GetLinkedHosts(const QString& aLocalIP) const
{
    // Same pattern as object<T>, with callList filling a list that owns its tHostIP entries.
    std::unique_ptr<tHostIPList> list(newObject<tHostIPList>());
    if (!callList(QStringLiteral("GetLinkedHosts"), list.get(), {aLocalIP}))
        return nullptr;
    return list;
}

std::unique_ptr<tAllZones> IDNSServiceProxy::Getall() const
{
    return object<tAllZones>(QStringLiteral("Getall"), {});
}

std::unique_ptr<tRecord> IDNSServiceProxy::EditRecord(tRecord* aRecord) const
{
    // The answer comes back as a separate new tRecord owned by the caller.
    return object<tRecord>(QStringLiteral("EditRecord"), {TValue(aRecord)});
}

bool IDNSServiceProxy::DeleteRecord(tRecord* arecord) const
{
    return callBool(QStringLiteral("DeleteRecord"), {TValue(arecord)});
}

std::unique_ptr<tRecord> IDNSServiceProxy::AddRecord(tRecord* arecord) const
{
    return object<tRecord>(QStringLiteral("AddRecord"), {TValue(arecord)});
}

QString IDNSServiceProxy::GetNSInfo() const
{
    return callText(QStringLiteral("GetNSInfo"));
}

TDateTime IDNSServiceProxy::GetLastUpdated() const
{
    // The float answer is taken as a TDateTime value.
    return TDateTime(callFloat(QStringLiteral("GetLastUpdated")));
}

std::unique_ptr<tZone> IDNSServiceProxy::AddZone(const QString& aZone) const
{
    return object<tZone>(QStringLiteral("AddZone"), {aZone});
}

bool IDNSServiceProxy::DeleteZone(tZone* aZone) const
{
    return callBool(QStringLiteral("DeleteZone"), {TValue(aZone)});
}

std::unique_ptr<tZone> IDNSServiceProxy::GetZone(const QString& aZone) const
{
    return object<tZone>(QStringLiteral("GetZone"), {aZone});
}
