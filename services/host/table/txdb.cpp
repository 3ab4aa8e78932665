#include "services/host/table/txdb.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "services/host/table/databasegate.h"
#include "services/host/table/dbsettings.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSqlDriver>
#include <QVariant>
#include <QSqlError>
#include <QSqlIndex>
#include <QThreadStorage>

#include <list>
#include <map>

ZR_REGISTER(txdb, "x.data.table")
{
    c.prop("onAfterCreate", &txdb::onAfterCreate);
}

namespace {
QAtomicInteger<quint64> g_connectionCount;

// A statement a connection keeps prepared, by its text.
struct KeptByText {
    QString sql;
    std::unique_ptr<KeptStatement> statement;
};
// The statements a connection keeps: the last used first, the one unused longest dropped when
// there are more (each holds a prepared statement on the server).
constexpr std::size_t kKeptStatements = 32;

// The connections this thread made, by settings; removed when the thread ends, after every
// txdb of the thread is gone.
struct ThreadConnections {
    std::map<QByteArray, QString> names;
    // The key of the settings of that generation (dbSettingsGeneration), as last looked at.
    QByteArray lastKey;
    quint64 lastGeneration = 0;
    // By connection name and table: the shape and when it was read.
    std::map<QString, std::pair<txdb::TableShape, QDeadlineTimer>> shapes;
    // By connection name.
    std::map<QString, std::list<KeptByText>> kept;
    ~ThreadConnections()
    {
        kept.clear();
        for (const auto& [key, name] : names) {
            {
                QSqlDatabase d = QSqlDatabase::database(name, false);
                d.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
    }
};
// In Qt's thread storage rather than a C++ thread_local: Qt frees it while a thread finishes,
// before a wait() on that thread returns. A thread_local would be freed after that, when the
// process may already be taking Qt SQL's connection registry down at exit.
ThreadConnections& threadConnections()
{
    static QThreadStorage<ThreadConnections*> storage;
    if (!storage.hasLocalData())
        storage.setLocalData(new ThreadConnections);
    return *storage.localData();
}

QByteArray settingsKey(const DBSettings& s, const QString& password)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const QString& part : {s.xdbDriver, s.xdbServer, s.xdbDatabase, s.xdbUsername, password, s.connectOptions()}) {
        h.addData(part.toUtf8());
        h.addData(QByteArrayView("\0", 1));
    }
    return h.result();
}
} // namespace

