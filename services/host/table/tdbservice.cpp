#include "services/host/table/tdbservice.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "services/client/table/idbservice.h"
#include "services/host/server/txdserver.h"
#include "services/host/table/databasegate.h"
#include "services/host/table/dbsettings.h"
#include "services/host/table/tablereaders.h"
#include "services/host/table/tdbservicecfg.h"
#include "services/host/table/sqlfilter.h"
#include "services/host/table/ttablewriter.h"
#include "services/host/table/txdb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QSqlField>

#include <functional>
#include <optional>

#include <malloc.h>

ZR_REGISTER(TDBService, "x.data.table")
{
    c.prop("RemoteIP", &TDBService::RemoteIP);
}

TDBService::~TDBService()
{
    DB.reset();
}

void TDBService::AfterConstruction()
{
    inherited::AfterConstruction();
}

txdb& TDBService::db()
{
    // Taken on first use: a call that needs no database never waits to make a connection.
    if (!DB)
        DB.reset(newObject<txdb>());
    return *DB;
}

void TDBService::OnStart()
{
    inherited::OnStart();
    RemoteIP = remoteIP;
}

QSqlQuery* TDBService::getQ() const
{
    return DB ? DB->q.get() : nullptr;
}

int TDBService::nq(const QString& asql, const QVariantList& binds)
{
    return db().nq(asql, binds);
}

namespace {
constexpr int kOwnMappingBytes = 1024 * 1024;

// A call that failed on the database, for the log: as often as calls while the database is down
// when it failed for want of a connection (counted per interval then), once a call otherwise.
void failedCall(const QString& operation, const txdb& d)
{
    const int code = d.lastErrorCode();
    if (code == 0 || code >= 2000)
        databaseGate().failure(operation, d.lastError());
    else
        vyrnFor(QStringLiteral("TDBService")).error(operation, d.lastError());
}
} // namespace

QString TDBService::GetTable(const QString& atable, const QString& asql)
{
    try {
        const QString table = allowedTable(atable);
        if (table.isEmpty()) {
            vyrn().error(QStringLiteral("GetTable"), QStringLiteral("table not served: ") + atable);
            return QueryFailed;
        }
        // The answer is the count alone: the rows themselves need not cross.
        QString sql = QStringLiteral("SELECT COUNT(*) FROM ") + txdb::quoteName(table);
        QVariantList binds;
        if (!asql.isEmpty()) {
            const std::optional<txdb::TableShape> shape = db().shape(table);
            const std::optional<QSqlRecord> cols = shape ? std::optional<QSqlRecord>(shape->columns) : std::nullopt;
            if (!cols)
                return QueryFailed;
            QStringList names;
            for (int i = 0; i < cols->count(); ++i)
                names << cols->fieldName(i);
            const SqlFilter f = parseSqlFilter(asql, names);
            if (!f.ok) {
                vyrn().error(QStringLiteral("GetTable"), QStringLiteral("filter refused: ") + f.error);
                return QueryFailed;
            }
            sql += QStringLiteral(" WHERE ") + f.where;
            binds = f.binds;
        }
        txdb& d = db();
        if (d.kq(sql, binds) < 0 || !d.kept()->next()) {
            failedCall(QStringLiteral("GetTable"), d);
            return QueryFailed;
        }
        const qint64 rows = d.kept()->value(0).toLongLong();
        d.kept()->finish();
        if (rows == 0)
            return QString();
        const QString answer = QStringLiteral("OK %1 records").arg(rows);
        vyrn().Send(answer, QVariant());
        return answer;
    } catch (...) {
        vyrn().error(QStringLiteral("GetTable"), currentExceptionText());
        return QueryFailed;
    }
}

QString TDBService::GetTableInfo(const QString& atable)
{
    try {
        const QString table = allowedTable(atable);
        if (table.isEmpty()) {
            vyrn().error(QStringLiteral("GetTableInfo"), QStringLiteral("table not served: ") + atable);
            return QueryFailed;
        }
        const std::optional<QSqlRecord> cols = db().columns(table);
        if (!cols) {
            failedCall(QStringLiteral("GetTableInfo"), db());
            return QueryFailed;
        }
        vyrn().Send(QStringLiteral("TABLE %1, %2 fields").arg(table).arg(cols->count()), QVariant());
        QStringList names;
        for (int i = 0; i < cols->count(); ++i) {
            const QSqlField f = cols->field(i);
            vyrn().Send(f.name() + QStringLiteral(": ") + QString::fromLatin1(f.metaType().name()), QVariant());
            names << f.name();
        }
        return names.join(QStringLiteral("\r\n"));
    } catch (...) {
        vyrn().error(QStringLiteral("GetTableInfo"), currentExceptionText());
        return QueryFailed;
    }
}

