/*
 * Serves the zone operations over one tAllZones tree held in memory: load() checks the file's text
 * by parsing it into a throwaway tree and keeps the text, reset() rebuilds the tree from it, and
 * the handlers find zones by a record's Value, by name or by record id and edit the tree in place.
 * Results go out through value() for plain JSON values and object() for objects written with xj;
 * object arguments come in through argument(). Every change adds one to m_lastUpdated, which
 * reset() leaves as it is.
 */
#include "tools/webfixture/zonestore.h"

#include "core/persistence/xj.h"
#include "core/reflection/reflect.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
ServiceResult value(const QJsonValue& v)
{
    ServiceResult r;
    r.value = v;
    return r;
}

ServiceResult object(TObject* o)
{
    ServiceResult r;
    if (o)
        r.object = xj(o, true).toUtf8();
    return r;
}

// An object argument as a new object of T; nullptr for null.
template<class T> std::unique_ptr<T> argument(const QJsonObject& args, const char* name)
{
    const QJsonValue v = args.value(QLatin1String(name));
    // A missing argument, or one that is not an object, gives nullptr; the handlers then answer as
    // for an unknown record or zone.
    if (!v.isObject())
        return nullptr;
    std::unique_ptr<T> o(newObject<T>());
    // The argument goes back to compact JSON text because xjtoObject reads text.
    xjtoObject(QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)), o.get(), true);
    return o;
}
} // namespace

ZoneStore::ZoneStore() : m_zones(newObject<tAllZones>())
{}
ZoneStore::~ZoneStore() = default;

bool ZoneStore::load(const QString& dir, QString* error)
{
    QFile f(QDir(dir).filePath(QStringLiteral("zones.json")));
    QString text;
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly)) {
            *error = f.errorString();
            return false;
        }
        text = QString::fromUtf8(f.readAll());
        std::unique_ptr<tAllZones> check(newObject<tAllZones>());
        // A file that will not parse fails load() and leaves both the served zones and m_file as
        // they were.
        if (!xjtoObject(text, check.get(), true)) {
            *error = QStringLiteral("%1 holds no zones").arg(f.fileName());
            return false;
        }
    }
    m_file = text;
    reset();
    return true;
}

void ZoneStore::reset()
{
    // A fresh tree with the file's text parsed into it, so every edit since the last load is gone;
    // with no file the tree stays empty. Record ids start again at "fx1".
    m_zones.reset(newObject<tAllZones>());
    if (!m_file.isEmpty())
        xjtoObject(m_file, m_zones.get(), true);
    m_nextId = 1;
}

tZone* ZoneStore::zoneOf(const QString& aLocalIP) const
{
    // A record's Value is compared exactly; the first zone in list order wins when several hold
    // the address.
    for (tZone* z : std::as_const(m_zones->getzones()->items))
        for (const tRecord* r : std::as_const(z->getRecords()->items))
            if (r->Value == aLocalIP)
                return z;
    return nullptr;
}

tZone* ZoneStore::zoneNamed(const QString& name) const
{
    for (tZone* z : std::as_const(m_zones->getzones()->items))
        if (z->name.compare(name, Qt::CaseInsensitive) == 0)
            return z;
    return nullptr;
}

tRecord* ZoneStore::recordWithId(const QString& id, tZone** zone) const
{
    for (tZone* z : std::as_const(m_zones->getzones()->items))
        if (tRecord* r = z->FindRecord(id)) {
            // The zone is set only when a record is found.
            if (zone)
                *zone = z;
            return r;
        }
    return nullptr;
}

