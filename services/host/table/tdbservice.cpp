#include "services/host/table/tdbservice.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "services/client/table/idbservice.h"
#include "services/host/server/txdserver.h"
#include "services/host/table/dbsettings.h"
#include "services/host/table/tablereaders.h"
#include "services/host/table/tdbservicecfg.h"
#include "services/host/table/sqlfilter.h"
#include "services/host/table/ttablewriter.h"
#include "services/host/table/txdb.h"

#include <QJsonDocument>
#include <QMetaType>
#include <QSqlField>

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
    DB.reset(newObject<txdb>());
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
    return DB->nq(asql, binds);
}

QString TDBService::GetTable(const QString& atable, const QString& asql)
{
    try {
        const QString table = allowedTable(atable);
        if (table.isEmpty()) {
            vyrn().error(QStringLiteral("Gettable"), QStringLiteral("table not served: ") + atable);
            return QueryFailed;
        }
        QString sql = QStringLiteral("SELECT * FROM ") + txdb::quoteName(table);
        QVariantList binds;
        if (!asql.isEmpty()) {
            const std::optional<QSqlRecord> cols = DB->columns(table);
            if (!cols)
                return QueryFailed;
            QStringList names;
            for (int i = 0; i < cols->count(); ++i)
                names << cols->fieldName(i);
            const SqlFilter f = parseSqlFilter(asql, names);
            if (!f.ok) {
                vyrn().error(QStringLiteral("Gettable"), QStringLiteral("filter refused: ") + f.error);
                return QueryFailed;
            }
            sql += QStringLiteral(" WHERE ") + f.where;
            binds = f.binds;
        }
        const int n = nq(sql, binds);
        if (n < 0) {
            vyrn().error(QStringLiteral("Gettable"), DB->lastError());
            return QueryFailed;
        }
        if (n == 0)
            return QString();
        int rows = 0;
        while (DB->q->next())
            ++rows;
        DB->q->finish();
        const QString answer = QStringLiteral("OK %1 records").arg(rows);
        vyrn().Send(answer, QVariant());
        return answer;
    } catch (...) {
        vyrn().error(QStringLiteral("Gettable"), currentExceptionText());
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
        const std::optional<QSqlRecord> cols = DB->columns(table);
        if (!cols) {
            vyrn().error(QStringLiteral("GetTableInfo"), DB->lastError());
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
        return w->WriteObject(d.object());
    } catch (...) {
        vyrn().error(QStringLiteral("TDBService.UpdateTable"), currentExceptionText());
        return QVariant::fromValue(nullptr);
    }
}

QString TDBService::GetHotTable(const QString& atable)
{
    try {
        if (const std::shared_ptr<tTableReader> r = TableReaders().find(atable)) {
            vyrn().Send(QStringLiteral("Found TableReader ") + atable, QVariant());
            const std::shared_ptr<const THotArray> a = r->JsonArray();
            if (!a) {
                vyrn().Send(QStringLiteral("JsonArray is nil"), QVariant());
                return QString();
            }
            // Tables are logged as row counts: a row may hold a PIN.
            vyrn().Send(QStringLiteral("Json Array"), a->count);
            return QString::fromLatin1(a->text);
        }
        TNotifyEvent changed;
        if (tDBserviceCFG* cfg = dbServiceCFG())
            changed = TNotifyEvent(cfg, &tDBserviceCFG::HotTableChanged);
        TableReaders().findOrStart(atable, changed);
        return QString();
    } catch (...) {
        vyrn().error(QStringLiteral("GetHotTable"), currentExceptionText());
        return QString();
    }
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
        vyrn().error(QStringLiteral(" StartHotTable"), currentExceptionText());
        return false;
    }
}

WireAnswer TDBService::Call(const ServiceOperation& op, const QJsonObject& args)
{
    const auto text = [&args](const char* name) { return args.value(QLatin1String(name)).toString(); };
    const QString& n = op.name;
    if (n == QLatin1String("Sum"))
        return wireValue(Sum(args.value(QLatin1String("A")).toDouble(), args.value(QLatin1String("B")).toDouble()));
    if (n == QLatin1String("EchoString"))
        return wireValue(EchoString(text("Value")));
    if (n == QLatin1String("GetHotTable"))
        return wireValue(GetHotTable(text("atable")));
    if (n == QLatin1String("GetHotRow"))
        return wireValue(GetHotRow(text("atable")));
    if (n == QLatin1String("GetHotTableCount"))
        return wireValue(GetHotTableCount(text("atable")));
    if (n == QLatin1String("UpdateTable"))
        return wireValue(TTableWriter::wireValue(UpdateTable(text("atable"), text("aKF"), text("aJO"))));
    if (n == QLatin1String("UpdateTableRF"))
        return wireValue(TTableWriter::wireValue(UpdateTableRF(text("atable"), text("aKF"), text("aRF"), text("aJO"))));
    if (n == QLatin1String("GetTable"))
        return wireValue(GetTable(text("atable"), text("asql")));
    if (n == QLatin1String("GetTableInfo"))
        return wireValue(GetTableInfo(text("atable")));
    if (n == QLatin1String("StartHotTable"))
        return wireValue(StartHotTable(text("atable"), args.value(QLatin1String("aWaitMS")).toInt(),
                                       args.value(QLatin1String("aDoJson")).toBool(),
                                       args.value(QLatin1String("adoKill")).toBool()));
    return txInterfacedObject::Call(op, args);
}

void addTableService(tXDServer& host)
{
    host.addService(IDBServiceContract(), [] { return std::unique_ptr<txInterfacedObject>(newObject<TDBService>()); });
}
