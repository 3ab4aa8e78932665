// Table service reads through our host beside the same reads made directly on MariaDB, in the
// same run: GetTable of a 3-row and a 10,000-row table with 1, 8 and 64 clients (each client its
// own keep-alive loopback connection, each direct reader its own connection on MariaDB's own C
// client library with its statement prepared once), GetTableFiltered (the 3-row table with a
// filter, its value bound) beside the same count with its value bound directly, and GetHotTable
// of the 10,000-row table beside a fresh direct read of it into texts. GetTable answers a count,
// so both of its references are given: the rows read as a client would read the table, and the
// count asked directly. ServiceGetTable is the service's own read without the host's round trip,
// on 1 and 8 threads; GetTable/3 with 200 clients shows a crowd queued for the service's places
// on the database. items_per_second is the right answers read per second by all clients
// together (a host answer read whole, or a direct statement's rows all fetched); "failed" counts
// the calls answered otherwise (refused). cpu_us is this process's CPU time per request (clients
// and host; the database server's own is not counted). db_executes, db_resets and db_questions
// are what the database server counted per request (servercounters.h): a read that costs the
// server one round trip shows one execute (or one question) and no reset.
// The host's clients are bare blocking sockets, as lean as the database's own client library on
// the direct side, so that a pair compares the host with the database; GetTableCurl is the
// same call through libcurl, as the program's own clients make it.
// Writes (UpdateTableRF beside direct statements) are in tablewrite_bench. Each pair alone:
//   --benchmark_filter='GetTable/3/|DirectSelectRows/3/|DirectCount/3/'
//   --benchmark_filter='GetTableFiltered|DirectCountFiltered'
//   --benchmark_filter='GetTable/10000/|DirectSelectRows/10000/'
//   --benchmark_filter='GetHotTable|FreshDirectQuery'
//   --benchmark_filter='DatabaseGatePass|PlainPlacesPass'
// A busy machine: the same beside 16 busy loops of other processes, for example
//   for i in $(seq 16); do (while :; do :; done) & done
//
// Each case runs five times for at least 3 s, the repetitions of all cases in random order, and
// the console shows each case's mean, median and spread (--benchmark_repetitions=1 for one plain
// run of each): the median of each side is the figure to compare. Every repetition starts with a
// short warm-up on its fresh connections, not counted.
//
// A private MariaDB server is started for the run (tools/mariadb/mariadbfixture.sh, found
// through ZELVO_SOURCE_DIR) and stopped after it.
#include "bench/benchdatabase.h"
#include "bench/directmariadb.h"
#include "bench/interleavedruns.h"
#include "bench/loopbackhttpclient.h"
#include "bench/processcpu.h"
#include "bench/servercounters.h"
#include "core/reflection/reflect.h"
#include "services/host/server/txdserver.h"
#include "services/host/table/databasegate.h"
#include "services/host/table/dbsettings.h"
#include "services/host/table/tablereaders.h"
#include "services/host/table/tdbservice.h"
#include "services/host/table/txdb.h"
#include <QStringList>
#include <QThread>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

ScratchDatabase* g_db = nullptr;
quint16 g_port = 0;
const std::string Service = "/xdata/DBService/";

QString tableFor(int rows)
{
    return rows == 3 ? QStringLiteral("USERS") : QStringLiteral("T%1").arg(rows);
}

// One client of the host through libcurl, as the program's own clients reach it: a keep-alive
// loopback connection of its own.
class CurlClient {
public:
    CurlClient()
    {
        m_curl = curl_easy_init();
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &CurlClient::append);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_body);
        curl_easy_setopt(m_curl, CURLOPT_TCP_NODELAY, 1L);
        // As the program's own client does: without it curl sets and restores SIGPIPE's handler
        // around every step of every call, several system calls that a threaded caller never needs.
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        m_headers = curl_slist_append(nullptr, "Content-Type: application/json");
    }
    ~CurlClient()
    {
        curl_slist_free_all(m_headers);
        curl_easy_cleanup(m_curl);
    }
    // The body of the answer to a POST (with a body) or a GET (without); empty after a failure.
    const std::string& call(const std::string& operation, const std::string& body = {})
    {
        m_body.clear();
        const std::string url = QStringLiteral("http://127.0.0.1:%1").arg(g_port).toStdString() + Service + operation;
        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        if (body.empty()) {
            curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
            curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        }
        if (curl_easy_perform(m_curl) != CURLE_OK)
            m_body.clear();
        return m_body;
    }

