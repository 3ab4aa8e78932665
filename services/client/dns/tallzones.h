#pragma once
// Every zone the maker's DNS service holds.
#include "core/objects/tao.h"
#include "core/reflection/objectlist.h"
#include "services/client/dns/tzone.h"

#include <memory>

using tZones = TObjectList<tZone>;

class tAllZones : public TAO {
    ZR_OBJECT(tAllZones, TAO)
public:
    // The zone list exists from construction on, as a zone's record list does.
    tAllZones();
    ~tAllZones() override;
    // Empties the zone list.
    void create() override;

    tZones* getzones() const { return m_zones.get(); } // owned; owns its zones

private:
    std::unique_ptr<tZones> m_zones;
};
