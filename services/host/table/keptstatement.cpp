#include "services/host/table/keptstatement.h"

#include "services/host/table/sqldecimal.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlRecord>
#include <QTime>

#include <mysql.h>
// After mysql.h, whose types it takes.
#include <ma_pvio.h>

#include <algorithm>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {
// The type Qt's driver gives a column's values.
QMetaType valueType(enum_field_types type, unsigned flags)
{
    const bool isUnsigned = flags & UNSIGNED_FLAG;
    switch (type) {
    case MYSQL_TYPE_TINY:
        return QMetaType(isUnsigned ? QMetaType::UChar : QMetaType::Char);
    case MYSQL_TYPE_SHORT:
        return QMetaType(isUnsigned ? QMetaType::UShort : QMetaType::Short);
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
        return QMetaType(isUnsigned ? QMetaType::UInt : QMetaType::Int);
    case MYSQL_TYPE_YEAR:
        return QMetaType(QMetaType::Int);
    case MYSQL_TYPE_LONGLONG:
        return QMetaType(isUnsigned ? QMetaType::ULongLong : QMetaType::LongLong);
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return QMetaType(QMetaType::Double);
    case MYSQL_TYPE_DATE:
        return QMetaType(QMetaType::QDate);
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return QMetaType(QMetaType::QDateTime);
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_GEOMETRY:
    case MYSQL_TYPE_JSON:
        return QMetaType((flags & BINARY_FLAG) ? QMetaType::QByteArray : QMetaType::QString);
    default: // TIME (its range is longer than a day), BIT, ENUM, SET and any other
        return QMetaType(QMetaType::QString);
    }
}

