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

#include <algorithm>
#include <atomic>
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
// Counts the times the server refused a new prepared statement (it holds as many as it allows):
// every thread then gives back the statements its connections keep, at its next statement.
std::atomic<quint64> g_keptGivenBack {0};

// The server's count of prepared statements is at its limit (max_prepared_stmt_count).
constexpr int kTooManyStatements = 1461;
// The server killed the connection (KILL CONNECTION, a shutdown).
constexpr int kConnectionKilled = 1927;

// Failures after which the connection is of no more use: it was gone before the statement was
// sent (2006), went or timed out while the server had it (2013), or was found broken (2055), or
// the server killed it (1927).
bool connectionLost(int code)
{
    return code == 2006 || code == 2013 || code == 2055 || code == kConnectionKilled;
}

// A failure of the connection rather than of the statement: the client library's own (2000 and
// up), a kill, and ours, which have no code.
bool isConnectionFailure(int code)
{
    return code == 0 || (code >= 2000 && code < 3000) || code == kConnectionKilled;
}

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
    // g_keptGivenBack when this thread last gave its statements back.
    quint64 givenBack = 0;
    // Emptied, not erased: a caller may hold a list.
    void giveBackKept()
    {
        for (auto& [name, list] : kept)
            list.clear();
        givenBack = g_keptGivenBack.load();
    }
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
        databaseGate().failure(QStringLiteral("txdb connect"), dbErrorText(d.lastError()));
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
                databaseGate().failure(QStringLiteral("txdb connect"), dbErrorText(c.lastError()));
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
        if (!ready(asql))
            return -1;
        q->finish();
        q->clear();
        q->setForwardOnly(true);
        if (!limitReads(asql))
            return -1;
        QElapsedTimer took;
        took.start();
        bool ok = q->prepare(asql);
        // A prepare runs nothing: once more on a connection made again when the server had
        // closed this one, or after giving back the kept statements when it holds too many.
        const int code = ok ? 0 : q->lastError().nativeErrorCode().toInt();
        if (!ok && code == kTooManyStatements)
            giveBackKept();
        if (!ok && (code == kTooManyStatements || (goneBefore(code, took.elapsed()) && reopen()))) {
            q = std::make_unique<QSqlQuery>(c);
            q->setForwardOnly(true);
            ok = limitReads(asql) && q->prepare(asql);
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
    // Without a code the error is the driver's or ours, which quote no value either.
    if (code.isEmpty())
        return e.driverText().isEmpty() ? QStringLiteral("error (no code)")
                                        : QStringLiteral("error: ") + e.driverText();
    return QStringLiteral("error ") + code;
}

void txdb::failed(const QSqlError& e, const QString& asql, int unlogged)
{
    m_lastError = dbErrorText(e);
    m_lastErrorCode = e.nativeErrorCode().toInt();
    // Failures of the connection come as often as calls while the database is down: counted
    // per kind and interval. The server's own errors are each the call's.
    if (isConnectionFailure(m_lastErrorCode))
        databaseGate().failure(QStringLiteral("ERROR ") + asql, m_lastError);
    else if (unlogged == 0 || m_lastErrorCode != unlogged)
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
    // Asked of a prepare only, which runs nothing. The server answers "gone" at once for a
    // connection it closed (an idle one it let go, a restart, a kill); a lost connection that
    // took about the read limit timed out, and a second try would wait that long again.
    return code == 2006 || (code == 2013 && ms < qint64(dbSettings().readTimeoutS) * 500);
}

bool txdb::ready(const QString& asql)
{
    ThreadConnections& mine = threadConnections();
    if (mine.givenBack != g_keptGivenBack.load()) {
        // The server ran out of prepared statements: another thread asks for them back.
        mine.giveBackKept();
        m_kept = nullptr;
    }
    if (!c.isValid())
        return true;
    st_mysql* const handle = KeptStatement::connectionOf(c);
    if (handle && KeptStatement::closedWhileIdle(handle)) {
        // Closed by the server since the last statement (its idle limit, a restart, a kill):
        // nothing was sent on it, so it is made again before the statement goes out.
        vyrn().Send(QStringLiteral("txdb: the server had closed the connection; made again"), c.connectionName());
        if (!reopen())
            return false;
        q = std::make_unique<QSqlQuery>(c);
        return true;
    }
    if (!handle) {
        // Not open: its connect failed, and said why. No statement goes to a closed connection.
        failed(QSqlError(QStringLiteral("the connection is not open"), QString(), QSqlError::ConnectionError,
                         QStringLiteral("2006")),
               asql);
        return false;
    }
    return true;
}

