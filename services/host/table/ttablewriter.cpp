#include "services/host/table/ttablewriter.h"

#include "core/exceptiontext.h"
#include "core/json/xjsonreader.h"
#include "core/logger.h"
#include "core/persistence/xj.h"
#include "core/reflection/reflect.h"
#include "core/tdatetime.h"
#include "services/client/table/tabletextwriter.h"
#include "services/host/table/dbsettings.h"
#include "services/host/table/sqlcolumntype.h"
#include "services/host/table/sqldecimal.h"
#include "services/host/table/txdb.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSqlQuery>

#include <cmath>
#include <limits>
#include <tuple>

ZR_REGISTER(TTableWriter, "x.data.table")
{
    c.prop("tn", &TTableWriter::tn);
    c.prop("kf", &TTableWriter::kf);
    c.prop("RF", &TTableWriter::RF);
    c.prop("kfauto", &TTableWriter::kfauto);
    c.prop("IgnoreID", &TTableWriter::IgnoreID);
    c.prop("ForceKFInt", &TTableWriter::ForceKFInt);
    c.prop("AOGOnlyOnNew", &TTableWriter::AOGOnlyOnNew);
    c.prop("Query", &TTableWriter::Query);
}

namespace {
QVariant nullResult()
{
    return QVariant::fromValue(nullptr);
}

// The member of that name, exactly, else without regard to case.
QJsonValue memberValue(const QJsonObject& o, const QString& name)
{
    const QJsonValue v = o.value(name);
    if (!v.isUndefined())
        return v;
    for (auto it = o.begin(); it != o.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    return QJsonValue(QJsonValue::Undefined);
}

bool twDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Whether a JSON number was held as a whole number of 64 bits (Qt keeps those exactly).
bool twIsWhole(const QJsonValue& v)
{
    return v.isDouble() && v.toVariant().typeId() == QMetaType::LongLong;
}

// [-] digits [. digits]: a number's text that a DECIMAL reads exactly.
bool twPlainDecimal(QStringView t)
{
    qsizetype i = t.startsWith(u'-') ? 1 : 0;
    const qsizetype digitsFrom = i;
    while (i < t.size() && twDigit(t[i]))
        ++i;
    if (i == digitsFrom)
        return false;
    if (i < t.size() && t[i] == u'.') {
        const qsizetype fractionFrom = ++i;
        while (i < t.size() && twDigit(t[i]))
            ++i;
        if (i == fractionFrom)
            return false;
    }
    return i == t.size();
}

// A JSON number for a column that holds no date. A float column takes the double; any other the
// number as it was sent: a whole number Qt held in 64 bits, else (a whole number beyond them, more
// digits than a double holds) its text, for a number column as an unsigned 64-bit value where it
// fits and as DECIMAL digits otherwise, which the server converts (and refuses out of range).
QVariant twNumber(const QJsonValue& v, QStringView text, bool asDouble, bool numeric)
{
    const double d = v.toDouble();
    if (asDouble)
        return d;
    if (twIsWhole(v))
        return numeric ? QVariant(v.toInteger()) : QVariant(QString::number(v.toInteger()));
    if (!twPlainDecimal(text))
        return numeric ? QVariant(d) : QVariant(TableTextWriter::valueText(d));
    if (!numeric)
        return text.toString();
    if (!text.startsWith(u'-') && !text.contains(u'.')) {
        bool ok = false;
        const qulonglong u = text.toULongLong(&ok);
        if (ok)
            return u;
    }
    return QVariant::fromValue(SqlDecimal {text.toLatin1()});
}

// A wall time as a text names it: "yyyy-MM-dd", then "T" or a blank and "HH:mm[:ss[.f...]]",
// then a zone that is not applied ("Z", "+HH[:mm]", "-HH[:mm]"). The fraction is kept to the
// microsecond (cut, as the server cuts what a column does not hold).
struct TwWallTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micro = 0;
};

std::optional<TwWallTime> twWallTime(QStringView t)
{
    t = t.trimmed();
    qsizetype i = 0;
    const auto number = [&](int digits, int* out) {
        if (i + digits > t.size())
            return false;
        int n = 0;
        for (int k = 0; k < digits; ++k, ++i) {
            if (!twDigit(t[i]))
                return false;
            n = n * 10 + (t[i].unicode() - u'0');
        }
        *out = n;
        return true;
    };
    const auto sep = [&](QChar c) { return i < t.size() && t[i] == c && ++i; };
    TwWallTime w;
    if (!number(4, &w.year) || !sep(u'-') || !number(2, &w.month) || !sep(u'-') || !number(2, &w.day))
        return std::nullopt;
    if (i < t.size() && (t[i] == u'T' || t[i] == u' ')) {
        ++i;
        if (!number(2, &w.hour) || !sep(u':') || !number(2, &w.minute))
            return std::nullopt;
        if (sep(u':')) {
            if (!number(2, &w.second))
                return std::nullopt;
            if (i < t.size() && (t[i] == u'.' || t[i] == u',')) {
                const qsizetype from = ++i;
                int scale = 100000;
                for (; i < t.size() && twDigit(t[i]); ++i, scale /= 10)
                    w.micro += scale * (t[i].unicode() - u'0');
                if (i == from)
                    return std::nullopt;
            }
        }
        if (!sep(u'Z') && i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
            ++i;
            int zone = 0;
            if (!number(2, &zone))
                return std::nullopt;
            if (sep(u':') || (i < t.size() && twDigit(t[i])))
                if (!number(2, &zone))
                    return std::nullopt;
        }
    }
    if (i != t.size() || w.hour > 23 || w.minute > 59 || w.second > 59)
        return std::nullopt;
    // The zero date goes as it is; any other is a day of the years 1 to 9999.
    const bool zero = w.year == 0 && w.month == 0 && w.day == 0;
    if (!zero && (w.year < 1 || !QDate(w.year, w.month, w.day).isValid()))
        return std::nullopt;
    return w;
}

// A text for a date, date-time or time column: the wall time it names, to the microsecond, as the
// server reads it (bound as text: a QDateTime holds milliseconds only); nullopt for a text that
// names none. A time column also takes the server's own texts of a time ("-838:59:59").
std::optional<QVariant> twDateTimeText(const QString& text, QMetaType t)
{
    const std::optional<TwWallTime> w = twWallTime(text);
    if (!w)
        return t.id() == QMetaType::QTime ? std::optional<QVariant>(text) : std::nullopt;
    const QString day = QString::asprintf("%04d-%02d-%02d", w->year, w->month, w->day);
    const QString time = QString::asprintf("%02d:%02d:%02d.%06d", w->hour, w->minute, w->second, w->micro);
    if (t.id() == QMetaType::QDate)
        return QVariant(day);
    if (t.id() == QMetaType::QTime)
        return QVariant(time);
    return QVariant(day + u' ' + time);
}

// A day count for a date, date-time or time column, to the millisecond its 15 digits carry;
// nullopt outside the years 1 to 9999.
std::optional<QVariant> twDayCount(double d, QMetaType t)
{
    QDate date;
    QTime time;
    if (!splitTDateTime(d, &date, &time) || date.year() < 1 || date.year() > 9999)
        return std::nullopt;
    if (t.id() == QMetaType::QDate)
        return QVariant(date);
    if (t.id() == QMetaType::QTime)
        return QVariant(time);
    // In no zone: bound as the wall time it names, also one the local clock skips.
    return QVariant(QDateTime(date, time, Qt::UTC));
}

// The text of every number member of a JSON object as it stands there, by member name.
QHash<QString, QString> twNumberTexts(const QString& json)
{
    QHash<QString, QString> out;
    try {
        XJSONReader r(json);
        r.ReadBeginObject();
        while (r.HasNext()) {
            const QString name = xjsonUnescape(r.ReadName());
            if (r.Peek() != jstoNumber) {
                r.SkipValue();
                continue;
            }
            // Peeking took the number: it ends where the reader stands.
            const qsizetype end = r.position();
            qsizetype from = end;
            while (from > 0 &&
                   (twDigit(json[from - 1]) || json[from - 1] == u'.' || json[from - 1] == u'-' ||
                    json[from - 1] == u'+' || json[from - 1] == u'e' || json[from - 1] == u'E'))
                --from;
            out.insert(name, json.mid(from, end - from));
            r.SkipValue();
        }
    } catch (const std::exception&) {
        // Read by Qt already: a text this reader refuses keeps its numbers as doubles.
        out.clear();
    }
    return out;
}

bool isFloatType(QMetaType t)
{
    return t.id() == QMetaType::Double || t.id() == QMetaType::Float;
}

bool isDateType(QMetaType t)
{
    return t.id() == QMetaType::QDateTime || t.id() == QMetaType::QDate || t.id() == QMetaType::QTime;
}

// Writers of one new key of one table wait for each other across every connection: the second
// select and the insert that follows it are one step for them.
class KeyLock {
public:
    KeyLock(txdb& db, const QString& database, const QString& table, const QString& column, const QVariant& key)
        : m_db(db)
    {
        QCryptographicHash h(QCryptographicHash::Sha1);
        for (const QString& part : {database, table, column.toLower(), TableTextWriter::valueText(key)}) {
            h.addData(part.toUtf8());
            h.addData(QByteArrayView("\0", 1));
        }
        m_name = QStringLiteral("zelvo.tw.") + QString::fromLatin1(h.result().toHex());
        m_held = m_db.kq(QStringLiteral("SELECT GET_LOCK(?, 10)"), {m_name}) > 0 && m_db.kept()->next() &&
            m_db.kept()->value(0).toInt() == 1;
        if (m_db.kept())
            m_db.kept()->finish();
    }
    ~KeyLock()
    {
        if (m_held && m_db.kq(QStringLiteral("SELECT RELEASE_LOCK(?)"), {m_name}) >= 0)
            m_db.kept()->finish();
    }
    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;
    bool held() const { return m_held; }

private:
    txdb& m_db;
    QString m_name;
    bool m_held = false;
};
} // namespace

