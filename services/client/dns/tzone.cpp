/*
 * Registers the zone's properties for reflection and implements its record handling. The record
 * list is made with the zone and emptied by create(). getHostIP falls back to the records when no
 * address was stored, GetLinkedHosts builds its list from that address, and FindRecord scans the
 * same list.
 */
#include "services/client/dns/tzone.h"

#include "core/reflection/reflect.h"

// Records and RecordCount are registered with a getter alone; HostIP has both, so reading it
// through reflection gives the fallback taken from the records.
ZR_REGISTER(tZone, "dns.types")
{
    c.prop("name", &tZone::name);
    c.prop("zoneType", &tZone::zoneType);
    c.prop("group", &tZone::group);
    c.prop("zone", &tZone::zone);
    c.prop("status", &tZone::status);
    c.prop("serial", &tZone::serial);
    c.prop("hasBulk", &tZone::hasBulk);
    c.prop("isUpdated", &tZone::isUpdated);
    c.prop("Records", &tZone::getRecords);
    c.prop("RecordCount", &tZone::getRecordCount);
    c.prop("HostIP", &tZone::getHostIP, &tZone::setHostIP);
}

tZone::tZone() : m_records(new tRecords())
{}

tZone::~tZone() = default;

void tZone::create()
{
    inherited::create();
    // The list is emptied in place rather than replaced, so a pointer taken from getRecords()
    // stays valid.
    m_records->Clear();
}

QString tZone::getHostIP() const
{
    if (!m_HostIP.isEmpty())
        return m_HostIP;
    for (const tRecord* r : std::as_const(m_records->items))
        if (r->host.isEmpty())
            return r->Value;
    return QString();
}

std::unique_ptr<tHostIPList> tZone::GetLinkedHosts() const
{
    std::unique_ptr<tHostIPList> list(newObject<tHostIPList>());
    const QString ip = getHostIP();
    const auto add = [&list](const QString& hostname, const QString& address) {
        tHostIP* h = newObject<tHostIP>();
        h->Hostname = hostname;
        h->ip = address;
        list->Add(h);
    };
    for (const tRecord* r : std::as_const(m_records->items)) {
        if (r->Value == ip)
            add(name.isEmpty() ? r->host : r->host + u'.' + name, ip);
        else if (r->host == QLatin1String("lan"))
            add(QStringLiteral("lan.") + name, r->Value);
    }
    return list;
}

tRecord* tZone::FindRecord(const QString& aid) const
{
    for (tRecord* r : std::as_const(m_records->items))
        if (r->id == aid)
            return r;
    return nullptr;
}
