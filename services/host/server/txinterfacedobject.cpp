#include "services/host/server/txinterfacedobject.h"

#include "core/reflection/reflect.h"

#include <stdexcept>

ZR_REGISTER(txInterfacedObject, "x.data.server")
{
    c.prop("remoteIP", &txInterfacedObject::remoteIP).readOnly();
    c.prop("WSG", &txInterfacedObject::WSG).readOnly();
}

WireAnswer txInterfacedObject::Call(const ServiceOperation& op, const QJsonObject&)
{
    if (op.name == QLatin1String("HasWS"))
        return wireValue(HasWS());
    if (op.name == QLatin1String("WSConnectInfo"))
        return wireObject(WSConnectInfo());
    throw std::logic_error("operation without an implementation: " + op.name.toStdString());
}
