// Reader throughput: the JSON pull reader (every token, strings unescaped, numbers converted)
// and the full XReader load into objects, against RapidJSON's document parse and Qt's own
// parser (QJsonDocument::fromJson) on the same bytes, at about 1 MB and 10 MB of typical
// records as the writer writes them.
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/reflection/strings.h"
#include "core/persistence/xpersistence.h"
#include "core/persistence/xreader.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <map>

#if __has_include(<rapidjson/document.h>)
#include <rapidjson/document.h>
#define ZELVO_BENCH_RAPIDJSON 1
#endif

class tBenchRecord : public TPersistent {
    ZR_OBJECT(tBenchRecord, TPersistent)
public:
    QString AOG;
    QString host;
    int port = 0;
    QString name;
    bool EnablePolling = false;
    int PollMS = 0;
    double gain = 0;
    qint64 stamp = 0;
    QString inputs;
};

ZR_REGISTER(tBenchRecord, "bench")
{
    c.prop("AOG", &tBenchRecord::AOG);
    c.prop("host", &tBenchRecord::host);
    c.prop("port", &tBenchRecord::port);
    c.prop("name", &tBenchRecord::name);
    c.prop("EnablePolling", &tBenchRecord::EnablePolling);
    c.prop("PollMS", &tBenchRecord::PollMS);
    c.prop("gain", &tBenchRecord::gain);
    c.prop("stamp", &tBenchRecord::stamp);
    c.prop("inputs", &tBenchRecord::inputs);
}

