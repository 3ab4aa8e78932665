/*
 * Serves as the base of hosted service objects. Reflection sees remoteIP and WSG as read-only
 * properties. LogRequest logs a request with its query values and most headers left out. HasWS and
 * WSConnectInfo answer from the service configuration that FindServiceCFG finds for the object and
 * from its WebSocket service. baseOperations gives these two as a handler table, and Call picks
 * them by operation name for a service added without a table.
 */
#include "services/host/server/txinterfacedobject.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "services/client/ws/txwsconnectinfo.h"
#include "services/host/server/txdataservicecfg.h"
#include "services/host/server/txwsservice.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <stdexcept>

// Both properties are registered read-only, so reflection can read them but never set them.
ZR_REGISTER(txInterfacedObject, "x.data.server")
{
    c.prop("remoteIP", &txInterfacedObject::remoteIP).readOnly();
    c.prop("WSG", &txInterfacedObject::WSG).readOnly();
}

// Headers are matched by name without regard to case; a request header outside this list is not
// logged.
const QStringList txInterfacedObject::kLoggedHeaders {QStringLiteral("Host"),           QStringLiteral("User-Agent"),
                                                      QStringLiteral("Accept"),         QStringLiteral("Content-Type"),
                                                      QStringLiteral("Content-Length"), QStringLiteral("Origin"),
                                                      QStringLiteral("Connection"),     QStringLiteral("CPU")};

void txInterfacedObject::LogRequest()
{
    // The query's names stay, their values do not.
    QUrl shown = URL.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    // Only the names of the query are kept, each shown with "=...": "?user=a&pw=b" is logged as
    // "?user=...&pw=...".
    QStringList names;
    for (const auto& [name, value] : QUrlQuery(URL).queryItems(QUrl::FullyDecoded))
        names << name + QStringLiteral("=...");
    if (!names.isEmpty())
        shown.setQuery(names.join(u'&'));
    QStringList kept;
    for (const QString& line : Headers) {
        // Each header line is "Name=value"; the name is the text before the first '=', or the
        // whole line when it has none.
        const QString name = line.section(u'=', 0, 0);
        // A kept header line is cut to its first 300 characters.
        if (kLoggedHeaders.contains(name, Qt::CaseInsensitive))
            kept << line.left(300);
    }
    vyrn().Send(QStringLiteral("Request "), shown.toDisplayString());
    // This is the same trimmed URL as above, in its percent-encoded form, so the query values do
    // not appear here either.
    vyrn().Send(QStringLiteral(" RawURI "), QString::fromLatin1(shown.toEncoded()));
    vyrn().Send(QStringLiteral(" Method "), Method);
    vyrn().Send(QStringLiteral(" Headers "), kept);
    vyrn().Send(QStringLiteral(" Content "), QStringLiteral("%1 bytes").arg(ContentLength));
}

bool txInterfacedObject::HasWS()
{
    txDataServiceCFG* cfg = FindServiceCFG(this);
    // True only when a configuration is found, its EnableWS flag is set and it has a WebSocket
    // service.
    return cfg && cfg->EnableWS && cfg->GetWSS() != nullptr;
}

QByteArray txInterfacedObject::WSConnectInfo()
{
    // Each step is logged before it runs, so the log shows where an empty answer came from: no
    // configuration, or no WebSocket service.
    vyrn().Send(QStringLiteral("Checking mycfg"), QVariant());
    txDataServiceCFG* cfg = FindServiceCFG(this);
    if (!cfg)
        return {};
    vyrn().Send(QStringLiteral("Checking mycfg.wss"), QVariant());
    txWSService* wss = cfg->GetWSS();
    if (!wss)
        return {};
    vyrn().Send(QStringLiteral("Getting mycfg.wss"), QVariant());
    const std::unique_ptr<txWSConnectInfo> info = wss->GetConnectInfo();
    // The connect info goes out as compact JSON with the keys Host, port, PathName, svc and
    // useSSL.
    return QJsonDocument(QJsonObject {{QStringLiteral("Host"), info->Host},
                                      {QStringLiteral("port"), int(info->port)},
                                      {QStringLiteral("PathName"), info->PathName},
                                      {QStringLiteral("svc"), info->svc},
                                      {QStringLiteral("useSSL"), info->useSSL}})
        .toJson(QJsonDocument::Compact);
}

const OperationTable& txInterfacedObject::baseOperations()
{
    // Built once, on first use; C++ makes the initialisation of this function-local static run
    // only once even across threads.
    static const OperationTable table = [] {
        OperationTable t;
        t.on<txInterfacedObject>("HasWS",
                                 [](txInterfacedObject& s, const QJsonObject&) { return wireValue(s.HasWS()); });
        t.on<txInterfacedObject>(
            "WSConnectInfo", [](txInterfacedObject& s, const QJsonObject&) { return wireObject(s.WSConnectInfo()); });
        return t;
    }();
    return table;
}

WireAnswer txInterfacedObject::Call(const ServiceOperation& op, const QJsonObject&)
{
    if (op.name == QLatin1String("HasWS"))
        return wireValue(HasWS());
    if (op.name == QLatin1String("WSConnectInfo"))
        return wireObject(WSConnectInfo());
    // Any operation other than these two ends the call with a std::logic_error naming it.
    throw std::logic_error("operation without an implementation: " + op.name.toStdString());
}
