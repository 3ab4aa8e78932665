/*
 * Implements the service base. create makes the connection and routes its connected, error and
 * status hooks back to this service, whose Status then points at the connection's status object.
 * SetURI lets CheckURI rewrite the address, splits it into host, path, query, port and SSL flag,
 * then hands it to the connection, which reports back through InternalConnected so that init and
 * onReady run. Timeout and onStatus are stored here and copied onto the connection. InitWSC builds
 * a WebSocket side channel from the reported endpoint and sends its events to wscIN.
 */
#include "services/client/base/txdataservice.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/replacefirst.h"
#include "services/client/ws/twsclient.h"
#include "services/client/ws/twsmessage.h"
#include "services/client/ws/txwsconnectinfo.h"

ZR_REGISTER(txDataService, "x.data.service")
{
    c.prop("Connection", &txDataService::Connection).readOnly();
    c.prop("URI", &txDataService::getURI, &txDataService::SetURI);
    c.prop("URIHost", &txDataService::URIHost).readOnly();
    c.prop("URIpath", &txDataService::URIpath).readOnly();
    c.prop("URIQuery", &txDataService::URIQuery).readOnly();
    c.prop("URIPort", &txDataService::URIPort).readOnly();
    c.prop("uriSSL", &txDataService::uriSSL).readOnly();
    c.prop("WSInfo", &txDataService::getWSInfo, &txDataService::setWSInfo);
    c.prop("onReady", &txDataService::onReady);
    c.prop("timeout", &txDataService::gettimeout, &txDataService::setTimeout);
    c.prop("noAutoInit", &txDataService::noAutoInit);
    c.prop("error", &txDataService::geterror, &txDataService::SetError);
    c.prop("onerror", &txDataService::onerror);
    c.prop("Status", &txDataService::Status).readOnly();
    c.prop("onStatus", &txDataService::getOnStatus, &txDataService::setOnStatus);
    c.method("wscIN", &txDataService::wscIN, {"aEvent", "aMsg", "aString"});
    c.method("InternalStatus", &txDataService::InternalStatus, {"aStatus"});
}

txDataService::~txDataService()
{
    m_wsc.reset(); // its watcher is this service
    delete Connection;
}

void txDataService::create()
{
    inherited::create();
    Connection = newObject<txDataConnection>();
    // The hooks are wired before any address is set, so the first SetURI already reaches
    // InternalConnected, InternalError and InternalStatus.
    Connection->InternalConnected = TNotifyEvent(this, &txDataService::InternalConnected);
    Connection->InternalError = txDataEvent(this, &txDataService::InternalError);
    Connection->setInternalStatus(tXDStatusEvent(this, &txDataService::InternalStatus));
    Status = Connection->Status;
}

void txDataService::create(const QString& aURI)
{
    create();
    if (!aURI.isEmpty())
        SetURI(aURI);
}

void txDataService::SetURI(const QString& Value)
{
    QString uri = Value;
    CheckURI(uri);
    ParseURI(uri);
    m_uri = uri;
    // The flag is copied before the connection takes the address, so the connection sees the
    // current setting from the first connect on.
    Connection->NoAutoInit = noAutoInit;
    Connection->SetURI(uri);
}

void txDataService::CheckURI(QString&)
{}

