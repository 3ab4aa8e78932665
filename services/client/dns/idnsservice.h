#pragma once
// IDNSService: the contract of the maker's DNS service and its typed proxy.
// Zones and records of the maker's name server and the host names linked to an address. Only Sum is
// a GET; the other operations take the framework's default verb, POST.
#include "services/client/base/contract.h"
#include "services/client/base/serviceproxy.h"
#include "services/client/dns/tallzones.h"
#include "services/client/dns/thostip.h"
#include "services/client/dns/trecord.h"
#include "services/client/dns/tzone.h"

#include <QString>

#include <memory>

class txDataConnection;

//   Operation        Parameters             Result
//   Sum              A, B: float            float      (GET)
//   EchoString       Value                  text
//   UpdateAll                               Boolean
//   GetPublicIP      aLocalIP               text
//   GetPublicZone    aLocalIP               tZone
//   GetLinkedHosts   aLocalIP               list of tHostIP
//   Getall                                  tAllZones
//   EditRecord       aRecord: tRecord       tRecord
//   DeleteRecord     arecord: tRecord       Boolean
//   AddRecord        arecord: tRecord       tRecord
//   GetNSInfo                               text
//   GetLastUpdated                          date-time (float)
//   AddZone          aZone                  tZone
//   DeleteZone       aZone: tZone           Boolean
//   GetZone          aZone                  tZone
const ServiceContract& IDNSServiceContract();

// Registers the contract with the service framework, and tZone, tRecord and tHostIP for lookup
// by name (start-up).
void registerDnsService();

// Every call raises EServiceCall when it fails. Object results are new objects the caller owns;
// nullptr when the service answered that it has none (204).
class IDNSServiceProxy : public ServiceProxy {
public:
    explicit IDNSServiceProxy(txDataConnection* connection);

    double Sum(double A, double B) const;
    QString EchoString(const QString& Value) const;
    bool UpdateAll() const;
    QString GetPublicIP(const QString& aLocalIP) const;
    std::unique_ptr<tZone> GetPublicZone(const QString& aLocalIP) const;
    std::unique_ptr<tHostIPList> GetLinkedHosts(const QString& aLocalIP) const;
    std::unique_ptr<tAllZones> Getall() const;
    std::unique_ptr<tRecord> EditRecord(tRecord* aRecord) const;
    bool DeleteRecord(tRecord* arecord) const;
    std::unique_ptr<tRecord> AddRecord(tRecord* arecord) const;
    QString GetNSInfo() const;
    TDateTime GetLastUpdated() const;
    std::unique_ptr<tZone> AddZone(const QString& aZone) const;
    bool DeleteZone(tZone* aZone) const;
    std::unique_ptr<tZone> GetZone(const QString& aZone) const;

private:
    template<class T> std::unique_ptr<T> object(const QString& operation, const QList<TValue>& args) const;
};
