#pragma once
// The small hosted service the host's tests and benches serve when the service itself does not
// matter: Sum and EchoString, with the arguments the project's own contracts give them.
// Include it in one file of a program only: it registers its class.
#include "core/reflection/reflect.h"
#include "services/client/base/contract.h"
#include "services/client/base/servicewire.h"
#include "services/host/server/txinterfacedobject.h"

#include <QJsonObject>

#include <memory>

// Sum(A, B) by GET, EchoString(Value) by POST, served under "SumEchoService".
inline const ServiceContract& sumEchoContract()
{
    static const ServiceContract c {
        QStringLiteral("ISumEchoService"),
        QStringLiteral("{8E1C2B4D-5F60-4A7B-9C8D-0E1F2A3B4C5D}"),
        &iXServiceContract(),
        {{QStringLiteral("Sum"),
          HttpVerb::Get,
          {{QStringLiteral("A"), WireType::Float, {}}, {QStringLiteral("B"), WireType::Float, {}}},
          WireType::Float,
          {}},
         {QStringLiteral("EchoString"),
          HttpVerb::Post,
          {{QStringLiteral("Value"), WireType::Text, {}}},
          WireType::Text,
          {}}},
    };
    return c;
}

class tSumEchoService : public txInterfacedObject {
    ZR_OBJECT(tSumEchoService, txInterfacedObject)
public:
    WireAnswer Call(const ServiceOperation& op, const QJsonObject& args) override
    {
        if (op.name == QLatin1String("Sum"))
            return wireValue(args[QStringLiteral("A")].toDouble() + args[QStringLiteral("B")].toDouble());
        if (op.name == QLatin1String("EchoString"))
            return wireValue(args[QStringLiteral("Value")].toString());
        return txInterfacedObject::Call(op, args);
    }
};

ZR_REGISTER(tSumEchoService, "x.test")
{}

// What tXDServer::addService takes to make the service for each call.
inline std::unique_ptr<txInterfacedObject> newSumEchoService()
{
    return std::unique_ptr<txInterfacedObject>(newObject<tSumEchoService>());
}
