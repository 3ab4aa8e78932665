// The option-driven serializer writing and reading an object graph of about 1 MB and 10 MB,
// beside RapidJSON and nlohmann's ordered JSON writing from the same objects and reading into
// them (a document parsed, then the objects made and filled from it), and beside both
// libraries' bare dump and parse of the same text, in the same run; and the whitespace
// stripping of 1, 10 and 20 MB.
#include "bench/rapidjsonqt.h"
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/serializer/jsonstrip.h"
#include "core/serializer/tjsonserializer.h"

#include <nlohmann/json.hpp>

#include <rapidjson/document.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <type_traits>

// A flat record of seven registered properties, one per element of the document's list; the
// reference benches write and look up the same seven names as literals, so a renamed property here
// must be renamed in their code too or they will quietly read defaults.
class tSBRecord : public TPersistent {
    ZR_OBJECT(tSBRecord, TPersistent)
public:
    QString AOG;
    QString host;
    int port = 0;
    QString name;
    bool EnablePolling = false;
    int PollMS = 0;
    double level = 0;
};
// The names given here are the keys the serializer reads and writes, and the keys the RapidJSON
// and nlohmann benches spell out by hand.
ZR_REGISTER(tSBRecord, "bench")
{
    c.prop("AOG", &tSBRecord::AOG);
    c.prop("host", &tSBRecord::host);
    c.prop("port", &tSBRecord::port);
    c.prop("name", &tSBRecord::name);
    c.prop("EnablePolling", &tSBRecord::EnablePolling);
    c.prop("PollMS", &tSBRecord::PollMS);
    c.prop("level", &tSBRecord::level);
}

// The root object: a single list property, so every text in this file has the shape
// {"Items":[...]}.
class tSBDocument : public TPersistent {
    ZR_OBJECT(tSBDocument, TPersistent)
public:
    TObjectList<tSBRecord> Items;
};
ZR_REGISTER(tSBDocument, "bench")
{
    c.prop("Items", &tSBDocument::Items);
}

