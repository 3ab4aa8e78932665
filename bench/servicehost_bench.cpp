// Requests per second for service calls through the service host (routing from the contract
// description, argument checks, the call on the thread serving its connection, each client's
// connection alone on one of the host's threads) beside a bare Qt HTTP Server route on its own
// thread answering the same bytes, in the same run, with 1 and 8 concurrent clients on keep-alive
// loopback connections: Sum (GET) and EchoString (POST); Sum with 200 clients too, a crowd of
// connections each waiting for its answer before it sends the next request.
// The ratio of the two is the host's dispatch cost; cpu_us is the whole process's CPU time per
// request (clients included, the same for both), so its ratio shows what waiting costs.
//
//   servicehost_bench [--busy N] [benchmark options]
//
// --busy N runs N processes that spin on the CPU beside the benchmark, for the loaded case.
// Each case runs five times for at least 3 s, the repetitions of all cases in random order, each
// after a short warm-up; the console shows each case's mean, median and spread (--benchmark_repetitions=1 for
// one plain run of each).
// Each pair alone: --benchmark_filter='BareRoute|HostSum' or 'BareEcho|HostEcho'.
//
// A 15 MiB EchoString through the host, its body sent with Content-Length and the same body sent
// chunked (64 KiB chunks), side by side in the same run (--benchmark_filter=HostEchoBig): the
// rate is calls answered (each answer, the 15 MiB text echoed, read whole), bytes_per_second the
// request bodies' bytes; a chunked body should cost about what the same body with a length does.
#include "bench/interleavedruns.h"
#include "bench/loopbackhttpclient.h"
#include "bench/processcpu.h"
#include "core/reflection/reflect.h"
#include "services/host/server/txdserver.h"
#include "tests/support/sumechoservice.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <benchmark/benchmark.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {
// The host, made once for the whole run.
quint16 hostPort()
{
    static std::unique_ptr<tXDServer> host = [] {
        std::unique_ptr<tXDServer> h(newObject<tXDServer>());
        h->port = 0;
        h->Name = QStringLiteral("xdata");
        h->addService(sumEchoContract(), newSumEchoService);
        if (!h->start())
            throw std::runtime_error("the host did not start");
        return h;
    }();
    return host->listeningPort();
}

// The reference: one route answering what the host answers for Sum(1, 2), on a thread of its
// own as the host's server is, with the same headers.
quint16 barePort()
{
    static QThread* thread = nullptr;
    static quint16 port = 0;
    if (!thread) {
        thread = new QThread;
        thread->start();
        QObject* context = new QObject;
        context->moveToThread(thread);
        QMetaObject::invokeMethod(
            context,
            [&] {
                auto* http = new QHttpServer(context);
                const auto json = [](const QByteArray& body) {
                    QHttpServerResponse r(QByteArrayLiteral("application/json; charset=utf-8"), body);
                    r.setHeader(QByteArrayLiteral("Access-Control-Allow-Origin"), QByteArrayLiteral("*"));
                    return r;
                };
                http->route(QStringLiteral("/bare/Sum"),
                            [json](const QHttpServerRequest&) { return json(QByteArrayLiteral(R"({"value":3})")); });
                // The same answer as the host's: the text read from the JSON body and written back.
                http->route(QStringLiteral("/bare/EchoString"), [json](const QHttpServerRequest& req) {
                    const QString v =
                        QJsonDocument::fromJson(req.body()).object().value(QStringLiteral("Value")).toString();
                    return json(
                        QJsonDocument(QJsonObject {{QStringLiteral("value"), v}}).toJson(QJsonDocument::Compact));
                });
                port = http->listen(QHostAddress::LocalHost, 0);
            },
            Qt::BlockingQueuedConnection);
        if (port == 0)
            throw std::runtime_error("the bare server did not listen");
    }
    return port;
}

