/*
 * Wraps IDNSServiceProxy. init runs when the service connects, sets a 100 ms timeout and builds
 * the proxy over the connection. Each method forwards through proxy(), which throws until init has
 * made a proxy.
 */
#include "services/client/dns/txdnsservice.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <stdexcept>

ZR_REGISTER(txDNSService, "x.data.service")
{}

void txDNSService::init()
{
    inherited::init();
    // 100 ms becomes the connection's response limit for every later call.
    setTimeout(100);
    try {
        m_svc = std::make_unique<IDNSServiceProxy>(GetService<IDNSServiceProxy>());
    } catch (...) {
        // A failure is stored with SetError, so InternalConnected does not fire onReady; it is
        // logged, and m_svc stays empty.
        const QString message = currentExceptionText();
        SetError(message);
        vyrn().error(message);
    }
}

const IDNSServiceProxy& txDNSService::proxy() const
{
    if (!m_svc)
        throw std::runtime_error("The DNS service is not connected");
    return *m_svc;
}

bool txDNSService::UpdateAll()
{
    return proxy().UpdateAll();
}
// Each forwarder lets the proxy's exceptions reach the caller.
std::unique_ptr<tZone> txDNSService::GetPublicZone(const QString& aLocalIP)
{
    return proxy().GetPublicZone(aLocalIP);
}
std::unique_ptr<tHostIPList> txDNSService::GetLinkedHosts(const QString& aLocalIP)
{
    return proxy().GetLinkedHosts(aLocalIP);
}
std::unique_ptr<tAllZones> txDNSService::Getall()
{
    return proxy().Getall();
}
std::unique_ptr<tRecord> txDNSService::EditRecord(tRecord* aRecord)
{
    return proxy().EditRecord(aRecord);
}
bool txDNSService::DeleteRecord(tRecord* arecord)
{
    return proxy().DeleteRecord(arecord);
}
std::unique_ptr<tRecord> txDNSService::AddRecord(tRecord* arecord)
{
    return proxy().AddRecord(arecord);
}
QString txDNSService::GetNSInfo()
{
    return proxy().GetNSInfo();
}
TDateTime txDNSService::GetLastUpdated()
{
    return proxy().GetLastUpdated();
}
std::unique_ptr<tZone> txDNSService::AddZone(const QString& aZone)
{
    return proxy().AddZone(aZone);
}
bool txDNSService::DeleteZone(tZone* aZone)
{
    return proxy().DeleteZone(aZone);
}
std::unique_ptr<tZone> txDNSService::GetZone(const QString& aZone)
{
    return proxy().GetZone(aZone);
}
