#include "services/client/dns/tallzones.h"

#include "core/reflection/reflect.h"

ZR_REGISTER(tAllZones, "dns.types")
{
    c.prop("zones", &tAllZones::getzones);
}

// The list exists from construction on, so getzones never returns null; create only empties it.
tAllZones::tAllZones() : m_zones(new tZones())
{}

tAllZones::~tAllZones() = default;

void tAllZones::create()
{
    inherited::create();
    m_zones->Clear();
}
