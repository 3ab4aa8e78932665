// Linking the Plexo tables as the managers do after a read: users to their customers
// (tcUserMan::UpdateLinks) and devices to their registering users and to the users the link table
// names (tcDeviceMan::UpdateLinks), at 10k, 20k, 30k and 100k rows per table, users and devices in
// the reverse order of their partners as the large-table test serves them. The reference is the
// same joins over plain structs with std::unordered_map, the fastest plain way to do them. A rate
// is rows linked per second (users, or devices plus links); Complexity fits the growth, which
// should be linear (oN) but for the caches: the rows are objects of their own, and as they outgrow
// the caches each row costs somewhat more (100k shows where that goes).
#include "app/plexo/tcdeviceman.h"
#include "app/plexo/tcuserman.h"
#include "bench/interleavedruns.h"
#include "core/persistence/xj.h"
#include "services/client/icons/txicons.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// n rows of each table, as JSON arrays the lists take.
struct Tables {
    QString users, customers, links, devices;
};

const Tables& tables(int n)
{
    static std::map<int, Tables> cache;
    if (auto it = cache.find(n); it != cache.end())
        return it->second;
    Tables t;
    const auto open = [](QString& s) { s = QStringLiteral("["); };
    open(t.users);
    open(t.customers);
    open(t.links);
    open(t.devices);
    for (int i = 1; i <= n; ++i) {
        const QString sep = i > 1 ? QStringLiteral(",") : QString();
        const int partner = n + 1 - i;
        t.users += sep +
            QStringLiteral(R"({"AOG":"u%1","ID":%1,"CUSTOMER":%2,"email":"user%1@plexo.test"})").arg(i).arg(partner);
        t.customers +=
            sep + QStringLiteral(R"({"AOG":"c%1","ID":%1,"isOrg":%2,"orgname":"Org %1"})").arg(i).arg(i % 2 ? 1 : 2);
        t.links += sep + QStringLiteral(R"({"AOG":"l%1","ID":%1,"ID1":%1,"ID2":%2})").arg(i).arg(partner);
        t.devices += sep + QStringLiteral(R"({"AOG":"d%1","ID":%1,"CUSER":%2,"mac":"m%1"})").arg(i).arg(partner);
    }
    for (QString* s : {&t.users, &t.customers, &t.links, &t.devices})
        *s += u']';
    return cache.emplace(n, std::move(t)).first->second;
}

// Both managers with the rows of n, made without any service.
struct Managers {
    explicit Managers(int n)
    {
        initJsonFacade();
        // Nothing is contacted: the file client has no address.
        setFrameworkServiceURI(QString());
        users.reset(newService<tcUserMan>());
        devices.reset(newService<tcDeviceMan>());
        const Tables& t = tables(n);
        ok = users->getUsers()->FromJ(t.users) == 0 && users->getCustomers()->FromJ(t.customers) == 0 &&
            users->LTUsersDevices()->FromJ(t.links) == 0 && devices->getdevices()->FromJ(t.devices) == 0;
        UserMan = users.get();
        DeviceMan = devices.get();
    }
    ~Managers()
    {
        DeviceMan = nullptr;
        UserMan = nullptr;
    }
    std::unique_ptr<tcUserMan> users;
    std::unique_ptr<tcDeviceMan> devices;
    bool ok = false;
};

void BM_Plexo_UserLinks(benchmark::State& state)
{
    const int n = int(state.range(0));
    Managers m(n);
    if (!m.ok)
        state.SkipWithError("the rows were not taken");
    for (auto _ : state)
        m.users->UpdateLinks();
    if (!m.users->GetUser(1)->aCustomer || m.users->GetUser(1)->aCustomer->ID != n)
        state.SkipWithError("user 1 is not linked to its customer");
    state.SetItemsProcessed(state.iterations() * n);
    state.SetComplexityN(n);
}