private:
    static size_t append(char* data, size_t size, size_t n, void* to)
    {
        static_cast<std::string*>(to)->append(data, size * n);
        return size * n;
    }
    CURL* m_curl = nullptr;
    curl_slist* m_headers = nullptr;
    std::string m_body;
};

ServerCounters serverCounters(benchmark::State& state)
{
    const MariaDbServer& server = g_db->server();
    return ServerCounters(state, server.host.toStdString(), server.port, server.user.toStdString(),
                          server.password().toStdString());
}

std::string getTableBody(const benchmark::State& state)
{
    return R"({"atable":")" + tableFor(int(state.range(0))).toStdString() + R"(","asql":""})";
}

// GetTable of the case's table, `call` making one call and giving the answer's body.
template<class Call> void runGetTable(benchmark::State& state, Call call)
{
    const std::string expected = R"({"value":"OK )" + std::to_string(state.range(0)) + R"( records"})";
    int wrong = 0;
    const ProcessCpu cpu(state);
    ServerCounters server = serverCounters(state);
    for (auto _ : state)
        wrong += call() == expected ? 0 : 1;
    // Only right answers count as delivered; a refusal ("query failed") is counted apart.
    state.SetItemsProcessed(state.iterations() - wrong);
    state.counters["failed"] = wrong;
    cpu.report(state);
    server.report(state);
}

void BM_GetTable(benchmark::State& state)
{
    LoopbackHttpClient client(g_port);
    const std::string request = LoopbackHttpClient::post(Service + "GetTable", getTableBody(state));
    runGetTable(state, [&] { return client.call(request); });
}

// GetTable of the 3-row table with a filter that every row passes: its value is bound.
void BM_GetTableFiltered(benchmark::State& state)
{
    LoopbackHttpClient client(g_port);
    const std::string request = LoopbackHttpClient::post(Service + "GetTable", R"({"atable":"USERS","asql":"ID > 0"})");
    runGetTable(state, [&] { return client.call(request); });
}

// The same call through libcurl: what the program's own client adds on its side.
void BM_GetTableCurl(benchmark::State& state)
{
    CurlClient client;
    const std::string body = getTableBody(state);
    runGetTable(state, [&]() -> const std::string& { return client.call("GetTable", body); });
}

// The service's read on this thread, a service object per call as the host makes them: the
// call without the host's round trip.
void BM_ServiceGetTable(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const QString expected = QStringLiteral("OK %1 records").arg(rows);
    int wrong = 0;
    const ProcessCpu cpu(state);
    for (auto _ : state) {
        std::unique_ptr<TDBService> s(newObject<TDBService>());
        wrong += s->GetTable(tableFor(rows), QString()) == expected ? 0 : 1;
    }
    if (wrong)
        state.SkipWithError("a GetTable answer was wrong");
    state.SetItemsProcessed(state.iterations());
    cpu.report(state);
}

// The host's round trip alone, with the same client: what every call pays before its work.
void BM_EchoString(benchmark::State& state)
{
    LoopbackHttpClient client(g_port);
    const std::string request = LoopbackHttpClient::post(Service + "EchoString", R"({"Value":"x"})");
    int wrong = 0;
    const ProcessCpu cpu(state);
    for (auto _ : state)
        wrong += client.call(request) == R"({"value":"x"})" ? 0 : 1;
    if (wrong)
        state.SkipWithError("an echo was wrong");
    state.SetItemsProcessed(state.iterations());
    cpu.report(state);
}

