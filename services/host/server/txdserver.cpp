#include "services/host/server/txdserver.h"

#include "core/exceptiontext.h"
#include "core/io/basefolder.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/thread/tsanannotate.h"
#include "services/client/base/servicewire.h"
#include "services/client/dns/txdnsservice.h"
#include "services/host/server/apipages.h"
#include "services/host/server/callpace.h"
#include "services/host/server/callrunner.h"
#include "services/host/server/jwtcheck.h"
#include "services/host/server/openapi.h"
#include "services/host/http/hostlistener.h"
#include "services/host/net/refusallog.h"
#include "services/host/server/txdataservicecfg.h"
#include "services/host/servertls.h"
#include "services/host/net/gatheringsocket.h"
#include "services/host/ws/wsbinding.h"
#include "core/thread/unsharedcopy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QPointer>
#include <QTcpSocket>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

txServer* xServer = nullptr;

ZR_REGISTER(tXDServer, "x.data.server")
{
    c.prop("listenAddress", &tXDServer::listenAddress);
    c.prop("port", &tXDServer::port);
    c.prop("Name", &tXDServer::Name);
    c.prop("ServerURL", &tXDServer::getServerURL, &tXDServer::setServerURL);
    c.prop("hostname", &tXDServer::hostname);
    c.prop("useSSL", &tXDServer::useSSL);
    c.prop("SSLCertFile", &tXDServer::SSLCertFile);
    c.prop("SSLKeyFile", &tXDServer::SSLKeyFile);
    c.prop("active", &tXDServer::getActive, &tXDServer::setActive);
    c.prop("EnableJWT", &tXDServer::EnableJWT);
    c.prop("JWTSecret", &tXDServer::JWTSecret).secret();
    c.prop("JWTAllowAnon", &tXDServer::JWTAllowAnon);
    c.prop("JWTAllowExpired", &tXDServer::JWTAllowExpired);
    c.prop("EnableLog", &tXDServer::EnableLog);
    c.prop("AutoRegURL", &tXDServer::AutoRegURL);
    c.prop("maxThreads", &tXDServer::maxThreads);
    c.prop("hostThreads", &tXDServer::hostThreads);
    c.prop("maxRequestBytes", &tXDServer::limit<&ConnectionLimits::maxBody>,
           &tXDServer::setLimit<&ConnectionLimits::maxBody>);
    c.prop("requestHeadLimitMs", &tXDServer::limit<&ConnectionLimits::headMs>,
           &tXDServer::setLimit<&ConnectionLimits::headMs>);
    c.prop("idleLimitMs", &tXDServer::limit<&ConnectionLimits::idleMs>,
           &tXDServer::setLimit<&ConnectionLimits::idleMs>);
    c.prop("requestBodyLimitMs", &tXDServer::limit<&ConnectionLimits::bodyMs>,
           &tXDServer::setLimit<&ConnectionLimits::bodyMs>);
    c.prop("maxUnsentBytes", &tXDServer::limit<&ConnectionLimits::maxUnsent>,
           &tXDServer::setLimit<&ConnectionLimits::maxUnsent>);
    c.prop("maxConnections", &tXDServer::limit<&ConnectionLimits::maxConnections>,
           &tXDServer::setLimit<&ConnectionLimits::maxConnections>);
    c.prop("maxConnectionsPerAddressPercent", &tXDServer::limit<&ConnectionLimits::addressSharePercent>,
           &tXDServer::setLimit<&ConnectionLimits::addressSharePercent>);
    c.prop("requestBodyBudget", &tXDServer::limit<&ConnectionLimits::bodyBudget>,
           &tXDServer::setLimit<&ConnectionLimits::bodyBudget>);
    c.prop("webUIDir", &tXDServer::webUIDir);
    c.prop("DNSServiceURL", &tXDServer::DNSServiceURL);
    c.prop("IPs", &tXDServer::IPs);
    c.prop("ServerDir", &tXDServer::ServerDir);
    c.prop("ServerEXE", &tXDServer::ServerEXE);
    c.prop("SwaggerURL", &tXDServer::SwaggerURL);
    c.prop("LiveURL", &tXDServer::LiveURL);
    c.prop("LiveSwaggerURL", &tXDServer::LiveSwaggerURL);
    c.prop("RedocURL", &tXDServer::RedocURL);
    c.prop("WSGuid", &tXDServer::WSGuid);
    c.prop("Error", &tXDServer::getError, &tXDServer::setError);
    c.prop("errors", &tXDServer::getErrors);
    c.prop("onActiveChange", &tXDServer::onActiveChange);
}

