#pragma once
// A zone of the maker's DNS service with its records, and the host names it links to an address.
#include "core/objects/tao.h"
#include "core/reflection/objectlist.h"
#include "services/client/dns/thostip.h"
#include "services/client/dns/trecord.h"

#include <QString>

#include <memory>

using tRecords = TObjectList<tRecord>;

class tZone : public TAO {
    ZR_OBJECT(tZone, TAO)
public:
    // The record list exists from construction on: a reader makes the zones of a list without
    // their create(), and still has to find the list to read the records into.
    tZone();
    ~tZone() override;
    // Empties the record list.
    void create() override;

    QString name;
    QString zoneType;
    QString group;
    QString zone;
    QString status;
    QString serial;
    bool hasBulk = false;
    int isUpdated = 0;
    tRecords* getRecords() const { return m_records.get(); } // owned; owns its records
    int getRecordCount() const { return m_records->Count(); }
    // The stored address when there is one; otherwise the Value of the first record without a
    // host (the zone's own name); otherwise empty.
    QString getHostIP() const;
    void setHostIP(const QString& v) { m_HostIP = v; }

    QString J; // nothing sets it

    // For every record in order, with ip the zone's HostIP: a record whose Value is ip links
    // "<host>.<name>" (just host when the zone has no name) to ip; otherwise a record whose host
    // is "lan" links "lan.<name>" to its own Value; other records link nothing. The zone's own
    // record (no host) thus gives a name that begins with ".".
    std::unique_ptr<tHostIPList> GetLinkedHosts() const;
    // The first record whose id is aid (case-sensitive); nullptr when none.
    tRecord* FindRecord(const QString& aid) const;

private:
    std::unique_ptr<tRecords> m_records;
    QString m_HostIP;
};
