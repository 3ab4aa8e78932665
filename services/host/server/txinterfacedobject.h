#pragma once
// txInterfacedObject: the base of every hosted service's implementation, one object per request.
// One object per request, with the caller's address and headers, answering the operations of its
// contract.
#include "core/reflection/object.h"
#include "services/client/base/contract.h"
#include "services/client/base/servicewire.h"
#include "services/host/server/operationtable.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class txInterfacedObject : public TObject {
    ZR_OBJECT(txInterfacedObject, TObject)
public:
    // The request's caller, filled by the host before OnStart.
    QString remoteIP;
    // One name=value line per request header; "Authorization" and "Cookie" are never kept.
    QStringList Headers;
    // The caller's side-channel id (its "wsg" header).
    QString WSG;
    // The request line and the body's size, for LogRequest.
    QString Method;
    QUrl URL;
    qsizetype ContentLength = 0;

    QString GetRemoteIP() const { return remoteIP; }

    // Logs the request: its address and method, the harmless headers (the kept list of
    // kLoggedHeaders), and the body's size. Query values and the body's text are left out: they
    // may carry a PIN or a token.
    void LogRequest();
    static const QStringList kLoggedHeaders;

    virtual void OnStart() {}
    virtual void onFinish() {}

    // The side-channel questions every contract inherits, answered from the configuration
    // found for the class (FindServiceCFG): true when it has EnableWS and its side channel
    // could be made (on this call when needed).
    virtual bool HasWS();
    // The side channel's connect info as JSON; empty without one (the caller gets 204).
    virtual QByteArray WSConnectInfo();

    // One operation with its checked arguments (one member per parameter). Answers HasWS and
    // WSConnectInfo itself; a subclass answers its own operations and passes the rest here.
    // An exception becomes a 500 without its text.
    virtual WireAnswer Call(const ServiceOperation& op, const QJsonObject& args);

    // The handlers of the operations every contract inherits (HasWS, WSConnectInfo), which a
    // service's own table takes over where it has none of its own.
    static const OperationTable& baseOperations();
};

// Makes one service object for one request.
using ServiceFactory = std::function<std::unique_ptr<txInterfacedObject>()>;