ZR_REGISTER(txServer, "x.data.server")
{
    c.prop("useSSL", &txServer::useSSL);
}

namespace {
using Status = QHttpServerResponder::StatusCode;

const QByteArray AllowOrigin = "Access-Control-Allow-Origin";

QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return QByteArrayLiteral("GET");
    case QHttpServerRequest::Method::Put:
        return QByteArrayLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QByteArrayLiteral("DELETE");
    case QHttpServerRequest::Method::Post:
        return QByteArrayLiteral("POST");
    case QHttpServerRequest::Method::Head:
        return QByteArrayLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QByteArrayLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch:
        return QByteArrayLiteral("PATCH");
    case QHttpServerRequest::Method::Connect:
        return QByteArrayLiteral("CONNECT");
    case QHttpServerRequest::Method::Trace:
        return QByteArrayLiteral("TRACE");
    default:
        return QByteArrayLiteral("UNKNOWN");
    }
}

// Every answer, whatever made it, carries the CORS origin.
QHttpServerResponse answer(int status, const QByteArray& body = {},
                           const QByteArray& contentType = QByteArrayLiteral("application/json; charset=utf-8"))
{
    QHttpServerResponse r = body.isEmpty() ? QHttpServerResponse(static_cast<Status>(status))
                                           : QHttpServerResponse(contentType, body, static_cast<Status>(status));
    r.setHeader(AllowOrigin, QByteArrayLiteral("*"));
    return r;
}

QHttpServerResponse preflight(const QHttpServerRequest& req)
{
    QHttpServerResponse r = answer(204);
    r.setHeader(QByteArrayLiteral("Access-Control-Allow-Methods"), QByteArrayLiteral("GET, POST, OPTIONS"));
    const QByteArray asked = req.value(QByteArrayLiteral("Access-Control-Request-Headers"));
    r.setHeader(QByteArrayLiteral("Access-Control-Allow-Headers"),
                asked.isEmpty() ? QByteArrayLiteral("Authorization, Content-Type, wsg, CPU") : asked);
    r.setHeader(QByteArrayLiteral("Access-Control-Max-Age"), QByteArrayLiteral("86400"));
    return r;
}

// Pages and the document answer GET; a preflight as everywhere; anything else 405. False when
// it answered.
bool getOnly(const QHttpServerRequest& req, QHttpServerResponder& responder)
{
    if (req.method() == QHttpServerRequest::Method::Options) {
        preflight(req).write(std::move(responder));
        return false;
    }
    if (req.method() != QHttpServerRequest::Method::Get) {
        answer(405).write(std::move(responder));
        return false;
    }
    return true;
}

QString tokenVerdictName(TokenVerdict v)
{
    switch (v) {
    case TokenVerdict::Accepted:
        return QStringLiteral("accepted");
    case TokenVerdict::Missing:
        return QStringLiteral("no token");
    case TokenVerdict::Malformed:
        return QStringLiteral("malformed");
    case TokenVerdict::Algorithm:
        return QStringLiteral("another algorithm");
    case TokenVerdict::Signature:
        return QStringLiteral("signature does not match");
    case TokenVerdict::Expired:
        return QStringLiteral("expired");
    case TokenVerdict::NotYetValid:
        return QStringLiteral("not valid yet");
    }
    return QStringLiteral("refused");
}

// The call a pool thread is serving: which host, and its caller's side-channel id.
struct ServingCall {
    const tXDServer* host = nullptr;
    QString wsg;
};
thread_local ServingCall serving;

class ServingScope {
public:
    ServingScope(const tXDServer* host, const QString& wsg) { serving = {host, wsg}; }
    ~ServingScope() { serving = {}; }
};

bool secretHeader(const QByteArray& name)
{
    return name.compare("Authorization", Qt::CaseInsensitive) == 0 || name.compare("Cookie", Qt::CaseInsensitive) == 0;
}

// The caller's side-channel id: its "wsg" header (the last one when there are several).
QString wsgHeader(const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QString wsg;
    for (const auto& [name, value] : headers)
        if (name.compare("wsg", Qt::CaseInsensitive) == 0)
            wsg = QString::fromLatin1(value);
    return wsg;
}

// One name=value line per header, the secret ones left out.
QStringList headerLines(const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QStringList lines;
    lines.reserve(headers.size());
    for (const auto& [name, value] : headers)
        if (!secretHeader(name))
            lines << QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLatin1(value);
    return lines;
}

