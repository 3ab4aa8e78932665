#include "services/client/dns/thostip.h"

#include "core/reflection/reflect.h"

// Both fields are registered so they can be read and set by name.
ZR_REGISTER(tHostIP, "dns.types")
{
    c.prop("Hostname", &tHostIP::Hostname);
    c.prop("ip", &tHostIP::ip);
}
