#pragma once
// MariaDbServer and ScratchDatabase: the tests' private MariaDB server (where it listens, its
// password) and databases of a test's own.
//
// A test program that includes this header gets the fixture from CTest by itself
// (cmake/ZelvoModule.cmake looks for the include): the server is started before the first such
// test and stopped after the last. ZELVO_MARIADB_DIR names the fixture's folder.
#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct MariaDbServer {
    QString host; // always 127.0.0.1
    int port = 0;
    QString socket;
    QString database; // "zelvo": the Plexo tables and the test tables with their seeded rows
    QString user;
    QString passwordFile; // readable by its owner only
    QString errorLog; // the server's log of errors and warnings (an aborted connection, one a client left unclosed)

    // The running fixture; false (with the reason) when it is not there, for example when the
    // test program runs outside CTest.
    static bool find(MariaDbServer& server, QString* why);
    // The password from the owner-only file; empty (with the reason) when the file is missing
    // or readable by others.
    QString password(QString* why = nullptr) const;
    // A connection of the calling thread to `db` (the fixture's own database when empty), made
    // under `connectionName`; check isOpen().
    QSqlDatabase open(const QString& connectionName, const QString& db = QString()) const;
};

// A database of one test's own: a copy of the fixture's database (tables and rows), made when
// constructed and dropped when destroyed, so tests that write may run side by side.
class ScratchDatabase {
public:
    explicit ScratchDatabase(const QString& prefix = QStringLiteral("t"));
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    bool ok() const { return m_ok; }
    QString errorString() const { return m_error; }
    const MariaDbServer& server() const { return m_server; }
    QString name() const { return m_name; }

    // One statement on this test's own connection; false (error in errorString) on failure.
    bool exec(const QString& sql);
    // The first column of every row of a query, as texts (NULL as "<null>").
    QStringList column(const QString& sql);
    // The first value of a query, as text; "<null>" for NULL, "<none>" without a row.
    QString value(const QString& sql);
    // This thread's connection to the scratch database.
    QSqlDatabase db() const;
    // The table service's settings (its file "tDBserviceCFG.json") for this database: enabled,
    // the server's address, the database, its user and owner-only password file. A test adds
    // what else it needs ("Tables", "EnableWS").
    QJsonObject tableServiceSettings() const;

private:
    MariaDbServer m_server;
    QString m_name;
    QString m_connection;
    bool m_ok = false;
    QString m_error;
};

// A private server of a program's own, for programs CTest does not run (the benchmarks): the
// fixture started in a temporary folder that ZELVO_MARIADB_DIR then names, and stopped when
// this goes.
class PrivateMariaDb {
public:
    PrivateMariaDb();
    ~PrivateMariaDb();
    PrivateMariaDb(const PrivateMariaDb&) = delete;
    PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

    bool ok() const { return m_ok; }
    // The server's process (from its pid file), for a test that freezes it; 0 when unknown.
    qint64 serverPid() const;

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};