// The operation named, without regard to case; of several, the contract's own before its
// base's, and the later declared before the earlier.
const ServiceOperation* findOperation(const ServiceContract& contract, const QString& name)
{
    for (const ServiceContract* c = &contract; c; c = c->base)
        for (auto it = c->operations.rbegin(); it != c->operations.rend(); ++it)
            if (it->name.compare(name, Qt::CaseInsensitive) == 0)
                return &*it;
    return nullptr;
}

// A number result the wire cannot carry (an overflow to infinity, or NaN) is the caller's error,
// as such an argument is: said plainly rather than sent as null.
WireAnswer finiteOrRefused(const ServiceOperation& op, WireAnswer a)
{
    if (op.result != WireType::Float || a.status != 200 || a.body != R"({"value":null})")
        return a;
    WireAnswer refused = wireFailure(400, QStringLiteral("The result is out of the range of a number"));
    refused.status = 400;
    return refused;
}

// A service's answer goes out at once rather than on the thread's next turn, when the socket is
// reported writable: that turn costs the thread one more wake-up for every call. On a plain
// connection a small answer's status line, headers and body go with one system call; a large
// body is left to Qt's queue, which takes it without a copy.
void writeNow(const QHttpServerResponse& response, QHttpServerResponder&& responder)
{
    constexpr qsizetype GatheredAtMost = 64 * 1024;
    // The HTTP server writes through the gate the listener feeds it; the connection is behind it.
    const QPointer<QTcpSocket> socket = HostListener::wireOf(responder.socket());
    auto* gathering =
        response.data().size() <= GatheredAtMost ? dynamic_cast<GatheringSocket*>(socket.data()) : nullptr;
    if (gathering)
        gathering->gather();
    response.write(std::move(responder));
    if (!socket)
        return;
    if (gathering)
        gathering->sendGathered();
    else
        socket->flush();
}

// A call handed to the pool, its answer posted back to the host thread, which alone writes on
// the connection.
class PendingCall {
public:
    explicit PendingCall(QHttpServerResponder&& r) : m_responder(std::move(r)), m_socket(m_responder.socket())
    {
        HostListener::callStarted(m_socket);
    }

    // On the host thread. The responder leaves here, so that whichever thread drops the call
    // last never ends a live one.
    void write()
    {
        QHttpServerResponder responder = std::move(m_responder);
        HostListener::callEnded(m_socket);
        if (m_socket)
            writeNow(::answer(answer.status, answer.body), std::move(responder));
    }

    WireAnswer answer;

private:
    QHttpServerResponder m_responder;
    const QPointer<QTcpSocket> m_socket;
};
} // namespace

// What a service call needs of its request, copied: the request itself belongs to the host
// thread and is reused for the connection's next request. The copies share their data, and the
// texts the call needs are made from them on the pool thread, off the host thread.
struct tXDServer::CallInput {
    QHostAddress remote;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray method;
    QUrl url;
    QByteArray body;
    // The arguments when they were checked already (with token checks on).
    std::optional<QJsonObject> args;
};

tXDServer::tXDServer() = default;

tXDServer::~tXDServer()
{
    stop();
}

void tXDServer::create()
{
    inherited::create();
    listenAddress = QStringLiteral("127.0.0.1");
    port = 2001;
    JWTSecret = ServerJWTSecret();
    DNSServiceURL = QStringLiteral("https://files.zelvo.example:90/api");
    JWTAllowAnon = true;
    JWTAllowExpired = true;
}

QString tXDServer::getServerURL() const
{
    if (!m_serverURL.isEmpty())
        return m_serverURL;
    if (port == 443)
        useSSL = true;
    return QStringLiteral("%1+:%2/%3")
        .arg(useSSL ? QStringLiteral("https://") : QStringLiteral("http://"))
        .arg(port)
        .arg(Name);
}

QString tXDServer::LiveURL() const
{
    const QString scheme = useSSL ? QStringLiteral("https://") : QStringLiteral("http://");
    const QString live = scheme + (hostname.isEmpty() ? QStringLiteral("localhost") : hostname);
    QString url = getServerURL();
    const QString wildcard = scheme + QLatin1Char('+');
    const qsizetype at = url.indexOf(wildcard, 0, Qt::CaseInsensitive);
    if (at >= 0)
        url.replace(at, wildcard.size(), live);
    return url;
}

void tXDServer::addService(const ServiceContract& contract, ServiceFactory factory)
{
    const QString key = contract.serviceName().toLower();
    if (const auto it = m_services.find(key); it != m_services.end())
        std::erase(m_order, it->second.contract);
    m_services[key] = Hosted {&contract, std::move(factory), contract.serviceName(), nullptr, {}};
    m_order.push_back(&contract);
    // A service added again answers as it was added last.
    const QString prefix = contract.serviceName() + u'.';
    m_unhandled.removeIf([&](const QString& s) { return s.startsWith(prefix); });
}