bool isWhole(QMetaType t)
{
    switch (t.id()) {
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isDateOrStamp(enum_field_types t)
{
    return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP;
}

// As Qt's SQL layer counts a value as NULL.
bool isNullValue(const QVariant& v)
{
    if (v.isNull())
        return true;
    switch (v.typeId()) {
    case QMetaType::QString:
        return static_cast<const QString*>(v.constData())->isNull();
    case QMetaType::QByteArray:
        return static_cast<const QByteArray*>(v.constData())->isNull();
    case QMetaType::QDateTime:
        return !static_cast<const QDateTime*>(v.constData())->isValid();
    case QMetaType::QDate:
        return static_cast<const QDate*>(v.constData())->isNull();
    case QMetaType::QTime:
        return !static_cast<const QTime*>(v.constData())->isValid();
    default:
        return false;
    }
}

// A date (decimals < 0) or date-time that names no day, as the server writes it.
QString zeroDateText(const MYSQL_TIME& t, int decimals)
{
    QString text = QString::asprintf("%04u-%02u-%02u", t.year, t.month, t.day);
    if (decimals < 0)
        return text;
    text += QString::asprintf(" %02u:%02u:%02u", t.hour, t.minute, t.second);
    if (decimals > 0)
        text += u'.' + QString::asprintf("%06lu", t.second_part).left(std::min(decimals, 6));
    return text;
}

// The columns as the server described them with the last run's rows, when they carry names the
// statement does not know (a column renamed or moved, the table made again); the statement's own
// otherwise. The server describes the columns with a run only when they changed since the last
// description; the client then holds that description until its next statement.
const MYSQL_FIELD* runColumns(MYSQL_STMT* stmt, const MYSQL_FIELD* fields, unsigned count)
{
    const MYSQL* connection = stmt->mysql;
    if (!connection || !connection->fields || connection->fields == fields || connection->field_count != count)
        return fields;
    bool renamed = false;
    for (unsigned i = 0; i < count; ++i) {
        const MYSQL_FIELD& f = connection->fields[i];
        if (!f.name || f.type != fields[i].type)
            return fields;
        renamed = renamed || qstrcmp(f.name, fields[i].name) != 0 || qstrcmp(f.table, fields[i].table) != 0;
    }
    return renamed ? connection->fields : fields;
}

// Column buffers longer than this are given back when a run's rows are done with.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;
} // namespace

struct KeptStatement::Run {
    // A value bound to a "?", kept until the run is over.
    struct Param {
        int small = 0;
        long long whole = 0;
        double real = 0;
        char flag = 0;
        MYSQL_TIME time {};
        QByteArray bytes;
        my_bool isNull = 0;
    };

    // A column of the rows, and the buffer the current row's value is read into.
    struct Column {
        QSqlField field {}; // as Qt's driver describes the column
        enum_field_types type = MYSQL_TYPE_NULL;
        unsigned flags = 0;
        QMetaType valueType;
        long long whole = 0;
        MYSQL_TIME time {};
        std::vector<char> text;
        unsigned long length = 0;
        my_bool isNull = 0;
        my_bool truncated = 0;
    };

    static void bindParam(const QVariant& v, Param& p, MYSQL_BIND& b);

    MYSQL_STMT* stmt = nullptr;
    std::vector<Param> params;
    std::vector<MYSQL_BIND> paramBinds;
    std::vector<Column> columns;
    std::vector<MYSQL_BIND> columnBinds;
    bool select = false;
    int rows = 0;
    int affected = 0;
    quint64 insertId = 0;
    // A run found columns named otherwise than when it was prepared.
    bool renamed = false;

    // Binds every column of the stored rows to a buffer of its own, as Qt's driver reads it.
    bool bindColumns();
};

void KeptStatement::Run::bindParam(const QVariant& v, Param& p, MYSQL_BIND& b)
{
    b = MYSQL_BIND {};
    p.isNull = isNullValue(v);
    b.is_null = &p.isNull;
    if (v.metaType() == QMetaType::fromType<SqlDecimal>()) {
        // Its digits, which the server reads as a DECIMAL.
        p.bytes = v.value<SqlDecimal>().text;
        b.buffer_type = MYSQL_TYPE_NEWDECIMAL;
        b.buffer = p.bytes.data();
        b.buffer_length = static_cast<unsigned long>(p.bytes.size());
        return;
    }
    switch (v.typeId()) {
    case QMetaType::QByteArray:
        p.bytes = v.toByteArray();
        b.buffer_type = MYSQL_TYPE_BLOB;
        b.buffer = p.bytes.data();
        b.buffer_length = static_cast<unsigned long>(p.bytes.size());
        break;
    case QMetaType::QTime:
    case QMetaType::QDate:
    case QMetaType::QDateTime: {
        const int type = v.typeId();
        const QDate date = v.toDate();
        const QTime time = v.toTime();
        if (type != QMetaType::QDate) {
            p.time.hour = unsigned(time.hour());
            p.time.minute = unsigned(time.minute());
            p.time.second = unsigned(time.second());
            p.time.second_part = static_cast<unsigned long>(time.msec()) * 1000;
        }
        if (type != QMetaType::QTime) {
            p.time.year = unsigned(date.year());
            p.time.month = unsigned(date.month());
            p.time.day = unsigned(date.day());
        }
        b.buffer_type = type == QMetaType::QTime ? MYSQL_TYPE_TIME
            : type == QMetaType::QDate           ? MYSQL_TYPE_DATE
                                                 : MYSQL_TYPE_DATETIME;
        p.time.time_type = type == QMetaType::QTime ? MYSQL_TIMESTAMP_TIME
            : type == QMetaType::QDate              ? MYSQL_TIMESTAMP_DATE
                                                    : MYSQL_TIMESTAMP_DATETIME;
        b.buffer = &p.time;
        b.buffer_length = sizeof(MYSQL_TIME);
        break;
    }
    case QMetaType::Bool:
        p.flag = v.toBool() ? 1 : 0;
        b.buffer_type = MYSQL_TYPE_TINY;
        b.buffer = &p.flag;
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
        p.small = v.typeId() == QMetaType::Int ? v.toInt() : static_cast<int>(v.toUInt());
        b.buffer_type = MYSQL_TYPE_LONG;
        b.buffer = &p.small;
        b.is_unsigned = v.typeId() == QMetaType::UInt ? 1 : 0;
        break;
    case QMetaType::LongLong:
        p.whole = v.toLongLong();
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &p.whole;
        break;
    case QMetaType::ULongLong:
        p.whole = static_cast<long long>(v.toULongLong());
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &p.whole;
        b.is_unsigned = 1;
        break;
    case QMetaType::Double:
        p.real = v.toDouble();
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &p.real;
        break;
    default:
        p.bytes = v.toString().toUtf8();
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = p.bytes.data();
        b.buffer_length = static_cast<unsigned long>(p.bytes.size());
        break;
    }
}

bool KeptStatement::Run::bindColumns()
{
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    if (!meta)
        return false;
    const unsigned count = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    // The client library keeps the names of the statement's columns from when it was prepared,
    // and takes only their types from the columns a run describes; after a column was renamed or
    // moved, or the table made again, the run's own names are the ones its values go by.
    const MYSQL_FIELD* runFields = runColumns(stmt, fields, count);
    renamed = renamed || runFields != fields;
    columns.assign(count, Column {});
    columnBinds.assign(count, MYSQL_BIND {});
    for (unsigned i = 0; i < count; ++i) {
        Column& c = columns[i];
        MYSQL_BIND& b = columnBinds[i];
        c.type = fields[i].type;
        c.flags = fields[i].flags;
        c.valueType = valueType(c.type, c.flags);
        c.field = QSqlField(QString::fromUtf8(runFields[i].name), c.valueType, QString::fromUtf8(runFields[i].table));
        c.field.setRequired((c.flags & NOT_NULL_FLAG) != 0);
        c.field.setLength(int(fields[i].length));
        c.field.setPrecision(int(fields[i].decimals));
        c.field.setSqlType(int(c.type));
        c.field.setAutoValue((c.flags & AUTO_INCREMENT_FLAG) != 0);
        b.is_null = &c.isNull;
        b.length = &c.length;
        b.error = &c.truncated;
        if (isWhole(c.valueType)) {
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &c.whole;
            b.is_unsigned = (c.flags & UNSIGNED_FLAG) ? 1 : 0;
        } else if (isDateOrStamp(c.type)) {
            b.buffer_type = c.type;
            b.buffer = &c.time;
            b.buffer_length = sizeof(MYSQL_TIME);
        } else {
            // Texts, blobs, and numbers with a fraction as the server writes them: each as long
            // as the longest of the rows (the client measured them when it took the rows).
            const bool blob = c.type == MYSQL_TYPE_TINY_BLOB || c.type == MYSQL_TYPE_BLOB ||
                c.type == MYSQL_TYPE_MEDIUM_BLOB || c.type == MYSQL_TYPE_LONG_BLOB || c.type == MYSQL_TYPE_JSON;
            c.text.assign(std::size_t(fields[i].max_length) + 1, 0);
            b.buffer_type = blob ? c.type : MYSQL_TYPE_STRING;
            b.buffer = c.text.data();
            b.buffer_length = fields[i].max_length + 1;
        }
    }
    mysql_free_result(meta);
    return mysql_stmt_bind_result(stmt, columnBinds.data()) == 0;
}

st_mysql* KeptStatement::connectionOf(const QSqlDatabase& db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant h = db.driver()->handle();
    // Named after the typedef or the struct, as the metatype system spells it.
    if (!h.isValid() || (qstrcmp(h.typeName(), "MYSQL*") != 0 && qstrcmp(h.typeName(), "st_mysql*") != 0))
        return nullptr;
    return *static_cast<st_mysql* const*>(h.constData());
}

bool KeptStatement::closedWhileIdle(st_mysql* connection)
{
    const my_socket fd = connection ? mysql_get_socket(connection) : my_socket(-1);
    if (fd == my_socket(-1))
        return true;
    // Between statements the server sends nothing: anything to read is its farewell (an error
    // packet, the end of the stream).
    pollfd p {fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) != 0;
}

void KeptStatement::setReadLimitMs(st_mysql* connection, int ms)
{
    MARIADB_PVIO* const pvio = connection ? connection->net.pvio : nullptr;
    const my_socket fd = connection ? mysql_get_socket(connection) : my_socket(-1);
    if (!pvio || fd == my_socket(-1))
        return;
    ms = std::max(1, ms);
    // The client library waits for the socket with the first and reads from it with the second;
    // its own setter takes whole seconds.
    pvio->timeout[PVIO_READ_TIMEOUT] = ms;
    timeval limit {ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

KeptStatement::KeptStatement(st_mysql* connection, const QString& sql)
    : m_connection(connection), m_run(std::make_unique<Run>())
{
    m_run->stmt = connection ? mysql_stmt_init(connection) : nullptr;
    if (!m_run->stmt) {
        m_error = QSqlError(QStringLiteral("no statement on this connection"), QString(), QSqlError::ConnectionError,
                            QStringLiteral("2006"));
        return;
    }
    // The client measures the rows it takes, so that each column's buffer fits its longest value.
    const my_bool measure = 1;
    mysql_stmt_attr_set(m_run->stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &measure);
    const QByteArray text = sql.toUtf8();
    if (mysql_stmt_prepare(m_run->stmt, text.constData(), static_cast<unsigned long>(text.size())) != 0) {
        fail("prepare");
        mysql_stmt_close(m_run->stmt);
        m_run->stmt = nullptr;
    }
}

KeptStatement::~KeptStatement()
{
    // A statement whose connection closed first was let go by it: closing it frees it alone.
    if (m_run->stmt)
        mysql_stmt_close(m_run->stmt);
}

bool KeptStatement::ok() const
{
    return m_run->stmt != nullptr;
}

void KeptStatement::fail(const char* what)
{
    const unsigned code = mysql_stmt_errno(m_run->stmt);
    m_error = QSqlError(QString::fromLatin1(what), QString::fromUtf8(mysql_stmt_error(m_run->stmt)),
                        QSqlError::StatementError, QString::number(code));
}

bool KeptStatement::exec(const QVariantList& binds)
{
    Run& r = *m_run;
    if (!r.stmt)
        return false;
    m_error = QSqlError();
    r.select = false;
    r.rows = 0;
    r.affected = 0;
    r.insertId = 0;
    // Only what the client holds of the last run: no word to the server.
    mysql_stmt_free_result(r.stmt);
    if (mysql_stmt_param_count(r.stmt) != static_cast<unsigned long>(binds.size())) {
        m_error = QSqlError(QStringLiteral("bind"), QStringLiteral("wrong number of values"), QSqlError::StatementError,
                            QStringLiteral("2031"));
        return false;
    }
    r.params.assign(std::size_t(binds.size()), Run::Param {});
    r.paramBinds.assign(std::size_t(binds.size()), MYSQL_BIND {});
    for (qsizetype i = 0; i < binds.size(); ++i)
        Run::bindParam(binds.at(i), r.params[std::size_t(i)], r.paramBinds[std::size_t(i)]);
    if (!r.paramBinds.empty() && mysql_stmt_bind_param(r.stmt, r.paramBinds.data()) != 0) {
        fail("bind");
        return false;
    }
    if (mysql_stmt_execute(r.stmt) != 0) {
        fail("execute");
        return false;
    }
    r.insertId = mysql_stmt_insert_id(r.stmt);
    if (mysql_stmt_field_count(r.stmt) == 0) {
        r.affected = int(mysql_stmt_affected_rows(r.stmt));
        return true;
    }
    r.select = true;
    if (mysql_stmt_store_result(r.stmt) != 0) {
        fail("store");
        return false;
    }
    if (!r.bindColumns()) {
        fail("bind result");
        mysql_stmt_free_result(r.stmt);
        return false;
    }
    r.rows = int(mysql_stmt_num_rows(r.stmt));
    return true;
}

bool KeptStatement::stale() const
{
    return m_run->renamed;
}

bool KeptStatement::isSelect() const
{
    return m_run->select;
}

int KeptStatement::size() const
{
    return m_run->select ? m_run->rows : -1;
}

int KeptStatement::numRowsAffected() const
{
    return m_run->affected;
}

QVariant KeptStatement::lastInsertId() const
{
    return m_run->insertId ? QVariant(m_run->insertId) : QVariant();
}

bool KeptStatement::next()
{
    Run& r = *m_run;
    if (!r.stmt || !r.select)
        return false;
    const int rc = mysql_stmt_fetch(r.stmt);
    if (rc == 0)
        return true;
    if (rc == MYSQL_DATA_TRUNCATED) {
        // Longer than measured: read again whole.
        for (std::size_t i = 0; i < r.columns.size(); ++i) {
            Run::Column& c = r.columns[i];
            if (!c.truncated || c.text.empty())
                continue;
            c.text.assign(std::size_t(c.length) + 1, 0);
            MYSQL_BIND b = r.columnBinds[i];
            b.buffer = c.text.data();
            b.buffer_length = c.length + 1;
            if (mysql_stmt_fetch_column(r.stmt, &b, unsigned(i), 0) != 0) {
                fail("fetch");
                return false;
            }
            r.columnBinds[i].buffer = c.text.data();
            r.columnBinds[i].buffer_length = c.length + 1;
        }
        mysql_stmt_bind_result(r.stmt, r.columnBinds.data());
        return true;
    }
    if (rc == 1)
        fail("fetch");
    return false;
}

QVariant KeptStatement::value(int column) const
{
    const Run& r = *m_run;
    if (column < 0 || std::size_t(column) >= r.columns.size())
        return QVariant();
    const Run::Column& c = r.columns[std::size_t(column)];
    if (c.isNull)
        return QVariant(c.valueType);
    // A year as the server shows it: 0 is "0000".
    if (c.type == MYSQL_TYPE_YEAR)
        return QString::asprintf("%04lld", c.whole);
    if (isWhole(c.valueType)) {
        // Never a char: a TINYINT is a number.
        switch (c.valueType.id()) {
        case QMetaType::Char:
        case QMetaType::Int:
            return QVariant(int(c.whole));
        case QMetaType::UChar:
        case QMetaType::UInt:
            return QVariant(uint(c.whole));
        case QMetaType::Short:
            return QVariant::fromValue(short(c.whole));
        case QMetaType::UShort:
            return QVariant::fromValue(ushort(c.whole));
        case QMetaType::ULongLong:
            return QVariant(qulonglong(c.whole));
        default:
            return QVariant(qlonglong(c.whole));
        }
    }
    if (isDateOrStamp(c.type)) {
        const QDate date(int(c.time.year), int(c.time.month), int(c.time.day));
        // A zero date, or one the server let in that names no day: its text as the server
        // shows it, told apart from NULL.
        if (!date.isValid())
            return zeroDateText(c.time, c.type == MYSQL_TYPE_DATE ? -1 : c.field.precision());
        if (c.valueType.id() == QMetaType::QDate)
            return date;
        // In no zone: the wall time the column holds, whatever the local clock does at it, and no
        // question to the system about its zone.
        return QDateTime(
            date, QTime(int(c.time.hour), int(c.time.minute), int(c.time.second), int(c.time.second_part / 1000)),
            Qt::UTC);
    }
    const std::size_t length = std::min<std::size_t>(c.length, c.text.size());
    if (c.valueType.id() == QMetaType::QByteArray)
        return QByteArray(c.text.data(), qsizetype(length));
    const QString text = QString::fromUtf8(c.text.data(), qsizetype(length));
    // A DECIMAL's exact digits, as the server writes them.
    if (c.type == MYSQL_TYPE_NEWDECIMAL || c.type == MYSQL_TYPE_DECIMAL)
        return text;
    if (c.valueType.id() == QMetaType::Double) {
        bool ok = false;
        const double d = text.toDouble(&ok);
        return ok ? QVariant(d) : QVariant();
    }
    return text;
}

QSqlRecord KeptStatement::record() const
{
    QSqlRecord r;
    if (m_run->select)
        for (const Run::Column& c : m_run->columns)
            r.append(c.field);
    return r;
}

void KeptStatement::finish()
{
    if (m_run->stmt)
        mysql_stmt_free_result(m_run->stmt);
    m_run->select = false;
    m_run->rows = 0;
    // A long value's buffer is not kept for the next run, which measures its own.
    for (Run::Column& c : m_run->columns)
        if (c.text.capacity() > kKeptBufferBytes)
            std::vector<char>().swap(c.text);
}
