#include "services/host/table/txdb.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "services/host/table/dbsettings.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlIndex>

#include <map>

ZR_REGISTER(txdb, "x.data.table")
{
    c.prop("onAfterCreate", &txdb::onAfterCreate);
}

namespace {
QAtomicInteger<quint64> g_connectionCount;

// The connections this thread made, by settings; removed when the thread ends, after every
// txdb of the thread is gone.
struct ThreadConnections {
    std::map<QByteArray, QString> names;
    // By connection name and table: the shape and when it was read.
    std::map<QString, std::pair<txdb::TableShape, QDeadlineTimer>> shapes;
    ~ThreadConnections()
    {
        for (const auto& [key, name] : names) {
            {
                QSqlDatabase d = QSqlDatabase::database(name, false);
                d.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
    }
};
thread_local ThreadConnections t_connections;

QByteArray settingsKey(const DBSettings& s, const QString& password)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const QString& part : {s.xdbDriver, s.xdbServer, s.xdbDatabase, s.xdbUsername, password}) {
        h.addData(part.toUtf8());
        h.addData(QByteArrayView("\0", 1));
    }
    return h.result();
}
} // namespace

QString qtDriverFor(const QString& xdbDriver)
{
    if (xdbDriver.compare(QLatin1String("MySQL"), Qt::CaseInsensitive) == 0
        || xdbDriver.compare(QLatin1String("MariaDB"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("QMYSQL");
    return QString();
}

QString txdb::quoteName(const QString& name)
{
    QString n = name;
    n.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + n + QLatin1Char('`');
}

txdb::~txdb()
{
    q.reset();
    c = QSqlDatabase();
}

QSqlDatabase openDatabase(const DBSettings& s, const QString& connectionName)
{
    QString why;
    const QString password = dbPassword(s, &why);
    if (!why.isEmpty())
        vyrnFor(QStringLiteral("txdb")).error(QStringLiteral("txdb"), why);
    const QString driver = qtDriverFor(s.xdbDriver);
    if (driver.isEmpty()) {
        vyrnFor(QStringLiteral("txdb")).error(QStringLiteral("txdb"), QStringLiteral("unknown database driver ") + s.xdbDriver);
        return QSqlDatabase();
    }
    QSqlDatabase d = QSqlDatabase::contains(connectionName) ? QSqlDatabase::database(connectionName, false)
                                                            : QSqlDatabase::addDatabase(driver, connectionName);
    d.setHostName(s.host());
    d.setPort(s.port());
    d.setDatabaseName(s.xdbDatabase);
    d.setUserName(s.xdbUsername);
    d.setPassword(password);
    d.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=5;MYSQL_OPT_READ_TIMEOUT=60;MYSQL_OPT_WRITE_TIMEOUT=60;MYSQL_OPT_RECONNECT=1"));
    if (!d.open())
        vyrnFor(QStringLiteral("txdb")).error(QStringLiteral("txdb connect"), d.lastError().text());
    return d;
}

void txdb::create()
{
    inherited::create();
    const DBSettings s = dbSettings();
    const QByteArray key = settingsKey(s, dbPassword(s));
    auto it = t_connections.names.find(key);
    if (it == t_connections.names.end()) {
        const QString name = QStringLiteral("txdb_%1").arg(g_connectionCount.fetchAndAddRelaxed(1));
        it = t_connections.names.emplace(key, name).first;
        c = openDatabase(s, name);
    } else {
        c = QSqlDatabase::database(it->second, false);
        if (c.isValid() && !c.isOpen() && !c.open())
            vyrn().error(QStringLiteral("txdb connect"), c.lastError().text());
    }
    q = std::make_unique<QSqlQuery>(c);
    if (onAfterCreate)
        onAfterCreate(this);
}

int txdb::nq(const QString& asql, const QVariantList& binds)
{
    if (!q)
        return -1;
    try {
        q->finish();
        q->clear();
        q->setForwardOnly(true);
        bool ok = q->prepare(asql);
        if (ok) {
            for (const QVariant& v : binds)
                q->addBindValue(v);
            ok = q->exec();
        }
        if (!ok) {
            m_lastError = q->lastError().text();
            vyrn().error(QStringLiteral("ERROR ") + asql, m_lastError);
            return -1;
        }
        return q->isSelect() ? q->size() : q->numRowsAffected();
    } catch (...) {
        m_lastError = currentExceptionText();
        vyrn().error(QStringLiteral("ERROR ") + asql, m_lastError);
        return -1;
    }
}

std::optional<QSqlRecord> txdb::columns(const QString& table)
{
    if (nq(QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(quoteName(table))) < 0)
        return std::nullopt;
    QSqlRecord r = q->record();
    q->finish();
    return r;
}

QString txdb::primaryKey(const QString& table)
{
    const QSqlIndex pk = c.primaryIndex(table);
    return pk.count() == 1 ? pk.fieldName(0) : QString();
}

std::optional<txdb::TableShape> txdb::shape(const QString& table)
{
    const QString key = c.connectionName() + QChar(0) + table;
    if (auto it = t_connections.shapes.find(key); it != t_connections.shapes.end() && !it->second.second.hasExpired())
        return it->second.first;
    const std::optional<QSqlRecord> cols = columns(table);
    if (!cols)
        return std::nullopt;
    TableShape s{*cols, primaryKey(table)};
    // A changed table is seen within seconds without asking the server on every row.
    t_connections.shapes[key] = {s, QDeadlineTimer(5000)};
    return s;
}
