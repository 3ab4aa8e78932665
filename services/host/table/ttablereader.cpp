/*
 * Keeps one table in memory on a loop thread. Each Work pass connects if needed and runs the
 * SELECT from statement() through a statement kept on the thread's own connection. It then
 * rebuilds the key-to-row map and, when doJson is on, the table text with its ready answer. Other
 * threads take the array and rows as shared pointers under m_lock, so a pass replaces them whole.
 * A failed pass keeps the last rows and is logged once until a pass succeeds. A changed text
 * raises nChanged. Each connection has its own name and is removed when the thread ends or the
 * reader is destroyed.
 */
#include "services/host/table/ttablereader.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "services/client/base/servicewire.h"
#include "services/host/table/sqlcolumntype.h"
#include "services/host/table/txdb.h"
#include "core/thread/unsharedcopy.h"

#include <QJsonValue>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

#include <algorithm>

ZR_REGISTER(tTableReader, "x.db.table")
{
    c.prop("tn", &tTableReader::tn);
    c.prop("kf", &tTableReader::kf);
    c.prop("Query", &tTableReader::getQuery, &tTableReader::setQuery);
    c.prop("AllFields", &tTableReader::getAllFields, &tTableReader::setAllFields);
    c.prop("doJson", &tTableReader::getdoJson, &tTableReader::setdoJson);
    c.prop("working", &tTableReader::getworking, nullptr);
    c.prop("LastCount", &tTableReader::getLastCount, nullptr).attr(QStringLiteral("TW"));
    c.prop("NotifyChanged", &tTableReader::getNotifyChanged, &tTableReader::setNotifyChanged);
    c.prop("onAfterFirstRun", &tTableReader::onAfterFirstRun);
    c.prop("onAfterEveryRun", &tTableReader::onAfterEveryRun);
}

namespace {
// Shared by all readers, so no two connections get the same Qt connection name.
std::atomic<quint64> g_connections {0};

// Wraps the name in backticks and doubles any backtick inside it, so a`b becomes `a``b`.
QString quoted(const QString& identifier)
{
    QString s = identifier;
    s.replace(u'`', QStringLiteral("``"));
    return u'`' + s + u'`';
}
} // namespace

tTableReader::~tTableReader()
{
    Stop();
    // A reader whose passes were run by its owner (never started) still holds their connection.
    disconnect();
}

void tTableReader::init()
{
    inherited::init();
    nChanged = std::make_unique<txNotify>(this);
    vyrn().Send(QStringLiteral("TTR init: datesasStrings"), DatesAsStrings.load(), xNormal);
}

QString tTableReader::getQuery() const
{
    std::lock_guard g(m_lock);
    return m_query;
}

void tTableReader::setQuery(const QString& v)
{
    std::lock_guard g(m_lock);
    m_query = v;
}

QStringList tTableReader::getFields() const
{
    std::lock_guard g(m_lock);
    return unsharedCopy(m_fields);
}

