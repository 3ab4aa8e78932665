// 1,000 row writes through the table service (UpdateTableRF from the project's table client to
// our host over loopback: the row writer's column check, select, insert or update, and read-back
// where the database has not just given the answer) beside the same bound SELECT then INSERT or
// UPDATE statements run directly on one connection, in the same run. The first pass of each
// inserts its 1,000 rows, later passes update them. 1,000 bare round trips to the host show how
// much of the difference is the wire, and the row writer run on this thread shows the writer
// without it. The counters are the commands the server answered per write (statements prepared,
// executed, reset; plain queries): each one is a round trip.
//
// The pair alone: --benchmark_filter='DirectStatements|UpdateTableRF'.
//
// With ZELVO_BENCH_NOSYNC set the server does not flush its log at every commit, so that a busy
// disk does not drown the difference between the statements.
//
// A private MariaDB server is started for the run (tools/mariadb/mariadbfixture.sh, found
// through ZELVO_SOURCE_DIR) and stopped after it.
#include "core/reflection/reflect.h"
#include "core/thread/ttm.h"
#include "services/client/table/txdbservice.h"
#include "services/host/server/txdserver.h"
#include "services/host/table/dbsettings.h"
#include "services/host/table/tdbservice.h"
#include "services/host/table/ttablewriter.h"
#include "tests/support/peers/mariadbfixture.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kWrites = 1000;
ScratchDatabase* g_db = nullptr;
txDBService* g_client = nullptr;

// The server's counts of the commands that are answered (each a round trip from its client):
// statements prepared, executed, reset, and plain-text queries.
struct ServerCounts {
    qint64 prepare = 0, execute = 0, reset = 0, query = 0;
};

ServerCounts serverCounts()
{
    ServerCounts c;
    QSqlQuery q(g_db->db());
    q.exec(QStringLiteral("SHOW GLOBAL STATUS WHERE Variable_name IN "
                          "('Com_stmt_prepare', 'Com_stmt_execute', 'Com_stmt_reset', 'Questions')"));
    while (q.next()) {
        const QString name = q.value(0).toString();
        const qint64 n = q.value(1).toLongLong();
        if (name == QLatin1String("Com_stmt_prepare"))
            c.prepare = n;
        else if (name == QLatin1String("Com_stmt_execute"))
            c.execute = n;
        else if (name == QLatin1String("Com_stmt_reset"))
            c.reset = n;
        else
            c.query = n;
    }
    // Questions counts executed statements too, and this query itself.
    c.query -= c.execute + 1;
    return c;
}

// The commands per write between two counts, as the benchmark's counters.
void countPerWrite(benchmark::State& state, const ServerCounts& a, const ServerCounts& b)
{
    const double writes = double(state.iterations()) * kWrites;
    state.counters["prepare/w"] = double(b.prepare - a.prepare) / writes;
    state.counters["execute/w"] = double(b.execute - a.execute) / writes;
    state.counters["reset/w"] = double(b.reset - a.reset) / writes;
    state.counters["query/w"] = double(b.query - a.query) / writes;
}

QString row(const QString& key, int pass)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject {{QStringLiteral("NAME"), key},
                                                        {QStringLiteral("VAL"), QStringLiteral("value %1").arg(pass)},
                                                        {QStringLiteral("ID"), pass}})
                                 .toJson(QJsonDocument::Compact));
}

// kWrites writes per iteration of keys `prefix`0, `prefix`1, ... (inserted in the first pass,
// updated in later ones), with the server's commands per write as counters.
template<class Write> void runWrites(benchmark::State& state, const QString& prefix, Write write)
{
    int pass = 0;
    int failed = 0;
    const ServerCounts before = serverCounts();
    for (auto _ : state) {
        ++pass;
        for (int i = 0; i < kWrites; ++i)
            failed += write(prefix + QString::number(i), pass) ? 0 : 1;
    }
    countPerWrite(state, before, serverCounts());
    if (failed)
        state.SkipWithError("a write failed or did not answer its key");
    state.SetItemsProcessed(state.iterations() * kWrites);
}