TTableWriter::~TTableWriter() = default;

void TTableWriter::create()
{
    inherited::create();
    init();
}

void TTableWriter::init()
{
    m_db.reset(newObject<txdb>());
    RF = QStringLiteral("ID");
    AOGOnlyOnNew = true;
}

QSqlQuery* TTableWriter::getq() const
{
    return m_db ? m_db->q.get() : nullptr;
}

QVariant TTableWriter::GetVal(const QJsonObject& aJO, const QString& aName) const
{
    const QJsonValue v = memberValue(aJO, aName);
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        // A whole number the JSON held as one is exact in 64 bits.
        if (twIsWhole(v))
            return v.toInteger();
        return v.toDouble();
    default:
        return QVariant();
    }
}

tVType TTableWriter::VT(const QVariant& aval) const
{
    if (ForceKFInt)
        return vtInt;
    switch (aval.typeId()) {
    case QMetaType::QString:
        return vtString;
    case QMetaType::Int:
    case QMetaType::LongLong:
        return vtInt;
    default:
        return vtUnknown;
    }
}

std::optional<QVariant> TTableWriter::columnValue(const QSqlField& field, const QJsonValue& v, QStringView numberText)
{
    const QMetaType t = field.metaType();
    switch (v.type()) {
    case QJsonValue::Bool:
        return isWholeNumberType(t) || isFloatType(t) ? QVariant(v.toBool() ? 1 : 0) : QVariant(v.toBool());
    case QJsonValue::String:
        if (isDateType(t))
            return twDateTimeText(v.toString(), t);
        return v.toString();
    case QJsonValue::Double:
        if (isDateType(t))
            return twDayCount(v.toDouble(), t);
        return twNumber(v, numberText, isFloatType(t) && sqlColumnType(field) != TableColumnType::FMTBcd,
                        isWholeNumberType(t) || isFloatType(t));
    default:
        return QVariant(t);
    }
}