void tXDServer::addService(const ServiceContract& contract, ServiceFactory factory, OperationTable operations)
{
    operations.inherit(txInterfacedObject::baseOperations());
    auto handlers = std::make_shared<std::unordered_map<const ServiceOperation*, OperationHandler>>();
    for (const ServiceContract* c = &contract; c; c = c->base)
        for (const ServiceOperation& op : c->operations)
            if (const OperationHandler* h = operations.find(op.name))
                handlers->emplace(&op, *h);
    addService(contract, std::move(factory));
    Hosted& hosted = m_services[contract.serviceName().toLower()];
    hosted.handlers = std::move(handlers);
    for (const ServiceContract* c = &contract; c; c = c->base)
        for (const ServiceOperation& op : c->operations)
            if (operations.waits(op.name))
                hosted.waiting.insert(&op);
    for (const QString& name : operations.missing(contract)) {
        m_unhandled << contract.serviceName() + u'.' + name;
        vyrn().error(QStringLiteral("No handler"), contract.serviceName() + u'.' + name);
    }
}

std::vector<const ServiceContract*> tXDServer::services() const
{
    return m_order;
}

QByteArray tXDServer::openApiJson() const
{
    OpenApiOptions o;
    o.title = Name.isEmpty() ? QStringLiteral("Services") : Name;
    o.version = QCoreApplication::applicationVersion();
    o.basePath = Name.isEmpty() ? QString() : u'/' + Name;
    o.bearer = EnableJWT;
    o.bearerOptional = JWTAllowAnon;
    o.maxRequestBytes = limits.maxBody;
    return openApiDocument(m_order, o);
}

const tXDServer::Hosted* tXDServer::hosted(const QString& serviceName) const
{
    // Every call asks: a name in ASCII, as names nearly always are, is compared with the keys
    // as it would be lowered, without making the lowered copy.
    const bool ascii = std::all_of(serviceName.begin(), serviceName.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const auto it = m_services.find(serviceName.toLower());
        return it == m_services.end() ? nullptr : &it->second;
    }
    const auto lowered = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    for (const auto& [key, h] : m_services)
        if (key.size() == serviceName.size() &&
            std::equal(key.begin(), key.end(), serviceName.begin(),
                       [&](QChar k, QChar c) { return k.unicode() == lowered(c.unicode()); }))
            return &h;
    return nullptr;
}

bool tXDServer::start()
{
    return InitServiceCFGs() && LoadServer();
}

bool tXDServer::InitServiceCFGs()
{
    const std::vector<txDataServiceCFG*> cfgs = ServiceCFGs();
    vyrn().Send(QStringLiteral("Init Service CFGs"), static_cast<int>(cfgs.size()));
    for (txDataServiceCFG* cfg : cfgs) {
        try {
            if (cfg->initDOne) {
                vyrn().Send(cfg->name + QStringLiteral(" already initialized"), QVariant());
                continue;
            }
            if (cfg->loadEnabled()) {
                if (cfg->enabled)
                    cfg->Init();
                vyrn().Send(QStringLiteral("Loaded ") + cfg->name, cfg);
            }
        } catch (...) {
            vyrn().error(QStringLiteral("Error loading ") + cfg->name, currentExceptionText());
        }
    }
    return true;
}

bool tXDServer::LoadServer()
{
    {
        std::lock_guard g(m_errorLock);
        m_errors.clear();
    }
    if (AutoRegURL)
        RegisterURL();
    setActive(true);
    return getActive();
}

bool tXDServer::RegisterURL()
{
    vyrn().Send(QStringLiteral("AChecking if URL needs registering"), getServerURL());
    vyrn().Send(QStringLiteral("No URL reservation on this platform; nothing to register"), getServerURL());
    return true;
}

bool tXDServer::getActive() const
{
    return m_active;
}

void tXDServer::setActive(bool v)
{
    if (v == getActive())
        return;
    if (v) {
        if (!listen())
            return;
        vyrn().Send(QStringLiteral("Server Started"), this);
    } else {
        stop();
        vyrn().Send(QStringLiteral("Server Stopped"), this);
    }
    onActiveChange(this);
}

QString tXDServer::WSGuid() const
{
    return serving.host == this ? serving.wsg : QString();
}

