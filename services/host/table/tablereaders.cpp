/*
 * Keeps at most m_maxReaders tTableReader objects, one per allowed table name, in a map guarded by
 * m_lock. findOrStart and start make readers through makeReader under the lock and insert them.
 * They start new readers, and stop a replaced one, only after releasing it, so that work never
 * holds up other callers. Callers get shared_ptr copies, so a reader taken out of the map lives on
 * until its last holder drops it.
 */
#include "services/host/table/tablereaders.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <vector>

ZR_REGISTER(tTableReaders, "x.db.table")
{}

tTableReaders& TableReaders()
{
    // Made on the first call (the static is initialized once, even with racing threads) and
    // returned on every later one.
    static tTableReaders* readers = newObject<tTableReaders>();
    return *readers;
}

tTableReaders::~tTableReaders()
{
    stopAll();
}

int tTableReaders::clampWaitMS(int ms)
{
    // 0 stays 0 (a single pass), 500 becomes 1000, 90000 stays, 5000000 becomes 3600000, and any
    // negative value becomes 1000.
    return ms == 0 ? 0 : qBound(MinWaitMS, ms, MaxWaitMS);
}

void tTableReaders::setConnector(TableConnector c)
{
    std::lock_guard g(m_lock);
    m_connector = std::move(c);
}

void tTableReaders::setAllowedTables(const QStringList& tables)
{
    std::lock_guard g(m_lock);
    m_allowed = tables;
}

bool tTableReaders::isAllowed(const QString& tn) const
{
    std::lock_guard g(m_lock);
    // An empty name is never allowed, even if the list holds an empty entry.
    return !tn.isEmpty() && m_allowed.contains(tn);
}

void tTableReaders::setMaxReaders(int n)
{
    std::lock_guard g(m_lock);
    // The limit is at least 1. Lowering it below the current count stops no reader; it only blocks
    // new ones.
    m_maxReaders = qMax(1, n);
}

int tTableReaders::maxReaders() const
{
    std::lock_guard g(m_lock);
    return m_maxReaders;
}

int tTableReaders::count() const
{
    std::lock_guard g(m_lock);
    return int(m_readers.size());
}

std::shared_ptr<tTableReader> tTableReaders::find(const QString& tn) const
{
    std::lock_guard g(m_lock);
    return m_readers.value(tn);
}

// Called under the lock; the reader is made suspended.
std::shared_ptr<tTableReader> tTableReaders::makeReader(const QString& tn, int waitMS, bool doJson, bool notify,
                                                        const TNotifyEvent& onChanged) const
{
    std::shared_ptr<tTableReader> r(newObject<tTableReader>(true));
    r->tn = tn;
    // The connector is copied at making, so a later setConnector reaches only readers made after
    // it.
    r->connector = m_connector;
    r->setWaitMS(clampWaitMS(waitMS));
    r->setAllFields(true);
    r->setdoJson(doJson);
    r->setNotifyChanged(notify);
    if (onChanged)
        r->nChanged->Add(onChanged);
    return r;
}

std::shared_ptr<tTableReader> tTableReaders::findOrStart(const QString& tn, const TNotifyEvent& onChanged,
                                                         bool* started)
{
    if (started)
        *started = false;
    std::shared_ptr<tTableReader> r;
    {
        std::lock_guard g(m_lock);
        // An existing reader is returned before the allowed check, so one already in the map is
        // still served after its table leaves the allowed list.
        if (std::shared_ptr<tTableReader> existing = m_readers.value(tn))
            return existing;
        if (tn.isEmpty() || !m_allowed.contains(tn)) {
            vyrn().error(QStringLiteral("No table reader for an unknown table"), tn, xError);
            return nullptr;
        }
        if (m_readers.size() >= m_maxReaders) {
            vyrn().error(QStringLiteral("Too many table readers"), m_maxReaders, xError);
            return nullptr;
        }
        try {
            // Defaults: 1000 ms pause, JSON on, change notices on.
            r = makeReader(tn, 1000, true, true, onChanged);
        } catch (const std::exception&) {
            vyrn().error(QStringLiteral("Could not make a table reader"), currentExceptionText(), xError);
            return nullptr;
        }
        m_readers.insert(tn, r);
    }
    // Started after the lock is released; a caller in between finds the reader with no table yet.
    r->Start();
    vyrn().Send(QStringLiteral("Started new table reader for ") + tn, xNormal);
    if (started)
        *started = true;
    return r;
}

bool tTableReaders::start(const QString& tn, int aWaitMS, bool aDoJson, bool adoKill, const TNotifyEvent& onChanged)
{
    vyrn().Send(QStringLiteral("StartHotTable"), tn, xNormal);
    std::shared_ptr<tTableReader> old;
    std::shared_ptr<tTableReader> r;
    {
        std::lock_guard g(m_lock);
        if (tn.isEmpty() || !m_allowed.contains(tn)) {
            vyrn().error(QStringLiteral("No table reader for an unknown table"), tn, xError);
            return false;
        }
        r = m_readers.value(tn);
        // Without adoKill, the running reader just takes the new settings; its notify switch and
        // any onChanged given here are left as they were.
        if (r && !adoKill) {
            r->setWaitMS(clampWaitMS(aWaitMS));
            r->setAllFields(true);
            r->setdoJson(aDoJson);
            vyrn().Send(QStringLiteral("Changed settings for tablereader ") + tn, xNormal);
            return true;
        }
        // The limit applies only when no reader exists, since a replacement keeps the count.
        if (!r && m_readers.size() >= m_maxReaders) {
            vyrn().error(QStringLiteral("Too many table readers"), m_maxReaders, xError);
            return false;
        }
        if (r)
            vyrn().Send(QStringLiteral("Destroying existing"), tn, xNormal);
        old = std::move(r);
        try {
            // Unlike findOrStart, change notices are off for readers made here.
            r = makeReader(tn, aWaitMS, aDoJson, false, onChanged);
        } catch (const std::exception&) {
            vyrn().error(QStringLiteral("StartHotTable"), currentExceptionText(), xError);
            if (old)
                m_readers.insert(tn, old);
            return false;
        }
        // Requests find the new reader at once (without a table until its first pass); one that
        // still holds the old reader keeps reading it until it lets go.
        m_readers.insert(tn, r);
    }
    // The old reader is stopped outside the lock, so callers for other tables are not held while
    // it ends.
    if (old)
        old->Stop();
    old.reset();
    r->Start();
    vyrn().Send(QStringLiteral("Started new table reader for ") + tn, xNormal);
    return true;
}

void tTableReaders::stopAll()
{
    std::vector<std::shared_ptr<tTableReader>> readers;
    {
        std::lock_guard g(m_lock);
        for (auto it = m_readers.begin(); it != m_readers.end(); ++it)
            readers.push_back(it.value());
        // The map is emptied under the lock, so find returns nullptr from here on.
        m_readers.clear();
    }
    // Every reader is told to end before the first Stop call, so their endings overlap instead of
    // adding up.
    for (const auto& r : readers)
        r->setkill(true);
    for (const auto& r : readers)
        r->Stop();
}
