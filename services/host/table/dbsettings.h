#pragma once
// The table service's database settings (server, database, user, driver, the tables it serves)
// and the one place its password is read: the environment or a file only its owner can read,
// never a JSON settings file or a log record.
#include <QString>
#include <QStringList>

// Each field is a setting of the service's settings file too (tDBserviceCFG publishes it).
struct DBSettings {
    // The database server: "host" or "host:port" (3306 when no port is given).
    QString xdbServer;
    QString xdbDatabase;
    QString xdbUsername;
    // "MySQL" (MariaDB speaks it), the only driver served.
    QString xdbDriver = QStringLiteral("MySQL");
    // The file that holds the password, readable by its owner only; ZELVO_DB_PASSWORD, when set,
    // comes first.
    QString xdbPasswordFile;
    // The tables the service reads and writes; every other name is refused.
    QStringList Tables = defaultTables();
    // Limits of every connection, in seconds: making it, and waiting for the server to answer
    // or to take what is sent. A call on a stalled server fails within them.
    int connectTimeoutS = 3;
    int readTimeoutS = 5;
    int writeTimeoutS = 5;
    // How many calls of the service may use the database at once; a call over it waits its
    // turn, in arrival order, for at most readTimeoutS, and only then answers "query failed"
    // (below the host's maxThreads, whose other threads serve the calls without the database).
    int maxDatabaseCalls = 24;

    static QStringList defaultTables();
    QString host() const;
    int port() const;
    // The driver's connect options carrying the limits.
    QString connectOptions() const;
};

// The settings every database connection made from now on takes. Guarded.
DBSettings dbSettings();
void setDBSettings(const DBSettings& s);
// Counts the calls of setDBSettings: what was made from the settings of one count may be kept.
quint64 dbSettingsGeneration();
// The settings' read limit in milliseconds, without copying them (every call asks).
int dbReadLimitMs();

// The password: ZELVO_DB_PASSWORD when set, else the settings' file when only its owner may
// read it. Empty, with the reason in `why`, otherwise. The reason never carries the password.
QString dbPassword(const DBSettings& s, QString* why = nullptr);

// The table's name as the allow-list spells it (names are compared exactly: the server tells
// "USERS" from "users"); empty when the table is not served.
QString allowedTable(const QString& table);

// The quote character of text keys in statements written by hand. Every value here is a bound
// parameter, so nothing puts it into a statement; kept for those who read the settings.
inline const QString QT = QStringLiteral("'");
