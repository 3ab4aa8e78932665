#pragma once
// KeptStatement: a statement prepared once on a connection and run again in one round trip each.
// It runs on MariaDB's own client library, over the connection Qt's driver made and opened: the
// driver resets a prepared statement on the server before every run, a second round trip, and
// offers no way around it. Values are bound to the statement's "?"s, never written into its text.
// The rows of a run are taken into the client whole (the connection is free for the next
// statement at once), and each value is given as Qt's driver gives it for the same column, so
// that a caller cannot tell the two apart; but for date-times, which it gives in no zone (UTC), the
// wall time the column holds, where the driver gives them in the local zone; and for what the
// driver cannot give exactly, which it gives as the server's text: a DECIMAL's digits (the driver:
// a double), a YEAR ("0000" for 0) and a date that names no day, the zero date (the driver: the
// same as NULL).
#include <QSqlError>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>

class QSqlDatabase;
struct st_mysql;

class KeptStatement {
public:
    // Prepares `sql` on the connection (one round trip); check lastError() when ok() is false.
    KeptStatement(st_mysql* connection, const QString& sql);
    ~KeptStatement();
    KeptStatement(const KeptStatement&) = delete;
    KeptStatement& operator=(const KeptStatement&) = delete;

    // The client library's handle of an open connection Qt's driver made; nullptr when it is
    // not open or not MariaDB's.
    static st_mysql* connectionOf(const QSqlDatabase& db);

    // Whether the server has closed the connection, or spoken unasked on it, since its last
    // answer (an idle connection it let go, a kill): a statement sent now would never reach it.
    // Asks the socket only, never the server; true when there is no socket.
    static bool closedWhileIdle(st_mysql* connection);
    // How long the connection's next reads wait for the server, at most `ms` (1 ms at least):
    // a call's time left. Every statement sets it again.
    static void setReadLimitMs(st_mysql* connection, int ms);

    bool ok() const;
    // The connection it was prepared on: a statement outlives neither it nor its reopening.
    st_mysql* connection() const { return m_connection; }

    // Runs it with `binds` for its "?"s, in order: false (lastError()) when it failed. The rows
    // of the last run stay until the next run or finish().
    bool exec(const QVariantList& binds);
    // Whether a run found the columns named otherwise than when it was prepared (a column
    // renamed or moved, the table made again): that run's values went by the names it was given,
    // but the client library keeps the old names for later runs, so the next run is on the
    // statement prepared anew.
    bool stale() const;
    // Whether the last run gave rows (a SELECT), how many, and the rows a change touched.
    bool isSelect() const;
    int size() const;
    int numRowsAffected() const;
    // The number the database handed out to the row the last run inserted; invalid when none.
    QVariant lastInsertId() const;
    // Moves to the next row of the last run: false after the last.
    bool next();
    // The columns of the last run's rows, named and typed as Qt's driver describes them; empty
    // when it gave none.
    QSqlRecord record() const;
    // The value of a column of the current row.
    QVariant value(int column) const;
    // Frees the rows of the last run.
    void finish();

    QSqlError lastError() const { return m_error; }

private:
    struct Run;
    void fail(const char* what);

    st_mysql* m_connection;
    std::unique_ptr<Run> m_run;
    QSqlError m_error;
};