QString qtDriverFor(const QString& xdbDriver)
{
    if (xdbDriver.compare(QLatin1String("MySQL"), Qt::CaseInsensitive) == 0 ||
        xdbDriver.compare(QLatin1String("MariaDB"), Qt::CaseInsensitive) == 0)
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

namespace {
// A connect that failed for want of the server (refused, no answer within the limit, lost
// while it was made), as against one the server refused (a wrong password).
void connectFailed(const QSqlError& e)
{
    const int code = e.nativeErrorCode().toInt();
    if (code >= 2000 && code < 3000)
        databaseGate().unreachable();
}
} // namespace

QSqlDatabase openDatabase(const DBSettings& s, const QString& connectionName)
{
    QString why;
    const QString password = dbPassword(s, &why);
    if (!why.isEmpty())
        vyrnFor(QStringLiteral("txdb")).error(QStringLiteral("txdb"), why);
    const QString driver = qtDriverFor(s.xdbDriver);
    if (driver.isEmpty()) {
        vyrnFor(QStringLiteral("txdb"))
            .error(QStringLiteral("txdb"), QStringLiteral("unknown database driver ") + s.xdbDriver);
        return QSqlDatabase();
    }
    QSqlDatabase d = QSqlDatabase::contains(connectionName) ? QSqlDatabase::database(connectionName, false)
                                                            : QSqlDatabase::addDatabase(driver, connectionName);
    d.setHostName(s.host());
    d.setPort(s.port());
    d.setDatabaseName(s.xdbDatabase);
    d.setUserName(s.xdbUsername);
    d.setPassword(password);
    // No reconnect by the driver: after a time-out it would make the connection again at once
    // and wait on the stalled server once more within the same call.
    d.setConnectOptions(s.connectOptions());
    if (!d.open()) {
        vyrnFor(QStringLiteral("txdb")).error(QStringLiteral("txdb connect"), dbErrorText(d.lastError()));
        connectFailed(d.lastError());
    }
    return d;
}

void txdb::create()
{
    inherited::create();
    ThreadConnections& mine = threadConnections();
    // Settings unchanged since this thread's last txdb: its connection, without reading the
    // password again or hashing the settings (every call of the service comes here).
    const quint64 generation = dbSettingsGeneration();
    if (mine.lastGeneration != generation || mine.lastKey.isEmpty()) {
        const DBSettings s = dbSettings();
        mine.lastKey = settingsKey(s, dbPassword(s));
        mine.lastGeneration = generation;
    }
    auto it = mine.names.find(mine.lastKey);
    if (it == mine.names.end()) {
        const QString name = QStringLiteral("txdb_%1").arg(g_connectionCount.fetchAndAddRelaxed(1));
        it = mine.names.emplace(mine.lastKey, name).first;
        c = openDatabase(dbSettings(), name);
    } else {
        c = QSqlDatabase::database(it->second, false);
        if (c.isValid() && !c.isOpen()) {
            // Statements prepared on the connection before it closed are gone with it.
            mine.kept.erase(it->second);
            if (!c.open()) {
                vyrn().error(QStringLiteral("txdb connect"), dbErrorText(c.lastError()));
                connectFailed(c.lastError());
            }
        }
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
        QElapsedTimer took;
        took.start();
        bool ok = q->prepare(asql);
        // A connection the server had closed is made again once: the statement never ran.
        if (!ok && goneBefore(q->lastError().nativeErrorCode().toInt(), took.elapsed()) && reopen()) {
            q = std::make_unique<QSqlQuery>(c);
            q->setForwardOnly(true);
            ok = q->prepare(asql);
        }
        if (ok) {
            for (const QVariant& v : binds)
                q->addBindValue(v);
            ok = q->exec();
        }
        if (!ok) {
            failed(q->lastError(), asql);
            return -1;
        }
        databaseGate().reached();
        return q->isSelect() ? q->size() : q->numRowsAffected();
    } catch (...) {
        return caught(asql);
    }
}

QString dbErrorText(const QSqlError& e)
{
    const QString code = e.nativeErrorCode();
    // The client library's own messages (2000 and up) tell what happened to the connection and
    // never quote a value; the server's may ("Incorrect integer value: '<value>'").
    if (code.toInt() >= 2000 && code.toInt() < 3000)
        return QStringLiteral("error %1: %2").arg(code, e.databaseText().isEmpty() ? e.driverText() : e.databaseText());
    return code.isEmpty() ? QStringLiteral("error (no code)") : QStringLiteral("error ") + code;
}

namespace {
// Failures after which the connection is of no more use: it was gone before the statement was
// sent (2006), went or timed out while the server had it (2013), or was found broken (2055).
bool connectionLost(int code)
{
    return code == 2006 || code == 2013 || code == 2055;
}
} // namespace

void txdb::failed(const QSqlError& e, const QString& asql, int unlogged)
{
    m_lastError = dbErrorText(e);
    m_lastErrorCode = e.nativeErrorCode().toInt();
    if (unlogged == 0 || m_lastErrorCode != unlogged)
        vyrn().error(QStringLiteral("ERROR ") + asql, m_lastError);
    if (connectionLost(m_lastErrorCode)) {
        databaseGate().unreachable();
        drop();
    } else if (m_lastErrorCode > 0 && m_lastErrorCode < 2000) {
        // The server's own error: it is there and answers.
        databaseGate().reached();
    }
}

bool txdb::goneBefore(int code, qint64 ms)
{
    // The server answers "gone" at once for a connection it closed (an idle one it let go, a
    // restart, a kill); a lost connection that took about the read limit timed out, and the
    // server may still run the statement.
    return code == 2006 || (code == 2013 && ms < qint64(dbSettings().readTimeoutS) * 500);
}

bool txdb::reopen()
{
    // Emptied, not erased: a caller may hold the list.
    threadConnections().kept[c.connectionName()].clear();
    m_kept = nullptr;
    c.close();
    if (c.open())
        return true;
    m_lastError = dbErrorText(c.lastError());
    m_lastErrorCode = c.lastError().nativeErrorCode().toInt();
    vyrn().error(QStringLiteral("txdb connect"), m_lastError);
    connectFailed(c.lastError());
    return false;
}

void txdb::drop()
{
    if (!c.isValid() || !c.isOpen())
        return;
    const QString name = c.connectionName();
    ThreadConnections& mine = threadConnections();
    // The statements it kept go first: they belong to the connection. Emptied, not erased: a
    // caller may hold the list.
    mine.kept[name].clear();
    m_kept = nullptr;
    if (q)
        q->clear();
    c.close();
    vyrn().Send(QStringLiteral("txdb dropped the connection"), name);
}

namespace {
// Failures after which the connection's prepared statements are gone while the statement was
// never run: the server did not know the statement (1243), the connection had gone before it
// was sent (2006), or the client closed it with the connection it had (2056, 2057).
bool statementsLost(int code)
{
    return code == 1243 || code == 2006 || code == 2056 || code == 2057;
}
} // namespace

KeptStatement* txdb::keptFor(const QString& asql, bool& reused)
{
    std::list<KeptByText>& list = threadConnections().kept[c.connectionName()];
    for (int attempt = 0; attempt < 2; ++attempt) {
        st_mysql* const handle = KeptStatement::connectionOf(c);
        if (!handle) {
            // Not open: its connect failed, and said why.
            failed(QSqlError(QStringLiteral("the connection is not open"), QString(), QSqlError::ConnectionError),
                   asql);
            return nullptr;
        }
        auto it = list.begin();
        while (it != list.end() && it->sql != asql)
            ++it;
        // Statements of a connection since made again went with the one they were prepared on.
        if (it != list.end() && it->statement->connection() != handle) {
            list.clear();
            it = list.end();
        }
        reused = it != list.end();
        if (reused) {
            list.splice(list.begin(), list, it);
            return list.front().statement.get();
        }
        QElapsedTimer took;
        took.start();
        auto k = std::make_unique<KeptStatement>(handle, asql);
        if (!k->ok()) {
            const QSqlError e = k->lastError();
            // A connection the server had closed is made again once: the statement never ran.
            if (attempt == 0 && goneBefore(e.nativeErrorCode().toInt(), took.elapsed()) && reopen())
                continue;
            failed(e, asql);
            return nullptr;
        }
        list.push_front({asql, std::move(k)});
        while (list.size() > kKeptStatements)
            list.pop_back();
        return list.front().statement.get();
    }
    return nullptr;
}

int txdb::kq(const QString& asql, const QVariantList& binds, int unlogged)
{
    m_kept = nullptr;
    if (!c.isValid())
        return nq(asql, binds);
    try {
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool reused = false;
            KeptStatement* k = keptFor(asql, reused);
            if (!k)
                return -1;
            QElapsedTimer took;
            took.start();
            if (k->exec(binds)) {
                databaseGate().reached();
                m_kept = k;
                return k->isSelect() ? k->size() : k->numRowsAffected();
            }
            const QSqlError e = k->lastError();
            const int code = e.nativeErrorCode().toInt();
            const bool gone = goneBefore(code, took.elapsed());
            std::list<KeptByText>& list = threadConnections().kept[c.connectionName()];
            if (reused && attempt == 0 && (statementsLost(code) || gone)) {
                list.clear();
                if (gone && !reopen())
                    return -1;
                continue;
            }
            // Dropped before the failure is handled: a lost connection goes with every
            // statement it kept.
            list.pop_front();
            failed(e, asql, unlogged);
            return -1;
        }
        return -1;
    } catch (...) {
        return caught(asql);
    }
}