// What the service's queue for the database adds to every call: a place taken and given back
// while nobody waits (8 threads: all on one gate, as the host's calls are). Beside it the plain
// way to keep such a limit, a lock, a count and a condition: the gate's way past the lock must
// be the faster, or the gate takes the plain one.
void BM_DatabaseGatePass(benchmark::State& state)
{
    static DatabaseGate gate;
    int refused = 0;
    for (auto _ : state) {
        const DatabaseGate::Pass pass(gate, 1000);
        refused += pass ? 0 : 1;
    }
    if (refused)
        state.SkipWithError("a place was refused");
    state.SetItemsProcessed(state.iterations());
}

// The plain places: a lock, a count and a condition (not in arrival order).
class PlainPlaces {
public:
    bool take(int waitMs)
    {
        std::unique_lock g(m_lock);
        if (!m_free.wait_for(g, std::chrono::milliseconds(waitMs), [this] { return m_inUse < m_limit; }))
            return false;
        ++m_inUse;
        return true;
    }
    void giveBack()
    {
        {
            std::lock_guard g(m_lock);
            --m_inUse;
        }
        m_free.notify_one();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_free;
    int m_inUse = 0;
    const int m_limit = 24;
};

void BM_PlainPlacesPass(benchmark::State& state)
{
    static PlainPlaces places;
    int refused = 0;
    for (auto _ : state) {
        const bool held = places.take(1000);
        refused += held ? 0 : 1;
        if (held)
            places.giveBack();
    }
    if (refused)
        state.SkipWithError("a place was refused");
    state.SetItemsProcessed(state.iterations());
}

// A direct reader: its own connection on MariaDB's C library and its statement prepared once,
// for as long as its benchmark thread runs.
std::unique_ptr<DirectMariaDb> directReader(benchmark::State& state, const QString& sql,
                                            std::vector<long long> values = {})
{
    const MariaDbServer& server = g_db->server();
    auto d = std::make_unique<DirectMariaDb>(server.host.toStdString(), server.port, server.user.toStdString(),
                                             server.password().toStdString(), g_db->name().toStdString(),
                                             sql.toStdString(), std::move(values));
    if (!d->ok())
        state.SkipWithError(("the statement was not prepared: " + d->error()).c_str());
    return d;
}

// The same statement each time, every row read, each value as a text; `check` tells whether
// what was read is right.
template<class Check>
void runDirect(benchmark::State& state, const QString& sql, Check check, std::vector<long long> values = {})
{
    const std::unique_ptr<DirectMariaDb> d = directReader(state, sql, std::move(values));
    std::vector<std::string> texts;
    int wrong = 0;
    {
        const ProcessCpu cpu(state);
        ServerCounters server = serverCounters(state);
        for (auto _ : state) {
            const int rows = d->read(texts);
            wrong += check(rows, texts) ? 0 : 1;
        }
        cpu.report(state);
        server.report(state);
    }
    if (wrong)
        state.SkipWithError("a direct read was wrong");
    state.SetItemsProcessed(state.iterations());
}

void BM_DirectSelectRows(benchmark::State& state)
{
    const int rows = int(state.range(0));
    runDirect(state, QStringLiteral("SELECT * FROM `%1`").arg(tableFor(rows)),
              [rows](int read, const std::vector<std::string>&) { return read == rows; });
}

void BM_DirectCount(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const std::string expected = std::to_string(rows);
    runDirect(state, QStringLiteral("SELECT COUNT(*) FROM `%1`").arg(tableFor(rows)),
              [&](int read, const std::vector<std::string>& texts) { return read == 1 && texts.front() == expected; });
}

// The filtered GetTable's reference: the same count with its value bound.
void BM_DirectCountFiltered(benchmark::State& state)
{
    runDirect(state, QStringLiteral("SELECT COUNT(*) FROM `USERS` WHERE `ID` > ?"),
              [](int read, const std::vector<std::string>& texts) { return read == 1 && texts.front() == "3"; }, {0});
}

void BM_GetHotTable(benchmark::State& state)
{
    const int rows = int(state.range(0));
    LoopbackHttpClient client(g_port);
    const std::string request = LoopbackHttpClient::get(Service + "GetHotTable?atable=" + tableFor(rows).toStdString());
    size_t bytes = 0;
    for (auto _ : state)
        bytes = client.call(request).size();
    if (bytes < size_t(rows) * 20)
        state.SkipWithError("the hot table was not served whole");
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations());
}

