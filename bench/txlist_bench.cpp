// Synchronising a txList from a JSON array of user rows (FromJ), fresh and in the steady state
// where every row is known, against Qt's own parser filling the same objects by hand
// (QJsonDocument); and xj of a whole list against QJsonDocument writing the same rows. The
// sizes are 1k, 10k and 100k rows so that the growth can be read (Complexity fits it).
#include "core/objects/txlist.h"
#include "core/persistence/xj.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <QFile>

#include <map>

// The row type the list holds. Its registered properties match the keys rows() writes, except AOG,
// which is not registered here; the hand-filled references set it with setAOGS() and read it with
// getAOG().
class tBenchUser : public TAO {
    ZR_OBJECT(tBenchUser, TAO)
public:
    int ID = 0;
    QString name;
    QString email;
    QString pw;
    bool Admin = false;
    bool Active = false;
    bool Confirmed = false;
};

ZR_REGISTER(tBenchUser, "bench")
{
    c.prop("ID", &tBenchUser::ID);
    c.prop("name", &tBenchUser::name);
    c.prop("email", &tBenchUser::email);
    c.prop("pw", &tBenchUser::pw).secret();
    c.prop("Admin", &tBenchUser::Admin);
    c.prop("Active", &tBenchUser::Active);
    c.prop("Confirmed", &tBenchUser::Confirmed);
}

// A small object whose fields have defaults, made and written once per step of BM_Xj_ManyObjects.
class tBenchPlain : public TPersistent {
    ZR_OBJECT(tBenchPlain, TPersistent)
public:
    QString name = QStringLiteral("plain object");
    int ID = 7;
};

ZR_REGISTER(tBenchPlain, "bench")
{
    c.prop("name", &tBenchPlain::name);
    c.prop("ID", &tBenchPlain::ID);
}

using tBenchUsers = txList<tBenchUser>;