void BM_Plexo_DeviceLinks(benchmark::State& state)
{
    const int n = int(state.range(0));
    Managers m(n);
    if (!m.ok)
        state.SkipWithError("the rows were not taken");
    m.users->UpdateLinks();
    for (auto _ : state)
        m.devices->UpdateLinks();
    const std::shared_ptr<tcDevice> first = m.devices->GetDevice(1);
    if (!first || first->users.size() != 1 || first->users.front()->ID != n)
        state.SkipWithError("device 1 is not linked to its user");
    state.SetItemsProcessed(state.iterations() * 2 * n);
    state.SetComplexityN(n);
}

// Reference: the same joins over plain structs, each table indexed once by an unordered map.
struct PlainUser;
struct PlainCustomer {
    int id;
    std::vector<PlainUser*> users;
};
struct PlainUser {
    int id, customer;
    PlainCustomer* aCustomer;
};
struct PlainDevice {
    int id, cuser;
    PlainUser* aUser;
    std::vector<PlainUser*> users;
};
struct PlainLink {
    int user, device;
};

void BM_Plain_UserLinks(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<PlainCustomer> customers;
    std::vector<PlainUser> users;
    for (int i = 1; i <= n; ++i) {
        customers.push_back({i, {}});
        users.push_back({i, n + 1 - i, nullptr});
    }
    for (auto _ : state) {
        std::unordered_map<int, PlainCustomer*> byID;
        byID.reserve(customers.size());
        for (PlainCustomer& c : customers) {
            c.users.clear();
            byID.emplace(c.id, &c);
        }
        for (PlainUser& u : users) {
            const auto it = byID.find(u.customer);
            u.aCustomer = it == byID.end() ? nullptr : it->second;
            if (u.aCustomer)
                u.aCustomer->users.push_back(&u);
        }
        benchmark::DoNotOptimize(users.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetComplexityN(n);
}

void BM_Plain_DeviceLinks(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<PlainUser> users;
    std::vector<PlainDevice> devices;
    std::vector<PlainLink> links;
    for (int i = 1; i <= n; ++i) {
        users.push_back({i, n + 1 - i, nullptr});
        devices.push_back({i, n + 1 - i, nullptr, {}});
        links.push_back({i, n + 1 - i});
    }
    for (auto _ : state) {
        std::unordered_map<int, PlainUser*> userByID;
        std::unordered_map<int, PlainDevice*> deviceByID;
        userByID.reserve(users.size());
        deviceByID.reserve(devices.size());
        for (PlainUser& u : users)
            userByID.emplace(u.id, &u);
        for (PlainDevice& d : devices) {
            deviceByID.emplace(d.id, &d);
            const auto it = userByID.find(d.cuser);
            d.aUser = it == userByID.end() ? nullptr : it->second;
            d.users.clear();
        }
        for (const PlainLink& l : links) {
            const auto u = userByID.find(l.user);
            const auto d = deviceByID.find(l.device);
            if (u != userByID.end() && d != deviceByID.end())
                d->second->users.push_back(u->second);
        }
        benchmark::DoNotOptimize(devices.data());
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
    state.SetComplexityN(n);
}

} // namespace

// Every case at the same table sizes, so that the growth with rows can be read across them.
void linkSizes(benchmark::internal::Benchmark* b)
{
    for (int rows : {10000, 20000, 30000, 100000})
        b->Arg(rows);
    b->Unit(benchmark::kMillisecond)->Complexity();
}

BENCHMARK(BM_Plexo_UserLinks)->Apply(linkSizes);
BENCHMARK(BM_Plain_UserLinks)->Apply(linkSizes);
BENCHMARK(BM_Plexo_DeviceLinks)->Apply(linkSizes);
BENCHMARK(BM_Plain_DeviceLinks)->Apply(linkSizes);

int main(int argc, char** argv)
{
    // Whatever the managers keep goes to a folder of their own.
    QTemporaryDir home;
    qputenv("ZELVO_HOME", home.path().toUtf8());
    InterleavedRuns runs(argc, argv, 5);
    QCoreApplication app(runs.argc(), runs.argv());
    benchmark::Initialize(&runs.argc(), runs.argv());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
