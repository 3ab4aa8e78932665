#pragma once
// txDataConnection: a service client's connection, with its address, hooks and shared status.
// The service address, the request and response hooks that every call of every proxy passes, and
// the shared status object.
#include "core/io/httptransfer.h"
#include "core/reflection/object.h"
#include "core/reflection/typeinfo.h"
#include "services/client/base/txdatastatus.h"

#include <QDeadlineTimer>
#include <QString>

#include <memory>

class txDataConnection : public TObject {
    ZR_OBJECT(txDataConnection, TObject)
public:
    ~txDataConnection() override;
    // Makes the status object (Idle) and, unless NoAutoInit, runs Init.
    void create() override;

    // UseWS := true, then connects when an address is set.
    void Init();

    // An empty address does nothing. Otherwise: state Connecting, the address taken, the
    // service told (InternalConnected, which runs its init), then URI := Value.
    void SetURI(const QString& Value);
    QString getURI() const { return m_uri; }

    // The address calls are made against: the scheme (https:// when none was given), host,
    // port and path of URI, without query and trailing "/".
    QString baseAddress() const { return m_base; }

    void setOnStatus(const tXDStatusEvent& v);
    tXDStatusEvent getOnStatus() const { return m_onStatus; }
    void setInternalStatus(const tXDStatusEvent& v);
    tXDStatusEvent getInternalStatus() const { return m_internalStatus; }

    // The request hook: limits, "wsg", "CPU", "Authorization". Connecting (name look-up, TCP,
    // TLS) always has the connect limit of serviceConnectLimitMs(); `timeout` is the limit for
    // the response once connected, and `deadline` ends every call when it expires.
    void XDRequest(HttpRequest& Req) const;
    // The response hook: state, Error, the error handlers.
    void XDResponse(const HttpRequest& ARequest, HttpResponse& AResponse);

    // One call through both hooks. A request that got no response passes no response hook.
    HttpResponse Execute(HttpRequest request);

    bool UseWS = false;
    TNotifyEvent onConnected; // nothing fires it
    txDataEvent onError;
    int timeout = 0; // ms, the response's inactivity limit; 0 keeps the default
    QDeadlineTimer deadline {QDeadlineTimer::Forever};
    QString Error; // "404:Not Found"; cleared by a successful response
    bool ReInitAfterError = false;
    TDateTime LastRecon;
    bool NoAutoInit = false;
    txDataStatus* Status = nullptr; // owned

    TNotifyEvent InternalConnected;
    txDataEvent InternalError;

    // The response limit when `timeout` is 0.
    static constexpr int DefaultInactivityTimeoutMs = 30000;
    // This connection's response limit when `timeout` is 0; a client with a limit of its own
    // sets it (the table client takes its from the settings).
    int inactivityLimitMs = DefaultInactivityTimeoutMs;

private:
    QString m_uri;
    QString m_base;
    tXDStatusEvent m_onStatus;
    tXDStatusEvent m_internalStatus;
};

// The connect limit of every service call, a setting: 2000 ms unless set.
int serviceConnectLimitMs();
void setServiceConnectLimitMs(int ms);

// The bearer token sent with every request when it is not empty. A secret: never logged.
QString JWTtoken();
void setJWTtoken(const QString& token);
