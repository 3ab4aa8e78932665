// JSON writing throughput: our streaming writer (tokens alone, and the whole persistence engine
// over reflected objects) against RapidJSON's writer and QJsonDocument's serialiser writing the
// same records, at about 1 MB and 10 MB of output.
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/reflection/strings.h"
#include "core/json/xjsonwriter.h"
#include "core/persistence/xwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#if __has_include(<rapidjson/writer.h>)
#include "bench/rapidjsonqt.h"
#define ZELVO_BENCH_RAPIDJSON 1
#endif

class tBRecord : public TPersistent {
    ZR_OBJECT(tBRecord, TPersistent)
public:
    QString AOG;
    QString host;
    int port = 0;
    QString name;
    bool EnablePolling = false;
    int PollMS = 0;
    double level = 0;
    TStringList inputs;
};
ZR_REGISTER(tBRecord, "bench")
{
    c.prop("AOG", &tBRecord::AOG);
    c.prop("host", &tBRecord::host);
    c.prop("port", &tBRecord::port);
    c.prop("name", &tBRecord::name);
    c.prop("EnablePolling", &tBRecord::EnablePolling);
    c.prop("PollMS", &tBRecord::PollMS);
    c.prop("level", &tBRecord::level);
    c.prop("inputs", &tBRecord::inputs);
}

class tBDocument : public TPersistent {
    ZR_OBJECT(tBDocument, TPersistent)
public:
    TObjectList<tBRecord> Items;
};
ZR_REGISTER(tBDocument, "bench")
{
    c.prop("Items", &tBDocument::Items);
}

