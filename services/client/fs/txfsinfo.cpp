/*
 * Keeps one record per file-server address, found or appended by address under a single
 * process-wide recursive lock that the accessors and adders here take. The reflection
 * registrations publish each record's fields as properties, with the service and error lists
 * joined into text. GetServer is where records are made, and AddConnection and the registry's
 * AddError both go through it, so the first connection or error for a new address creates that
 * address's record.
 */
#include "services/client/fs/txfsinfo.h"

#include "core/reflection/reflect.h"

#include <mutex>

ZR_REGISTER(txfsServerInfo, "fs.client")
{
    c.prop("Server", &txfsServerInfo::getServer, &txfsServerInfo::setServer);
    c.prop("Services", &txfsServerInfo::getServices);
    c.prop("Connections", &txfsServerInfo::getConnections);
    c.prop("Errors", &txfsServerInfo::getErrors);
    c.prop("ErrorCount", &txfsServerInfo::getErrorCount);
    c.prop("IP", &txfsServerInfo::getIP, &txfsServerInfo::setIP);
}

ZR_REGISTER(txFSInfo, "fs.client")
{
    c.prop("Servers", &txFSInfo::getServers);
    c.prop("count", &txFSInfo::getcount);
}

namespace {
// One lock for the registry and all its records: the update thread's client and the UI
// thread's clients add to them at the same time.
std::recursive_mutex& registryLock()
{
    // Recursive because AddConnection holds the lock and calls GetServer, which calls setServer,
    // and each locks again; a plain mutex would deadlock on the second lock.
    static std::recursive_mutex m;
    return m;
}
using Guard = std::lock_guard<std::recursive_mutex>;

// Every line gets its own "\r\n", the last too: {"a", "b"} gives "a\r\nb\r\n", and an empty list
// gives an empty string.
QString lines(const QStringList& l)
{
    QString s;
    for (const QString& x : l)
        s += x + QStringLiteral("\r\n");
    return s;
}
} // namespace

void txfsServerInfo::create()
{
    inherited::create();
    xClass = QStringLiteral("txFS");
}

QString txfsServerInfo::getServer() const
{
    Guard g(registryLock());
    return m_server;
}

void txfsServerInfo::setServer(const QString& v)
{
    Guard g(registryLock());
    m_server = v;
    // The inherited name follows the address, so the record is listed under its server.
    name = v;
}

QString txfsServerInfo::getServices() const
{
    Guard g(registryLock());
    return lines(m_services);
}

int txfsServerInfo::getConnections() const
{
    Guard g(registryLock());
    return m_connections;
}

QString txfsServerInfo::getErrors() const
{
    Guard g(registryLock());
    return lines(m_errors);
}

int txfsServerInfo::getErrorCount() const
{
    Guard g(registryLock());
    // Counts every appended line, empty ones included.
    return int(m_errors.size());
}

QString txfsServerInfo::getIP() const
{
    Guard g(registryLock());
    return m_ip;
}

void txfsServerInfo::setIP(const QString& v)
{
    Guard g(registryLock());
    m_ip = v;
}

void txfsServerInfo::AddError(const QString& aError)
{
    Guard g(registryLock());
    m_errors << aError;
}

void txfsServerInfo::AddService(const QString& s)
{
    Guard g(registryLock());
    m_services << s;
}

QStringList txfsServerInfo::errorLines() const
{
    Guard g(registryLock());
    return m_errors;
}

QStringList txfsServerInfo::serviceLines() const
{
    Guard g(registryLock());
    return m_services;
}

int txFSInfo::getcount() const
{
    Guard g(registryLock());
    return m_servers.Count();
}

txfsServerInfo* txFSInfo::GetServer(const QString& aURI)
{
    Guard g(registryLock());
    // Linear scan, case ignored, first match wins: a request for "SRV1" returns the record made
    // for "srv1". m_server is read directly because the lock is already held.
    for (txfsServerInfo* s : std::as_const(m_servers.items))
        if (s->m_server.compare(aURI, Qt::CaseInsensitive) == 0)
            return s;
    // setServer also sets the new record's name before it is appended, under the same lock.
    txfsServerInfo* s = newObject<txfsServerInfo>();
    s->setServer(aURI);
    m_servers.Add(s);
    return s;
}

txfsServerInfo* txFSInfo::AddConnection(const QString& aServer)
{
    Guard g(registryLock());
    txfsServerInfo* s = GetServer(aServer);
    // Lookup and increment happen under one lock, so two threads connecting to a new address share
    // one record and both counts land.
    ++s->m_connections;
    return s;
}

void txFSInfo::AddError(const QString& aServer, const QString& aError)
{
    Guard g(registryLock());
    GetServer(aServer)->AddError(aError);
}

txFSInfo& xfsInfo()
{
    // Never freed: clients on any thread may add to it until the very end.
    static txFSInfo* const info = newObject<txFSInfo>();
    return *info;
}