QJsonValue TTableWriter::wireValue(const QVariant& v)
{
    if (TableTextWriter::isNullValue(v))
        return QJsonValue(QJsonValue::Null);
    const QMetaType t = v.metaType();
    // Beyond what a JSON number holds exactly here: its digits.
    if (t.id() == QMetaType::ULongLong && v.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
        return QJsonValue(QString::number(v.toULongLong()));
    if (isWholeNumberType(t))
        return QJsonValue(v.toLongLong());
    if (isFloatType(t))
        return QJsonValue(v.toDouble());
    if (t.id() == QMetaType::Bool)
        return QJsonValue(v.toBool());
    if (t.id() == QMetaType::QDateTime)
        return QJsonValue(toTDateTime(v.toDateTime().date(), v.toDateTime().time()));
    if (t.id() == QMetaType::QDate)
        return QJsonValue(toTDateTime(v.toDate(), QTime(0, 0)));
    return QJsonValue(TableTextWriter::valueText(v));
}

bool TTableWriter::loadColumns()
{
    const QString table = allowedTable(tn);
    if (table.isEmpty()) {
        vyrn().error(QStringLiteral("TTableWriter"), QStringLiteral("table not served: ") + tn);
        return false;
    }
    const std::optional<txdb::TableShape> shape = m_db->shape(table);
    if (!shape)
        return false;
    m_columns = shape->columns;
    m_autoColumn.clear();
    for (int i = 0; i < m_columns.count(); ++i)
        if (m_columns.field(i).isAutoValue())
            m_autoColumn = m_columns.fieldName(i);
    m_primaryKey = shape->primaryKey;
    m_uniqueColumns = shape->uniqueColumns;
    return true;
}

std::optional<QString> TTableWriter::realColumn(const QString& name) const
{
    for (int i = 0; i < m_columns.count(); ++i)
        if (m_columns.fieldName(i).compare(name, Qt::CaseInsensitive) == 0)
            return m_columns.fieldName(i);
    return std::nullopt;
}

bool TTableWriter::autoKey(const QVariant& key) const
{
    if (m_autoColumn.isEmpty() || m_autoColumn.compare(kf, Qt::CaseInsensitive) != 0)
        return false;
    if (!key.isValid() || key.isNull())
        return true;
    bool ok = false;
    const qint64 n = key.toLongLong(&ok);
    return ok && (n == 0 || n == -1);
}

int TTableWriter::SelectAdd(const QString& afield, const QVariant& aval)
{
    m_values.clear();
    m_whereColumn.clear();
    m_whereValue = QVariant();
    try {
        const std::optional<QString> field = realColumn(afield);
        if (!field)
            throw std::runtime_error("key field is not a column: " + afield.toStdString());
        const QString table = txdb::quoteName(allowedTable(tn));
        // A key the database hands out, not given yet: always a new row.
        if (autoKey(aval)) {
            vyrn().Send(QStringLiteral("Inserting"), QVariant());
            return 2;
        }
        if (!aval.isValid() || aval.isNull())
            throw std::runtime_error("no key value");
        QVariant key = aval;
        if (VT(aval) == vtInt && ForceKFInt) {
            bool ok = false;
            key = aval.toLongLong(&ok);
            if (!ok)
                throw std::runtime_error("key is not a whole number");
        }
        const QString locator = m_primaryKey.isEmpty() ? *field : m_primaryKey;
        const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY %1 LIMIT 1")
                                .arg(txdb::quoteName(locator), table, txdb::quoteName(*field));
        vyrn().Send(QStringLiteral("Query: "), sql);
        const int n = m_db->kq(sql, {key});
        if (n < 0)
            throw std::runtime_error("select failed");
        KeptStatement& found = *m_db->kept();
        if (n > 0 && found.next()) {
            vyrn().Send(QStringLiteral("Editing"), QVariant());
            m_whereColumn = locator;
            m_whereValue = found.value(0);
            found.finish();
            return 1;
        }
        found.finish();
        vyrn().Send(QStringLiteral("Inserting"), QVariant());
        if (!kfauto)
            m_values.append({*field, key});
        return 2;
    } catch (...) {
        vyrn().error(QStringLiteral("TableWriter.SelectAdd"), currentExceptionText());
        return -1;
    }
}

QVariant TTableWriter::readBack(const QString& column, const QString& where, const QVariant& whereValue)
{
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? LIMIT 1")
                            .arg(txdb::quoteName(column), txdb::quoteName(allowedTable(tn)), txdb::quoteName(where));
    if (m_db->kq(sql, {whereValue}) < 0 || !m_db->kept()->next())
        throw std::runtime_error("the written row was not found");
    const QVariant v = m_db->kept()->value(0);
    m_db->kept()->finish();
    return v;
}

std::optional<QVariant> TTableWriter::boundValue(const QSqlField& field, const QString& member,
                                                 const QJsonValue& v) const
{
    QString text;
    // Only a number a double may not hold exactly, for a column that is to take it exactly.
    const bool asDouble = isFloatType(field.metaType()) && sqlColumnType(field) != TableColumnType::FMTBcd;
    if (v.isDouble() && !twIsWhole(v) && !asDouble && !isDateType(field.metaType())) {
        if (!m_numberTexts)
            m_numberTexts = twNumberTexts(m_source);
        text = m_numberTexts->value(member);
    }
    return columnValue(field, v, text);
}

QVariant TTableWriter::WriteObject(const QJsonObject& aJO, const QString& source)
{
    m_source = source;
    m_numberTexts.reset();
    QVariant result = nullResult();
    try {
        if (!loadColumns())
            return result;
        const std::optional<QString> key = realColumn(kf);
        const std::optional<QString> ret = realColumn(RF);
        if (!key || !ret) {
            vyrn().error(QStringLiteral("WriteObject"), QStringLiteral("key or return field is not a column of ") + tn);
            return result;
        }
        logSkippedMembers(aJO);
        const QVariant keyValue = GetKeyVal(aJO);
        const std::optional<QVariant> bound = boundKeyOf(aJO, *key, keyValue);
        if (!bound)
            return result;
        const QVariant boundKey = *bound;
        const QVariant selectKey = autoKey(keyValue) ? keyValue : boundKey;
        int mode = SelectAdd(*key, selectKey);
        // A key that is unique in the table needs no lock: of two writers that both found no row,
        // the database lets one insert it and the other edits it. Any other new key is looked for
        // again under a lock on it, as another writer may just have inserted it. A key the
        // database hands out is always a new row.
        const bool uniqueKey = m_uniqueColumns.contains(*key, Qt::CaseInsensitive);
        std::optional<KeyLock> lock;
        if (mode == 2 && !uniqueKey && !autoKey(selectKey)) {
            lock.emplace(*m_db, m_db->c.databaseName(), allowedTable(tn), *key, boundKey);
            if (!lock->held()) {
                vyrn().error(QStringLiteral("WriteObject"), QStringLiteral("no lock on the key"));
                return result;
            }
            mode = SelectAdd(*key, selectKey);
        }
        if (mode < 0) {
            vyrn().error(QStringLiteral("Could not find record"), QVariant());
            return result;
        }
        collectValues(aJO, mode);

        QVariant locatorValue;
        QString locator;
        if (mode == 2) {
            const int n = insertRow(uniqueKey && !autoKey(selectKey) ? 1062 : 0);
            if (n < 0 && m_db->lastErrorCode() == 1062 && uniqueKey) {
                // Another writer inserted the key since the select: the row is edited instead.
                mode = SelectAdd(*key, selectKey);
                if (mode != 1) {
                    vyrn().error(QStringLiteral("WriteObject"), m_db->lastError());
                    throw std::runtime_error("insert failed");
                }
                collectValues(aJO, mode);
            } else if (n < 0) {
                throw std::runtime_error("insert failed");
            } else {
                std::tie(locator, locatorValue) = insertedRow(*key, boundKey);
            }
        }
        if (mode == 1) {
            locator = m_whereColumn;
            locatorValue = m_whereValue;
            updateRow();
        }
        // The return column is the one the row was found by: the database has just given its
        // value (the select, or the number it handed out), so it is not asked again.
        const bool fromDatabase = mode == 1 || (mode == 2 && locator == m_autoColumn);
        if (fromDatabase && ret->compare(locator, Qt::CaseInsensitive) == 0 && locatorValue.isValid())
            result = locatorValue;
        else
            result = readBack(*ret, locator, locatorValue);
        if (TableTextWriter::isNullValue(result))
            result = nullResult();
    } catch (...) {
        vyrn().error(QStringLiteral("WriteObject"), currentExceptionText());
        result = nullResult();
    }
    if (m_db && m_db->kept())
        m_db->kept()->finish();
    return result;
}

void TTableWriter::logSkippedMembers(const QJsonObject& aJO) const
{
    for (auto it = aJO.begin(); it != aJO.end(); ++it) {
        const QString name = it.key();
        if (name.startsWith(QLatin1Char('$')) ||
            (IgnoreID && name.compare(QLatin1String("id"), Qt::CaseInsensitive) == 0))
            continue;
        if (!realColumn(name))
            vyrn().error(QStringLiteral("TableWriter.writeObject FIELD FAIL"),
                         QStringLiteral("not a column of %1, skipped: %2").arg(tn, name.left(200)));
    }
}

std::optional<QVariant> TTableWriter::boundKeyOf(const QJsonObject& aJO, const QString& key,
                                                 const QVariant& keyValue) const
{
    QVariant bound = keyValue;
    if (const QJsonValue raw = memberValue(aJO, kf); raw.isDouble() || raw.isString()) {
        const std::optional<QVariant> v = boundValue(m_columns.field(key), kf, raw);
        if (!v) {
            vyrn().error(QStringLiteral("WriteObject"), QStringLiteral("the key is no value of its column ") + key);
            return std::nullopt;
        }
        bound = *v;
    }
    if (!ForceKFInt || !bound.isValid())
        return bound;
    bool ok = false;
    bound = bound.toLongLong(&ok);
    if (!ok) {
        vyrn().error(QStringLiteral("WriteObject"), QStringLiteral("key is not a whole number"));
        return std::nullopt;
    }
    return bound;
}

std::pair<QString, QVariant> TTableWriter::insertedRow(const QString& key, const QVariant& boundKey) const
{
    if (!m_autoColumn.isEmpty())
        return {m_autoColumn, m_db->kept()->lastInsertId()};
    std::pair<QString, QVariant> at {key, boundKey};
    for (const auto& [c, v] : m_values)
        if (c == m_primaryKey)
            at = {c, v};
    return at;
}

void TTableWriter::updateRow()
{
    if (m_values.isEmpty())
        return;
    QStringList sets;
    QVariantList binds;
    for (const auto& [c, v] : m_values) {
        sets << txdb::quoteName(c) + QStringLiteral(" = ?");
        binds << v;
    }
    binds << m_whereValue;
    const QString sql =
        QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ? LIMIT 1")
            .arg(txdb::quoteName(allowedTable(tn)), sets.join(QStringLiteral(", ")), txdb::quoteName(m_whereColumn));
    if (m_db->kq(sql, binds) < 0)
        throw std::runtime_error("update failed");
}

void TTableWriter::collectValues(const QJsonObject& aJO, int mode)
{
    for (auto it = aJO.begin(); it != aJO.end(); ++it) {
        const QString name = it.key();
        if ((mode == 1 && AOGOnlyOnNew && name.compare(QLatin1String("aog"), Qt::CaseInsensitive) == 0) ||
            name.startsWith(QLatin1Char('$')) || (kfauto && name.compare(kf, Qt::CaseInsensitive) == 0) ||
            (IgnoreID && name.compare(QLatin1String("id"), Qt::CaseInsensitive) == 0))
            continue;
        const std::optional<QString> known = realColumn(name);
        if (!known)
            continue;
        const QString column = *known;
        const QSqlField field = m_columns.field(column);
        if (field.isAutoValue())
            continue;
        const std::optional<QVariant> bound = boundValue(field, name, it.value());
        // Stored as sent or not at all: never a zero date, a NULL or a rounded value instead.
        if (!bound)
            throw std::runtime_error("a value its column cannot hold as sent, for " + column.toStdString());
        const QVariant value = *bound;
        bool replaced = false;
        for (auto& [c, v] : m_values)
            if (c == column) {
                v = value;
                replaced = true;
            }
        if (!replaced)
            m_values.append({column, value});
    }
}

int TTableWriter::insertRow(int unlogged)
{
    QStringList names, marks;
    QVariantList binds;
    for (const auto& [c, v] : m_values) {
        names << txdb::quoteName(c);
        marks << QStringLiteral("?");
        binds << v;
    }
    const QString sql =
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(txdb::quoteName(allowedTable(tn)), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    return m_db->kq(sql, binds, unlogged);
}

QVariant TTableWriter::WriteObject(const QString& J)
{
    QJsonParseError pe;
    const QJsonDocument d = QJsonDocument::fromJson(J.toUtf8(), &pe);
    if (pe.error != QJsonParseError::NoError || !d.isObject()) {
        vyrn().error(QStringLiteral("TTableWriter.writeobject"),
                     pe.error != QJsonParseError::NoError ? pe.errorString() : QStringLiteral("not a JSON object"));
        return QVariant();
    }
    return WriteObject(d.object(), J);
}

QVariant TTableWriter::writeObject(TObject* aObject)
{
    if (!aObject)
        return QVariant();
    return WriteObject(xj(aObject, true));
}

QVariant TTableWriter::NewRecord()
{
    try {
        if (!loadColumns())
            return nullResult();
        const std::optional<QString> key = realColumn(kf);
        if (!key || m_autoColumn.isEmpty())
            throw std::runtime_error("a new row needs a key the database hands out");
        if (m_db->nq(QStringLiteral("INSERT INTO %1 () VALUES ()").arg(txdb::quoteName(allowedTable(tn)))) < 0)
            throw std::runtime_error("insert failed");
        const QVariant id = m_db->q->lastInsertId();
        return readBack(*key, m_autoColumn, id);
    } catch (...) {
        vyrn().error(QStringLiteral("TTableWriter.NewRecord"), currentExceptionText());
        return nullResult();
    }
}

void TTableWriter::RemoveRecords(const QList<int>& ids)
{
    try {
        QVariantList keep;
        QStringList marks;
        for (int id : ids)
            if (id != -1) {
                keep << id;
                marks << QStringLiteral("?");
            }
        if (keep.isEmpty()) {
            vyrn().Send(QStringLiteral("DB Deleted: 0"), QStringLiteral("nothing to delete"));
            return;
        }
        if (!loadColumns())
            return;
        const std::optional<QString> idColumn = realColumn(QStringLiteral("id"));
        if (!idColumn)
            throw std::runtime_error("the table has no id column");
        const QString sql =
            QStringLiteral("DELETE FROM %1 WHERE %2 IN (%3)")
                .arg(txdb::quoteName(allowedTable(tn)), txdb::quoteName(*idColumn), marks.join(QLatin1Char(',')));
        const int n = m_db->nq(sql, keep);
        if (n < 0)
            throw std::runtime_error("delete failed");
        vyrn().Send(QStringLiteral("DB Deleted: %1").arg(n), sql);
    } catch (...) {
        vyrn().error(QStringLiteral("TTableWriter.RemoveRecords"), currentExceptionText());
    }
}
