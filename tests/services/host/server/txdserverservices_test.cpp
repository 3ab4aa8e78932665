// The host's list of services: every contract of the service framework by its name, the list made
// again at every call, the model's schema named in the log.
#include "services/host/server/txdserver.h"

#include "core/reflection/reflect.h"
#include "services/client/dns/idnsservice.h"
#include "services/client/login/iloginservice.h"
#include "services/client/table/idbservice.h"
#include "tests/support/recordinglog.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(HostServiceList, EveryRegisteredContractByItsNameOnceAtEveryCall)
{
    RecordingLog log;
    TLogProvider* old = logProvider();
    setLogProvider(&log);
    registerTableServiceContract();
    registerDnsService();
    registerLoginService();
    // Registered again: the framework keeps one entry, and so does the list.
    registerTableServiceContract();
    std::unique_ptr<tXDServer> host(newObject<tXDServer>());

    const std::vector<const ServiceContract*> registered = registeredServiceContracts();
    ASSERT_EQ(registered.size(), 3U);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call == 0 ? "made on first use" : "cleared and made again");
        log.clear();
        const std::vector<tXDServer::NamedService>& list = host->GetServices();
        ASSERT_EQ(list.size(), registered.size());
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].contract, registered[i]) << "the framework's own contract object";
            EXPECT_EQ(list[i].name, registered[i]->name);
        }
        EXPECT_EQ(list[0].name, QStringLiteral("IDBService"));
        QStringList schemas;
        for (const LogCall& c : log.calls())
            if (c.name == QStringLiteral("Schema"))
                schemas << c.value.toStringList().join(u',');
        EXPECT_EQ(schemas, QStringList {QStringLiteral("Default")}) << "the model's one schema, by its names";
    }
    EXPECT_EQ(&host->GetServices(), &host->GetServices()) << "one list, kept by the host";
    host.reset();
    setLogProvider(old);
}

} // namespace
