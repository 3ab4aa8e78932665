// Statements kept on MariaDB's own client library, beside the same statements through Qt's driver
// on the same connection: every column type reads back as the same value of the same type (a
// date-time as the same wall time, in no zone, where the driver gives it in the local one; a
// DECIMAL and a YEAR as the server's own text, where the driver rounds and drops digits), the
// columns are described alike, every kind of bound value is written alike, and a kept statement's
// run is one round trip.
#include "tests/support/peers/mariadbfixture.h"
#include "tests/services/host/table/tablehost.h"

#include "core/tdatetime.h"
#include "services/host/table/keptstatement.h"
#include "services/host/table/sqlcolumntype.h"
#include "services/host/table/txdb.h"
#include "tests/support/localzone.h"

#include <QDate>
#include <QDateTime>
#include <QSqlField>
#include <QTime>

#include <vector>

namespace {

// A column of every type a served table may have, and rows that reach their edges.
const char* const TypesTable = "CREATE TABLE KINDS (id INT PRIMARY KEY, ti TINYINT, tu TINYINT UNSIGNED, "
                               "flag TINYINT(1), si SMALLINT, su SMALLINT UNSIGNED, mi MEDIUMINT, i INT, "
                               "iu INT UNSIGNED, bi BIGINT, bu BIGINT UNSIGNED, yr YEAR, bits BIT(10), f FLOAT, "
                               "d DOUBLE, dec3 DECIMAL(12,3), dt DATE, dtm DATETIME(3), ts TIMESTAMP NULL, "
                               "tm TIME(3), ch CHAR(4), vc VARCHAR(80), tx TEXT, lt LONGTEXT, bl BLOB, "
                               "vb VARBINARY(8), en ENUM('low','high')) DEFAULT CHARSET=utf8mb4";

const std::vector<QString> TypesRows = {
    "INSERT INTO KINDS VALUES (1, -128, 255, 1, -32768, 65535, -8388608, -2147483648, 4294967295, "
    "-9223372036854775808, 18446744073709551615, 2025, b'1000000001', 0.1, 0.1, -123456789.125, '2025-03-29', "
    "'2026-03-29 02:30:00.125', '2025-01-02 03:04:05', '-838:59:59.000', 'ab', 'Lef\u00e8vre \U0001F600', "
    "'a text', REPEAT('long ', 40000), X'00FF00', X'0102', 'high')",
    "INSERT INTO KINDS (id) VALUES (2)",
    "INSERT INTO KINDS VALUES (3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1901, b'0', -3.4e38, 1.7976931348623157e308, "
    "0, '0001-01-01', '9999-12-31 23:59:59.999', '1970-01-02 00:00:00', '12:00:00.5', '', '', '', '', '', '', "
    "'low')",
};

TEST_F(TableHostTest, KeptStatementsReadEveryColumnAsQtsDriverDoes)
{
    // In a zone whose clocks skip the hour of row 1's date-time: the driver's local value of it
    // is no instant, yet names the wall time.
    const LocalZone zone("Europe/Berlin");
    ASSERT_TRUE(LocalZone::berlinSkipsItsSpringHour()) << "no zone data for Europe/Berlin";
    ASSERT_TRUE(db->exec(QString::fromLatin1(TypesTable))) << db->errorString().toStdString();
    for (const QString& row : TypesRows)
        ASSERT_TRUE(db->exec(row)) << db->errorString().toStdString();

    std::unique_ptr<txdb> d(newObject<txdb>());
    const QString sql = QStringLiteral("SELECT * FROM KINDS WHERE id >= ? ORDER BY id");
    ASSERT_EQ(d->nq(sql, {1}), 3);
    std::vector<std::vector<QVariant>> byDriver;
    const QSqlRecord driverRecord = d->q->record();
    const int columns = driverRecord.count();
    while (d->q->next()) {
        byDriver.emplace_back();
        for (int i = 0; i < columns; ++i)
            byDriver.back().push_back(d->q->value(i));
    }
    d->q->finish();
    ASSERT_EQ(byDriver.size(), 3u);

    // Twice: the second run reads into the buffers the first one made.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        ASSERT_EQ(d->kq(sql, {1}), 3);
        KeptStatement* k = d->kept();
        ASSERT_NE(k, nullptr);
        const QSqlRecord record = k->record();
        ASSERT_EQ(record.count(), columns);
        for (int i = 0; i < columns; ++i) {
            SCOPED_TRACE(driverRecord.fieldName(i).toStdString());
            EXPECT_EQ(record.fieldName(i), driverRecord.fieldName(i));
            EXPECT_EQ(record.field(i).metaType(), driverRecord.field(i).metaType());
            EXPECT_EQ(record.field(i).typeID(), driverRecord.field(i).typeID());
            EXPECT_EQ(sqlColumnType(record.field(i)), sqlColumnType(driverRecord.field(i)));
        }
        for (const std::vector<QVariant>& expected : byDriver) {
            ASSERT_TRUE(k->next());
            for (int i = 0; i < columns; ++i) {
                SCOPED_TRACE(QStringLiteral("row %1, column %2").arg(expected.at(0).toInt()).arg(i).toStdString());
                const QVariant v = k->value(i);
                const bool asText = !v.isNull() && (record.field(i).typeID() == 246 || record.field(i).typeID() == 13);
                EXPECT_EQ(v.metaType(),
                          asText ? QMetaType::fromType<QString>() : expected.at(std::size_t(i)).metaType())
                    << v.metaType().name() << " against " << expected.at(std::size_t(i)).metaType().name();
                EXPECT_EQ(v.isNull(), expected.at(std::size_t(i)).isNull());
                if (v.metaType().id() == QMetaType::QDateTime && !v.isNull()) {
                    EXPECT_EQ(v.toDateTime().timeSpec(), Qt::UTC);
                    EXPECT_EQ(tDateTimeMs(toTDateTime(v.toDateTime())),
                              tDateTimeMs(toTDateTime(expected.at(std::size_t(i)).toDateTime())))
                        << v.toDateTime().toString(Qt::ISODateWithMs).toStdString();
                    continue;
                }
                const int type = record.field(i).typeID();
                if ((type == 246 || type == 13) && !v.isNull()) {
                    // A DECIMAL and a YEAR: the server's own text, where the driver gives a
                    // double of 15 digits and a number (a year 0 as 0).
                    EXPECT_EQ(v,
                              QVariant(db->value(QStringLiteral("SELECT CAST(`%1` AS CHAR) FROM KINDS WHERE id = %2")
                                                     .arg(record.fieldName(i))
                                                     .arg(expected.at(0).toInt()))));
                    continue;
                }
                EXPECT_EQ(v, expected.at(std::size_t(i)))
                    << v.toString().left(80).toStdString() << " against "
                    << expected.at(std::size_t(i)).toString().left(80).toStdString();
            }
        }
        EXPECT_FALSE(k->next());
        k->finish();
    }
}

