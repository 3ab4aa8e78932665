/*
 * Defines the table service's contract, built once as a static that extends iXService's, and a
 * proxy with one method per operation. Each method forwards its arguments, in the contract's
 * parameter order, to the base helper for its result kind: callFloat, callText, callInt,
 * callVariant or callBool. The operation name in each call must match the entry's name in the
 * contract, and the argument count and order must match its parameter list, or the service gets
 * the wrong call.
 */
#include "services/client/table/idbservice.h"

#include "services/client/base/contractparts.h"

const ServiceContract& IDBServiceContract()
{
    using namespace contractparts;
    constexpr HttpVerb Get = HttpVerb::Get;
    constexpr HttpVerb Post = HttpVerb::Post;
    // The names given to text and typed here are the names the service receives, so renaming a C++
    // argument changes nothing on the wire, but renaming one here does. GetHotTable, GetHotRow and
    // GetTable also carry AnswerKind::Table.
    static const ServiceContract c {
        QStringLiteral("IDBService"),
        QStringLiteral("{6868155C-D46E-444F-AE72-37AE0ADB74B7}"),
        &iXServiceContract(),
        {
            op("Sum", Get, {typed("A", WireType::Float), typed("B", WireType::Float)}, WireType::Float),
            op("GetHotTable", Get, {text("atable")}, WireType::Text, AnswerKind::Table),
            op("GetHotRow", Get, {text("atable")}, WireType::Text, AnswerKind::Table),
            op("GetHotTableCount", Get, {text("atable")}, WireType::Integer),
            op("UpdateTable", Post, {text("atable"), text("aKF"), text("aJO")}, WireType::Variant),
            op("UpdateTableRF", Post, {text("atable"), text("aKF"), text("aRF"), text("aJO")}, WireType::Variant),
            op("GetTable", Post, {text("atable"), text("asql")}, WireType::Text, AnswerKind::Table),
            op("EchoString", Post, {text("Value")}, WireType::Text),
            op("GetTableInfo", Post, {text("atable")}, WireType::Text),
            op("StartHotTable", Post,
               {text("atable"), typed("aWaitMS", WireType::Integer), typed("aDoJson", WireType::Boolean),
                typed("adoKill", WireType::Boolean)},
               WireType::Boolean),
        },
    };
    return c;
}

void registerTableServiceContract()
{
    registerServiceContract(IDBServiceContract());
}

// The base gets the static contract above, which lives to the end of the program and so outlives
// every proxy.
IDBServiceProxy::IDBServiceProxy(txDataConnection* connection) : iXServiceProxy(connection, IDBServiceContract())
{}

double IDBServiceProxy::Sum(double A, double B) const
{
    // The list is built in the order A, B, the order of the contract's parameters.
    return callFloat(QStringLiteral("Sum"), {A, B});
}

QString IDBServiceProxy::GetHotTable(const QString& atable) const
{
    return callText(QStringLiteral("GetHotTable"), {atable});
}

QString IDBServiceProxy::GetHotRow(const QString& atable) const
{
    return callText(QStringLiteral("GetHotRow"), {atable});
}

int IDBServiceProxy::GetHotTableCount(const QString& atable) const
{
    // The result of callInt is narrowed to int for the count.
    return int(callInt(QStringLiteral("GetHotTableCount"), {atable}));
}

QVariant IDBServiceProxy::UpdateTable(const QString& atable, const QString& aKF, const QString& aJO) const
{
    return callVariant(QStringLiteral("UpdateTable"), {atable, aKF, aJO});
}

QVariant IDBServiceProxy::UpdateTableRF(const QString& atable, const QString& aKF, const QString& aRF,
                                        const QString& aJO) const
{
    // The four texts go in the contract's order: atable, aKF, aRF, then aJO.
    return callVariant(QStringLiteral("UpdateTableRF"), {atable, aKF, aRF, aJO});
}

QString IDBServiceProxy::GetTable(const QString& atable, const QString& asql) const
{
    return callText(QStringLiteral("GetTable"), {atable, asql});
}

QString IDBServiceProxy::EchoString(const QString& Value) const
{
    return callText(QStringLiteral("EchoString"), {Value});
}

QString IDBServiceProxy::GetTableInfo(const QString& atable) const
{
    return callText(QStringLiteral("GetTableInfo"), {atable});
}

bool IDBServiceProxy::StartHotTable(const QString& atable, int aWaitMS, bool aDoJson, bool adoKill) const
{
    // aWaitMS goes as an integer and the two flags as Booleans, matching the typed parameters of
    // the contract.
    return callBool(QStringLiteral("StartHotTable"), {atable, aWaitMS, aDoJson, adoKill});
}
