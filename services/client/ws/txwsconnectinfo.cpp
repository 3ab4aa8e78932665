/*
 * Registers txWSConnectInfo's published properties; port goes through its accessors, so a value
 * above 65535 is clamped.
 */
#include "services/client/ws/txwsconnectinfo.h"

#include "core/reflection/reflect.h"

ZR_REGISTER(txWSConnectInfo, "x.data.service")
{
    c.prop("Host", &txWSConnectInfo::Host);
    c.prop("port", &txWSConnectInfo::getport, &txWSConnectInfo::setport);
    c.prop("PathName", &txWSConnectInfo::PathName);
    c.prop("svc", &txWSConnectInfo::svc);
    c.prop("useSSL", &txWSConnectInfo::useSSL);
}