void txDataService::ParseURI(const QString& aURI)
{
    if (aURI.isEmpty()) {
        URIHost.clear();
        URIpath.clear();
        URIQuery.clear();
        URIPort = 0;
        uriSSL = false;
        return;
    }
    QString s = aURI;
    if (!s.contains(QLatin1String("http"), Qt::CaseInsensitive))
        s.prepend(QLatin1String("https://"));
    QString query;
    if (const qsizetype q = s.indexOf(u'?'); q >= 0) {
        query = s.mid(q + 1);
        s.truncate(q);
    }
    const qsizetype schemeEnd = s.indexOf(QLatin1String("://"));
    const qsizetype hostStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    const qsizetype slash = s.indexOf(u'/', hostStart);
    QString host = slash < 0 ? s : s.left(slash);
    const QString path = slash < 0 ? QString() : s.mid(slash);
    // The port follows the host's last ":", past the brackets of an IPv6 address.
    qsizetype colon = host.lastIndexOf(u':');
    // A colon before hostStart belongs to the scheme, and one before the last "]" is inside an
    // IPv6 address: "[::1]:80" gives port 80, while "[::1]" gives none.
    if (colon < hostStart || colon < host.lastIndexOf(u']'))
        colon = -1;
    const QString portText = colon < 0 ? QString() : host.mid(colon + 1);
    if (colon >= 0)
        host.truncate(colon);

    URIHost = host;
    URIpath = path;
    URIQuery = query;
    if (!portText.isEmpty()) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        // On a bad port the method returns here, after host, path and query are stored, so URIPort
        // and uriSSL keep their previous values and URIHost keeps its scheme.
        if (!ok || port < 0 || port > 65535) {
            vyrn().error(QStringLiteral("parseURI"), QStringLiteral("Invalid port \"%1\" in %2").arg(portText, aURI));
            return;
        }
        URIPort = port;
    } else {
        URIPort = 0;
    }
    uriSSL = URIHost.toLower().contains(QLatin1String("https://"));
    for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://")})
        URIHost = replaceFirst(URIHost, scheme);
}

void txDataService::init()
{
    vyrn().Send(QStringLiteral("Service Connected: ") + ClassName(), this);
}

void txDataService::InternalConnected(TObject*)
{
    if (noAutoInit)
        return;
    init();
    // onReady fires only when m_error is empty after init, so a descendant whose init calls
    // SetError (as txDNSService does when its proxy fails) is not reported ready.
    if (m_error.isEmpty())
        onReady(this);
}

void txDataService::InternalError(int acode, QString aMsg, TObject* aobject)
{
    onerror(acode, aMsg, aobject);
}

void txDataService::InternalStatus(txDataStatus* aStatus)
{
    Status = aStatus;
}

void txDataService::SetError(const QString& Value)
{
    m_error = Value;
}

void txDataService::setTimeout(int Value)
{
    // The connection reads this for every request; 0 means its own inactivity limit, 30000 ms
    // unless a client sets another.
    m_timeout = Value;
    Connection->timeout = Value;
}

void txDataService::setOnStatus(const tXDStatusEvent& v)
{
    m_onStatus = v;
    Connection->setOnStatus(v);
}

void txDataService::setWSInfo(txWSConnectInfo* info)
{
    // Passing the pointer already held does nothing, so it is not freed while in use; any other
    // value, nullptr included, frees the old endpoint.
    if (info != m_wsInfo.get())
        m_wsInfo.reset(info);
}

void txDataService::InitWSC()
{
    try {
        if (!m_wsInfo)
            throw std::runtime_error("No WebSocket endpoint reported");
        // A replaced channel is closed and freed, so no socket is left open behind it.
        if (m_wsc) {
            m_wsc->disConnect();
            m_wsc.reset();
        }
        m_wsc.reset(newObject<tWSClient>());
        m_wsc->setHost(m_wsInfo->Host);
        m_wsc->setUseSSL(m_wsInfo->useSSL);
        // The endpoint's PathName gets a leading "/" here: "ws" becomes "/ws".
        m_wsc->setPathName(u'/' + m_wsInfo->PathName);
        m_wsc->setPort(m_wsInfo->port);
        m_wsc->setAutoCheckMessages(wscReadsFrames);
        m_wsc->EventWatch(twcEvent(this, &txDataService::wscIN));
        m_wsc->connect();
        m_wsc->DoInit();
        vyrn().Send(QStringLiteral("WSC CONNECT ") + ClassName(), m_wsc.get());
    } catch (...) {
        vyrn().error(QStringLiteral("InitWSC"), currentExceptionText());
    }
}

void txDataService::wscIN(twcEventType, twsMessage* aMsg, QString)
{
    vyrn().Send(QStringLiteral("WSC IN"), aMsg);
}