tXDServerStatus tXDServer::Status() const
{
    if (!getActive())
        return tXDServerStatus::xdNotActive;
    std::lock_guard g(m_errorLock);
    return m_errors.isEmpty() ? tXDServerStatus::xdActive : tXDServerStatus::xdErrors;
}

QString tXDServer::getError() const
{
    std::lock_guard g(m_errorLock);
    return m_error;
}

void tXDServer::setError(const QString& v)
{
    std::lock_guard g(m_errorLock);
    m_error = v;
    m_errors.append(QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char('-') + v);
}

QStringList tXDServer::getErrors() const
{
    std::lock_guard g(m_errorLock);
    return unsharedCopy(m_errors);
}

bool tXDServer::listen()
{
    if (!m_unhandled.isEmpty()) {
        setError(QStringLiteral("Operations without a handler: ") + m_unhandled.join(QStringLiteral(", ")));
        return false;
    }
    const QHostAddress address(listenAddress);
    if (address.isNull()) {
        setError(QStringLiteral("Not an address to listen on: ") + listenAddress);
        return false;
    }
    if (port < 0 || port > 65535) {
        setError(QStringLiteral("Not a port: %1").arg(port));
        return false;
    }
    m_openApi = openApiJson();
    getServerURL(); // port 443 turns TLS on
    std::optional<QSslConfiguration> tls;
    if (useSSL) {
        QString why;
        tls = serverTlsFromFiles(SSLCertFile, SSLKeyFile, &why);
        if (!tls) {
            setError(QStringLiteral("TLS: ") + why);
            return false;
        }
    }
    m_pool = std::make_unique<CallRunner>(maxThreads);
    std::vector<const void*> operations;
    for (const auto& [key, h] : m_services)
        for (const ServiceContract* c = h.contract; c; c = c->base)
            for (const ServiceOperation& op : c->operations)
                if (!h.waiting.contains(&op))
                    operations.push_back(&op);
    m_pace = std::make_unique<CallPace>(operations);
    // Refusals of one kind from one peer are written once, then as a count each second.
    // The routes' own refusals (a token, a body too large) are counted with the listener's.
    m_refusals =
        std::make_shared<RefusalLog>([this](const QString& why, const QString& what) { vyrn().Send(why, what); });
    const auto bounds = std::make_shared<SharedBounds>();
    const HostListener::HeadCheck onHead = [this](const RequestHead& head) { return headVerdict(head); };
    // Each loop's server is made on its thread; the first listens, and shares out its
    // connections to the others, which never listen themselves.
    m_loops.resize(std::size_t(std::clamp(hostThreads, 1, 64)));
    std::vector<HostListener*> listeners;
    bool made = true;
    for (Loop& loop : m_loops) {
        loop.thread = std::make_unique<QThread>();
        loop.thread->setObjectName(QStringLiteral("xdserver"));
        loop.context = new QObject;
        loop.context->moveToThread(loop.thread.get());
        loop.thread->start();
        QMetaObject::invokeMethod(loop.context, handOff([&] {
                                      loop.http = new QHttpServer;
                                      // The listener holds the body cap before a body is read, TLS or not.
                                      auto* listener = new HostListener(limits, m_refusals, tls, loop.http);
                                      listener->shareBounds(bounds);
                                      listener->setHeadCheck(onHead);
                                      installRoutes(loop.http, loop.context, listener);
                                      if (listeners.empty()
                                              ? !listener->listen(address, static_cast<quint16>(port))
                                              : !listener->listenBeside(listeners.front()->socketDescriptor())) {
                                          made = false;
                                          return;
                                      }
                                      loop.http->bind(listener);
                                      listeners.push_back(listener);
                                  }),
                                  Qt::BlockingQueuedConnection);
        if (!made)
            break;
    }
    if (!made) {
        setError(QStringLiteral("Could not listen on %1:%2").arg(listenAddress).arg(port));
        stop();
        return false;
    }
    HostListener* first = listeners.front();
    // On the listener's thread, the only one that reads it.
    QMetaObject::invokeMethod(first, handOff([first, others = std::vector(listeners.begin() + 1, listeners.end())] {
                                  first->shareWith(others);
                              }),
                              Qt::BlockingQueuedConnection);
    m_active = true;
    m_listening = first->serverPort();
    if (EnableJWT) {
        vyrn().Send(QStringLiteral("  JWT Enabled"), true);
        vyrn().Send(QStringLiteral("  JWT AllowAnon"), JWTAllowAnon);
        vyrn().Send(QStringLiteral("  JWT AllowExpired"), JWTAllowExpired);
        vyrn().Send(QStringLiteral("   secret"), QStringLiteral("sha256:") + secretFingerprint(JWTSecret));
    }
    return true;
}