int txdb::caught(const QString& asql)
{
    m_lastError = currentExceptionText();
    m_lastErrorCode = 0;
    vyrn().error(QStringLiteral("ERROR ") + asql, m_lastError);
    return -1;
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
    ThreadConnections& mine = threadConnections();
    if (auto it = mine.shapes.find(key); it != mine.shapes.end() && !it->second.second.hasExpired())
        return it->second.first;
    const std::optional<QSqlRecord> cols = columns(table);
    if (!cols)
        return std::nullopt;
    TableShape s {*cols, QString(), {}};
    // Every index of the table, a column a row: the primary key and the unique indexes of a
    // single whole column (not of its first characters) are kept.
    if (nq(QStringLiteral(
               "SELECT INDEX_NAME, COLUMN_NAME, NON_UNIQUE, SUB_PART IS NULL FROM information_schema.STATISTICS "
               "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? ORDER BY INDEX_NAME, SEQ_IN_INDEX"),
           {table}) < 0)
        return std::nullopt;
    struct Index {
        QStringList columns;
        bool unique = false;
        bool whole = true;
    };
    std::map<QString, Index> indexes;
    while (q->next()) {
        Index& index = indexes[q->value(0).toString()];
        index.columns << q->value(1).toString();
        index.unique = q->value(2).toInt() == 0;
        index.whole = index.whole && q->value(3).toInt() == 1;
    }
    q->finish();
    for (const auto& [name, index] : indexes) {
        if (!index.unique || index.columns.size() != 1)
            continue;
        if (name == QLatin1String("PRIMARY"))
            s.primaryKey = index.columns.first();
        if (index.whole)
            s.uniqueColumns << index.columns.first();
    }
    // A changed table is seen within seconds without asking the server on every row.
    mine.shapes[key] = {s, QDeadlineTimer(5000)};
    return s;
}
