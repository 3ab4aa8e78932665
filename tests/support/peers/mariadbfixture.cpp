/*
 * Finds, opens and clones the MariaDB server used by the tests. MariaDbServer::find reads the
 * key=value file fixture.env in the folder named by ZELVO_MARIADB_DIR. password() reads the
 * password file only when no one but its owner can read it, and open() makes or reuses a named
 * QMYSQL connection. Each ScratchDatabase copies every table of the fixture database, rows
 * included, into a database named for that object, and drops it when destroyed. PrivateMariaDb
 * starts a server of its own through the fixture script and sets ZELVO_MARIADB_DIR to it, so it
 * must exist before any ScratchDatabase meant to use it.
 */
#include "tests/support/peers/mariadbfixture.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

bool MariaDbServer::find(MariaDbServer& server, QString* why)
{
    const QString dir = qEnvironmentVariable("ZELVO_MARIADB_DIR");
    if (dir.isEmpty()) {
        if (why)
            *why = QStringLiteral("ZELVO_MARIADB_DIR is not set: run this test through ctest (fixture \"mariadb\")");
        return false;
    }
    QFile f(QDir(dir).filePath(QStringLiteral("fixture.env")));
    if (!f.open(QIODevice::ReadOnly)) {
        if (why)
            *why = QStringLiteral("no MariaDB fixture in %1 (%2)").arg(dir, f.errorString());
        return false;
    }
    // Lines without '=' are skipped and unknown keys ignored; a repeated key keeps its last value,
    // and trimming drops a trailing '\r'.
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const qsizetype eq = raw.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = raw.left(eq);
        const QString value = QString::fromLocal8Bit(raw.mid(eq + 1)).trimmed();
        if (key == "host")
            server.host = value;
        else if (key == "port")
            server.port = value.toInt();
        else if (key == "socket")
            server.socket = value;
        else if (key == "database")
            server.database = value;
        else if (key == "user")
            server.user = value;
        else if (key == "passwordFile")
            server.passwordFile = value;
    }
    server.errorLog = QDir(dir).filePath(QStringLiteral("error.log"));
    // A non-numeric port parses to 0 and fails here; host and socket may stay empty. errorLog is
    // set even when this returns false.
    if (server.port <= 0 || server.database.isEmpty() || server.user.isEmpty() || server.passwordFile.isEmpty()) {
        if (why)
            *why = QStringLiteral("the fixture file in %1 is incomplete").arg(dir);
        return false;
    }
    return true;
}

QString MariaDbServer::password(QString* why) const
{
    struct stat st {};
    const QByteArray path = QFile::encodeName(passwordFile);
    // Any group or other permission bit fails the check: 0600 passes, 0640 does not. The file must
    // also belong to the effective user.
    if (::stat(path.constData(), &st) != 0 || (st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        if (why)
            *why = QStringLiteral("the password file %1 is missing or readable by others").arg(passwordFile);
        return QString();
    }
    QFile f(passwordFile);
    if (!f.open(QIODevice::ReadOnly)) {
        if (why)
            *why = f.errorString();
        return QString();
    }
    return QString::fromUtf8(f.readAll()).trimmed();
}

QSqlDatabase MariaDbServer::open(const QString& connectionName, const QString& db) const
{
    // An existing connection of that name is reused without opening it, then given these settings
    // again. A password error gives an empty password, and callers must check isOpen().
    QSqlDatabase d = QSqlDatabase::contains(connectionName)
        ? QSqlDatabase::database(connectionName, false)
        : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connectionName);
    d.setHostName(host);
    d.setPort(port);
    d.setUserName(user);
    d.setPassword(password());
    d.setDatabaseName(db.isEmpty() ? database : db);
    d.open();
    return d;
}

namespace {
QAtomicInteger<int> g_scratchCount;

QString valueText(const QVariant& v)
{
    return v.isNull() ? QStringLiteral("<null>") : v.toString();
}
} // namespace