void tXDServer::stop()
{
    // The calls still running post their answers to the host thread: let them finish first, so
    // that the server they answer through still exists when their answers arrive.
    if (m_pool)
        m_pool->waitForDone();
    m_active = false;
    // The listener first, so that no connection is shared out to a loop already gone.
    for (Loop& loop : m_loops) {
        if (!loop.thread)
            continue;
        if (QHttpServer* http = std::exchange(loop.http, nullptr))
            QMetaObject::invokeMethod(loop.context, handOff([http] { delete http; }), Qt::BlockingQueuedConnection);
        loop.thread->quit();
        loop.thread->wait();
        delete loop.context;
    }
    m_loops.clear();
    m_pool.reset();
    m_pace.reset();
    m_refusals.reset();
    m_listening = 0;
}

std::optional<ServiceCallPath> serviceCallIn(QByteArrayView path, QByteArrayView base)
{
    if (!path.startsWith(base))
        return std::nullopt;
    const QByteArrayView rest = path.sliced(base.size());
    const qsizetype slash = rest.indexOf('/');
    if (slash <= 0)
        return std::nullopt;
    const ServiceCallPath call {rest.first(slash), rest.sliced(slash + 1)};
    if (call.operation.isEmpty() || call.operation.contains('/') || call.service == "SwaggerUI" ||
        call.service == "redoc")
        return std::nullopt;
    return call;
}

QByteArray tXDServer::callBase() const
{
    return Name.isEmpty() ? QByteArray("/") : '/' + Name.toUtf8() + '/';
}

HeadVerdict tXDServer::headVerdict(const RequestHead& head) const
{
    // The path as the routes read it (see RequestTarget); only a service call reads its body,
    // and only it needs a token.
    if (head.method == "OPTIONS" || !serviceCallIn(head.target.path, callBase()))
        return {{}, false};
    if (EnableJWT &&
        checkBearer(head.authorization, TokenRules {JWTSecret, JWTAllowAnon, JWTAllowExpired},
                    QDateTime::currentSecsSinceEpoch()) != TokenVerdict::Accepted)
        return {QByteArrayLiteral("401 Unauthorized"), true};
    return {};
}

QString tXDServer::pagesDir() const
{
    return webUIDir.isEmpty() ? executableFolder() + QStringLiteral("/webui") : webUIDir;
}

void tXDServer::installRoutes(QHttpServer* http, QObject* context, HostListener* guard)
{
    // The router tries its rules in the order they were added, each a regular expression over
    // the path: the upgrade, then the service route, which every call takes and so is tried
    // first, then the pages.
    const QString base = Name.isEmpty() ? QString() : QLatin1Char('/') + QRegularExpression::escape(Name);
    routeWebSocketUpgrades(http);
    routeServiceCalls(http, context, guard);
    routeApiPages(http, base);
    routeMissing(http);
}

void tXDServer::routeWebSocketUpgrades(QHttpServer* http)
{
    // A service's side channel shares this listener: an upgrade request for a bound path is
    // left unanswered here, so that Qt passes the connection on as a WebSocket.
    http->route<WebSocketUpgradeRule>(QStringLiteral("/"), [](const QHttpServerRequest&, QHttpServerResponder&&) {});
    QObject::connect(http, &QAbstractHttpServer::newWebSocketConnection, http, [http] {
        while (http->hasPendingWebSocketConnections()) {
            QWebSocket* socket = http->nextPendingWebSocketConnection().release();
            socket->setParent(http);
            handOverWebSocket(socket);
        }
    });
}

namespace {
// The service route: a request whose path serviceCallIn takes for a call, as the head check did.
class ServiceCallRule : public QHttpServerRouterRule {
public:
    ServiceCallRule(QByteArray base, RouterHandler handler)
        : QHttpServerRouterRule(QString::fromUtf8(base), std::move(handler)), m_base(std::move(base))
    {}

protected:
    bool matches(const QHttpServerRequest& request, QRegularExpressionMatch*) const override
    {
        return serviceCallIn(request.url().path().toUtf8(), m_base).has_value();
    }

private:
    QByteArray m_base;
};
} // namespace

void tXDServer::routeServiceCalls(QHttpServer* http, QObject* context, HostListener* guard)
{
    // The pages' paths ("SwaggerUI/<file>" has two segments as well) are no call's, which leaves
    // them to the page routes after it.
    http->route<ServiceCallRule>(
        callBase(), [this, context, guard](const QHttpServerRequest& req, QHttpServerResponder&& responder) {
            const QByteArray path = req.url().path().toUtf8();
            const std::optional<ServiceCallPath> call = serviceCallIn(path, callBase());
            if (!call)
                return ::answer(404).write(std::move(responder));
            takeCall(QString::fromUtf8(call->service), QString::fromUtf8(call->operation), req, std::move(responder),
                     context, guard);
        });
}