void tTableReader::AddField(const QString& afield)
{
    std::lock_guard g(m_lock);
    // Names are compared without regard to case, so adding "Name" after "name" changes nothing.
    // The list is sorted without case, so the statement's column order does not depend on the
    // order of the calls.
    for (const QString& f : m_fields)
        if (f.compare(afield, Qt::CaseInsensitive) == 0)
            return;
    m_fields.append(afield);
    std::sort(m_fields.begin(), m_fields.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

bool tTableReader::getAllFields() const
{
    std::lock_guard g(m_lock);
    // An empty field list means every column, and the statement then selects *.
    return m_fields.isEmpty();
}

void tTableReader::setAllFields(bool v)
{
    // Only true has an effect, and it clears the chosen fields; false is ignored.
    if (!v)
        return;
    std::lock_guard g(m_lock);
    m_fields.clear();
}

std::shared_ptr<const THotArray> tTableReader::JsonArray() const
{
    std::lock_guard g(m_lock);
    return m_array;
}

std::shared_ptr<const TDBRow> tTableReader::Get(const QString& akey) const
{
    std::lock_guard g(m_lock);
    return m_rows.value(akey);
}

QStringList tTableReader::GetList(const QString& akey) const
{
    // The row is taken under the lock and read after it; a pass replaces rows and never edits a
    // stored one.
    const std::shared_ptr<const TDBRow> row = Get(akey);
    return row ? row->values() : QStringList();
}

QString tTableReader::statement() const
{
    QString columns = QStringLiteral("*");
    QString query;
    {
        std::lock_guard g(m_lock);
        // For example, fields a and b`c with tn t give SELECT `a`,`b``c` FROM `t`. A Query of
        // WHERE x=1 is then appended after a blank.
        if (!m_fields.isEmpty()) {
            QStringList q;
            for (const QString& f : m_fields)
                q << quoted(f);
            columns = q.join(u',');
        }
        // Copied under the lock, so a setQuery during a pass takes effect with the next statement.
        query = m_query;
    }
    QString sql = QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM ") + quoted(tn);
    if (!query.isEmpty())
        sql += u' ' + query;
    return sql;
}

void tTableReader::failedPass(const QString& what, const QString& why)
{
    // Only the first failure after a good pass is logged; readRows clears m_failing when a query
    // works again.
    if (m_failing)
        return;
    m_failing = true;
    vyrn().error(what, why + QStringLiteral(" (the last rows stay; tried again at every pass)"), xError);
}

bool tTableReader::connect()
{
    if (m_db.isValid() && KeptStatement::closedWhileIdle(KeptStatement::connectionOf(m_db))) {
        // Let go by the server during the pause (its idle limit, a restart): nothing was sent on
        // it, so it is made again before the pass, which is no failure.
        vyrn().Send(QStringLiteral("TableReader: the server had closed the connection; made again ") + tn, xNormal);
        disconnect();
    }
    if (m_db.isValid())
        return true;
    if (!connector) {
        vyrn().error(QStringLiteral("ttablereader.connect"), QStringLiteral("No database connection for ") + tn,
                     xError);
        return false;
    }
    // Each connection gets a new name, such as ttablereader-0 and then ttablereader-1; disconnect
    // removed the previous one.
    m_connectionName = QStringLiteral("ttablereader-%1").arg(g_connections.fetch_add(1));
    QSqlDatabase db = connector(m_connectionName);
    // A connection that opened without a MariaDB handle cannot hold a KeptStatement, so it is
    // refused as well.
    if (!db.isOpen() || !KeptStatement::connectionOf(db)) {
        failedPass(QStringLiteral("ttablereader.connect"),
                   db.isOpen() ? QStringLiteral("not a MariaDB connection") : dbErrorText(db.lastError()));
        // The local handle is dropped before disconnect removes the name, because Qt removes a
        // connection cleanly only when no QSqlDatabase copy still refers to it.
        db = QSqlDatabase();
        disconnect();
        return false;
    }
    m_db = db;
    return true;
}

void tTableReader::disconnect()
{
    // The statement belongs to the connection: it goes first.
    m_statement.reset();
    m_db = QSqlDatabase();
    // A reader that never connected has no name, so nothing is registered to remove.
    if (m_connectionName.isEmpty())
        return;
    if (QSqlDatabase::contains(m_connectionName)) {
        // Passing false fetches the handle without opening it, so closing it does not reconnect
        // first.
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
    m_connectionName.clear();
}

void tTableReader::Execute()
{
    // The inherited Execute runs the loop; disconnect follows once it returns, still on this
    // thread.
    inherited::Execute();
    // The connection belongs to this thread: it goes with it.
    disconnect();
}

bool tTableReader::runKept(const QString& asql, bool& reused)
{
    st_mysql* const handle = KeptStatement::connectionOf(m_db);
    // The kept statement is reused only for the same connection handle and the same text, and only
    // while it is not stale. A changed Query or a new connection prepares a new one.
    reused = m_statement && m_statement->connection() == handle && m_statementText == asql && !m_statement->stale();
    if (!reused) {
        m_statement.reset();
        if (!handle)
            return false;
        m_statement = std::make_unique<KeptStatement>(handle, asql);
        m_statementText = asql;
        if (!m_statement->ok())
            return false;
    }
    m_statement->finish();
    // No values are bound, because the SELECT is built from the reader's settings alone.
    return m_statement->exec({});
}

int tTableReader::nq(const QString& asql)
{
    if (!m_db.isValid())
        return -1;
    bool reused = false;
    bool ok = runKept(asql, reused);
    // A kept statement can fail where a new one would not (the table's columns changed since it
    // was prepared): once more with a new one.
    if (!ok && reused) {
        m_statement.reset();
        ok = runKept(asql, reused);
    }
    if (!ok) {
        // If no statement could be made, the error is a connection error with native code 2006, so
        // the check below drops the connection.
        const QSqlError e = m_statement
            ? m_statement->lastError()
            : QSqlError(QStringLiteral("no connection"), QString(), QSqlError::ConnectionError, QStringLiteral("2006"));
        m_statement.reset();
        failedPass(asql, dbErrorText(e));
        // A lost or timed-out connection is made again on the next pass; the rows of the last
        // good pass stay.
        const int code = e.nativeErrorCode().toInt();
        if (!m_db.isOpen() || e.type() == QSqlError::ConnectionError || code == 2006 || code == 2013 || code == 2055)
            disconnect();
        return -1;
    }
    // Clamping at 0 keeps a successful run from reading as the -1 of failure.
    return std::max(m_statement->size(), 0);
}

bool tTableReader::readRows(bool doJson, bool* changed)
{
    if (!connect())
        return false;
    if (nq(statement()) < 0)
        return false;
    // The first good pass after failures is logged once, and this lets failedPass log the next
    // failure.
    if (m_failing) {
        m_failing = false;
        vyrn().Send(QStringLiteral("TableReader reads again ") + tn, xNormal);
    }

    KeptStatement& q = *m_statement;
    const QSqlRecord record = q.record();
    auto columns = std::make_shared<const QList<TableColumn>>(sqlTableColumns(record));
    // Columns are compared by name and type with the last pass. Only when they differ is the set
    // stored and each unreadable (Other) column logged, so such a column is logged once per layout
    // change rather than on every pass.
    if (!(m_lastColumns.size() == columns->size() &&
          std::equal(
              m_lastColumns.begin(), m_lastColumns.end(), columns->begin(),
              [](const TableColumn& a, const TableColumn& b) { return a.name == b.name && a.type == b.type; }))) {
        m_lastColumns = *columns;
        for (const TableColumn& c : *columns)
            if (c.type == TableColumnType::Other)
                vyrn().error(tn + QStringLiteral(" Cannot read field ") + c.name, record.field(c.name).typeID(),
                             xError);
    }
    const int n = columns->size();
    // With no kf, or a kf that names no column of the result (indexOf gives -1), rows are keyed by
    // position.
    const int keyColumn = kf.isEmpty() ? -1 : record.indexOf(kf);
    const TableTextWriter writer(*columns, DatesAsStrings.load());

    QHash<QString, std::shared_ptr<const TDBRow>> rows;
    QByteArray text;
    QByteArray firstRow;
    {
        std::lock_guard g(m_lock);
        // Reserving the last text's size plus a margin lets an unchanged table build its text
        // without regrowing.
        if (m_array)
            text.reserve(m_array->text.size() + 64);
    }
    text.append('[');
    int position = 0;
    while (q.next()) {
        QList<QVariant> values;
        values.reserve(n);
        for (int i = 0; i < n; ++i)
            values.append(q.value(i));
        auto row = std::make_shared<TDBRow>();
        row->tn = tn;
        row->doJson = doJson;
        // An empty key text also falls back to the position, so the third row with an empty key is
        // stored under "2". A key repeated in a later row replaces the earlier row in the hash.
        QString key = keyColumn >= 0 ? TableTextWriter::valueText(values[keyColumn]) : QString();
        if (key.isEmpty())
            key = QString::number(position);
        row->Key = key;
        if (doJson) {
            row->JsonObject = writer.rowText(values);
            // Rows are joined by commas inside brackets: two rows give [{...},{...}], and no rows
            // give [].
            if (position > 0)
                text.append(',');
            text.append(row->JsonObject);
            if (position == 0)
                firstRow = row->JsonObject;
        }
        row->setRow(columns, std::move(values));
        rows.insert(key, std::move(row));
        ++position;
    }
    text.append(']');
    q.finish();

    std::shared_ptr<const THotArray> array;
    std::shared_ptr<const THotArray> last;
    {
        std::lock_guard g(m_lock);
        last = m_array;
    }
    // An unchanged table keeps the array it had, with its answer already made.
    if (doJson && last && last->text == text) {
        array = last;
    } else if (doJson) {
        // The text is pure ASCII, so reading it as Latin-1 loses nothing.
        QByteArray answer = wireValue(QJsonValue(QString::fromLatin1(text))).body;
        array = std::make_shared<const THotArray>(
            THotArray {std::move(text), position, std::move(firstRow), std::move(answer)});
    }
    {
        std::lock_guard g(m_lock);
        // The first table is no change; an empty table after rows is one.
        *changed = array && m_array && m_array != array && m_array->text != array->text;
        // With doJson off, array is null, so JsonArray then answers nullptr. The array and the
        // rows are swapped under one lock, so readers see both from the same pass.
        m_array = std::move(array);
        m_rows = std::move(rows);
    }
    // The count is the number of rows read, including rows later replaced in the hash by a
    // repeated key.
    m_lastCount.store(position);
    return true;
}

void tTableReader::Work()
{
    inherited::Work();
    // When getkill() is set, the pass does nothing, not even GotData or the run events.
    if (getkill())
        return;
    m_working.store(true);
    bool changed = false;
    try {
        readRows(getdoJson(), &changed);
    } catch (const std::exception&) {
        vyrn().error(QStringLiteral("ttablereader.work"), currentExceptionText(), xError);
        // A pass that threw raises no change, and m_working is still cleared below.
        changed = false;
    }
    if (changed) {
        // Tables are logged by their size: rows can hold PINs.
        const std::shared_ptr<const THotArray> a = JsonArray();
        vyrn().Send(QStringLiteral("CHANGED ") + tn, a ? a->count : 0, xNormal);
    }
    setNotifyChanged(true);
    if (getNotifyChanged() && changed)
        nChanged->Notify(this);
    m_working.store(false);
    GotData();
    // onAfterFirstRun runs when getLoopCount() is 1, whether or not that pass read rows.
    if (getLoopCount() == 1) {
        vyrn().Send(QStringLiteral("TableReader live ") + tn, xNormal);
        if (onAfterFirstRun)
            onAfterFirstRun(this);
    }
    if (onAfterEveryRun)
        onAfterEveryRun(this);
}