void BM_UpdateTableRF(benchmark::State& state)
{
    runWrites(state, QStringLiteral("svc"), [](const QString& key, int pass) {
        return g_client
                   ->UpdateTable(QStringLiteral("SETTINGS"), row(key, pass), QStringLiteral("NAME"),
                                 QStringLiteral("NAME"))
                   .toString() == key;
    });
}

// The row writer alone, on this thread (its own connection): the service's write without the
// host's round trip.
void BM_TableWriter(benchmark::State& state)
{
    std::unique_ptr<TTableWriter> w(newObject<TTableWriter>());
    w->kf = QStringLiteral("NAME");
    w->RF = QStringLiteral("NAME");
    w->IgnoreID = true;
    w->tn = QStringLiteral("SETTINGS");
    runWrites(state, QStringLiteral("tw"),
              [&](const QString& key, int pass) { return w->WriteObject(row(key, pass)).toString() == key; });
}

void BM_DirectStatements(benchmark::State& state)
{
    QSqlDatabase db = g_db->db();
    QSqlQuery select(db), insert(db), update(db);
    select.prepare(QStringLiteral("SELECT `NAME` FROM `SETTINGS` WHERE `NAME` = ? ORDER BY `NAME` LIMIT 1"));
    insert.prepare(QStringLiteral("INSERT INTO `SETTINGS` (`NAME`, `VAL`, `ID`) VALUES (?, ?, ?)"));
    update.prepare(QStringLiteral("UPDATE `SETTINGS` SET `VAL` = ?, `ID` = ? WHERE `NAME` = ? LIMIT 1"));
    runWrites(state, QStringLiteral("sql"), [&](const QString& key, int pass) {
        const QString val = QStringLiteral("value %1").arg(pass);
        select.addBindValue(key);
        bool ok = select.exec();
        const bool found = ok && select.next();
        select.finish();
        if (found) {
            update.addBindValue(val);
            update.addBindValue(pass);
            update.addBindValue(key);
            return ok && update.exec();
        }
        insert.addBindValue(key);
        insert.addBindValue(val);
        insert.addBindValue(pass);
        return ok && insert.exec();
    });
}

// The host's round trip alone (1,000 EchoString calls through the same client): what every
// service write pays before it reaches the database.
void BM_EchoRoundTrips(benchmark::State& state)
{
    int failed = 0;
    for (auto _ : state)
        for (int i = 0; i < kWrites; ++i)
            failed += g_client->EchoString(QStringLiteral("x")) == QStringLiteral("x") ? 0 : 1;
    if (failed)
        state.SkipWithError("an echo failed");
    state.SetItemsProcessed(state.iterations() * kWrites);
}

BENCHMARK(BM_EchoRoundTrips)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectStatements)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableWriter)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateTableRF)->Iterations(4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    createThreadManager();
    PrivateMariaDb server;
    if (!server.ok()) {
        std::fprintf(stderr, "the MariaDB server did not start\n");
        return 1;
    }
    int rc = 1;
    {
        ScratchDatabase db(QStringLiteral("bench"));
        if (!db.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(db.errorString()));
        } else {
            DBSettings s;
            s.xdbServer = QStringLiteral("%1:%2").arg(db.server().host).arg(db.server().port);
            s.xdbDatabase = db.name();
            s.xdbUsername = db.server().user;
            s.xdbPasswordFile = db.server().passwordFile;
            s.Tables << QStringLiteral("SETTINGS");
            setDBSettings(s);
            std::unique_ptr<tXDServer> host(newObject<tXDServer>());
            host->port = 0;
            host->Name = QStringLiteral("xdata");
            addTableService(*host);
            if (host->start()) {
                std::unique_ptr<txDBService> client(
                    newService<txDBService>(QStringLiteral("http://127.0.0.1:%1/xdata").arg(host->listeningPort())));
                g_db = &db;
                if (qEnvironmentVariableIsSet("ZELVO_BENCH_NOSYNC"))
                    db.exec(QStringLiteral("SET GLOBAL innodb_flush_log_at_trx_commit = 0"));
                g_client = client.get();
                benchmark::RunSpecifiedBenchmarks();
                g_client = nullptr;
                rc = 0;
            }
            host.reset();
            setDBSettings(DBSettings());
        }
    }
    stopThreadManager();
    benchmark::Shutdown();
    return rc;
}