QVariant TDBService::UpdateTable(const QString& atable, const QString& aKF, const QString& aJO)
{
    return UpdateTableRF(atable, aKF, QStringLiteral("ID"), aJO);
}

QVariant TDBService::UpdateTableRF(const QString& atable, const QString& aKF, const QString& aRF, const QString& aJO)
{
    try {
        QJsonParseError pe;
        const QJsonDocument d = QJsonDocument::fromJson(aJO.toUtf8(), &pe);
        if (pe.error != QJsonParseError::NoError || !d.isObject()) {
            vyrn().error(QStringLiteral("TDBService.UpdateTable"),
                         pe.error != QJsonParseError::NoError ? pe.errorString() : QStringLiteral("not a JSON object"));
            return QVariant::fromValue(nullptr);
        }
        std::unique_ptr<TTableWriter> w(newObject<TTableWriter>());
        w->ForceKFInt = false;
        w->kf = aKF;
        w->kfauto = false;
        w->IgnoreID = true;
        w->tn = atable;
        w->RF = aRF;
        return w->WriteObject(d.object(), aJO);
    } catch (...) {
        vyrn().error(QStringLiteral("TDBService.UpdateTable"), currentExceptionText());
        return QVariant::fromValue(nullptr);
    }
}

std::shared_ptr<const THotArray> TDBService::hotArray(const QString& atable)
{
    try {
        if (const std::shared_ptr<tTableReader> r = TableReaders().find(atable)) {
            vyrn().Send(QStringLiteral("Found TableReader ") + atable, QVariant());
            std::shared_ptr<const THotArray> a = r->JsonArray();
            if (!a) {
                vyrn().Send(QStringLiteral("JsonArray is nil"), QVariant());
                return nullptr;
            }
            // Tables are logged as row counts: a row may hold a PIN.
            vyrn().Send(QStringLiteral("Json Array"), a->count);
            return a;
        }
        TNotifyEvent changed;
        if (tDBserviceCFG* cfg = dbServiceCFG())
            changed = TNotifyEvent(cfg, &tDBserviceCFG::HotTableChanged);
        TableReaders().findOrStart(atable, changed);
        return nullptr;
    } catch (...) {
        vyrn().error(QStringLiteral("GetHotTable"), currentExceptionText());
        return nullptr;
    }
}

QString TDBService::GetHotTable(const QString& atable)
{
    const std::shared_ptr<const THotArray> a = hotArray(atable);
    return a ? QString::fromLatin1(a->text) : QString();
}

QString TDBService::GetHotRow(const QString& atable)
{
    try {
        const std::shared_ptr<tTableReader> r = TableReaders().find(atable);
        if (!r) {
            vyrn().Send(QStringLiteral("Could not find TableReader ") + atable, QVariant());
            return QString();
        }
        vyrn().Send(QStringLiteral("Found TableReader ") + atable, QVariant());
        const std::shared_ptr<const THotArray> a = r->JsonArray();
        if (!a)
            vyrn().Send(QStringLiteral("JsonArray is nil"), QVariant());
        else if (a->count == 0)
            vyrn().Send(QStringLiteral("Json Array is empty"), QVariant());
        else
            return QString::fromLatin1(a->firstRow);
        return QString();
    } catch (...) {
        vyrn().error(QStringLiteral("GetHotRow"), currentExceptionText());
        return QString();
    }
}

int TDBService::GetHotTableCount(const QString& atable)
{
    try {
        const std::shared_ptr<tTableReader> r = TableReaders().find(atable);
        if (!r)
            return -1;
        vyrn().Send(QStringLiteral("Found TableReader ") + atable, QVariant());
        const std::shared_ptr<const THotArray> a = r->JsonArray();
        return a ? a->count : -1;
    } catch (...) {
        vyrn().error(QStringLiteral("GetHotTableCount"), currentExceptionText());
        return -1;
    }
}

bool TDBService::StartHotTable(const QString& atable, int aWaitMS, bool aDoJson, bool adoKill)
{
    try {
        // The readers log the start, a change of settings and a replacement themselves; readers
        // started here get no change handler.
        return TableReaders().start(atable, aWaitMS, aDoJson, adoKill);
    } catch (...) {
        vyrn().error(QStringLiteral("StartHotTable"), currentExceptionText());
        return false;
    }
}