ScratchDatabase::ScratchDatabase(const QString& prefix)
{
    if (!MariaDbServer::find(m_server, &m_error))
        return;
    // The process id and the counter keep names apart across processes and threads: prefix "t",
    // pid 4242 and the third object give "t_4242_2".
    const int n = g_scratchCount.fetchAndAddRelaxed(1);
    m_name = QStringLiteral("%1_%2_%3").arg(prefix).arg(::getpid()).arg(n);
    m_connection = QStringLiteral("scratch_") + m_name;
    QSqlDatabase d = m_server.open(m_connection);
    if (!d.isOpen()) {
        m_error = d.lastError().text();
        return;
    }
    QSqlQuery q(d);
    QStringList tables;
    if (!q.exec(QStringLiteral("SHOW TABLES FROM `%1`").arg(m_server.database))) {
        m_error = q.lastError().text();
        return;
    }
    while (q.next())
        tables << q.value(0).toString();
    if (!exec(QStringLiteral("CREATE DATABASE `%1` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci").arg(m_name)))
        return;
    for (const QString& t : tables) {
        // LIKE copies only the structure and the INSERT copies the rows. The first failure stops
        // the copy with m_ok false and the error set by exec().
        if (!exec(QStringLiteral("CREATE TABLE `%1`.`%2` LIKE `%3`.`%2`").arg(m_name, t, m_server.database)) ||
            !exec(QStringLiteral("INSERT INTO `%1`.`%2` SELECT * FROM `%3`.`%2`").arg(m_name, t, m_server.database)))
            return;
    }
    // Unqualified table names on this connection now refer to the copy.
    if (!exec(QStringLiteral("USE `%1`").arg(m_name)))
        return;
    m_ok = true;
}

ScratchDatabase::~ScratchDatabase()
{
    if (m_connection.isEmpty())
        return;
    {
        QSqlDatabase d = QSqlDatabase::database(m_connection, false);
        if (d.isOpen() && !m_name.isEmpty()) {
            QSqlQuery q(d);
            q.exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(m_name));
        }
        d.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlDatabase ScratchDatabase::db() const
{
    return QSqlDatabase::database(m_connection, false);
}

bool ScratchDatabase::exec(const QString& sql)
{
    QSqlQuery q(db());
    if (!q.exec(sql)) {
        m_error = q.lastError().text() + QStringLiteral(" in: ") + sql;
        return false;
    }
    return true;
}

QStringList ScratchDatabase::column(const QString& sql)
{
    QStringList r;
    QSqlQuery q(db());
    if (!q.exec(sql)) {
        m_error = q.lastError().text() + QStringLiteral(" in: ") + sql;
        return r;
    }
    while (q.next())
        r << valueText(q.value(0));
    return r;
}

QString ScratchDatabase::value(const QString& sql)
{
    QSqlQuery q(db());
    if (!q.exec(sql)) {
        m_error = q.lastError().text() + QStringLiteral(" in: ") + sql;
        return QStringLiteral("<error>");
    }
    return q.next() ? valueText(q.value(0)) : QStringLiteral("<none>");
}

// Settings that point the table service at this scratch database as host:port; the socket is not
// passed on.
QJsonObject ScratchDatabase::tableServiceSettings() const
{
    return QJsonObject {
        {QStringLiteral("enabled"), true},
        {QStringLiteral("xdbServer"), QStringLiteral("%1:%2").arg(m_server.host).arg(m_server.port)},
        {QStringLiteral("xdbDatabase"), m_name},
        {QStringLiteral("xdbUsername"), m_server.user},
        {QStringLiteral("xdbPasswordFile"), m_server.passwordFile},
    };
}

namespace {
int runFixtureScript(const QString& verb, const QString& dir)
{
    // The script's exit code; QProcess::execute gives -2 when bash cannot start and -1 when it
    // crashes.
    return QProcess::execute(QStringLiteral("bash"),
                             {QStringLiteral(ZELVO_SOURCE_DIR "/tools/mariadb/mariadbfixture.sh"), verb, dir});
}
} // namespace

PrivateMariaDb::PrivateMariaDb()
{
    m_ok = m_dir.isValid() && runFixtureScript(QStringLiteral("start"), m_dir.path()) == 0;
    if (m_ok)
        qputenv("ZELVO_MARIADB_DIR", m_dir.path().toLocal8Bit());
}

PrivateMariaDb::~PrivateMariaDb()
{
    if (m_ok)
        runFixtureScript(QStringLiteral("stop"), m_dir.path());
}

qint64 PrivateMariaDb::serverPid() const
{
    QFile f(QDir(m_dir.path()).filePath(QStringLiteral("mariadbd.pid")));
    // Returns 0 when the server never started or has no pid file.
    if (!m_ok || !f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().trimmed().toLongLong();
}
