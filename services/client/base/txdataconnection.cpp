/*
 * Holds a client's connection to a data service: its address, timeouts, status object and error
 * handlers, plus a JWT and connect limit shared by all connections. create builds the status
 * object and, unless NoAutoInit is set, runs Init, which reapplies a stored URI through SetURI.
 * Execute is the call path. It stamps the request's timeouts and headers through XDRequest and
 * sends it with httpTransfer. When an answer arrives, XDResponse marks the status live or records
 * the error and tells the handlers.
 */
#include "services/client/base/txdataconnection.h"

#include "core/boundedtext.h"
#include "core/guardedvalue.h"
#include "core/reflection/reflect.h"
#include "logging/frontend/probes.h"
#include "services/client/ws/twsclientbase.h"

#include <atomic>
#include <mutex>

ZR_REGISTER(txDataConnection, "x.data.service")
{
    c.prop("UseWS", &txDataConnection::UseWS);
    c.prop("onConnected", &txDataConnection::onConnected);
    c.prop("onError", &txDataConnection::onError);
    c.prop("URI", &txDataConnection::getURI, &txDataConnection::SetURI);
    c.prop("timeout", &txDataConnection::timeout);
    c.prop("Error", &txDataConnection::Error);
    c.prop("ReInitAfterError", &txDataConnection::ReInitAfterError);
    c.prop("LastRecon", &txDataConnection::LastRecon);
    c.prop("NoAutoInit", &txDataConnection::NoAutoInit);
    c.prop("Status", &txDataConnection::Status).readOnly();
    c.prop("onStatus", &txDataConnection::getOnStatus, &txDataConnection::setOnStatus);
    c.prop("InternalStatus", &txDataConnection::getInternalStatus, &txDataConnection::setInternalStatus);
}

namespace {
// Shared by every connection and read on each request, so a new token takes effect on the next
// call.
GuardedValue<QString> g_token;
std::atomic<int> g_connectLimitMs {2000};

QString baseOf(const QString& uri)
{
    QString s = uri;
    const qsizetype q = s.indexOf(u'?');
    if (q >= 0)
        s.truncate(q);
    if (!s.contains(QLatin1String("://")))
        s.prepend(QLatin1String("https://"));
    while (s.endsWith(u'/'))
        s.chop(1);
    return s;
}
} // namespace

int serviceConnectLimitMs()
{
    return g_connectLimitMs.load();
}

void setServiceConnectLimitMs(int ms)
{
    // Values below 1 are stored as 1.
    g_connectLimitMs.store(qMax(1, ms));
}

QString JWTtoken()
{
    return g_token.get();
}

void setJWTtoken(const QString& token)
{
    g_token.set(token);
}

txDataConnection::~txDataConnection()
{
    // The connection owns the status object made in create.
    delete Status;
}

void txDataConnection::create()
{
    inherited::create();
    // Status must exist before Init runs, because SetURI and the status-event setters write
    // through it.
    Status = newObject<txDataStatus>();
    Status->setState(txDataState::xdsIdle);
    // Zero means XDRequest keeps the inactivity limit that Execute sets.
    timeout = 0;
    if (!NoAutoInit)
        Init();
}

void txDataConnection::Init()
{
    // Init turns UseWS on, so every later request carries the wsg header.
    UseWS = true;
    if (!m_uri.isEmpty())
        SetURI(m_uri);
}

void txDataConnection::SetURI(const QString& Value)
{
    // An empty URI is ignored, leaving the base, URI and state as they were.
    if (Value.isEmpty())
        return;
    Status->setState(txDataState::xdsConnecting);
    m_base = baseOf(Value);
    InternalConnected(this);
    m_uri = Value;
}

void txDataConnection::setOnStatus(const tXDStatusEvent& v)
{
    m_onStatus = v;
    Status->onChange = v;
}

void txDataConnection::setInternalStatus(const tXDStatusEvent& v)
{
    m_internalStatus = v;
    Status->InternalStatus = v;
}

void txDataConnection::XDRequest(HttpRequest& Req) const
{
    Req.connectTimeoutMs = serviceConnectLimitMs();
    if (timeout != 0)
        Req.inactivityTimeoutMs = timeout;
    if (!deadline.isForever())
        Req.deadline = deadline;
    auto setHeader = [&Req](const QByteArray& name, const QByteArray& value) {
        // Any earlier header of the same name, in any case, is removed first, so each of these
        // headers goes out once with the value set here.
        for (qsizetype i = Req.headers.size() - 1; i >= 0; --i)
            if (Req.headers[i].first.compare(name, Qt::CaseInsensitive) == 0)
                Req.headers.removeAt(i);
        Req.headers.append({name, value});
    };
    if (UseWS)
        setHeader("wsg", WsCurGuid().toUtf8());
    setHeader("CPU", getcpu().toUpper().toUtf8());
    const QString token = JWTtoken();
    // No Authorization header is sent while the token is empty.
    if (!token.isEmpty())
        setHeader("Authorization", "Bearer " + token.toUtf8());
}

void txDataConnection::XDResponse(const HttpRequest&, HttpResponse& AResponse)
{
    // 204 is the convention's "no object" answer: a success like 200.
    if (AResponse.status >= 200 && AResponse.status < 300) {
        Status->setState(txDataState::xdsLive);
        Error.clear();
        return;
    }
    // The reason phrase is the peer's text; it reaches the error handlers, notices and the log.
    Error = QString::number(AResponse.status) + u':' + boundedText(AResponse.reason);
    Error.replace(QLatin1String("\r\n"), QLatin1String(","));
    // Both handlers see the new Error before the state turns to error.
    InternalError(AResponse.status, Error, nullptr);
    onError(AResponse.status, Error, nullptr);
    Status->setState(txDataState::xdsError);
}

HttpResponse txDataConnection::Execute(HttpRequest request)
{
    // The connection's own limit is set first; XDRequest replaces it with timeout when that is
    // nonzero.
    request.inactivityTimeoutMs = inactivityLimitMs;
    XDRequest(request);
    HttpResponse response = httpTransfer(request);
    // With no answer received, the status and Error keep their previous values.
    if (response.received)
        XDResponse(request, response);
    return response;
}
