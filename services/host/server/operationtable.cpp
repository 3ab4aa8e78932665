/*
 * Keeps handlers as name and handler pairs in insertion order, with linear lookups, plus a list of
 * names whose operations wait. missing compares the table with a contract and its chain of bases.
 */
#include "services/host/server/operationtable.h"

OperationTable& OperationTable::on(const QString& name, OperationHandler handler)
{
    for (auto& [n, h] : m_handlers)
        if (n == name) {
            h = std::move(handler);
            return *this;
        }
    m_handlers.emplace_back(name, std::move(handler));
    return *this;
}

OperationTable& OperationTable::inherit(const OperationTable& base)
{
    // Names this table already has keep their own handler, including names taken from base earlier
    // in this loop.
    for (const auto& [n, h] : base.m_handlers)
        if (!find(n))
            m_handlers.emplace_back(n, h);
    return *this;
}

// The pointer stays valid only until an entry is added, since emplace_back may move the vector's
// storage.
const OperationHandler* OperationTable::find(const QString& name) const
{
    for (const auto& [n, h] : m_handlers)
        if (n == name)
            return &h;
    return nullptr;
}

QStringList OperationTable::missing(const ServiceContract& contract) const
{
    QStringList names;
    // The contract's own operations come first, then each base's; a name repeated along the chain
    // is listed once.
    for (const ServiceContract* c = &contract; c; c = c->base)
        for (const ServiceOperation& op : c->operations)
            if (!find(op.name) && !names.contains(op.name))
                names << op.name;
    return names;
}

OperationTable& OperationTable::waiting(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        m_waiting << QString::fromLatin1(name);
    return *this;
}