namespace {
// An operation on the database takes one of the gate's places while it runs, waiting its turn
// for at most the read limit; refused, it answers as a failed call does, so that a stalled
// database cannot take the threads that calls without it need, nor keep a caller past its limit.
WireAnswer onDatabase(const TDBService& s, const char* operation, bool write, const std::function<WireAnswer()>& call)
{
    // The wait for a place and the statements share the read limit, counted from here.
    const CallDeadline deadline(dbReadLimitMs());
    DatabaseGate& gate = databaseGate();
    const DatabaseGate::Pass pass(gate, dbReadLimitMs());
    if (!pass) {
        gate.refused(operation, s.RemoteIP);
        return write ? wireValue(TTableWriter::wireValue(QVariant::fromValue(nullptr))) : wireValue(QueryFailed);
    }
    return call();
}
} // namespace

const OperationTable& TDBService::operations()
{
    using A = const QJsonObject&;
    static const OperationTable table = [] {
        OperationTable t;
        t.on<TDBService>("Sum", [](TDBService& s, A a) {
            return wireValue(s.Sum(a.value(QLatin1String("A")).toDouble(), a.value(QLatin1String("B")).toDouble()));
        });
        t.on<TDBService>("EchoString", [](TDBService& s, A a) { return wireValue(s.EchoString(textArg(a, "Value"))); });
        t.on<TDBService>("GetHotTable", [](TDBService& s, A a) {
            // The answer the reader made with the table: sent as it is.
            const std::shared_ptr<const THotArray> h = s.hotArray(textArg(a, "atable"));
            return h ? WireAnswer {200, h->answer} : wireValue(QString());
        });
        t.on<TDBService>("GetHotRow", [](TDBService& s, A a) { return wireValue(s.GetHotRow(textArg(a, "atable"))); });
        t.on<TDBService>("GetHotTableCount",
                         [](TDBService& s, A a) { return wireValue(s.GetHotTableCount(textArg(a, "atable"))); });
        t.on<TDBService>("StartHotTable", [](TDBService& s, A a) {
            return wireValue(s.StartHotTable(textArg(a, "atable"), a.value(QLatin1String("aWaitMS")).toInt(),
                                             a.value(QLatin1String("aDoJson")).toBool(),
                                             a.value(QLatin1String("adoKill")).toBool()));
        });
        t.on<TDBService>("UpdateTable", [](TDBService& s, A a) {
            return onDatabase(s, "UpdateTable", true, [&] {
                return wireValue(
                    TTableWriter::wireValue(s.UpdateTable(textArg(a, "atable"), textArg(a, "aKF"), textArg(a, "aJO"))));
            });
        });
        t.on<TDBService>("UpdateTableRF", [](TDBService& s, A a) {
            return onDatabase(s, "UpdateTableRF", true, [&] {
                return wireValue(TTableWriter::wireValue(
                    s.UpdateTableRF(textArg(a, "atable"), textArg(a, "aKF"), textArg(a, "aRF"), textArg(a, "aJO"))));
            });
        });
        t.on<TDBService>("GetTable", [](TDBService& s, A a) {
            return onDatabase(s, "GetTable", false,
                              [&] { return wireValue(s.GetTable(textArg(a, "atable"), textArg(a, "asql"))); });
        });
        t.on<TDBService>("GetTableInfo", [](TDBService& s, A a) {
            return onDatabase(s, "GetTableInfo", false,
                              [&] { return wireValue(s.GetTableInfo(textArg(a, "atable"))); });
        });
        // Each of these may wait on the database (or on a reader's first pass) for its limit.
        t.waiting({"GetTable", "GetTableInfo", "UpdateTable", "UpdateTableRF", "StartHotTable"});
        return t;
    }();
    return table;
}

void addTableService(tXDServer& host)
{
    // Blocks of a megabyte and more (a hot table's text and answer, a long value and its copies
    // on the way to a client) go back to the system when freed. Left to itself the allocator
    // raises this bound to the largest block freed so far (up to 32 MiB) and keeps such blocks in
    // the arena of every thread that touched one: a hot table of a few megabytes then held tens
    // of them. Setting it keeps it where it is.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);

    host.addService(
        IDBServiceContract(), [] { return std::unique_ptr<txInterfacedObject>(newObject<TDBService>()); },
        TDBService::operations());
}
