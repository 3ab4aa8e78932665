// The option-driven serializer writing and reading an object graph of about 1 MB and 10 MB,
// beside nlohmann's ordered JSON (dump, parse) and RapidJSON (writer, document parse) on the
// same document in the same run; and the whitespace stripping of 1, 10 and 20 MB.
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/serializer/jsonstrip.h"
#include "core/serializer/tjsonserializer.h"

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <benchmark/benchmark.h>

#include <memory>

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
        r->AOG = QStringLiteral("{%1-4C1D-9A7E-0123456789AB}").arg(i, 8, 10, QChar(u'0'));
        r->host = QStringLiteral("192.168.%1.%2").arg(i / 256 % 256).arg(i % 256);
        r->port = 50001;
        r->name = QStringLiteral("Zelvo amplifier number %1").arg(i);
        r->EnablePolling = i % 2 == 0;
        r->PollMS = 250 + i % 1000;
        r->level = i * 0.25;
        d->Items.Add(r);
    }
    return d;
}

QString documentText(int mb)
{
    std::unique_ptr<tSBDocument> d = makeDocument(mb * recordsPerMB);
    TJsonSerializer s;
    return s.ObjectToJsonString(d.get());
}

void BM_SerializerWrite(benchmark::State& state)
{
    std::unique_ptr<tSBDocument> d = makeDocument(int(state.range(0)) * recordsPerMB);
    qint64 bytes = 0;
    for (auto _ : state) {
        TJsonSerializer s;
        const QByteArray out = s.ObjectToJsonString(d.get()).toUtf8();
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(bytes);
}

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

void BM_NlohmannParse(benchmark::State& state)
{
    const std::string text = documentText(int(state.range(0))).toStdString();
    for (auto _ : state) {
        nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(doc.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_RapidJsonWrite(benchmark::State& state)
{
    const std::string text = documentText(int(state.range(0))).toStdString();
    rapidjson::Document doc;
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

void BM_Strip(benchmark::State& state)
{
    // The indented form: layout outside the strings, blanks inside them.
    std::unique_ptr<tSBDocument> d = makeDocument(int(state.range(0)) * recordsPerMB * 2 / 3);
    TJsonSerializer s;
    const QString text = s.ObjectToJsonString(d.get(), true);
    for (auto _ : state) {
        QString out;
        stripJsonWhitespace(text, &out);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
} // namespace

BENCHMARK(BM_SerializerWrite)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonWrite)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializerRead)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonParse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strip)->Arg(1)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
