#pragma once
// txDNSService: the client of the maker's DNS service.
// One operation per contract operation, each passing its arguments to the proxy and returning its
// result; failures (EServiceCall) reach the caller. Its init sets a 100 ms request time-out. The
// web-service host asks it for the host names linked to the computer's address. (The side-channel
// headers are here because making the client destroys the base's side-channel members and needs
// their complete types.)
#include "services/client/base/txdataservice.h"
#include "services/client/dns/idnsservice.h"
#include "services/client/ws/twsclient.h"
#include "services/client/ws/txwsconnectinfo.h"

#include <memory>

class txDNSService : public txDataService {
    ZR_OBJECT(txDNSService, txDataService)
public:
    using txDataService::create;

    // The inherited init, timeout := 100 ms, then the proxy; a failure sets error and is logged.
    void init() override;

    bool UpdateAll();
    std::unique_ptr<tZone> GetPublicZone(const QString& aLocalIP);
    std::unique_ptr<tHostIPList> GetLinkedHosts(const QString& aLocalIP);
    std::unique_ptr<tAllZones> Getall();
    std::unique_ptr<tRecord> EditRecord(tRecord* aRecord);
    bool DeleteRecord(tRecord* arecord);
    std::unique_ptr<tRecord> AddRecord(tRecord* arecord);
    QString GetNSInfo();
    TDateTime GetLastUpdated();
    std::unique_ptr<tZone> AddZone(const QString& aZone);
    bool DeleteZone(tZone* aZone);
    std::unique_ptr<tZone> GetZone(const QString& aZone);

    // The typed proxy made by init; nullptr before.
    IDNSServiceProxy* svc() const { return m_svc.get(); }

private:
    const IDNSServiceProxy& proxy() const;

    std::unique_ptr<IDNSServiceProxy> m_svc;
};