TEST_F(TableHostTest, KeptStatementsBindEveryKindOfValueAsQtsDriverDoes)
{
    struct Case {
        const char* name;
        QString column; // its type
        QVariant value;
    };
    const std::vector<Case> cases = {
        {"int", "INT", QVariant(-5)},
        {"unsigned int", "INT UNSIGNED", QVariant(4000000000u)},
        {"64-bit", "BIGINT", QVariant(qlonglong(-5000000000))},
        {"unsigned 64-bit", "BIGINT UNSIGNED", QVariant(qulonglong(18000000000000000000ull))},
        {"double", "DOUBLE", QVariant(0.1)},
        {"Boolean into a number", "TINYINT(1)", QVariant(true)},
        {"Boolean into a text", "VARCHAR(10)", QVariant(false)},
        {"text", "VARCHAR(80)", QVariant(QStringLiteral("Lef\u00e8vre \U0001F600 'quoted'"))},
        {"empty text", "VARCHAR(80)", QVariant(QStringLiteral(""))},
        {"null text", "VARCHAR(80)", QVariant(QString())},
        {"no value", "INT", QVariant()},
        {"typed null", "INT", QVariant(QMetaType::fromType<int>())},
        {"bytes with a zero", "BLOB", QVariant(QByteArray("a\0b", 3))},
        {"a number as text", "INT", QVariant(QStringLiteral("12"))},
        {"date", "DATE", QVariant(QDate(2026, 3, 29))},
        {"time with milliseconds", "TIME(3)", QVariant(QTime(2, 30, 5, 250))},
        {"date-time with milliseconds", "DATETIME(3)", QVariant(QDateTime(QDate(2026, 3, 29), QTime(2, 30, 0, 125)))},
        {"date-time into a text", "VARCHAR(40)", QVariant(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)))},
    };
    std::unique_ptr<txdb> d(newObject<txdb>());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db->exec(QStringLiteral("DROP TABLE IF EXISTS BOUND")));
        ASSERT_TRUE(db->exec(
            QStringLiteral("CREATE TABLE BOUND (route INT PRIMARY KEY, v %1) DEFAULT CHARSET=utf8mb4").arg(c.column)));
        ASSERT_EQ(d->nq(QStringLiteral("INSERT INTO BOUND VALUES (1, ?)"), {c.value}), 1);
        ASSERT_EQ(d->kq(QStringLiteral("INSERT INTO BOUND VALUES (2, ?)"), {c.value}), 1);
        // As the server holds them, and as a comparison with the value bound again sees them.
        const QString stored = QStringLiteral("SELECT IFNULL(HEX(CAST(v AS BINARY)), '<null>') FROM BOUND "
                                              "WHERE route = %1");
        EXPECT_EQ(db->value(stored.arg(2)), db->value(stored.arg(1)));
        EXPECT_EQ(d->kq(QStringLiteral("SELECT COUNT(*) FROM BOUND WHERE v <=> ?"), {c.value}), 1);
        ASSERT_TRUE(d->kept()->next());
        const qlonglong matched = d->kept()->value(0).toLongLong();
        ASSERT_EQ(d->nq(QStringLiteral("SELECT COUNT(*) FROM BOUND WHERE v <=> ?"), {c.value}), 1);
        ASSERT_TRUE(d->q->next());
        EXPECT_EQ(matched, d->q->value(0).toLongLong());
        d->q->finish();
    }
    // The number the database handed out to an inserted row, as Qt's driver gives it.
    ASSERT_TRUE(db->exec(QStringLiteral("CREATE TABLE COUNTED (id INT AUTO_INCREMENT PRIMARY KEY, v INT)")));
    ASSERT_EQ(d->nq(QStringLiteral("INSERT INTO COUNTED (v) VALUES (?)"), {1}), 1);
    const QVariant byDriver = d->q->lastInsertId();
    ASSERT_EQ(d->kq(QStringLiteral("INSERT INTO COUNTED (v) VALUES (?)"), {2}), 1);
    EXPECT_EQ(d->kept()->lastInsertId().metaType(), byDriver.metaType());
    EXPECT_EQ(d->kept()->lastInsertId().toLongLong(), byDriver.toLongLong() + 1);
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join(u'\n').toStdString();
}

TEST_F(TableHostTest, AStatementWithTheWrongNumberOfValuesFailsAndIsDropped)
{
    std::unique_ptr<txdb> d(newObject<txdb>());
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM USERS WHERE ID > ?");
    EXPECT_EQ(d->kq(sql, {}), -1);
    EXPECT_EQ(d->kq(sql, {0, 1}), -1);
    EXPECT_EQ(d->kq(sql, {0}), 1);
    ASSERT_TRUE(d->kept()->next());
    EXPECT_EQ(d->kept()->value(0).toInt(), 3);
}

} // namespace