bool txdb::limitReads(const QString& asql)
{
    const qint64 left = CallDeadline::remainingMs();
    if (left == 0) {
        failed(QSqlError(QStringLiteral("the call's time on the database was over before the statement was sent"),
                         QString(), QSqlError::StatementError),
               asql);
        return false;
    }
    // Each statement of a call waits for the server at most the time the call has left.
    const int full = dbReadLimitMs();
    if (st_mysql* const handle = KeptStatement::connectionOf(c))
        KeptStatement::setReadLimitMs(handle, left < 0 ? full : int(std::min<qint64>(left, full)));
    return true;
}

void txdb::giveBackKept()
{
    // Every statement this thread keeps goes now; the other threads give theirs at their next.
    g_keptGivenBack.fetch_add(1);
    threadConnections().giveBackKept();
    m_kept = nullptr;
    vyrn().Send(QStringLiteral("txdb: the server holds as many prepared statements as it allows; the kept ones are "
                               "given back"),
                QVariant());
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
    databaseGate().failure(QStringLiteral("txdb connect"), m_lastError);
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
// Failures that prove the server never ran the statement, after which it may be run again on a
// statement prepared anew: the server did not know the statement (1243), it was never sent (2006:
// the connection had gone before), the client had closed it with the connection it had (2056).
// And one of a statement that gives rows, whose columns changed since it was prepared (2057): it
// ran, but reads only, and a second run reads again. Any other failure after the statement was
// sent (a connection lost while the server had it, a time-out) may follow a run: it is not run
// again.
bool neverRanOrReadsOnly(int code)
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
        // One whose columns were renamed since it was prepared is prepared anew.
        if (it != list.end() && it->statement->stale()) {
            list.erase(it);
            it = list.end();
        }
        reused = it != list.end();
        if (reused) {
            list.splice(list.begin(), list, it);
            return list.front().statement.get();
        }
        if (!limitReads(asql))
            return nullptr;
        QElapsedTimer took;
        took.start();
        auto k = std::make_unique<KeptStatement>(handle, asql);
        if (!k->ok()) {
            const QSqlError e = k->lastError();
            const int code = e.nativeErrorCode().toInt();
            // A prepare runs nothing: once more after giving back the kept statements when the
            // server holds too many, or on a connection made again when the server had closed it.
            if (attempt == 0 && code == kTooManyStatements) {
                giveBackKept();
                continue;
            }
            if (attempt == 0 && goneBefore(code, took.elapsed()) && reopen())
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
        if (!ready(asql))
            return -1;
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool reused = false;
            KeptStatement* k = keptFor(asql, reused);
            if (!k || !limitReads(asql))
                return -1;
            if (k->exec(binds)) {
                databaseGate().reached();
                m_kept = k;
                return k->isSelect() ? k->size() : k->numRowsAffected();
            }
            const QSqlError e = k->lastError();
            const int code = e.nativeErrorCode().toInt();
            std::list<KeptByText>& list = threadConnections().kept[c.connectionName()];
            if (attempt == 0 && neverRanOrReadsOnly(code)) {
                list.clear();
                m_kept = nullptr;
                if (code == 2006 && !reopen())
                    return -1;
                continue;
            }
            // Dropped before the failure is handled: a lost connection goes with every
            // statement it kept.
            list.pop_front();
            failed(e, asql, unlogged);
            if (connectionLost(code) || code == kConnectionKilled)
                vyrn().error(QStringLiteral("ERROR ") + asql,
                             QStringLiteral("the connection was lost after the statement was sent: it may have run, "
                                            "and is not run again"));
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
