#pragma once
// tXDServer: the web-service host, serving each service from its contract description.
// Every service it is given, served from its contract description under one base URL on threads
// of its own, each call on a thread pool unless it may run on its connection's thread; CORS on
// every answer and, when asked, bearer-token checks.
// txServer holds the process's one host.
#include "core/reflection/method.h"
#include "core/reflection/object.h"
#include "services/client/base/contract.h"
#include "services/host/http/connectionbounds.h"
#include "services/host/server/callrunner.h"
#include "services/host/server/txinterfacedobject.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CallPace;
class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class QObject;
class QThread;
class HostListener;
class RefusalLog;
struct HeadVerdict;
struct RequestHead;
class txDNSService;

enum class tXDServerStatus { xdDisabled, xdActive, xdNotActive, xdErrors };

// What the path of a service call names: "<base><Service>/<Operation>".
struct ServiceCallPath {
    QByteArrayView service;
    QByteArrayView operation;
};
// The one rule of what is a service call, which the listener's head check (on the path the framer
// read) and the service route (on the path Qt read from what the framer wrote) both follow: a
// decoded path of that form, base "/<Name>/" (or "/"), whose service is no page's ("SwaggerUI",
// "redoc"). Nothing for any other path.
std::optional<ServiceCallPath> serviceCallIn(QByteArrayView path, QByteArrayView base);

class tXDServer : public TObject {
    ZR_OBJECT(tXDServer, TObject)
public:
    tXDServer(); // out of line: members of incomplete types
    ~tXDServer() override;
    void create() override;

    // The listen address (a setting: the host never picks one itself) and the base URL's port
    // and path segment. Port 0 takes a free port; listeningPort() tells which.
    QString listenAddress;
    int port = 2001;
    QString Name;
    QString hostname;
    // A derived base URL on port 443 turns it on for good. On, the host serves TLS only, with
    // the certificate (chain) and private key of these PEM files; without them it does not start.
    mutable bool useSSL = false;
    QString SSLCertFile;
    QString SSLKeyFile;
    bool EnableJWT = false;
    QString JWTSecret; // a secret: never logged, a fingerprint at most
    bool JWTAllowAnon = true;
    bool JWTAllowExpired = true;
    bool EnableLog = false;
    // Kept for the settings files that name it; see RegisterURL.
    bool AutoRegURL = false;
    // Service threads: calls beyond this wait for a free one.
    int maxThreads = 32;
    // Threads that read requests and write answers, each with connections of its own: one
    // listens, and gives each connection to another, alone there while there are enough of them
    // (its calls then run on that thread, without a hand-off to a service thread and back).
    int hostThreads = 9;
    // The listener's limits, each with its default and what it bounds in ConnectionLimits,
    // published as maxRequestBytes, requestHeadLimitMs, idleLimitMs, requestBodyLimitMs,
    // maxUnsentBytes, maxConnections, maxConnectionsPerAddressPercent and requestBodyBudget.
    ConnectionLimits limits;
    template<auto M> auto limit() const { return limits.*M; }
    template<auto M> void setLimit(std::remove_cvref_t<decltype(ConnectionLimits {}.*M)> v) { limits.*M = v; }
    // The folder the API pages' browser files were installed to (its node_modules, holding
    // swagger-ui-dist and redoc); "webui" beside the executable unless set.
    QString webUIDir;

    // The derived base URL ("http://+:2001/<Name>"), or the one set explicitly.
    QString getServerURL() const;
    void setServerURL(const QString& v) { m_serverURL = v; }
    QString SwaggerURL() const { return getServerURL() + QStringLiteral("/SwaggerUI"); }
    QString LiveURL() const;
    QString LiveSwaggerURL() const { return LiveURL() + QStringLiteral("/SwaggerUI"); }
    QString RedocURL() const { return LiveURL() + QStringLiteral("/redoc"); }

    // The DNS service that GetLinkedHosts asks for the host names linked to this device.
    QString DNSServiceURL;
    // This device's IP addresses: the device information's (logInfo) unless set.
    std::function<QStringList()> deviceIPs;
    // The addresses as the device information gives them, comma-separated.
    QString IPs() const;
    // The executable's folder with a trailing "/", and its full path.
    QString ServerDir() const;
    QString ServerEXE() const;
    // The DNS-service client, made on first use and pointed at DNSServiceURL.
    txDNSService* dns();
    // Appends the host names the DNS service links to this device's address to alist (to a
    // list of its own when null); true when it added any. A failure is logged: false.
    bool GetLinkedHosts(QStringList* alist);
    // "<host>=<base URL on that host>" for the host name, the linked hosts, this device's
    // addresses and loopback; without TLS each once without a default port (only an exact
    // 80 or 443 goes) and once as it is. The caller owns the list.
    QStringList GetAllURLS();
    // The host part of a URL; empty when it has none.
    QString GetIPFromURI(const QString& aURI) const;
    // Always empty.
    QString GetURIFromIP(const QString& aIP) const;

    // Serves a contract with service objects from the factory, each operation answered by the
    // object's Call. Before start.
    void addService(const ServiceContract& contract, ServiceFactory factory);
    // Serves a contract with service objects from the factory, each operation answered by its
    // handler in the table (HasWS and WSConnectInfo by the base's unless the table has them).
    // An operation of the contract without a handler is logged, and the host then refuses to
    // start. Before start.
    void addService(const ServiceContract& contract, ServiceFactory factory, OperationTable operations);
    // The contracts served, in the order they were added.
    std::vector<const ServiceContract*> services() const;
    // The OpenAPI document of the services served ("<base>/openapi.json").
    QByteArray openApiJson() const;

