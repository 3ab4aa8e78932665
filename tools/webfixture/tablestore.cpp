#include "tools/webfixture/tablestore.h"

#include "core/persistence/xj.h"
#include "core/reflection/reflect.h"
#include "services/client/base/servicewire.h"
#include "services/client/table/idbservice.h"
#include "services/client/ws/txwsconnectinfo.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTime>

#include <functional>
#include <memory>

namespace {
// True for the integer column types, which columnValue() stores as qint64.
bool isWhole(TableColumnType t)
{
    switch (t) {
    case TableColumnType::ShortInt:
    case TableColumnType::SmallInt:
    case TableColumnType::Word:
    case TableColumnType::Integer:
    case TableColumnType::AutoInc:
    case TableColumnType::LargeInt:
        return true;
    default:
        return false;
    }
}

// A value of a table file or of a written JSON object as the column holds it.
QVariant columnValue(TableColumnType t, const QJsonValue& v)
{
    // Null and absent members become a null QVariant whatever the column type.
    if (v.isNull() || v.isUndefined())
        return QVariant();
    switch (t) {
    case TableColumnType::Boolean:
        // A non-Boolean JSON value is kept as its text, so a Boolean column may hold a bool or a
        // string.
        return v.isBool() ? QVariant(v.toBool()) : QVariant(v.toVariant().toString());
    case TableColumnType::Float:
    case TableColumnType::Single:
        return v.isDouble() ? QVariant(v.toDouble()) : QVariant(v.toString());
    case TableColumnType::Date:
        // ISO text is parsed; a JSON value that is not a string passes through as its variant.
        return v.isString() ? QVariant(QDate::fromString(v.toString(), Qt::ISODate)) : v.toVariant();
    case TableColumnType::Time:
        return v.isString() ? QVariant(QTime::fromString(v.toString(), Qt::ISODateWithMs)) : v.toVariant();
    case TableColumnType::DateTime:
    case TableColumnType::TimeStamp:
        // Text goes through wallDateTimeFromText(), a number is kept as a double, and anything
        // else becomes null.
        if (v.isString())
            return wallDateTimeFromText(v.toString());
        return v.isDouble() ? QVariant(v.toDouble()) : QVariant();
    case TableColumnType::Blob:
        // Blob text is stored as its UTF-8 bytes.
        return v.toString().toUtf8();
    default:
        break;
    }
    // Integers: a double is truncated toward zero (3.9 gives 3), a bool gives 1 or 0, and text
    // must parse as a whole number ("12" gives 12, while "1.5" or "abc" give null).
    if (isWhole(t)) {
        if (v.isDouble())
            return qint64(v.toDouble());
        if (v.isBool())
            return qint64(v.toBool() ? 1 : 0);
        bool ok = false;
        const qint64 i = v.toString().toLongLong(&ok);
        return ok ? QVariant(i) : QVariant();
    }
    // The remaining types keep strings as they are and store other values as TableTextWriter's
    // text.
    if (v.isString())
        return v.toString();
    return TableTextWriter::valueText(v.toVariant());
}

QJsonValue resultValue(TableColumnType t, const QVariant& v)
{
    if (TableTextWriter::isNullValue(v))
        return QJsonValue(QJsonValue::Null);
    // Integer columns other than LargeInt answer JSON numbers. LargeInt and the remaining types
    // answer their text, except a Boolean column holding an actual bool.
    if (isWhole(t) && t != TableColumnType::LargeInt)
        return QJsonValue(v.toLongLong());
    if (t == TableColumnType::Boolean && v.metaType().id() == QMetaType::Bool)
        return QJsonValue(v.toBool());
    return QJsonValue(TableTextWriter::valueText(v));
}

// Matching ignores case, the first column with that name wins, and -1 means no column has it.
int columnIndex(const FixtureTable& t, const QString& name)
{
    for (qsizetype i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// A 200 result carrying a scalar value.
ServiceResult value(const QJsonValue& v)
{
    ServiceResult r;
    r.value = v;
    return r;
}

QString missing(const QString& table)
{
    return QStringLiteral("Table '%1' doesn't exist").arg(table);
}

// Renders the whole table once and keeps the text in hotText and hotTextMade, which are written
// through a const reference. find() clears them, so any write must go through find() and not
// table().
const QString& hotTableText(const FixtureTable& t)
{
    if (!t.hotTextMade) {
        TableTextWriter w(t.columns);
        for (const QList<QVariant>& row : t.rows)
            w.addRow(row);
        t.hotText = QString::fromLatin1(w.tableText());
        t.hotTextMade = true;
    }
    return t.hotText;
}

QList<TableColumn> plexoColumns(std::initializer_list<std::pair<const char*, TableColumnType>> list)
{
    QList<TableColumn> c;
    for (const auto& [name, type] : list)
        c.append({QString::fromLatin1(name), type});
    return c;
}

// One Plexo table of `n` rows; `row(i, filler)` gives row i (1-based), with `filler` in its
// padded member.
template<class Row> FixtureTable plexoTable(const QString& name, QList<TableColumn> columns, int n, int pad, Row row)
{
    FixtureTable t;
    t.name = name;
    t.columns = std::move(columns);
    t.rows.reserve(n);
    // The filler is pad copies of 'x', and a pad of 0 gives the bare row.
    const QString filler(pad, u'x');
    for (int i = 1; i <= n; ++i)
        t.rows.append(row(i, filler));
    return t;
}

// The size of the GetHotTable answer body this table would produce, as wireValue() encodes it.
qint64 hotAnswerBytes(const FixtureTable& t)
{
    return wireValue(QJsonValue(hotTableText(t))).body.size();
}
} // namespace

// Everything is built in a local map first, so a failing file leaves m_dir, m_files and m_tables
// as they were. On failure *error is written, so the pointer must not be null.
bool TableStore::load(const QString& dir, QString* error)
{
    QHash<QString, FixtureTable> read;
    const QDir tables(QDir(dir).filePath(QStringLiteral("tables")));
    // Files are read in name order. Names that differ only in case map to the same upper-case key,
    // so the later file wins.
    for (const QString& fileName : tables.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile f(tables.filePath(fileName));
        QJsonParseError pe;
        const QJsonDocument doc =
            f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll(), &pe) : QJsonDocument();
        // A file that cannot be opened, a parse error and a non-object document all fail the load.
        if (!doc.isObject()) {
            *error = QStringLiteral("%1 is no table file").arg(f.fileName());
            return false;
        }
        FixtureTable t;
        // The table's name is the file name without its ".json".
        t.name = fileName.chopped(5);
        for (const QJsonValue& c : doc.object().value(QLatin1String("columns")).toArray()) {
            // Each column is a [name, type name] array, and an unknown type name fails the load.
            const std::optional<TableColumnType> type = tableColumnTypeFromName(c.toArray().at(1).toString());
            if (!type) {
                *error = QStringLiteral("%1: unknown column type %2").arg(f.fileName(), c.toArray().at(1).toString());
                return false;
            }
            t.columns.append({c.toArray().at(0).toString(), *type});
        }
        for (const QJsonValue& row : doc.object().value(QLatin1String("rows")).toArray()) {
            QList<QVariant> values;
            // Row values are taken by position: missing entries become null, and entries past the
            // last column are ignored.
            for (qsizetype i = 0; i < t.columns.size(); ++i)
                values.append(columnValue(t.columns[i].type, row.toArray().at(i)));
            t.rows.append(values);
        }
        read.insert(t.name.toUpper(), t);
    }
    m_dir = dir;
    m_files = read;
    reset();
    return true;
}

void TableStore::reset()
{
    // Discards all writes and generated tables, restoring the tables as loaded.
    m_tables = m_files;
    m_wsMode = WsMode::Off;
}

const FixtureTable* TableStore::table(const QString& name) const
{
    // Lookup ignores case through the upper-case keys, and reading leaves the hot-text cache
    // alone.
    const auto it = m_tables.constFind(name.toUpper());
    return it == m_tables.cend() ? nullptr : &*it;
}

FixtureTable* TableStore::find(const QString& name)
{
    const auto it = m_tables.find(name.toUpper());
    if (it == m_tables.end())
        return nullptr;
    // Found to be changed: the text made for GetHotTable goes.
    it->hotTextMade = false;
    it->hotText.clear();
    return &*it;
}

bool TableStore::makePlexo(int rows, qint64 answerBytes, const QString& mac, qint64* largest, QString* error)
{
    using T = TableColumnType;
    // There is always at least one row. middle is the row whose device gets `mac`: 5 rows give 3,
    // and 4 rows give 2.
    const int n = qMax(1, rows);
    const int middle = (n + 1) / 2;
    // Each row carries few members (a row needs only its AOG), so that about 29,000 of them fit
    // in an answer.
    const auto users = [n](int pad) {
        return plexoTable(QStringLiteral("USERS"),
                          plexoColumns({{"ID", T::AutoInc},
                                        {"AOG", T::String},
                                        {"CUSTOMER", T::Integer},
                                        {"email", T::String},
                                        {"pw", T::String},
                                        {"lastname", T::String},
                                        {"isadmin", T::Integer}}),
                          n, pad, [n](int i, const QString& filler) -> QList<QVariant> {
                              // CUSTOMER runs backwards as n + 1 - i, so user 1 pairs with
                              // customer n; every tenth user is an admin.
                              return {i,
                                      QStringLiteral("u%1").arg(i),
                                      n + 1 - i,
                                      QStringLiteral("user%1@plexo.test").arg(i),
                                      QStringLiteral("pin%1x").arg(i),
                                      QStringLiteral("L") + filler,
                                      i % 10 == 0 ? 1 : 0};
                          });
    };
    const auto customers = [n](int pad) {
        return plexoTable(QStringLiteral("CUSTOMERS"),
                          plexoColumns({{"ID", T::AutoInc},
                                        {"AOG", T::String},
                                        {"isOrg", T::Integer},
                                        {"OWNER", T::Integer},
                                        {"orgname", T::String},
                                        {"orgaddress", T::String},
                                        {"orgdomain", T::String}}),
                          n, pad, [n](int i, const QString& filler) -> QList<QVariant> {
                              // Odd customers have isOrg 1 and even ones 2, while OWNER runs
                              // backwards like the users' CUSTOMER.
                              return {i,
                                      QStringLiteral("c%1").arg(i),
                                      i % 2 == 1 ? 1 : 2,
                                      n + 1 - i,
                                      QStringLiteral("Org %1").arg(i),
                                      QStringLiteral("R") + filler,
                                      QStringLiteral("org%1.test").arg(i)};
                          });
    };
    const auto links = [n](int pad) {
        return plexoTable(
            QStringLiteral("LINKUsersDevices"),
            plexoColumns({{"ID", T::AutoInc}, {"AOG", T::String}, {"ID1", T::Integer}, {"ID2", T::Integer}}), n, pad,
            [n](int i, const QString& filler) -> QList<QVariant> {
                // The links table pads its AOG; ID1 runs forwards and ID2 backwards.
                return {i, QStringLiteral("l%1-").arg(i) + filler, i, n + 1 - i};
            });
    };
    // Every device except the middle one gets 02:00 followed by i's four bytes in upper-case hex,
    // so device 300 gives 02:00:00:00:01:2C.
    const auto devices = [n, middle, mac](int pad) {
        return plexoTable(QStringLiteral("DEVICES"),
                          plexoColumns({{"ID", T::AutoInc},
                                        {"AOG", T::String},
                                        {"CUSTOMER", T::Integer},
                                        {"CUSER", T::Integer},
                                        {"name", T::String},
                                        {"mac", T::String},
                                        {"notes", T::String}}),
                          n, pad, [n, middle, &mac](int i, const QString& filler) -> QList<QVariant> {
                              // Device i is linked to user n + 1 - i, who registered it.
                              const QString address = i == middle ? mac
                                                                  : QStringLiteral("02:00:%1:%2:%3:%4")
                                                                        .arg((i >> 24) & 0xFF, 2, 16, QLatin1Char('0'))
                                                                        .arg((i >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
                                                                        .arg((i >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                                                                        .arg(i & 0xFF, 2, 16, QLatin1Char('0'))
                                                                        .toUpper();
                              return {
                                  i,       QStringLiteral("d%1").arg(i), i, n + 1 - i, QStringLiteral("Amp %1").arg(i),
                                  address, QStringLiteral("N") + filler};
                          });
    };
    const std::function<FixtureTable(int)> makers[] = {users, customers, links, devices};
    // Tables are collected here and stored only after all four fit, so a failure leaves m_tables
    // unchanged. reset() restores m_files, so it removes these tables again.
    QList<FixtureTable> made;
    *largest = 0;
    // Spare bytes are spread evenly over the rows with rounding down: answerBytes 100,000, a bare
    // answer of 40,000 and 1,000 rows give 60 filler letters per row.
    for (const auto& make : makers) {
        const qint64 bare = hotAnswerBytes(make(0));
        // If a table with no filler is already too large, the call fails and *error is written.
        if (bare > answerBytes) {
            *error = QStringLiteral("%1 rows take %2 bytes, more than %3").arg(n).arg(bare).arg(answerBytes);
            return false;
        }
        // The filler is plain letters, one byte each in the answer as in the row.
        FixtureTable t = make(int((answerBytes - bare) / n));
        *largest = qMax(*largest, hotAnswerBytes(t));
        // *largest ends as the largest of the four padded answers.
        made.append(std::move(t));
    }
    // QHash::insert copies whatever it is given; the assignment moves.
    for (FixtureTable& t : made)
        m_tables[t.name.toUpper()] = std::move(t);
    return true;
}

QHash<QString, ServiceDispatch::Handler> TableStore::handlers()
{
    // text reads a named argument as a string, which is empty when the argument is absent or not a
    // string.
    const auto text = [](const QJsonObject& a, const char* n) { return a.value(QLatin1String(n)).toString(); };
    QHash<QString, ServiceDispatch::Handler> h;
    // ServiceDispatch::serve() matches these names without regard to case. HasWS is true whenever
    // the mode is not Off.
    h.insert(QStringLiteral("HasWS"), [this](const QJsonObject&) { return value(m_wsMode != WsMode::Off); });
    h.insert(QStringLiteral("WSConnectInfo"), [this](const QJsonObject&) {
        ServiceResult r;
        if (m_wsMode == WsMode::Off)
            return r; // 204: no endpoint
        // Otherwise the endpoint is this host, on the TLS or the plain port depending on the mode,
        // with the table service's name plus "WS" as its path, written to JSON by xj().
        std::unique_ptr<txWSConnectInfo> info(newObject<txWSConnectInfo>());
        info->Host = QStringLiteral("127.0.0.1");
        info->port = m_wsMode == WsMode::Tls ? m_wssPort : m_wsPort;
        info->PathName = IDBServiceContract().serviceName() + QStringLiteral("WS");
        info->svc = IDBServiceContract().serviceName();
        info->useSSL = m_wsMode == WsMode::Tls;
        r.object = xj(info.get(), true).toUtf8();
        return r;
    });
    // Sum adds A and B as doubles, and an absent argument counts as 0.
    h.insert(QStringLiteral("Sum"), [](const QJsonObject& a) {
        return value(a.value(QLatin1String("A")).toDouble() + a.value(QLatin1String("B")).toDouble());
    });
    h.insert(QStringLiteral("GetHotTable"), [this, text](const QJsonObject& a) {
        const FixtureTable* t = table(text(a, "atable"));
        // A table the service does not hold answers an empty text; an emptied one the empty
        // array, as the host does (it must not go on serving rows that were deleted).
        if (!t)
            return value(QString());
        return value(hotTableText(*t));
    });
    h.insert(QStringLiteral("GetHotRow"), [this, text](const QJsonObject& a) {
        const FixtureTable* t = table(text(a, "atable"));
        // GetHotRow answers the first row's text, or an empty text for an unknown or empty table.
        if (!t || t->rows.isEmpty())
            return value(QString());
        return value(QString::fromLatin1(TableTextWriter(t->columns).rowText(t->rows.first())));
    });
    h.insert(QStringLiteral("GetHotTableCount"), [this, text](const QJsonObject& a) {
        const FixtureTable* t = table(text(a, "atable"));
        // -1 tells an unknown table apart from an empty one.
        return value(!t ? -1 : int(t->rows.size()));
    });
    h.insert(QStringLiteral("UpdateTable"), [this, text](const QJsonObject& a) {
        // UpdateTable always answers the ID column, while UpdateTableRF names the column to answer
        // in aRF.
        return updateTable(text(a, "atable"), text(a, "aKF"), QStringLiteral("ID"), text(a, "aJO"));
    });
    h.insert(QStringLiteral("UpdateTableRF"), [this, text](const QJsonObject& a) {
        return updateTable(text(a, "atable"), text(a, "aKF"), text(a, "aRF"), text(a, "aJO"));
    });
    h.insert(QStringLiteral("GetTable"),
             [this, text](const QJsonObject& a) { return getTable(text(a, "atable"), text(a, "asql")); });
    h.insert(QStringLiteral("EchoString"), [text](const QJsonObject& a) { return value(text(a, "Value")); });
    h.insert(QStringLiteral("GetTableInfo"), [this, text](const QJsonObject& a) {
        const FixtureTable* t = table(text(a, "atable"));
        // An unknown table answers the error text as an ordinary value, not as a failure status.
        if (!t)
            return value(missing(text(a, "atable")));
        QStringList names;
        for (const TableColumn& c : t->columns)
            names << c.name;
        // Column names are joined with CRLF, in column order.
        return value(names.join(QStringLiteral("\r\n")));
    });
    // StartHotTable changes nothing and reports success.
    h.insert(QStringLiteral("StartHotTable"), [](const QJsonObject&) { return value(true); });
    return h;
}

ServiceResult TableStore::updateTable(const QString& atable, const QString& aKF, const QString& aRF, const QString& aJO)
{
    // Each rejected call answers JSON null: an unknown table, aJO that is not an object, an
    // unknown key or return column, or a key member that is absent or null.
    const ServiceResult none = value(QJsonValue(QJsonValue::Null));
    // find() runs first, so the hot-text cache is dropped even when the call is then rejected.
    FixtureTable* t = find(atable);
    const QJsonDocument doc = QJsonDocument::fromJson(aJO.toUtf8());
    if (!t || !doc.isObject())
        return none;
    const QJsonObject o = doc.object();
    const int key = columnIndex(*t, aKF);
    const int ret = columnIndex(*t, aRF);
    QJsonValue keyValue;
    // The key member is matched without regard to case, and if several match, the last one counts.
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        if (it.key().compare(aKF, Qt::CaseInsensitive) == 0)
            keyValue = it.value();
    if (key < 0 || ret < 0 || keyValue.isUndefined() || keyValue.isNull())
        return none;
    // The key is converted as its column would store it, and rows are then matched by text form,
    // so a JSON 5 finds a stored integer 5.
    const QString keyText = TableTextWriter::valueText(columnValue(t->columns[key].type, keyValue));

    QList<QVariant>* row = nullptr;
    // The last matching row is the one updated.
    for (QList<QVariant>& r : t->rows)
        if (TableTextWriter::valueText(r.value(key)) == keyText)
            row = &r;
    // With no match, a row is appended. AutoInc columns get one more than their largest value (IDs
    // 3 and 7 give 8, an empty table gives 1), and the key column then gets the key, even when the
    // key is the AutoInc column.
    if (!row) {
        QList<QVariant> added(t->columns.size());
        for (qsizetype i = 0; i < t->columns.size(); ++i) {
            if (t->columns[i].type != TableColumnType::AutoInc)
                continue;
            qint64 next = 1;
            for (const QList<QVariant>& r : std::as_const(t->rows))
                next = qMax(next, r.value(i).toLongLong() + 1);
            added[i] = next;
        }
        added[key] = columnValue(t->columns[key].type, keyValue);
        t->rows.append(added);
        row = &t->rows.last();
    }
    // Members that name no column are ignored, and a later member overwrites an earlier one for
    // the same column.
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const int c = columnIndex(*t, it.key());
        // The member "id", in any case, is never written.
        if (c < 0 || it.key().compare(QLatin1String("id"), Qt::CaseInsensitive) == 0)
            continue;
        (*row)[c] = columnValue(t->columns[c].type, it.value());
    }
    // The answer is the return column of the updated or added row, read after the writes.
    return value(resultValue(t->columns[ret].type, row->value(ret)));
}

ServiceResult TableStore::getTable(const QString& atable, const QString& asql) const
{
    // GetTable answers text only: an unknown table gives the missing-table message, and an
    // unusable filter gives a syntax-error message.
    const FixtureTable* t = table(atable);
    if (!t)
        return value(missing(atable));
    qsizetype n = t->rows.size();
    if (!asql.isEmpty()) {
        // The fixture understands one comparison: <column> = 'text' or <column> = number.
        static const QRegularExpression filter(
            QStringLiteral(R"(^\s*(\w+)\s*=\s*(?:'([^']*)'|(-?\d+(?:\.\d+)?))\s*$)"));
        const QRegularExpressionMatch m = filter.match(asql);
        const int c = m.hasMatch() ? columnIndex(*t, m.captured(1)) : -1;
        if (c < 0)
            return value(QStringLiteral("You have an error in your SQL syntax near '%1'").arg(asql));
        // Quoted text is used unless the comparison was a number: "name = ''" looks for empty
        // text, and "ID = 5" looks for the text 5.
        const QString want = m.capturedLength(2) > 0 || m.captured(3).isEmpty() ? m.captured(2) : m.captured(3);
        n = 0;
        // Counts rows whose value's text equals the wanted text exactly, including case.
        for (const QList<QVariant>& r : t->rows)
            n += TableTextWriter::valueText(r.value(c)) == want ? 1 : 0;
    }
    // No matching rows, or an empty table, answer an empty text; otherwise the answer reads, for
    // example, "OK 3 records".
    if (n == 0)
        return value(QString());
    return value(QStringLiteral("OK %1 records").arg(n));
}