namespace {
// About 150 bytes of JSON per record.
constexpr int recordsPerMB = 7000;

std::unique_ptr<tSBDocument> makeDocument(int records)
{
    std::unique_ptr<tSBDocument> d(newObject<tSBDocument>());
    for (int i = 0; i < records; ++i) {
        auto* r = newObject<tSBRecord>();
        // The index is zero-padded to eight digits, so every AOG has the same length: i = 42 gives
        // {00000042-…}.
        r->AOG = QStringLiteral("{%1-4C1D-9A7E-0123456789AB}").arg(i, 8, 10, QChar(u'0'));
        r->host = QStringLiteral("192.168.%1.%2").arg(i / 256 % 256).arg(i % 256);
        r->port = 50001;
        r->name = QStringLiteral("Zelvo amplifier number %1").arg(i);
        r->EnablePolling = i % 2 == 0;
        // Cycles through 250 to 1249, so numbers of three and four digits both occur.
        r->PollMS = 250 + i % 1000;
        r->level = i * 0.25;
        d->Items.Add(r);
    }
    return d;
}

// The serializer's own compact output is the single input text for every read and parse bench, so
// all libraries read the same bytes. It is built once per benchmark, outside the timed loop.
QString documentText(int mb)
{
    std::unique_ptr<tSBDocument> d = makeDocument(mb * recordsPerMB);
    TJsonSerializer s;
    return s.ObjectToJsonString(d.get());
}

// A fresh serializer on each iteration, so whatever it sets up is part of the time; bytes are
// summed over iterations so that the reported rate is output size per second.
void BM_SerializerWrite(benchmark::State& state)
{
    std::unique_ptr<tSBDocument> d = makeDocument(int(state.range(0)) * recordsPerMB);
    qint64 bytes = 0;
    for (auto _ : state) {
        TJsonSerializer s;
        const QByteArray out = s.ObjectToJsonUtf8(d.get());
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(bytes);
}

// The UTF-16 form, as most of the program takes it.
void BM_SerializerWriteUtf16(benchmark::State& state)
{
    std::unique_ptr<tSBDocument> d = makeDocument(int(state.range(0)) * recordsPerMB);
    qint64 bytes = 0;
    for (auto _ : state) {
        TJsonSerializer s;
        const QString out = s.ObjectToJsonString(d.get());
        // QString::size() counts UTF-16 units of two bytes each, so this byte rate is not directly
        // comparable with the UTF-8 benches' rates.
        bytes += out.size() * 2;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(bytes);
}

// RapidJSON's writer over the same objects, their UTF-16 texts taken as they are, into UTF-8.
void BM_RapidJsonWriteObjects(benchmark::State& state)
{
    std::unique_ptr<tSBDocument> d = makeDocument(int(state.range(0)) * recordsPerMB);
    qint64 bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        // The source encoding is UTF-16, which is why the keys below are char16_t literals; the
        // output is UTF-8.
        RapidQtWriter<rapidjson::UTF8<>> w(buffer);
        w.StartObject();
        w.Key(u"Items");
        w.StartArray();
        // Fields are written in the order they are registered, so the text matches the
        // serializer's layout.
        for (const tSBRecord* r : d->Items.items) {
            w.StartObject();
            w.Key(u"AOG");
            rapidString(w, r->AOG);
            w.Key(u"host");
            rapidString(w, r->host);
            w.Key(u"port");
            w.Int(r->port);
            w.Key(u"name");
            rapidString(w, r->name);
            w.Key(u"EnablePolling");
            w.Bool(r->EnablePolling);
            w.Key(u"PollMS");
            w.Int(r->PollMS);
            w.Key(u"level");
            w.Double(r->level);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        bytes += qint64(buffer.GetSize());
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(bytes);
}

// nlohmann's way from objects to text: its document built from them, then dumped.
void BM_NlohmannWriteObjects(benchmark::State& state)
{
    std::unique_ptr<tSBDocument> d = makeDocument(int(state.range(0)) * recordsPerMB);
    qint64 bytes = 0;
    for (auto _ : state) {
        // ordered_json keeps insertion order, so the keys come out in the same order as the other
        // writers. Each toStdString() is a UTF-16 to UTF-8 conversion that falls inside the timed
        // loop.
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        for (const tSBRecord* r : d->Items.items) {
            nlohmann::ordered_json o;
            o["AOG"] = r->AOG.toStdString();
            o["host"] = r->host.toStdString();
            o["port"] = r->port;
            o["name"] = r->name.toStdString();
            o["EnablePolling"] = r->EnablePolling;
            o["PollMS"] = r->PollMS;
            o["level"] = r->level;
            items.push_back(std::move(o));
        }
        nlohmann::ordered_json doc;
        doc["Items"] = std::move(items);
        const std::string out = doc.dump();
        bytes += qint64(out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(bytes);
}

// A new, empty document on each iteration, so object creation is timed together with parsing. The
// byte count is the UTF-8 size, taken after the loop, so the rate lines up with the references'
// byte counts.
void BM_SerializerRead(benchmark::State& state)
{
    const QString text = documentText(int(state.range(0)));
    for (auto _ : state) {
        std::unique_ptr<tSBDocument> d(newObject<tSBDocument>());
        TJsonSerializer s;
        s.JsonToObject(d.get(), text);
        benchmark::DoNotOptimize(d->Items.Count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}

// From the UTF-8 bytes, as the references read: decoding them is part of the work.
void BM_SerializerReadUtf8(benchmark::State& state)
{
    const QByteArray bytes = documentText(int(state.range(0))).toUtf8();
    for (auto _ : state) {
        std::unique_ptr<tSBDocument> d(newObject<tSBDocument>());
        TJsonSerializer s;
        // The UTF-8 decode happens inside the loop and is timed with the read.
        s.JsonToObject(d.get(), QString::fromUtf8(bytes));
        benchmark::DoNotOptimize(d->Items.Count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

// A missing member, or one that is not a string, yields an empty QString. The length is passed
// explicitly rather than found by scanning for a terminator.
QString rapidText(const rapidjson::Value& o, const char* name)
{
    const auto m = o.FindMember(name);
    return m != o.MemberEnd() && m->value.IsString()
        ? QString::fromUtf8(m->value.GetString(), qsizetype(m->value.GetStringLength()))
        : QString();
}

// A missing member gives a value-initialized Get (false, 0 or 0.0). A member of the wrong type
// gives false or 0. For double, IsNumber also accepts integers, so a stored 2 reads back as 2.0.
template<class Get> Get rapidNumber(const rapidjson::Value& o, const char* name)
{
    const auto m = o.FindMember(name);
    if (m == o.MemberEnd())
        return Get();
    if constexpr (std::is_same_v<Get, bool>)
        return m->value.IsBool() && m->value.GetBool();
    else if constexpr (std::is_same_v<Get, int>)
        return m->value.IsInt() ? m->value.GetInt() : 0;
    else
        return m->value.IsNumber() ? m->value.GetDouble() : 0;
}

// RapidJSON's document parsed from the UTF-8 text, then the same objects made and filled.
void BM_RapidJsonReadObjects(benchmark::State& state)
{
    // toStdString() converts to UTF-8 once, outside the timing.
    const std::string text = documentText(int(state.range(0))).toStdString();
    for (auto _ : state) {
        std::unique_ptr<tSBDocument> d(newObject<tSBDocument>());
        rapidjson::Document doc;
        doc.Parse(text.c_str(), text.size());
        const auto items = doc.FindMember("Items");
        // This is checked before the array is walked. On failure the run is marked as skipped and
        // the loop is left, so nothing dereferences a missing or non-array member.
        if (doc.HasParseError() || items == doc.MemberEnd() || !items->value.IsArray()) {
            state.SkipWithError("RapidJSON refused the document");
            break;
        }
        for (const rapidjson::Value& o : items->value.GetArray()) {
            auto* r = newObject<tSBRecord>();
            r->AOG = rapidText(o, "AOG");
            r->host = rapidText(o, "host");
            r->port = rapidNumber<int>(o, "port");
            r->name = rapidText(o, "name");
            r->EnablePolling = rapidNumber<bool>(o, "EnablePolling");
            r->PollMS = rapidNumber<int>(o, "PollMS");
            r->level = rapidNumber<double>(o, "level");
            d->Items.Add(r);
        }
        benchmark::DoNotOptimize(d->Items.Count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// nlohmann's document parsed, then the same objects made and filled.
void BM_NlohmannReadObjects(benchmark::State& state)
{
    const std::string text = documentText(int(state.range(0))).toStdString();
    for (auto _ : state) {
        std::unique_ptr<tSBDocument> d(newObject<tSBDocument>());
        // A parse failure or a missing "Items" throws rather than being skipped. value() falls
        // back to the given default when a key is absent.
        const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
        for (const auto& o : doc.at("Items")) {
            auto* r = newObject<tSBRecord>();
            r->AOG = QString::fromStdString(o.value("AOG", std::string()));
            r->host = QString::fromStdString(o.value("host", std::string()));
            r->port = o.value("port", 0);
            r->name = QString::fromStdString(o.value("name", std::string()));
            r->EnablePolling = o.value("EnablePolling", false);
            r->PollMS = o.value("PollMS", 0);
            r->level = o.value("level", 0.0);
            d->Items.Add(r);
        }
        benchmark::DoNotOptimize(d->Items.Count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The document is parsed once, before timing, so only dump() is measured.
void BM_NlohmannDump(benchmark::State& state)
{
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(documentText(int(state.range(0))).toStdString());
    qint64 bytes = 0;
    for (auto _ : state) {
        const std::string out = doc.dump();
        bytes += qint64(out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(bytes);
}

// The bare parse with no objects made; the gap to BM_NlohmannReadObjects is the cost of filling
// objects.
void BM_NlohmannParse(benchmark::State& state)
{
    const std::string text = documentText(int(state.range(0))).toStdString();
    for (auto _ : state) {
        nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(doc.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The default Writer goes from UTF-8 to UTF-8 over the parsed DOM: a plain re-serialization, with
// no conversion from Qt text.
void BM_RapidJsonWrite(benchmark::State& state)
{
    const std::string text = documentText(int(state.range(0))).toStdString();
    rapidjson::Document doc;
    // This form of Parse reads up to the terminating zero that std::string's c_str() supplies.
    doc.Parse(text.c_str());
    qint64 bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        bytes += qint64(buffer.GetSize());
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(bytes);
}

void BM_RapidJsonParse(benchmark::State& state)
{
    const std::string text = documentText(int(state.range(0))).toStdString();
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(text.c_str());
        benchmark::DoNotOptimize(doc.IsObject());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The record count is scaled down by two thirds because the indented text carries more bytes per
// record. Integer division applies: argument 1 gives 1 × 7000 × 2 / 3 = 4666 records.
void BM_Strip(benchmark::State& state)
{
    // The indented form: layout outside the strings, blanks inside them.
    std::unique_ptr<tSBDocument> d = makeDocument(int(state.range(0)) * recordsPerMB * 2 / 3);
    TJsonSerializer s;
    // The second argument selects the indented form; this text is made once, and only the
    // stripping is timed.
    const QString text = s.ObjectToJsonString(d.get(), true);
    for (auto _ : state) {
        // A new output string on each iteration, so its allocation and growth are part of every
        // measurement.
        QString out;
        stripJsonWhitespace(text, &out);
        benchmark::DoNotOptimize(out.size());
    }
    // Input bytes counted as UTF-16, two per unit, like BM_SerializerWriteUtf16.
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
} // namespace

// With default options, the cases run in the order they are registered: writers, then bare dumps,
// then readers and parses. Each runs at 1 and 10 MB of records.
BENCHMARK(BM_SerializerWrite)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonWriteObjects)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannWriteObjects)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializerWriteUtf16)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonWrite)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializerRead)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializerReadUtf8)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonReadObjects)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannReadObjects)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonParse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
// Only stripping is also run at 20 MB.
BENCHMARK(BM_Strip)->Arg(1)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
// The library's stock main. No Qt application object is created, and none of these benches needs
// one.
BENCHMARK_MAIN();
