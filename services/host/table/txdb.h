#pragma once
// txdb: a database connection of the calling thread and its statements with bound values.
// The connection of the thread that makes it (one per thread and settings, made in that thread and
// kept for its next txdb), and statements run with bound values only, once or on statements the
// connection keeps prepared.
#include "core/reflection/method.h"
#include "core/reflection/object.h"
#include "services/host/table/keptstatement.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <optional>

class txdb : public TObject {
    ZR_OBJECT(txdb, TObject)
public:
    ~txdb() override;
    // Takes this thread's connection for the settings of this moment (made and opened when
    // this thread has none yet), the query on it, then fires onAfterCreate.
    void create() override;

    // The connection and the query on it; c is not open when the server could not be reached
    // (the reason is logged, and every statement then fails).
    QSqlDatabase c;
    std::unique_ptr<QSqlQuery> q;
    TNotifyEvent onAfterCreate;

    // Runs one statement with its values bound to its "?" placeholders: the number of rows a
    // SELECT gave, the rows a change touched, -1 after a failure (logged as "ERROR <statement>"
    // with the error's code: the statement's text has only "?" where values go, and the
    // server's message, which may quote a value, is left out). A connection that was lost or
    // timed out is dropped.
    int nq(const QString& asql, const QVariantList& binds = {});
    // Runs one statement as nq does, on the statement this thread's connection keeps prepared
    // for that text (keptstatement.h: prepared on its first use, then only run again, each run
    // one round trip with its values bound). Its rows are read from kept() until the next kq of
    // this txdb. A failure whose number is `unlogged` (a duplicate key the caller expects) is not
    // logged. A kept statement that fails is dropped; when the connection was lost, every
    // statement it kept is. A statement is run a second time only when the failure proves the
    // server never ran it (it knew no such statement, or it was never sent): one whose connection
    // was lost after it was sent fails, as it may have run. A connection the server closed while
    // it was idle is made again before the statement is sent.
    int kq(const QString& asql, const QVariantList& binds = {}, int unlogged = 0);
    KeptStatement* kept() const { return m_kept; }
    // The last failure as the log may have it (dbErrorText).
    QString lastError() const { return m_lastError; }
    // The database's number of the last failure (1062: a duplicate key); 0 when it gave none.
    int lastErrorCode() const { return m_lastErrorCode; }

    // The columns of a table as the server has them, from a query that gives no rows; nullopt
    // (logged) when it fails.
    std::optional<QSqlRecord> columns(const QString& table);
    // The primary key's column of a table; empty when it has none or the lookup failed.
    QString primaryKey(const QString& table);

    // The columns, the primary key and the columns that are unique by themselves (a primary
    // key or unique index of that one column) of a table, kept by this thread for a few seconds
    // (a writer asks for them on every row); nullopt (logged) when they cannot be read.
    struct TableShape {
        QSqlRecord columns;
        QString primaryKey;
        QStringList uniqueColumns;
    };
    std::optional<TableShape> shape(const QString& table);

    // A table or column name quoted for a statement (backquotes; one inside is doubled). Only
    // names already checked against the allow-list or the table's columns are quoted.
    static QString quoteName(const QString& name);

    // Closes this thread's connection after it was lost or timed out, with the statements it
    // kept; the next txdb of the thread makes it again. Statements until then fail at once.
    void drop();

private:
    void failed(const QSqlError& e, const QString& asql, int unlogged = 0);
    // Keeps and logs the exception being handled as the last error of `asql`; answers -1.
    int caught(const QString& asql);
    // A prepare's failure that says the connection had gone before it was sent (ms: how long it
    // took to fail); never asked of a run, which may have reached the server.
    static bool goneBefore(int code, qint64 ms);
    // Before a statement: the kept statements given back when another thread asked, and the
    // connection made again when the server closed it while it was idle; false (handled) when
    // there is no open connection.
    bool ready(const QString& asql);
    // Lets the connection's next reads wait at most the time the call has left (the read limit
    // outside a call); false (handled) when the call's time is over.
    bool limitReads(const QString& asql);
    // Gives back every statement this thread keeps and asks the other threads for theirs: the
    // server holds as many prepared statements as it allows.
    void giveBackKept();
    // Closes and makes this thread's connection again, dropping what it kept; false (logged)
    // when it cannot be made.
    bool reopen();
    // The statement this thread's connection keeps for `asql`, first in its list: prepared now
    // when it keeps none; nullptr (the failure handled) when it cannot be prepared.
    KeptStatement* keptFor(const QString& asql, bool& reused);

    QString m_lastError;
    int m_lastErrorCode = 0;
    KeptStatement* m_kept = nullptr;
};

// A database error for the log: its code, and the client library's message when the client
// raised it (a lost connection, a time-out); never the server's message, which may quote a
// value of the statement.
QString dbErrorText(const QSqlError& e);

// The driver of the settings' xdbDriver ("MySQL" and "MariaDB": QMYSQL); empty for any other.
QString qtDriverFor(const QString& xdbDriver);

struct DBSettings;
// A connection of the calling thread under `connectionName` with those settings, opened (check
// isOpen; the reason is logged, never the password). The caller removes it.
QSqlDatabase openDatabase(const DBSettings& s, const QString& connectionName);
