// tXDServer's list of services: the service framework's contracts by name, schema by schema.
#include "core/logger.h"
#include "services/client/base/contract.h"
#include "services/host/server/txdserver.h"

namespace {
// A schema of the service framework's model: the texts it is named by and its contracts.
struct ServiceSchema {
    QStringList names;
    std::vector<const ServiceContract*> contracts;
};

// The framework keeps one list of contracts (registerServiceContract), so its model is one
// schema, the default one, holding every contract registered, in the order of registration.
std::vector<ServiceSchema> frameworkSchemas()
{
    return {ServiceSchema {{QStringLiteral("Default")}, registeredServiceContracts()}};
}
} // namespace

const std::vector<tXDServer::NamedService>& tXDServer::GetServices()
{
    if (!m_serviceList)
        m_serviceList = std::make_unique<std::vector<NamedService>>();
    m_serviceList->clear();
    for (const ServiceSchema& schema : frameworkSchemas()) {
        vyrn().Send(QStringLiteral("Schema"), schema.names);
        for (const ServiceContract* contract : schema.contracts)
            m_serviceList->push_back({contract->name, contract});
    }
    return *m_serviceList;
}
