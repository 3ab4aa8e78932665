#pragma once
// ZoneStore: the maker's DNS service as the fixture plays it.
// The zones of "<dir>/zones.json" (a tAllZones object) served through the IDNSService operations,
// edited in memory. A local address belongs to the first zone with a record whose Value is that
// address; GetPublicIP answers that zone's HostIP and GetLinkedHosts its linked host names.
#include "services/client/dns/tallzones.h"
#include "tools/webfixture/servicedispatch.h"

#include <QHash>
#include <QString>

#include <memory>

class ZoneStore {
public:
    ZoneStore();
    ~ZoneStore();

    // Reads <dir>/zones.json when there is one (no file: no zones); false with the reason when
    // it cannot be read.
    bool load(const QString& dir, QString* error);
    // Back to the zones as the file holds them.
    void reset();

    QHash<QString, ServiceDispatch::Handler> handlers();

private:
    tZone* zoneOf(const QString& aLocalIP) const;
    tZone* zoneNamed(const QString& name) const;
    tRecord* recordWithId(const QString& id, tZone** zone = nullptr) const;

    QString m_file; // the zones as read
    std::unique_ptr<tAllZones> m_zones;
    int m_nextId = 1;
    double m_lastUpdated = 45000.5;
};
