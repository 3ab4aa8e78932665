#pragma once
// TDBService: the table service on the host, the operations of IDBService over the database.
// Tables are read with SQL, rows written by the table writer, hot tables served from their
// readers; one object and one use of its thread's connection per request.
//
// Outside input never shapes a statement: a table must be one of the served tables, a filter
// passes the filter grammar (sqlfilter.h) with the table's own columns, every value is bound,
// and a failure answers "query failed" while the database's message goes to the log only.
#include "services/host/server/txinterfacedobject.h"

#include <QString>
#include <QVariant>

#include <memory>

class tXDServer;
class txdb;
struct THotArray;
class QSqlQuery;

inline const QString QueryFailed = QStringLiteral("query failed");

class TDBService : public txInterfacedObject {
    ZR_OBJECT(TDBService, txInterfacedObject)
public:
    ~TDBService() override;
    void AfterConstruction() override;

    // This call's use of its thread's connection, made on first use (db()).
    std::unique_ptr<txdb> DB;
    txdb& db();
    QString RemoteIP;
    QSqlQuery* getQ() const;

    double Sum(double A, double B) { return A + B; }
    QString EchoString(const QString& Value) { return Value; }
    QString GetHotTable(const QString& atable);
    // The table of that hot table's reader (one is started when there is none); nullptr
    // before its first pass.
    std::shared_ptr<const THotArray> hotArray(const QString& atable);
    QString GetHotRow(const QString& atable);
    int GetHotTableCount(const QString& atable);
    QVariant UpdateTable(const QString& atable, const QString& aKF, const QString& aJO);
    QVariant UpdateTableRF(const QString& atable, const QString& aKF, const QString& aRF, const QString& aJO);
    // "OK <n> records"; empty when nothing matches; "query failed" for a refused table or filter
    // and a failed query.
    QString GetTable(const QString& atable, const QString& asql);
    // The column names in order, separated by CR LF; "query failed" as GetTable.
    QString GetTableInfo(const QString& atable);
    bool StartHotTable(const QString& atable, int aWaitMS, bool aDoJson, bool adoKill);
    // One statement of the host's own (never a caller's text), with bound values.
    int nq(const QString& asql, const QVariantList& binds = {});

    void OnStart() override;
    // The handlers of the service's operations, for the host.
    static const OperationTable& operations();
};

// Serves the table service's contract on the host with a TDBService per request.
void addTableService(tXDServer& host);
