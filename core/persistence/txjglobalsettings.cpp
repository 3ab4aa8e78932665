/*
 * Holds the JSON facade's four switches in process-wide atomics and mirrors them in a settings
 * object. Each setter writes both the member and the atomic, so a change made through reflection
 * reaches xjSwitches. xjSwitches copies the atomics into one snapshot for a save or load.
 * xjGlobals and newXjGlobals share one mutex over the current settings object, and an object that
 * is replaced is kept rather than destroyed.
 */
#include "core/persistence/txjglobalsettings.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <atomic>
#include <memory>
#include <mutex>

// Loading a settings object goes through the getters and setters registered here, so a loaded
// value reaches the atomics as well.
ZR_REGISTER(tXJGlobalSettings, "x.json")
{
    c.prop("ExComps", &tXJGlobalSettings::getExComps, &tXJGlobalSettings::setExComps);
    c.prop("log", &tXJGlobalSettings::getlog, &tXJGlobalSettings::setlog);
    c.prop("logEvents", &tXJGlobalSettings::getlogEvents, &tXJGlobalSettings::setlogevents);
    c.prop("logonlyExcluded", &tXJGlobalSettings::getlogonlyExcluded, &tXJGlobalSettings::setlogonlyexcluded);
}

namespace {
// On at load of the program: start-up switches logging off again.
std::atomic<bool> g_log {true};
std::atomic<bool> g_logOnlyExcluded {false};
std::atomic<bool> g_logEvents {false};
std::atomic<bool> g_exComps {true};

std::mutex g_globalsLock;
std::unique_ptr<tXJGlobalSettings> g_globals;
} // namespace

tXJSwitches xjSwitches()
{
    tXJSwitches s;
    s.log = g_log.load(std::memory_order_relaxed);
    s.logOnlyExcluded = g_logOnlyExcluded.load(std::memory_order_relaxed);
    s.logEvents = g_logEvents.load(std::memory_order_relaxed);
    s.exComps = g_exComps.load(std::memory_order_relaxed);
    return s;
}

QStringList xjLoggerClasses()
{
    return {QStringLiteral("xPersistence"), QStringLiteral("XJSONWriter"), QStringLiteral("XWriter"),
            QStringLiteral("XReader"),      QStringLiteral("XJSONReader"), QStringLiteral("tXJOps")};
}

void tXJGlobalSettings::create()
{
    // The log switch goes through setlog rather than the member, so the loggers of xjLoggerClasses
    // follow it and the change is logged.
    setlog(g_log.load());
    m_logOnlyExcluded = g_logOnlyExcluded.load();
    m_logEvents = g_logEvents.load();
    m_exComps = g_exComps.load();
}

void tXJGlobalSettings::setlog(bool v)
{
    m_log = v;
    g_log.store(v);
    for (const QString& cls : xjLoggerClasses())
        vyrnFor(cls).setenabled(v);
    vyrn().Send(QStringLiteral("GlobalSEttings.setlog"), QVariant(v));
}

void tXJGlobalSettings::setlogonlyexcluded(bool v)
{
    m_logOnlyExcluded = v;
    g_logOnlyExcluded.store(v);
}

void tXJGlobalSettings::setlogevents(bool v)
{
    m_logEvents = v;
    g_logEvents.store(v);
}

void tXJGlobalSettings::setExComps(bool v)
{
    m_exComps = v;
    g_exComps.store(v);
}

tXJGlobalSettings& xjGlobals()
{
    std::unique_lock g(g_globalsLock);
    if (!g_globals) {
        // The lock is released first because newXjGlobals takes the same non-recursive mutex;
        // calling it with the lock held would deadlock.
        g.unlock();
        return newXjGlobals();
    }
    return *g_globals;
}

tXJGlobalSettings& newXjGlobals()
{
    std::unique_ptr<tXJGlobalSettings> s(newObject<tXJGlobalSettings>());
    std::lock_guard g(g_globalsLock);
    // The previous object stays alive: a caller may still hold a reference to it.
    static std::vector<std::unique_ptr<tXJGlobalSettings>> retired;
    if (g_globals)
        retired.push_back(std::move(g_globals));
    g_globals = std::move(s);
    return *g_globals;
}