void tXDServer::takeCall(const QString& service, const QString& operation, const QHttpServerRequest& req,
                         QHttpServerResponder&& responder, QObject* context, HostListener* guard)
{
    const QHttpServerRequest::Method verb = req.method();
    if (verb == QHttpServerRequest::Method::Options)
        return preflight(req).write(std::move(responder));
    if (limits.maxBody > 0 && req.body().size() > limits.maxBody) {
        refused(QStringLiteral("Request too large"), req,
                QStringLiteral("%1 bytes from %2 to %3")
                    .arg(req.body().size())
                    .arg(req.remoteAddress().toString(), req.url().path()));
        return answer(413).write(std::move(responder));
    }
    const Hosted* h = hosted(service);
    const ServiceOperation* op = h ? findOperation(*h->contract, operation) : nullptr;
    if (!op)
        return answer(404).write(std::move(responder));
    // A service switched off by its settings is not made at all.
    if (const txDataServiceCFG* cfg = FindServiceCFG(h->serviceName); cfg && !cfg->enabled)
        return answer(503).write(std::move(responder));
    CallInput in {req.remoteAddress(), req.headers(), methodName(verb), req.url(), req.body(), std::nullopt};
    if (EnableJWT) {
        const int refusal = checkCallToken(*op, req, in);
        if (refusal != 0)
            return answer(refusal).write(std::move(responder));
    }
    runCall(h, op, std::move(in), std::move(responder), context, guard);
}

int tXDServer::checkCallToken(const ServiceOperation& op, const QHttpServerRequest& req, CallInput& in) const
{
    // The arguments before the token, as always; both here, so that a caller refused never
    // takes a pool thread.
    WireArguments wa = wireArguments(op, in.method, in.url.query(QUrl::FullyEncoded).toUtf8(), in.body);
    if (wa.status != 0)
        return wa.status;
    const TokenVerdict v =
        checkBearer(req.value(QByteArrayLiteral("Authorization")),
                    TokenRules {JWTSecret, JWTAllowAnon, JWTAllowExpired}, QDateTime::currentSecsSinceEpoch());
    if (v != TokenVerdict::Accepted) {
        refused(QStringLiteral("Token refused"), req,
                QStringLiteral("401 Unauthorized (%1) from %2 to %3 %4")
                    .arg(tokenVerdictName(v), req.remoteAddress().toString(), QString::fromLatin1(in.method),
                         in.url.path().left(200)));
        return 401;
    }
    in.args = std::move(wa.args);
    return 0;
}

void tXDServer::refused(const QString& why, const QHttpServerRequest& req, const QString& what) const
{
    if (m_refusals)
        m_refusals->refused(why, req.remoteAddress().toString(), what);
    else
        vyrn().Send(why, what);
}

void tXDServer::runCall(const Hosted* h, const ServiceOperation* op, CallInput&& in, QHttpServerResponder&& responder,
                        QObject* context, HostListener* guard)
{
    // A call of a connection alone on this thread runs here: it holds no other request, however
    // long it waits. So does one of an operation whose calls have all been quick: handing it to a
    // pool thread and its answer back would cost more than the call.
    if (guard->holdThread()) {
        WireAnswer a;
        {
            const auto release = qScopeGuard([&] { guard->releaseThread(); });
            a = serveCall(h, op, in, false);
        }
        return writeNow(::answer(a.status, a.body), std::move(responder));
    }
    if (m_pace->quick(op, QDateTime::currentMSecsSinceEpoch())) {
        const WireAnswer a = serveCall(h, op, in, true);
        return writeNow(::answer(a.status, a.body), std::move(responder));
    }
    // The answer is written on this thread once the call is done, and only while the caller's
    // connection still exists (the request object the responder reads goes with it).
    // A call that may wait outside the host takes no thread that the others need.
    auto pending = std::make_shared<PendingCall>(std::move(responder));
    m_pool->start([this, h, op, in = std::move(in), pending] { pending->answer = serveCall(h, op, in, true); },
                  [context, pending] {
                      QMetaObject::invokeMethod(context, handOff([pending] { pending->write(); }),
                                                Qt::QueuedConnection);
                  },
                  h->waiting.contains(op));
}