// A fresh read of the whole table straight from the database into texts: what a client
// without the hot table would do to get it (its statement prepared once, as a client that asks
// again and again would keep it): the direct read of all rows, under the name of its pair.
void BM_FreshDirectQuery(benchmark::State& state)
{
    BM_DirectSelectRows(state);
}

BENCHMARK(BM_DirectSelectRows)->Arg(3)->Arg(10000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DirectCount)->Arg(3)->Arg(10000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DirectCount)->Arg(3)->Threads(64)->UseRealTime();
BENCHMARK(BM_DirectCountFiltered)->Arg(3)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_ServiceGetTable)->Arg(3)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_EchoString)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetTable)->Arg(3)->Arg(10000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetTable)->Arg(3)->Threads(64)->UseRealTime();
BENCHMARK(BM_GetTableFiltered)->Arg(3)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
// A crowd: far more clients than the service has places on the database, so that calls queue.
BENCHMARK(BM_GetTable)->Arg(3)->Threads(200)->UseRealTime();
BENCHMARK(BM_GetTableCurl)->Arg(3)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DatabaseGatePass)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainPlacesPass)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_FreshDirectQuery)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetHotTable)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

bool makeTable(ScratchDatabase& db, int rows)
{
    // The sequence engine's seq_1_to_N gives the rows without a statement per row.
    return db.exec(QStringLiteral("CREATE TABLE `%1` (`ID` INT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                                  "`AOG` VARCHAR(40), `name` VARCHAR(80), `level` DOUBLE, `counter` BIGINT, "
                                  "`taken` DATETIME(3), `flag` TINYINT(1)) DEFAULT CHARSET=utf8mb4")
                       .arg(tableFor(rows))) &&
        db.exec(QStringLiteral("INSERT INTO `%1` (`AOG`, `name`, `level`, `counter`, `taken`, `flag`) "
                               "SELECT 5000 + seq, CONCAT('device ', seq, ' Lef\u00E8vre'), seq * 0.25, "
                               "seq * 1000003, '2025-01-02 03:04:05.678', seq % 2 FROM seq_1_to_%2")
                    .arg(tableFor(rows))
                    .arg(rows));
}

// Waits for the hot table's reader to have read the table once.
bool hotTableReady(int rows)
{
    LoopbackHttpClient client(g_port);
    const std::string request = LoopbackHttpClient::get(Service + "GetHotTable?atable=" + tableFor(rows).toStdString());
    for (int i = 0; i < 300; ++i) {
        if (client.call(request).size() > size_t(rows) * 20)
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    InterleavedRuns runs(argc, argv, 5, 0.1, 3);
    return runWithPrivateMariaDb(runs.argc(), runs.argv(), [] {
        ScratchDatabase db(QStringLiteral("bench"));
        if (!db.ok() || !makeTable(db, 10000)) {
            std::fprintf(stderr, "%s\n", qPrintable(db.errorString()));
            return 1;
        }
        const DBSettings s = benchDBSettings(db, {tableFor(3), tableFor(10000)});
        setDBSettings(s);
        TableReaders().setConnector([s](const QString& connection) { return openDatabase(s, connection); });
        TableReaders().setAllowedTables(s.Tables);
        int rc = 1;
        std::unique_ptr<tXDServer> host(newObject<tXDServer>());
        host->port = 0;
        host->Name = QStringLiteral("xdata");
        addTableService(*host);
        if (host->start()) {
            g_port = quint16(host->listeningPort());
            g_db = &db;
            // The reader reads the table once for the run (its next pass is minutes away), so that
            // its passes weigh on neither side of any pair.
            TableReaders().start(tableFor(10000), 10 * 60 * 1000, true, false);
            if (hotTableReady(10000)) {
                benchmark::RunSpecifiedBenchmarks();
                rc = 0;
            } else {
                std::fprintf(stderr, "the hot table's reader did not read the table\n");
            }
            g_db = nullptr;
        }
        host.reset();
        TableReaders().stopAll();
        setDBSettings(DBSettings());
        return rc;
    });
}
