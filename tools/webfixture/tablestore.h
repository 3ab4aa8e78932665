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
//
// makePlexo() fills the four Plexo tables with made-up rows of any number, for the tests of
// tables as large as a table answer may be.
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
    // GetHotTable's text, made at the first call after a change: a large table is written once,
    // not once per request.
    mutable QString hotText;
    mutable bool hotTextMade = false;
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

    // USERS, CUSTOMERS, LINKUsersDevices and DEVICES with `rows` rows each, every table's rows
    // padded (a text member of each row) so that its GetHotTable answer, as sent, is as long as
    // fits within `answerBytes`. User i belongs to customer rows + 1 - i (reversed, so that no
    // linking finds its partner in step) and is linked to device rows + 1 - i; users of
    // odd-numbered customers are an organisation's. The device in the middle has the address
    // `mac`. Each user's e-mail is "user<i>@plexo.test" and PIN "pin<i>x"; every tenth user is an
    // administrator; device i was registered by the user linked to it. The served tables are
    // replaced until the next load or reset. False with the reason when the rows alone are
    // longer than `answerBytes`; `largest` is the longest answer made.
    bool makePlexo(int rows, qint64 answerBytes, const QString& mac, qint64* largest, QString* error);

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