namespace {

// About 190 bytes of JSON per record.
constexpr int recordsFor1MB = 5500;

std::unique_ptr<tBDocument> makeDocument(int records)
{
    std::unique_ptr<tBDocument> d(newObject<tBDocument>());
    for (int i = 0; i < records; ++i) {
        auto* r = newObject<tBRecord>();
        r->AOG = QString::number(3000000000u + unsigned(i) * 7919u);
        r->host = QStringLiteral("192.168.%1.%2").arg(i % 250).arg(i % 200);
        r->port = 4000 + i % 1000;
        r->name = QStringLiteral("Amplifier %1 \"living room\"").arg(i);
        r->EnablePolling = i % 2;
        r->PollMS = 250 + i % 7;
        r->level = -20.5 + i * 0.001;
        r->inputs.list = {QStringLiteral("Phono"), QStringLiteral("Tuner"), QStringLiteral("Line %1").arg(i % 4)};
        d->Items.Add(r);
    }
    return d;
}

// One document per size for every writer of the run: each side reads the same records where
// they lie in memory, so that where one copy happened to be placed (how its pages are backed)
// does not tilt the comparison from one process to the next.
tBDocument* documentOf(int megabytes)
{
    static std::map<int, std::unique_ptr<tBDocument>> made;
    std::unique_ptr<tBDocument>& d = made[megabytes];
    if (!d)
        d = makeDocument(megabytes * recordsFor1MB);
    return d.get();
}

QJsonDocument toQJson(const tBDocument& d)
{
    QJsonArray items;
    for (const tBRecord* r : d.Items.items) {
        QJsonObject o;
        o.insert(QStringLiteral("AOG"), r->AOG);
        o.insert(QStringLiteral("EnablePolling"), r->EnablePolling);
        o.insert(QStringLiteral("host"), r->host);
        o.insert(QStringLiteral("inputs"), QJsonArray::fromStringList(r->inputs.list));
        o.insert(QStringLiteral("level"), r->level);
        o.insert(QStringLiteral("name"), r->name);
        o.insert(QStringLiteral("PollMS"), r->PollMS);
        o.insert(QStringLiteral("port"), r->port);
        items.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("Items"), items);
    return QJsonDocument(root);
}

void writeTokens(XJSONWriter& w, const tBDocument& d)
{
    w.WriteBeginObject();
    w.WriteName(QStringLiteral("Items")).WriteBeginArray();
    for (const tBRecord* r : d.Items.items) {
        w.WriteBeginObject();
        w.WriteName(QStringLiteral("AOG")).WriteString(r->AOG);
        w.WriteName(QStringLiteral("EnablePolling")).WriteBoolean(r->EnablePolling);
        w.WriteName(QStringLiteral("host")).WriteString(r->host);
        w.WriteName(QStringLiteral("inputs")).WriteBeginArray();
        for (const QString& s : r->inputs.list)
            w.WriteString(s);
        w.WriteEndArray();
        w.WriteName(QStringLiteral("level")).WriteDouble(r->level);
        w.WriteName(QStringLiteral("name")).WriteString(r->name);
        w.WriteName(QStringLiteral("PollMS")).WriteInteger(r->PollMS);
        w.WriteName(QStringLiteral("port")).WriteInteger(r->port);
        w.WriteEndObject();
    }
    w.WriteEndArray();
    w.WriteEndObject();
}

// The document through the token writer; the length of the text.
qint64 writeWithXJSON(const tBDocument& d)
{
    QByteArray out;
    {
        XJSONWriter w(&out);
        writeTokens(w, d);
    }
    benchmark::DoNotOptimize(out.data());
    return out.size();
}

void BM_XJSONWriter_Tokens(benchmark::State& state)
{
    const tBDocument* const d = documentOf(int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state)
        bytes = writeWithXJSON(*d);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["doc_bytes"] = double(bytes);
}

#ifdef ZELVO_BENCH_RAPIDJSON
// The token writer's reference: RapidJSON's writer over the same records, taking their UTF-16
// text as it is and writing 7-bit ASCII with \u escapes, as the token writer does.
qint64 writeWithRapidJson(const tBDocument& d)
{
    rapidjson::StringBuffer out;
    RapidQtWriter<rapidjson::ASCII<>> w(out);
    w.StartObject();
    w.Key(u"Items");
    w.StartArray();
    for (const tBRecord* r : d.Items.items) {
        w.StartObject();
        w.Key(u"AOG");
        rapidString(w, r->AOG);
        w.Key(u"EnablePolling");
        w.Bool(r->EnablePolling);
        w.Key(u"host");
        rapidString(w, r->host);
        w.Key(u"inputs");
        w.StartArray();
        for (const QString& s : r->inputs.list)
            rapidString(w, s);
        w.EndArray();
        w.Key(u"level");
        w.Double(r->level);
        w.Key(u"name");
        rapidString(w, r->name);
        w.Key(u"PollMS");
        w.Int(r->PollMS);
        w.Key(u"port");
        w.Int(r->port);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    benchmark::DoNotOptimize(out.GetString());
    return qint64(out.GetSize());
}

void BM_RapidJsonWriter_Tokens(benchmark::State& state)
{
    const tBDocument* const d = documentOf(int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state)
        bytes = writeWithRapidJson(*d);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["doc_bytes"] = double(bytes);
}

// The two writers of the same document in turns, which of them goes first changing every
// iteration. The records and the text of the 10 MB document stay in the shared last-level
// cache only while the rest of the machine leaves room for them; when it does not, both
// writers wait on memory and end up near one time, the token writer losing the lead its fewer
// instructions give it. Which state a benchmark meets follows what else runs at that moment,
// so two benchmarks run one after the other can meet different ones and their ratio changes
// from one process to the next; in turns, both sides meet the same. Counters: the medians of
// each side's times (xjson_ms, rapidjson_ms) and their ratio (xjson_to_rapidjson).
void BM_TokenWritersInTurns(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const tBDocument* const d = documentOf(int(state.range(0)));
    std::vector<double> ours, theirs;
    const auto timed = [d](qint64 (*write)(const tBDocument&), std::vector<double>& times) {
        const Clock::time_point start = Clock::now();
        write(*d);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    for (auto _ : state) {
        if (ours.size() % 2 == 0) {
            timed(writeWithXJSON, ours);
            timed(writeWithRapidJson, theirs);
        } else {
            timed(writeWithRapidJson, theirs);
            timed(writeWithXJSON, ours);
        }
    }
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + qsizetype(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    state.counters["xjson_ms"] = median(ours);
    state.counters["rapidjson_ms"] = median(theirs);
    state.counters["xjson_to_rapidjson"] = median(ours) / median(theirs);
}
#endif

void BM_XWriter_Objects(benchmark::State& state)
{
    tBDocument* const d = documentOf(int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        QByteArray out;
        {
            // As the facade saves: mode 1 with an empty path list, no class-type member.
            XWriter w(&out);
            w.ClassTypeVariable.clear();
            w.selection().setMode(1);
            w.selection().setExcludeComponents(true);
            w.Write(d);
        }
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["doc_bytes"] = double(bytes);
}

void BM_QJsonDocument_ToJson(benchmark::State& state)
{
    tBDocument* const d = documentOf(int(state.range(0)));
    const QJsonDocument doc = toQJson(*d);
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray out = doc.toJson(QJsonDocument::Compact);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["doc_bytes"] = double(bytes);
}

// The reference with the cost of building its document from the records included, which is what
// a caller holding objects pays.
void BM_QJsonDocument_BuildAndToJson(benchmark::State& state)
{
    tBDocument* const d = documentOf(int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray out = toQJson(*d).toJson(QJsonDocument::Compact);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["doc_bytes"] = double(bytes);
}

} // namespace

// Argument: size in MB (about).
BENCHMARK(BM_XJSONWriter_Tokens)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
#ifdef ZELVO_BENCH_RAPIDJSON
BENCHMARK(BM_RapidJsonWriter_Tokens)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenWritersInTurns)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(2);
#endif
BENCHMARK(BM_XWriter_Objects)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QJsonDocument_ToJson)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QJsonDocument_BuildAndToJson)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