    // One entry of GetServices' list: a contract's name and the contract.
    struct NamedService {
        QString name;
        const ServiceContract* contract = nullptr;
    };
    // The service framework's contracts by name (txdserverservices.cpp): the list is made on
    // first use and cleared; for each schema of the framework's model its name texts are logged
    // and each of its contracts added. Nothing in the program calls it.
    const std::vector<NamedService>& GetServices();

    // InitServiceCFGs, then LoadServer.
    bool start();
    // Starts every hosted-service configuration not started yet: its enabled flag from its file,
    // then Init when enabled. A failure is logged and the next one goes on.
    bool InitServiceCFGs();
    bool LoadServer();
    // Reserving the base URL with the system's HTTP service has no counterpart here (any
    // process may listen on a free port): logs that, changes nothing and answers true.
    bool RegisterURL();
    bool getActive() const;
    void setActive(bool v);
    // The "wsg" header (the caller's side-channel id) of the call this thread is serving for
    // this host; empty on any other thread.
    QString WSGuid() const;
    quint16 listeningPort() const { return m_listening; }
    tXDServerStatus Status() const;

    QString getError() const;
    void setError(const QString& v);
    QStringList getErrors() const;

    TNotifyEvent onActiveChange;

private:
    struct Hosted {
        const ServiceContract* contract = nullptr;
        ServiceFactory factory;
        QString serviceName; // the contract's, made once
        // By the contract's operation; empty when the service's Call answers them all.
        std::shared_ptr<const std::unordered_map<const ServiceOperation*, OperationHandler>> handlers;
        // Never run on the host's own thread (see OperationTable::waiting).
        std::unordered_set<const ServiceOperation*> waiting;
    };
    // One thread reading requests and writing answers, and its server.
    struct Loop {
        std::unique_ptr<QThread> thread;
        QObject* context = nullptr; // lives on thread
        QHttpServer* http = nullptr; // lives on thread
    };
    bool listen();
    void stop();
    // What a service call needs of its request.
    struct CallInput;
    void installRoutes(QHttpServer* http, QObject* context, HostListener* guard);
    void routeWebSocketUpgrades(QHttpServer* http);
    void routeServiceCalls(QHttpServer* http, QObject* context, HostListener* guard);
    void routeApiPages(QHttpServer* http, const QString& base);
    // A preflight for any path; anything else no route takes is 404, with CORS as every answer.
    static void routeMissing(QHttpServer* http);
    // A request the service route took: refused, or run where its connection and pace say.
    void takeCall(const QString& service, const QString& operation, const QHttpServerRequest& req,
                  QHttpServerResponder&& responder, QObject* context, HostListener* guard);
    // With token checks on: reads the arguments into `in`, then checks the token; the status it
    // is refused with, or 0.
    int checkCallToken(const ServiceOperation& op, const QHttpServerRequest& req, CallInput& in) const;
    // Logged as the listener logs its refusals: once, then a count per interval and peer.
    void refused(const QString& why, const QHttpServerRequest& req, const QString& what) const;
    // On the connection's thread, or on the pool with its answer posted back.
    void runCall(const Hosted* h, const ServiceOperation* op, CallInput&& in, QHttpServerResponder&& responder,
                 QObject* context, HostListener* guard);
    // One call, on whichever thread runs it. `paced`: the call counts for its operation's pace
    // (not when its connection's thread runs it whatever its pace).
    WireAnswer serveCall(const Hosted* h, const ServiceOperation* op, const CallInput& in, bool paced);
    QString pagesDir() const;
    // What the listener makes of a request's head: a service call reads its body, and is refused
    // when it carries no token it is let through with (tokens on); nothing else reads a body.
    HeadVerdict headVerdict(const RequestHead& head) const;
    // The base of every service call's path: "/<Name>/", or "/".
    QByteArray callBase() const;
    const Hosted* hosted(const QString& serviceName) const;

    QString m_serverURL;
    std::map<QString, Hosted> m_services; // by service name, lower case
    std::vector<const ServiceContract*> m_order;
    QStringList m_unhandled; // "<Service>.<Operation>" of added services without a handler
    QByteArray m_openApi; // made when the host starts listening
    std::unique_ptr<txDNSService> m_dns;
    std::unique_ptr<std::vector<NamedService>> m_serviceList; // made by GetServices
    // The first listens and shares connections out to the others.
    std::vector<Loop> m_loops;
    bool m_active = false;
    std::unique_ptr<CallRunner> m_pool;
    std::unique_ptr<CallPace> m_pace; // made with the pool
    std::shared_ptr<RefusalLog> m_refusals; // shared with the listeners, made with them
    quint16 m_listening = 0;
    mutable std::mutex m_errorLock; // requests set Error from pool threads
    QString m_error;
    QStringList m_errors;
};

// The process's host holder.
class txServer : public TObject {
    ZR_OBJECT(txServer, TObject)
public:
    ~txServer() override;
    // Made on first use with port 2002 and Name "xdata".
    tXDServer* getxd();
    bool useSSL = false;
    QString certHash;

private:
    std::mutex m_lock;
    tXDServer* m_xd = nullptr;
};

// The process's txServer; nothing in the program sets it.
extern txServer* xServer;
