/*
 * Registers the data-service configuration's properties for reflection and keeps a process-wide
 * list of every created configuration under one mutex. create() adds the object to the list and
 * the destructor takes it out, so the lookups below find only configurations between those two
 * calls. Init() loads the options from the configuration's file, then builds the WebSocket service
 * lazily through GetWSS when EnableWS is set.
 */
#include "services/host/server/txdataservicecfg.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/objects/tao.h"
#include "core/reflection/reflect.h"
#include "services/host/server/txwsservice.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <mutex>

ZR_REGISTER(txDataServiceCFG, "x.data.server")
{
    c.prop("enabled", &txDataServiceCFG::enabled);
    c.prop("EnableWS", &txDataServiceCFG::EnableWS);
    c.prop("wsMaxPeers", &txDataServiceCFG::wsMaxPeers);
    c.prop("wsMaxPeersPerAddress", &txDataServiceCFG::wsMaxPeersPerAddress);
    c.prop("wsIdleMs", &txDataServiceCFG::wsIdleMs);
    c.prop("wsMaxInfoLines", &txDataServiceCFG::wsMaxInfoLines);
    c.prop("wsMaxInfoBytes", &txDataServiceCFG::wsMaxInfoBytes);
    c.prop("ServiceURL", &txDataServiceCFG::getServiceURL);
}

namespace {
// Function-local statics give the lock and the list one instance each, built on first use whatever
// order static objects are initialised in.
std::mutex& listLock()
{
    static std::mutex m;
    return m;
}
std::vector<txDataServiceCFG*>& configs()
{
    static std::vector<txDataServiceCFG*> l;
    return l;
}
} // namespace

// Leaves the list under the lock before the service is dropped, so later lookups no longer return
// this pointer; a copy already taken by ServiceCFGs still holds it.
txDataServiceCFG::~txDataServiceCFG()
{
    {
        std::lock_guard g(listLock());
        std::erase(configs(), this);
    }
    m_wss.reset();
}

// Built at most once, on first call under m_wssLock; with EnableWS false it returns null and
// builds nothing.
txWSService* txDataServiceCFG::GetWSS()
{
    if (!EnableWS)
        return nullptr;
    std::lock_guard g(m_wssLock);
    if (!m_wss)
        m_wss.reset(newWSService(this));
    return m_wss.get();
}

void txDataServiceCFG::create()
{
    inherited::create();
    vyrn().Send(QStringLiteral("Create ") + ClassName(), QVariant());
    std::lock_guard g(listLock());
    configs().push_back(this);
}

QString txDataServiceCFG::fileName() const
{
    return fn.isEmpty() ? aoDefaultFile(ClassName()) : fn;
}

bool txDataServiceCFG::load()
{
    try {
        if (!QFile::exists(fileName()))
            return false;
        return aoLoadFile(*this, fileName(), false);
    } catch (...) {
        vyrn().error(ClassName() + QStringLiteral(" load"), currentExceptionText());
        return false;
    }
}

// Only an "enabled" key, matched case-insensitively and holding a boolean, is applied; at most 1
// MiB of the file is read. Returns true even when no such key exists, leaving enabled unchanged.
bool txDataServiceCFG::loadEnabled()
{
    QFile f(fileName());
    if (!f.exists())
        return false;
    if (!f.open(QIODevice::ReadOnly)) {
        vyrn().error(QStringLiteral("LoadEnabled"), f.errorString());
        return false;
    }
    QJsonParseError pe;
    const QJsonDocument d = QJsonDocument::fromJson(f.read(1024 * 1024), &pe);
    if (pe.error != QJsonParseError::NoError || !d.isObject()) {
        vyrn().error(QStringLiteral("LoadEnabled"), QStringLiteral("%1: not a JSON object").arg(fileName()));
        return false;
    }
    const QJsonObject o = d.object();
    for (auto it = o.begin(); it != o.end(); ++it)
        if (it.key().compare(QLatin1String("enabled"), Qt::CaseInsensitive) == 0 && it.value().isBool())
            enabled = it.value().toBool();
    return true;
}

bool txDataServiceCFG::save()
{
    initDOne = false;
    try {
        return aoSaveFile(*this, fileName());
    } catch (...) {
        vyrn().error(ClassName() + QStringLiteral(" save"), currentExceptionText());
        return false;
    }
}

void txDataServiceCFG::Init()
{
    initDOne = true;
    vyrn().Send(QStringLiteral("Starting Service: ") + name, QVariant());
    if (load())
        vyrn().Send(QStringLiteral(" Loaded options"), this);
    else
        vyrn().Send(QStringLiteral("No options found, using default"), this);
    if (EnableWS) {
        if (txWSService* wss = GetWSS())
            vyrn().Send(QStringLiteral("WSCLASS"), wss->ClassName());
    }
}

// Returns a copy of the list, taken under the lock.
std::vector<txDataServiceCFG*> ServiceCFGs()
{
    std::lock_guard g(listLock());
    return configs();
}

// Returns the first case-insensitive match in creation order, or null.
txDataServiceCFG* FindServiceCFG(const QString& name)
{
    std::lock_guard g(listLock());
    for (txDataServiceCFG* c : configs())
        if (c->name.compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

// Drops the first character of the class name and looks the rest up by name, so "Tfoo" looks up
// "foo"; a null object gives null.
txDataServiceCFG* FindServiceCFG(const TObject* object)
{
    return object ? FindServiceCFG(object->ClassName().mid(1)) : nullptr;
}