namespace {
// n user rows as the table service sends them.
const QString& rows(int n)
{
    // Each size's text is built once per process, so every benchmark of that size reads the same
    // characters and no setup rebuilds it. The returned reference stays valid because std::map
    // never moves its elements.
    static std::map<int, QString> cache;
    auto it = cache.find(n);
    if (it != cache.end())
        return it->second;
    QString s;
    // An estimate of the row length, so the string seldom reallocates while it grows.
    s.reserve(n * 140);
    s += u'[';
    for (int i = 0; i < n; ++i) {
        if (i)
            s += u',';
        s += QStringLiteral(R"({"AOG":"%1","ID":%2,"name":"User %2","email":"user%2@example.org","pw":"%3",)"
                            R"("Admin":%4,"Active":true,"Confirmed":%5})")
                 .arg(3000000000u + unsigned(i))
                 .arg(i)
                 .arg(1000 + i % 9000)
                 .arg(i % 50 == 0 ? QStringLiteral("true") : QStringLiteral("false"))
                 .arg(i % 3 == 0 ? QStringLiteral("true") : QStringLiteral("false"));
    }
    s += u']';
    return cache.emplace(n, std::move(s)).first->second;
}

void quietEngine()
{
    // A static initialised by a lambda calls initJsonFacade() only on the first call in the
    // process, and the language makes that first initialisation thread-safe.
    static const bool once = [] {
        initJsonFacade(); // the engine's check log off, as after start-up
        return true;
    }();
    (void)once;
}

// Times FromJ into an empty list, so every row becomes a new object; making and destroying the
// list stay outside the timed region.
void BM_FromJ_Fresh(benchmark::State& state)
{
    quietEngine();
    const int n = int(state.range(0));
    const QString& text = rows(n);
    for (auto _ : state) {
        state.PauseTiming();
        auto list = std::make_unique<tBenchUsers>();
        state.ResumeTiming();
        const int r = list->FromJ(text);
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        // Checked with the clock paused: a non-zero result or a count other than n marks the run
        // as failed through SkipWithError.
        if (r != 0 || list->Count() != n)
            state.SkipWithError("FromJ failed");
        list.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * text.size());
    // n is the size the Complexity() fit on the registration line uses to read the growth.
    state.SetComplexityN(n);
}

// The managers' steady state: the same rows again, every one an update.
void BM_FromJ_Update(benchmark::State& state)
{
    quietEngine();
    const int n = int(state.range(0));
    const QString& text = rows(n);
    // Filled once before the loop, so each timed call meets only rows the list already holds.
    tBenchUsers list;
    if (list.FromJ(text) != 0)
        state.SkipWithError("FromJ failed");
    for (auto _ : state) {
        const int r = list.FromJ(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * text.size());
    state.SetComplexityN(n);
}

// Reference: Qt's parser and the same objects filled by hand, no identity matching.
void BM_QJsonDocument_Fill(benchmark::State& state)
{
    const int n = int(state.range(0));
    // fromJson takes UTF-8 bytes, so the text is converted once, before the timed loop.
    const QByteArray bytes = rows(n).toUtf8();
    for (auto _ : state) {
        const QJsonArray a = QJsonDocument::fromJson(bytes).array();
        std::vector<std::unique_ptr<tBenchUser>> made;
        made.reserve(size_t(a.size()));
        for (const QJsonValue& v : a) {
            const QJsonObject o = v.toObject();
            // The unique_ptr takes over the pointer newObject returns, so the objects are
            // destroyed by the clear() below, outside the timing.
            auto u = std::unique_ptr<tBenchUser>(newObject<tBenchUser>());
            u->setAOGS(o.value(QLatin1String("AOG")).toString());
            u->ID = o.value(QLatin1String("ID")).toInt();
            u->name = o.value(QLatin1String("name")).toString();
            u->email = o.value(QLatin1String("email")).toString();
            u->pw = o.value(QLatin1String("pw")).toString();
            u->Admin = o.value(QLatin1String("Admin")).toBool();
            u->Active = o.value(QLatin1String("Active")).toBool();
            u->Confirmed = o.value(QLatin1String("Confirmed")).toBool();
            made.push_back(std::move(u));
        }
        benchmark::DoNotOptimize(made.data());
        state.PauseTiming();
        made.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetComplexityN(n);
}

// Only xj of the filled list is timed; the fill from rows(n) happens once before the loop.
void BM_Xj_List(benchmark::State& state)
{
    quietEngine();
    const int n = int(state.range(0));
    tBenchUsers list;
    list.FromJ(rows(n));
    qint64 bytes = 0;
    for (auto _ : state) {
        const QString text = xj(&list, true);
        // The last text's length, in QString characters, gives the byte rate below.
        bytes = text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetComplexityN(n);
}

// Reference: the same rows built as a QJsonArray and written compact.
void BM_QJsonDocument_Write(benchmark::State& state)
{
    quietEngine();
    const int n = int(state.range(0));
    tBenchUsers list;
    list.FromJ(rows(n));
    qint64 bytes = 0;
    for (auto _ : state) {
        QJsonArray a;
        for (int i = 0; i < list.Count(); ++i) {
            const tBenchUser* u = list[i];
            QJsonObject o;
            o.insert(QLatin1String("Active"), u->Active);
            o.insert(QLatin1String("Admin"), u->Admin);
            o.insert(QLatin1String("AOG"), u->getAOG());
            o.insert(QLatin1String("Confirmed"), u->Confirmed);
            o.insert(QLatin1String("email"), u->email);
            o.insert(QLatin1String("ID"), u->ID);
            o.insert(QLatin1String("name"), u->name);
            o.insert(QLatin1String("pw"), u->pw);
            a.append(o);
        }
        const QByteArray text = QJsonDocument(a).toJson(QJsonDocument::Compact);
        bytes = text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetComplexityN(n);
}
// Reads the second field of /proc/self/statm, the resident size in pages: for "5000 1200 ...",
// 1200 pages give 4800 KiB. It gives 0 when the file cannot be opened or holds fewer than two
// fields.
long residentKiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * 4 : 0; // pages of 4 KiB
}

// xj of many short-lived objects, one after the other: the facade keeps nothing per object,
// so the resident size after the run is that before it (counter rss_growth_KiB).
void BM_Xj_ManyObjects(benchmark::State& state)
{
    quietEngine();
    const int n = int(state.range(0));
    long growth = 0;
    for (auto _ : state) {
        // Taken around the whole inner loop, so growth is the change over n objects made, written
        // and destroyed one by one.
        const long before = residentKiB();
        for (int i = 0; i < n; ++i) {
            auto o = std::make_unique<tBenchPlain>();
            o->ID = i;
            const QString text = xj(o.get(), true);
            benchmark::DoNotOptimize(text.constData());
        }
        growth = residentKiB() - before;
    }
    state.counters["rss_growth_KiB"] = double(growth);
    state.SetItemsProcessed(state.iterations() * n);
}
} // namespace

// Iterations(1) gives a single pass, so rss_growth_KiB comes from one run of up to a million
// objects. The other benchmarks let the library choose the count and fit the growth across 1k, 10k
// and 100k.
BENCHMARK(BM_Xj_ManyObjects)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FromJ_Fresh)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_FromJ_Update)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_QJsonDocument_Fill)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_Xj_List)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_QJsonDocument_Write)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// Supplies main(), which runs every benchmark registered above.
BENCHMARK_MAIN();