namespace {

// A list of `count` records written by the engine (compact, ASCII, \u escapes for the rest).
QByteArray document(int count)
{
    static std::map<int, QByteArray> cache;
    auto it = cache.find(count);
    if (it != cache.end())
        return it->second;
    TObjectList<tBenchRecord> list;
    for (int i = 0; i < count; ++i) {
        auto* r = newObject<tBenchRecord>();
        r->AOG = QString::number(3117482211u - unsigned(i));
        r->host = QStringLiteral("127.0.0.%1").arg(i % 250 + 1);
        r->port = 4998 + i % 100;
        r->name = QString::fromUtf16(u"Zelvo r\u00e9cepteur \"salon\" ") + QString::number(i);
        r->EnablePolling = i % 2 == 0;
        r->PollMS = 500 + i % 7;
        r->gain = -12.5 + (i % 97) * 0.25;
        r->stamp = 1700000000000LL + i;
        r->inputs = QStringLiteral("CD,Tuner,Phono,Aux\r\nStream");
        list.Add(r);
    }
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    XPersistence p;
    p.settings.ClassTypeVariable.clear();
    p.ZQSaveSettingsToStream(&list, 0, {}, false, false, false, false, buf);
    cache.emplace(count, out);
    return out;
}

// Every token read; names and texts as views (`owned` off) or as strings of their own.
template<bool owned> void drain(XJSONReader& r)
{
    for (;;) {
        switch (r.Peek()) {
        case jstoBeginObject:
            r.ReadBeginObject();
            break;
        case jstoEndObject:
            r.ReadEndObject();
            break;
        case jstoBeginArray:
            r.ReadBeginArray();
            break;
        case jstoEndArray:
            r.ReadEndArray();
            break;
        case jstoName:
            if constexpr (owned)
                benchmark::DoNotOptimize(r.ReadName());
            else
                benchmark::DoNotOptimize(r.ReadNameView());
            break;
        case jstoBoolean:
            benchmark::DoNotOptimize(r.ReadBoolean());
            break;
        case jstoNull:
            r.ReadNull();
            break;
        case jstoText:
            if constexpr (owned)
                benchmark::DoNotOptimize(r.ReadString());
            else
                benchmark::DoNotOptimize(r.ReadStringView());
            break;
        case jstoNumber:
            benchmark::DoNotOptimize(r.ReadDouble());
            break;
        case jstoEOF:
            return;
        }
    }
}

// 1 MB and 10 MB of records (about 225 bytes each).
constexpr int kSmall = 4700;
constexpr int kLarge = 47000;

template<bool owned> void XJSONReaderTokens(benchmark::State& state)
{
    QByteArray doc = document(int(state.range(0)));
    for (auto _ : state) {
        QBuffer buf(&doc);
        buf.open(QIODevice::ReadOnly);
        XJSONReader r(&buf); // decoding the bytes is part of reading them
        drain<owned>(r);
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
    state.counters["doc_bytes"] = double(doc.size());
}

void XJSONReaderTokensViews(benchmark::State& state)
{
    XJSONReaderTokens<false>(state);
}

void XJSONReaderTokensStrings(benchmark::State& state)
{
    XJSONReaderTokens<true>(state);
}

#ifdef ZELVO_BENCH_RAPIDJSON
// The reference of the token reader: RapidJSON's document (a tree with every string copied).
void RapidJsonDocumentParse(benchmark::State& state)
{
    const QByteArray doc = document(int(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(doc.constData(), size_t(doc.size()));
        if (d.HasParseError())
            state.SkipWithError("RapidJSON refused the document");
        benchmark::DoNotOptimize(d.IsArray());
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
    state.counters["doc_bytes"] = double(doc.size());
}
#endif

void QJsonDocumentFromJson(benchmark::State& state)
{
    const QByteArray doc = document(int(state.range(0)));
    for (auto _ : state) {
        QJsonDocument d = QJsonDocument::fromJson(doc);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
    state.counters["doc_bytes"] = double(doc.size());
}

// The whole load: records created and every property set through reflection.
void XReaderLoadObjects(benchmark::State& state)
{
    QByteArray doc = document(int(state.range(0)));
    for (auto _ : state) {
        TObjectList<tBenchRecord> list;
        QBuffer buf(&doc);
        buf.open(QIODevice::ReadOnly);
        XPersistence p;
        p.settings.ClassTypeVariable.clear();
        p.ZQLoadSettingsFromStream(&list, 0, {}, false, false, false, false, buf);
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
}

// Qt's parser plus reading every value out of its tree, the nearest like-for-like of the above.
void QJsonDocumentFromJsonAndWalk(benchmark::State& state)
{
    const QByteArray doc = document(int(state.range(0)));
    for (auto _ : state) {
        const QJsonArray a = QJsonDocument::fromJson(doc).array();
        qint64 sum = 0;
        for (const QJsonValue& v : a) {
            const QJsonObject o = v.toObject();
            for (auto it = o.begin(); it != o.end(); ++it) {
                const QJsonValue x = it.value();
                if (x.isString())
                    sum += x.toString().size();
                else if (x.isDouble())
                    sum += qint64(x.toDouble());
                else
                    sum += x.toBool();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
}

// One object whose members repeat, about `bytes` long: a member it has (kind 0), one whose value
// does not fit its property (kind 1, a text for a number), or either with the check log on
// (kinds 2 and 3). What an answer from a peer may hold: each must cost about what a member of
// the records above costs, not a log line or an exception per member.
QByteArray repeatedMembers(qint64 bytes, int kind)
{
    const QByteArray member =
        kind % 2 == 0 ? QByteArrayLiteral("\"host\":\"h\",") : QByteArrayLiteral("\"port\":\"x\",");
    QByteArray out = "{";
    out.reserve(bytes + 16);
    while (out.size() < bytes)
        out += member;
    out += "\"PollMS\":1}";
    return out;
}

void XReaderLoadRepeatedMembers(benchmark::State& state)
{
    const int kind = int(state.range(1));
    QByteArray doc = repeatedMembers(state.range(0), kind);
    for (auto _ : state) {
        tBenchRecord record;
        QBuffer buf(&doc);
        buf.open(QIODevice::ReadOnly);
        XPersistence p;
        p.settings.ClassTypeVariable.clear();
        p.ZQLoadSettingsFromStream(&record, 1, {}, kind >= 2, false, false, false, buf);
        benchmark::DoNotOptimize(record.PollMS);
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
}

#ifdef ZELVO_BENCH_RAPIDJSON
// Its reference: RapidJSON's document of the same bytes.
void RapidJsonRepeatedMembers(benchmark::State& state)
{
    const QByteArray doc = repeatedMembers(state.range(0), int(state.range(1)));
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(doc.constData(), size_t(doc.size()));
        if (d.HasParseError())
            state.SkipWithError("RapidJSON refused the document");
        benchmark::DoNotOptimize(d.IsObject());
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
}
#endif

} // namespace

BENCHMARK(XJSONReaderTokensViews)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(XJSONReaderTokensStrings)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
#ifdef ZELVO_BENCH_RAPIDJSON
BENCHMARK(RapidJsonDocumentParse)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(QJsonDocumentFromJson)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(XReaderLoadObjects)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(QJsonDocumentFromJsonAndWalk)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
// 1 MB and 12 MB of repeated members, each kind.
#ifdef ZELVO_BENCH_RAPIDJSON
BENCHMARK(RapidJsonRepeatedMembers)->ArgsProduct({{1 << 20, 12 << 20}, {0, 1}})->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(XReaderLoadRepeatedMembers)->ArgsProduct({{1 << 20, 12 << 20}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
