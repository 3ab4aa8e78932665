#pragma once
// ServiceDispatch: the fixture's services, requests checked against the contract and handed to handlers.
// A request to ".../<Service>/<Operation>" of a contract the dispatcher serves is checked against
// the contract description (services/client/base/servicewire.h) and handed to that operation's
// handler; the handler's result is answered as the convention says. Client and fixture read the
// same description, so a renamed parameter or a changed verb breaks both at once.
#include "services/client/base/contract.h"
#include "services/client/base/servicewire.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <functional>
#include <optional>

struct ServiceResult {
    int status = 200;
    QJsonValue value; // scalar and variant results
    QByteArray object; // object and list results as JSON; empty: 204
    QString failure; // status 500: the error's message
};

class ServiceDispatch {
public:
    // The arguments by parameter name: Booleans as JSON Booleans, numbers as numbers, texts as
    // strings, objects as JSON objects.
    using Handler = std::function<ServiceResult(const QJsonObject& args)>;

    // Serves `contract` (and the operations of its base); every operation must get a handler.
    void serve(const ServiceContract& contract, QHash<QString, Handler> handlers);

    // nullopt when the path names no service of ours. Routes compare without regard to case.
    std::optional<WireAnswer> answer(const QByteArray& method, const QByteArray& target, const QByteArray& body) const;

private:
    struct Served {
        const ServiceContract* contract;
        QHash<QString, Handler> handlers; // by lower-case operation name
    };
    QList<Served> m_served;
};
