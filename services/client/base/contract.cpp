/*
 * Describes web-service contracts as plain data and keeps a process-wide registry of them. Each
 * contract can name a base contract, and lookups walk that chain: an operation is searched in the
 * contract's own list first, then in each base's. iXServiceContract builds its contract once, on
 * first call, as a function-local static. The registry stores only pointers behind one mutex, so a
 * registered contract must outlive every lookup.
 */
#include "services/client/base/contract.h"

#include <mutex>

QString wireTypeName(WireType t)
{
    // Covers every enumerator; an out-of-range value falls through to an empty text.
    switch (t) {
    case WireType::None:
        return QStringLiteral("none");
    case WireType::Boolean:
        return QStringLiteral("boolean");
    case WireType::Integer:
        return QStringLiteral("integer");
    case WireType::Int64:
        return QStringLiteral("int64");
    case WireType::Float:
        return QStringLiteral("float");
    case WireType::Text:
        return QStringLiteral("text");
    case WireType::Object:
        return QStringLiteral("object");
    case WireType::Variant:
        return QStringLiteral("variant");
    case WireType::List:
        return QStringLiteral("list");
    }
    return QString();
}

QString httpVerbName(HttpVerb v)
{
    // Any verb other than Post is named "GET".
    return v == HttpVerb::Post ? QStringLiteral("POST") : QStringLiteral("GET");
}

QString ServiceContract::serviceName() const
{
    // The case-insensitive test strips any leading "i" or "I": "iXService" gives "XService",
    // "IDBService" gives "DBService".
    if (name.startsWith(u'I', Qt::CaseInsensitive))
        return name.mid(1);
    return name;
}

const ServiceOperation* ServiceContract::operation(QStringView opName) const
{
    // Because the own list is searched before the base's, an own operation hides a base operation
    // of the same name.
    for (const ServiceContract* c = this; c; c = c->base)
        for (const ServiceOperation& op : c->operations)
            if (op.name == opName)
                return &op;
    return nullptr;
}

std::vector<const ServiceOperation*> ServiceContract::allOperations() const
{
    std::vector<const ServiceOperation*> r;
    // The recursion puts the deepest base first; operations with the same name in base and derived
    // both appear.
    if (base)
        r = base->allOperations();
    for (const ServiceOperation& op : operations)
        r.push_back(&op);
    return r;
}

QString ServiceContract::route(const ServiceOperation& op) const
{
    // For iXService and HasWS this gives "/XService/HasWS".
    return u'/' + serviceName() + u'/' + op.name;
}

const ServiceContract& iXServiceContract()
{
    static const ServiceContract c {
        QStringLiteral("iXService"),
        QStringLiteral("{35E43FDF-7A17-47A5-8440-8A2513F61CD9}"),
        nullptr,
        {
            {QStringLiteral("HasWS"), HttpVerb::Get, {}, WireType::Boolean, {}},
            {QStringLiteral("WSConnectInfo"), HttpVerb::Get, {}, WireType::Object, QStringLiteral("txWSConnectInfo")},
        },
    };
    return c;
}

namespace {
std::mutex g_contractsLock;
std::vector<const ServiceContract*>& contracts()
{
    // Built on first use, so it exists whenever a registration arrives.
    static std::vector<const ServiceContract*> list;
    return list;
}
} // namespace

void registerServiceContract(const ServiceContract& contract)
{
    std::lock_guard g(g_contractsLock);
    // The first contract registered under a name wins; a later one with that name, in any case, is
    // silently ignored.
    for (const ServiceContract* c : contracts())
        if (c == &contract || c->name.compare(contract.name, Qt::CaseInsensitive) == 0)
            return;
    contracts().push_back(&contract);
}

const ServiceContract* registeredServiceContract(QStringView name)
{
    std::lock_guard g(g_contractsLock);
    // The first match in registration order wins, by full name or by service name.
    for (const ServiceContract* c : contracts())
        if (c->name.compare(name, Qt::CaseInsensitive) == 0 || c->serviceName().compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

std::vector<const ServiceContract*> registeredServiceContracts()
{
    std::lock_guard g(g_contractsLock);
    // Returns a copy taken under the lock, so the caller can walk it without holding the lock.
    return contracts();
}