WireAnswer tXDServer::serveCall(const Hosted* h, const ServiceOperation* op, const CallInput& in, bool paced)
{
    WireAnswer a;
    // Without token checks the arguments are read here, off the host thread when the call is on
    // the pool: a request they refuse is answered with their status and no call is made.
    WireArguments wa;
    if (in.args)
        wa.args = *in.args;
    else
        wa = wireArguments(*op, in.method, in.url.query(QUrl::FullyEncoded).toUtf8(), in.body);
    if (wa.status != 0) {
        a.status = wa.status;
        return a;
    }
    const QString wsg = wsgHeader(in.headers);
    const ServingScope scope(this, wsg);
    // Two system calls: only for an operation that may come to run on the host's thread.
    paced = paced && m_pace->paces(op);
    const auto began = std::chrono::steady_clock::now();
    const long waitsBefore = paced ? CallPace::waitsSoFar() : 0;
    try {
        std::unique_ptr<txInterfacedObject> svc = h->factory();
        svc->remoteIP = in.remote.toString();
        svc->Headers = headerLines(in.headers);
        svc->WSG = wsg;
        svc->Method = QString::fromLatin1(in.method);
        svc->URL = in.url;
        svc->ContentLength = in.body.size();
        svc->OnStart();
        if (!h->handlers)
            a = svc->Call(*op, wa.args);
        else if (const auto it = h->handlers->find(op); it != h->handlers->end())
            a = it->second(*svc, wa.args);
        else
            throw std::logic_error("operation without a handler");
        svc->onFinish();
        a = finiteOrRefused(*op, std::move(a));
    } catch (...) {
        // The caller learns that the service failed, never why: the exception's text is for the
        // log only.
        const QString why = currentExceptionText();
        vyrn().error(h->contract->route(*op), why);
        setError(h->contract->route(*op) + QStringLiteral(": ") + why);
        a = wireFailure(500, QStringLiteral("Service failure"));
    }
    if (paced) {
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
        m_pace->ran(op, took.count(), QDateTime::currentMSecsSinceEpoch(), CallPace::waitedSince(waitsBefore));
    }
    return a;
}

void tXDServer::routeApiPages(QHttpServer* http, const QString& base)
{
    const QByteArray doc = m_openApi;
    http->route(base + QStringLiteral("/openapi\\.json"),
                [doc](const QHttpServerRequest& req, QHttpServerResponder&& responder) {
                    if (getOnly(req, responder))
                        answer(200, doc).write(std::move(responder));
                });
    const QString basePath = Name.isEmpty() ? QString() : QLatin1Char('/') + Name;
    const QString title = Name.isEmpty() ? QStringLiteral("Services") : Name;
    const QString dir = pagesDir();
    for (const ApiPage page : {ApiPage::SwaggerUI, ApiPage::ReDoc}) {
        const QString segment = page == ApiPage::SwaggerUI ? QStringLiteral("/SwaggerUI") : QStringLiteral("/redoc");
        const QByteArray html = apiPageHtml(page, basePath, title);
        http->route(base + segment, [html](const QHttpServerRequest& req, QHttpServerResponder&& responder) {
            if (getOnly(req, responder))
                answer(200, html, QByteArrayLiteral("text/html; charset=utf-8")).write(std::move(responder));
        });
        http->route(
            base + segment + QStringLiteral("/<arg>"),
            [this, page, dir](const QString& name, const QHttpServerRequest& req, QHttpServerResponder&& responder) {
                if (!getOnly(req, responder))
                    return;
                QString why;
                const std::optional<ApiPageFile> f = apiPageFile(page, dir, name, &why);
                if (!f) {
                    if (!why.isEmpty())
                        vyrn().error(QStringLiteral("API page file"), why);
                    answer(404).write(std::move(responder));
                    return;
                }
                answer(200, f->body, f->contentType).write(std::move(responder));
            });
    }
}

void tXDServer::routeMissing(QHttpServer* http)
{
    http->setMissingHandler([](const QHttpServerRequest& req, QHttpServerResponder&& responder) {
        if (req.method() == QHttpServerRequest::Method::Options) {
            preflight(req).write(std::move(responder));
            return;
        }
        responder.write(QHttpServerResponder::HeaderList {{AllowOrigin, QByteArrayLiteral("*")}}, Status::NotFound);
    });
}

txServer::~txServer()
{
    delete m_xd;
}

tXDServer* txServer::getxd()
{
    std::lock_guard g(m_lock);
    if (!m_xd) {
        m_xd = newObject<tXDServer>();
        m_xd->port = 2002;
        m_xd->Name = QStringLiteral("xdata");
    }
    return m_xd;
}
