#include "logging/frontend/vyrnmodule.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "logging/frontend/logcfg.h"
#include "logging/frontend/msgwatch.h"
#include "logging/frontend/tlogtest.h"
#include "logging/deviceinfo/tapplemodel.h"
#include "logging/deviceinfo/tloginfo.h"
#include "logging/frontend/watch.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <mutex>

std::atomic<bool> DISABLEVYRN {false};
std::atomic<qint64> VyrnGlobalMsgCount {0};

namespace {
// Recursive: making a logger binds it to its class entry and may show a notice, and a
// notice handler may log, all on the thread that holds the tables.
std::recursive_mutex& tablesLock()
{
    static std::recursive_mutex m;
    return m;
}

// The tables; made by createLogList, never freed.
QHash<QString, tlogtest*>* g_lol = nullptr;
QStringList* g_loo = nullptr; // sorted, without duplicates (compared without regard to case)
QHash<const TObject*, tlogtest*>* g_olo = nullptr;
std::atomic<tLogCFG*> g_oLog {nullptr};
std::atomic<TWatch*> g_wm {nullptr};
std::atomic<tlogtest*> g_flog {nullptr};
QString* g_initError = nullptr;

bool looLess(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

bool looHas(const QString& name)
{
    if (!g_loo)
        return false;
    auto it = std::lower_bound(g_loo->cbegin(), g_loo->cend(), name, looLess);
    return it != g_loo->cend() && it->compare(name, Qt::CaseInsensitive) == 0;
}

// A new logger is off until its class entry (made on demand: on) switches it on.
tlogtest* makeLogger()
{
    return newObject<tlogtest>(false);
}

class VyrnProvider final : public TLogProvider {
public:
    TLogger& loggerFor(const TObject& o) override { return vyrnOf(o); }
    TLogger& loggerFor(const QString& className) override { return vyrnCFG(className); }
    TLogger* masterLogger() override { return flog(); }
};

VyrnProvider& provider()
{
    static VyrnProvider* p = new VyrnProvider; // outlives every thread that logs
    return *p;
}
} // namespace

void createLogList()
{
    std::lock_guard lock(tablesLock());
    tLogCFG* made = nullptr;
    if (!g_lol) {
        g_lol = new QHash<QString, tlogtest*>;
        made = newObject<tLogCFG>();
        g_oLog.store(made);
    }
    if (!g_loo)
        g_loo = new QStringList;
    if (!g_olo)
        g_olo = new QHash<const TObject*, tlogtest*>;
    if (!made)
        return;
    // Reading the file logs, and every logger made meanwhile binds to an entry that the file's
    // entries then replace: bind them again to the entries in force.
    made->Load();
    for (tlogtest* l : std::as_const(*g_lol))
        l->setmyCFG(made->GetClass(l->OwnerClass()));
    for (tlogtest* l : std::as_const(*g_olo))
        l->setmyCFG(made->GetClass(l->OwnerClass()));
    if (tlogtest* m = g_flog.load())
        m->setmyCFG(made->GetClass(m->OwnerClass()));
}

void installLogProvider()
{
    createLogList();
    setLogProvider(&provider());
}

tLogCFG& oLog()
{
    if (tLogCFG* c = g_oLog.load())
        return *c;
    createLogList();
    return *g_oLog.load();
}

tlogtest& vyrnCFG(const QString& name)
{
    createLogList();
    std::lock_guard lock(tablesLock());
    if (tlogtest* l = g_lol->value(name))
        return *l;
    tlogtest* l = makeLogger();
    g_lol->insert(name, l);
    l->setownerclass(name);
    return *l;
}

tlogtest& vyrnOf(const TObject& o)
{
    const QString cls = o.ClassName();
    createLogList();
    std::lock_guard lock(tablesLock());
    if (!looHas(cls))
        return vyrnCFG(cls);
    if (tlogtest* l = g_olo->value(&o))
        return *l;
    // Numbered over all classes: the first per-object logger of the process is ".0".
    const QString name = cls + u'.' + QString::number(g_olo->size());
    tlogtest* l = makeLogger();
    g_olo->insert(&o, l);
    l->setownerclass(name);
    l->setOwnerObject(const_cast<TObject*>(&o));
    return *l;
}

void al(const QString& className, bool v)
{
    if (tLogClassCFG* c = vyrnCFG(className).MyCFG())
        c->setenable(v);
}

bool isLoo(const QString& className)
{
    std::lock_guard lock(tablesLock());
    return looHas(className);
}

void addLoo(const QString& className)
{
    createLogList();
    std::lock_guard lock(tablesLock());
    if (looHas(className))
        return;
    g_loo->insert(std::lower_bound(g_loo->begin(), g_loo->end(), className, looLess), className);
}

QList<tlogtest*> lolLoggers()
{
    std::lock_guard lock(tablesLock());
    return g_lol ? g_lol->values() : QList<tlogtest*>();
}

int oloCount()
{
    std::lock_guard lock(tablesLock());
    return g_olo ? int(g_olo->size()) : 0;
}

void createvyrn()
{
    createLogList();
    std::lock_guard lock(tablesLock());
    if (!g_wm.load()) {
        auto* w = newObject<TWatch>();
        w->msgwatch = newObject<TMsgWatch>();
        w->AddObject(w->msgwatch);
        g_wm.store(w);
    }
    if (!g_flog.load()) {
        // Not filed in lol: vyrnCFG("MASTER") makes another logger.
        tlogtest* m = newObject<tlogtest>(true);
        m->setownerclass(QStringLiteral("MASTER"));
        g_flog.store(m);
    }
}

tlogtest* flog()
{
    return g_flog.load();
}

tlogtest& vyrn()
{
    if (tlogtest* m = g_flog.load())
        return *m;
    createvyrn();
    return *g_flog.load();
}

TWatch* wm()
{
    return g_wm.load();
}

void stopLogWatches()
{
    if (TWatch* w = g_wm.load()) {
        w->setkill(true);
        if (w->Started()) {
            w->Terminate();
            w->WaitFor();
        }
    }
}

void initLogging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            VyrnGlobalMsgCount.store(0);
            setLogInfo(tLogInfo::createAndGet()); // gathers nothing until the first information text
            createAppleModels();
            createLogList();
            createvyrn();
            setLogProvider(&provider());
        } catch (const std::exception&) {
            std::lock_guard lock(tablesLock());
            g_initError = new QString(currentExceptionText());
        }
    });
}

QString loggingInitError()
{
    std::lock_guard lock(tablesLock());
    return g_initError ? *g_initError : QString();
}
