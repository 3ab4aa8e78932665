// One hot-table pass (every row of a table read into row objects and the ASCII table text, the
// change check included) for 1k, 10k and 100k rows, beside a plain read of the same rows into
// strings on MariaDB's own C client library in the same run; items_per_second counts the rows
// read. The pass runs on the benchmark's thread, on the reader's own connection, as the reader's
// thread would run it.
//
// A private MariaDB server is started for the run (tools/mariadb/mariadbfixture.sh, found
// through ZELVO_SOURCE_DIR) and stopped after it.
#include "bench/directmariadb.h"
#include "core/reflection/reflect.h"
#include "core/thread/ttm.h"
#include "services/host/table/ttablereader.h"
#include "tests/support/peers/mariadbfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

MariaDbServer g_server;

QString tableFor(int rows)
{
    return QStringLiteral("HOT%1").arg(rows);
}

QString benchConnection()
{
    return QStringLiteral("bench-plain");
}

bool makeTable(QSqlDatabase& db, int rows)
{
    QSqlQuery q(db);
    const QString tn = tableFor(rows);
    if (!q.exec(QStringLiteral(
                    "CREATE TABLE `%1` (`ID` INT NOT NULL AUTO_INCREMENT PRIMARY KEY, `AOG` VARCHAR(40) NULL, "
                    "`name` VARCHAR(80) NULL, `level` DOUBLE NULL, `counter` BIGINT NULL, `taken` DATETIME(3) NULL, "
                    "`flag` TINYINT(1) NULL, `kind` INT NULL) DEFAULT CHARSET=utf8mb4")
                    .arg(tn))) {
        std::fprintf(stderr, "create %s: %s\n", qPrintable(tn), qPrintable(q.lastError().text()));
        return false;
    }
    for (int from = 0; from < rows; from += 1000) {
        QStringList values;
        for (int i = from; i < qMin(rows, from + 1000); ++i)
            values << QStringLiteral("('%1','device %2 Lef\u00E8vre',%3,%4,'2025-01-02 03:04:05.%5',%6,%7)")
                          .arg(5000 + i)
                          .arg(i)
                          .arg(i * 0.25)
                          .arg(qint64(i) * 1000003)
                          .arg(i % 1000, 3, 10, QLatin1Char('0'))
                          .arg(i % 2)
                          .arg(i % 7 == 0 ? QStringLiteral("NULL") : QString::number(i % 5));
        if (!q.exec(QStringLiteral("INSERT INTO `%1` (`AOG`,`name`,`level`,`counter`,`taken`,`flag`,`kind`) VALUES ")
                        .arg(tn) +
                    values.join(u','))) {
            std::fprintf(stderr, "insert %s: %s\n", qPrintable(tn), qPrintable(q.lastError().text()));
            return false;
        }
    }
    return true;
}

void BM_HotTablePass(benchmark::State& state)
{
    const int rows = int(state.range(0));
    std::unique_ptr<tTableReader> r(newObject<tTableReader>(true));
    r->tn = tableFor(rows);
    r->setdoJson(true);
    r->connector = [](const QString& name) { return g_server.open(name); };
    for (auto _ : state) {
        r->Work();
        benchmark::DoNotOptimize(r->JsonArray());
    }
    const auto a = r->JsonArray();
    if (!a || a->count != rows)
        state.SkipWithError("the pass did not read every row");
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["bytes"] = a ? double(a->text.size()) : 0;
}

// The same rows read straight from the database into texts, on MariaDB's own C client library
// with the statement prepared once.
void BM_PlainQueryToStrings(benchmark::State& state)
{
    const int rows = int(state.range(0));
    DirectMariaDb d(g_server.host.toStdString(), g_server.port, g_server.user.toStdString(),
                    g_server.password().toStdString(), g_server.database.toStdString(),
                    QStringLiteral("SELECT * FROM `%1`").arg(tableFor(rows)).toStdString());
    if (!d.ok())
        state.SkipWithError(("the statement was not prepared: " + d.error()).c_str());
    std::vector<std::string> strings;
    int read = 0;
    for (auto _ : state) {
        read = d.read(strings);
        benchmark::DoNotOptimize(strings);
    }
    if (read != rows)
        state.SkipWithError("the query did not read every row");
    state.SetItemsProcessed(state.iterations() * rows);
}

BENCHMARK(BM_PlainQueryToStrings)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HotTablePass)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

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
    QString why;
    int rc = 1;
    if (!MariaDbServer::find(g_server, &why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
    } else {
        {
            QSqlDatabase db = g_server.open(benchConnection());
            bool ok = db.isOpen();
            for (int rows : {1000, 10000, 100000})
                ok = ok && makeTable(db, rows);
            if (ok) {
                benchmark::RunSpecifiedBenchmarks();
                rc = 0;
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(benchConnection());
    }
    stopThreadManager();
    benchmark::Shutdown();
    return rc;
}