QHash<QString, ServiceDispatch::Handler> ZoneStore::handlers()
{
    const auto text = [](const QJsonObject& a, const char* n) { return a.value(QLatin1String(n)).toString(); };
    QHash<QString, ServiceDispatch::Handler> h;
    h.insert(QStringLiteral("Sum"), [](const QJsonObject& a) {
        // A missing A or B counts as 0.
        return value(a.value(QLatin1String("A")).toDouble() + a.value(QLatin1String("B")).toDouble());
    });
    h.insert(QStringLiteral("EchoString"), [text](const QJsonObject& a) { return value(text(a, "Value")); });
    h.insert(QStringLiteral("UpdateAll"), [](const QJsonObject&) { return value(true); });
    // The handlers capture this, so they must not outlive the store.
    h.insert(QStringLiteral("GetPublicIP"), [this, text](const QJsonObject& a) {
        const tZone* z = zoneOf(text(a, "aLocalIP"));
        return value(z ? z->getHostIP() : QString());
    });
    h.insert(QStringLiteral("GetPublicZone"),
             [this, text](const QJsonObject& a) { return object(zoneOf(text(a, "aLocalIP"))); });
    h.insert(QStringLiteral("GetLinkedHosts"), [this, text](const QJsonObject& a) {
        const tZone* z = zoneOf(text(a, "aLocalIP"));
        // With no zone the answer is an empty JSON array, not an empty object.
        if (!z) {
            ServiceResult r;
            r.object = "[]";
            return r;
        }
        const std::unique_ptr<tHostIPList> hosts = z->GetLinkedHosts();
        return object(hosts.get());
    });
    h.insert(QStringLiteral("Getall"), [this](const QJsonObject&) { return object(m_zones.get()); });
    h.insert(QStringLiteral("EditRecord"), [this](const QJsonObject& a) {
        const std::unique_ptr<tRecord> in = argument<tRecord>(a, "aRecord");
        tRecord* r = in ? recordWithId(in->id) : nullptr;
        if (r) {
            // The incoming record's fields are copied onto the stored one, which keeps its place
            // in its zone; an unknown id answers an empty object.
            r->copyFrom(in.get(), false);
            m_lastUpdated += 1;
        }
        return object(r);
    });
    h.insert(QStringLiteral("DeleteRecord"), [this](const QJsonObject& a) {
        const std::unique_ptr<tRecord> in = argument<tRecord>(a, "arecord");
        tZone* z = nullptr;
        tRecord* r = in ? recordWithId(in->id, &z) : nullptr;
        if (!r)
            return value(false);
        // Taken out of the list before deletion so the zone holds no dangling pointer.
        z->getRecords()->items.removeOne(r);
        delete r;
        m_lastUpdated += 1;
        return value(true);
    });
    h.insert(QStringLiteral("AddRecord"), [this](const QJsonObject& a) {
        const std::unique_ptr<tRecord> in = argument<tRecord>(a, "arecord");
        // The record's ZoneName picks the zone; no such zone answers an empty object.
        tZone* z = in ? zoneNamed(in->ZoneName) : nullptr;
        if (!z)
            return object(nullptr);
        tRecord* r = newObject<tRecord>();
        r->copyFrom(in.get(), true);
        // Any id sent is replaced: after a reset the first record added gets "fx1", the next
        // "fx2".
        r->id = QStringLiteral("fx%1").arg(m_nextId++);
        z->getRecords()->Add(r);
        // Example: starting from 45000.5, two changes make GetLastUpdated answer 45002.5.
        m_lastUpdated += 1;
        return object(r);
    });
    h.insert(QStringLiteral("GetNSInfo"), [](const QJsonObject&) { return value(QStringLiteral("ns1.zones.test")); });
    h.insert(QStringLiteral("GetLastUpdated"), [this](const QJsonObject&) { return value(m_lastUpdated); });
    h.insert(QStringLiteral("AddZone"), [this, text](const QJsonObject& a) {
        tZone* z = zoneNamed(text(a, "aZone"));
        // An existing zone is returned as it stands and counts as no change.
        if (!z) {
            z = newObject<tZone>();
            z->name = text(a, "aZone");
            m_zones->getzones()->Add(z);
            m_lastUpdated += 1;
        }
        return object(z);
    });
    h.insert(QStringLiteral("DeleteZone"), [this](const QJsonObject& a) {
        const std::unique_ptr<tZone> in = argument<tZone>(a, "aZone");
        // The zone argument is matched by its name only.
        tZone* z = in ? zoneNamed(in->name) : nullptr;
        if (!z)
            return value(false);
        m_zones->getzones()->items.removeOne(z);
        delete z;
        m_lastUpdated += 1;
        return value(true);
    });
    h.insert(QStringLiteral("GetZone"),
             [this, text](const QJsonObject& a) { return object(zoneNamed(text(a, "aZone"))); });
    return h;
}
