#pragma once
// TableStore: the table service as the fixture plays it, from table files of our own.
// Tables read from table files of our own, served through the IDBService operations with the row
// writer the service itself uses, and written by UpdateTable/UpdateTableRF in memory (a reload or
// "clear" brings the files back).
//
// A table file "<dir>/tables/<NAME>.json" holds
//   {"columns":[["ID","autoinc"],["Name","string"],...],"rows":[[1,"a"],...]}
// with the column types of tableColumnTypeName; a value is null, a Boolean, a number, or a
// text (dates "yyyy-MM-dd", times "HH:mm:ss", date-times "yyyy-MM-ddTHH:mm:ss" local time,
// 64-bit integers also as text).
//
// HasWS and WSConnectInfo answer what the test set: no side channel by default, or the
// fixture's own WebSocket endpoint (path "DBServiceWS", service "DBService").
#include "services/client/table/tabletextwriter.h"
#include "tools/webfixture/servicedispatch.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

struct FixtureTable {
    QString name;
    QList<TableColumn> columns;
    QList<QList<QVariant>> rows;
};

class TableStore {
public:
    enum class WsMode { Off, Plain, Tls };

    // Reads every table file below <dir>/tables; false with the reason when one cannot be read.
    bool load(const QString& dir, QString* error);
    // Back to the tables as the files hold them; no side channel.
    void reset();

    void setWsMode(WsMode mode) { m_wsMode = mode; }
    void setWsPorts(quint16 plain, quint16 tls)
    {
        m_wsPort = plain;
        m_wssPort = tls;
    }

    // The handlers of every IDBService operation.
    QHash<QString, ServiceDispatch::Handler> handlers();

    const FixtureTable* table(const QString& name) const;

private:
    FixtureTable* find(const QString& name);
    ServiceResult updateTable(const QString& atable, const QString& aKF, const QString& aRF, const QString& aJO);
    ServiceResult getTable(const QString& atable, const QString& asql) const;

    QString m_dir;
    QHash<QString, FixtureTable> m_files; // as read, by upper-case name
    QHash<QString, FixtureTable> m_tables; // as served
    WsMode m_wsMode = WsMode::Off;
    quint16 m_wsPort = 0;
    quint16 m_wssPort = 0;
};