void run(benchmark::State& state, quint16 port, const std::string& request, const std::string& expected)
{
    LoopbackHttpClient client(port);
    const ProcessCpu cpu(state);
    for (auto _ : state) {
        const std::string body = client.call(request);
        if (body != expected) {
            state.SkipWithError("unexpected answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    cpu.report(state);
}

const std::string EchoBody = R"({"Value":"a text of some forty characters, echoed"})";
const std::string EchoAnswer = R"({"value":"a text of some forty characters, echoed"})";

void BM_BareRoute(benchmark::State& state)
{
    run(state, barePort(), LoopbackHttpClient::get("/bare/Sum?A=1&B=2"), R"({"value":3})");
}

void BM_HostSum(benchmark::State& state)
{
    run(state, hostPort(), LoopbackHttpClient::get("/xdata/SumEchoService/Sum?A=1&B=2"), R"({"value":3})");
}

void BM_BareEcho(benchmark::State& state)
{
    run(state, barePort(), LoopbackHttpClient::post("/bare/EchoString", EchoBody), EchoAnswer);
}

void BM_HostEcho(benchmark::State& state)
{
    run(state, hostPort(), LoopbackHttpClient::post("/xdata/SumEchoService/EchoString", EchoBody), EchoAnswer);
}

// The 15 MiB EchoString: the text, its request body, and the answer the host gives.
const std::string& bigText()
{
    static const std::string text(15 * 1024 * 1024 - 32, 'a');
    return text;
}

std::string bigEchoRequest(bool chunked)
{
    const std::string body = R"({"Value":")" + bigText() + R"("})";
    const std::string path = "/xdata/SumEchoService/EchoString";
    if (!chunked)
        return LoopbackHttpClient::post(path, body);
    constexpr size_t Chunk = 64 * 1024;
    std::string request = "POST " + path +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[32];
    for (size_t at = 0; at < body.size(); at += Chunk) {
        const size_t n = std::min(Chunk, body.size() - at);
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        request += size;
        request.append(body, at, n);
        request += "\r\n";
    }
    return request + "0\r\n\r\n";
}

void BM_HostEchoBig(benchmark::State& state)
{
    const bool chunked = state.range(0) != 0;
    static const std::string requests[2] = {bigEchoRequest(false), bigEchoRequest(true)};
    static const std::string expected = R"({"value":")" + bigText() + R"("})";
    state.SetLabel(chunked ? "chunked, 64 KiB chunks" : "Content-Length");
    // Fresh memory a call touches shows as page faults: the process's, per call.
    const auto faults = [] {
        rusage u {};
        ::getrusage(RUSAGE_SELF, &u);
        return double(u.ru_minflt);
    };
    const double before = faults();
    run(state, hostPort(), requests[chunked ? 1 : 0], expected);
    state.SetBytesProcessed(state.iterations() * qint64(bigText().size() + 13));
    if (state.iterations() > 0)
        state.counters["faults"] = (faults() - before) / double(state.iterations());
}

// Processes that keep CPUs busy while the benchmark runs; they end with it.
std::vector<pid_t> startBusy(int n)
{
    std::vector<pid_t> busy;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (pid > 0)
            busy.push_back(pid);
    }
    return busy;
}
} // namespace

BENCHMARK(BM_BareRoute)->Threads(1)->Threads(8)->Threads(200)->UseRealTime();
BENCHMARK(BM_HostSum)->Threads(1)->Threads(8)->Threads(200)->UseRealTime();
BENCHMARK(BM_BareEcho)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_HostEcho)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_HostEchoBig)->ArgName("chunked")->Arg(0)->Arg(1)->Threads(1)->UseRealTime();

int main(int argc, char** argv)
{
    int busyCount = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--busy") == 0) {
            busyCount = std::atoi(argv[i + 1]);
            for (int k = i; k + 2 <= argc; ++k)
                argv[k] = argv[k + 2];
            argc -= 2;
            break;
        }
    InterleavedRuns runs(argc, argv, 5, 0.1, 3);
    // Forked before Qt starts any thread.
    const std::vector<pid_t> busy = startBusy(busyCount);
    QCoreApplication app(runs.argc(), runs.argv());
    // Both servers exist before any client thread asks for them.
    hostPort();
    barePort();
    benchmark::Initialize(&runs.argc(), runs.argv());
    benchmark::AddCustomContext("busy_processes", std::to_string(busy.size()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const pid_t pid : busy) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return 0;
}
