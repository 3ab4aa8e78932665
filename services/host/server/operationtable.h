#pragma once
// OperationTable: a hosted service's handlers by operation name.
// What the host runs for each operation of the service's contract, checked against that contract
// when the service is added (an operation without a handler keeps the host from starting).
#include "services/client/base/contract.h"
#include "services/client/base/servicewire.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

class txInterfacedObject;

// One operation on one service object, with its checked arguments (one member per parameter).
using OperationHandler = std::function<WireAnswer(txInterfacedObject& service, const QJsonObject& args)>;

class OperationTable {
public:
    // The handler of the operation `name`, as the contract spells it; a later one for the same
    // name replaces the earlier.
    OperationTable& on(const QString& name, OperationHandler handler);
    // A handler written for the service class S; the service's factory makes S objects.
    template<class S, class F> OperationTable& on(const char* name, F f)
    {
        return on(QString::fromLatin1(name),
                  [f](txInterfacedObject& s, const QJsonObject& args) { return f(static_cast<S&>(s), args); });
    }
    // The handlers of `base` for the names this table has none for.
    OperationTable& inherit(const OperationTable& base);

    // Operations that wait on something outside the host (a database, say): never run on the
    // host's own thread, however quick their calls have been, since one that stalls would hold
    // every other request.
    OperationTable& waiting(std::initializer_list<const char*> names);
    bool waits(const QString& name) const { return m_waiting.contains(name); }

    const OperationHandler* find(const QString& name) const;
    // The operations of the contract and its bases that have no handler here, by name.
    QStringList missing(const ServiceContract& contract) const;

private:
    std::vector<std::pair<QString, OperationHandler>> m_handlers;
    QStringList m_waiting;
};

// An argument of a handler, by its parameter's name.
inline QString textArg(const QJsonObject& args, const char* name)
{
    return args.value(QLatin1String(name)).toString();
}
