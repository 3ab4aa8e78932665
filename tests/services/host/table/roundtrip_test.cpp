// Every column type at its edges, written through the running host (UpdateTableRF, the table
// writer) and read back through GetTable's filter, the hot table and GetHotRow, each compared with
// the server's own text of the value (CAST(column AS CHAR)): whole numbers of 64 bits and
// DECIMAL digits exact, date-times to the microsecond the column holds, zero dates apart from
// NULL; a value a column cannot hold as it was sent is refused and writes nothing.
#include "tests/support/peers/mariadbfixture.h"
#include "tests/services/host/table/tablehost.h"

#include "core/tdatetime.h"
#include "core/thread/tthread.h"
#include "services/host/table/tablereaders.h"
#include "services/host/table/ttablewriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cmath>
#include <functional>
#include <vector>

namespace {

bool rtWaitFor(const std::function<bool()>& pred, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        TThread::CheckSynchronize(1);
    }
    return true;
}

class RoundTripTest : public TableHostTest {
protected:
    QStringList tables() const override { return {QStringLiteral("EDGES")}; }
    void SetUp() override
    {
        TableHostTest::SetUp();
        ASSERT_TRUE(db->exec(QStringLiteral(
            "CREATE TABLE EDGES (id INT PRIMARY KEY, ti TINYINT, tu TINYINT UNSIGNED, flag TINYINT(1), "
            "si SMALLINT, su SMALLINT UNSIGNED, mi MEDIUMINT, i INT, iu INT UNSIGNED, bi BIGINT, "
            "bu BIGINT UNSIGNED, yr YEAR, f FLOAT, d DOUBLE, de DECIMAL(65,30), dd DECIMAL(10,2), dt DATE, "
            "dtm DATETIME(6), dt3 DATETIME(3), dt0 DATETIME, ts TIMESTAMP(6) NULL, tm TIME(6), ch CHAR(4), "
            "vc VARCHAR(80), tx TEXT, bl BLOB) DEFAULT CHARSET=utf8mb4")))
            << db->errorString().toStdString();
    }
    void TearDown() override
    {
        TableReaders().stopAll();
        TableHostTest::TearDown();
    }
    // Writes one member into a new row through the host; the answer's "value" as JSON text.
    QString write(int id, const QString& column, const QString& jsonValue)
    {
        const QString row = QStringLiteral(R"({"id":%1,"%2":%3})").arg(id).arg(column, jsonValue);
        const HttpResponse r =
            post(QStringLiteral("UpdateTableRF"), {{"atable", "EDGES"}, {"aKF", "id"}, {"aRF", "id"}, {"aJO", row}});
        return QString::fromUtf8(r.body);
    }
    QString stored(int id, const QString& column)
    {
        return db->value(QStringLiteral("SELECT CAST(`%1` AS CHAR) FROM EDGES WHERE id = %2").arg(column).arg(id));
    }
};

struct Edge {
    const char* name;
    QString column;
    QString sent; // the member's JSON value as written
    QString server; // the server's text of the stored value
    QString literal; // the value in a filter; empty where a filter cannot name it exactly (FLOAT)
};

const std::vector<Edge>& edges()
{
    static const std::vector<Edge> e = {
        {"TINYINT least", "ti", "-128", "-128", "-128"},
        {"TINYINT UNSIGNED top", "tu", "255", "255", "255"},
        {"Boolean", "flag", "true", "1", "TRUE"},
        {"SMALLINT least", "si", "-32768", "-32768", "-32768"},
        {"SMALLINT UNSIGNED top", "su", "65535", "65535", "65535"},
        {"MEDIUMINT least", "mi", "-8388608", "-8388608", "-8388608"},
        {"INT least", "i", "-2147483648", "-2147483648", "-2147483648"},
        {"INT UNSIGNED top", "iu", "4294967295", "4294967295", "4294967295"},
        {"BIGINT 2^53+1", "bi", "9007199254740993", "9007199254740993", "9007199254740993"},
        {"BIGINT top", "bi", "9223372036854775807", "9223372036854775807", "9223372036854775807"},
        {"BIGINT least", "bi", "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
        {"BIGINT UNSIGNED 2^53+1", "bu", "9007199254740993", "9007199254740993", "9007199254740993"},
        {"BIGINT UNSIGNED 2^63", "bu", "9223372036854775808", "9223372036854775808", "9223372036854775808"},
        {"BIGINT UNSIGNED top but one", "bu", "18446744073709551614", "18446744073709551614", "18446744073709551614"},
        {"BIGINT UNSIGNED top", "bu", "18446744073709551615", "18446744073709551615", "18446744073709551615"},
        {"YEAR 0", "yr", "\"0000\"", "0000", "0"},
        {"YEAR top", "yr", "2155", "2155", "2155"},
        {"FLOAT", "f", "0.1", "0.1", ""},
        {"DOUBLE top", "d", "1.7976931348623157e308", "1.7976931348623157e308", "1.7976931348623157e308"},
        {"DOUBLE tenth", "d", "0.1", "0.1", "0.1e0"},
        {"DECIMAL(65,30) long", "de", "12345678901234567890.123456789012345678901234567890",
         "12345678901234567890.123456789012345678901234567890", "12345678901234567890.123456789012345678901234567890"},
        {"DECIMAL(65,30) as text", "de", "\"-99999999999999999999999999999999999.999999999999999999999999999999\"",
         "-99999999999999999999999999999999999.999999999999999999999999999999",
         "-99999999999999999999999999999999999.999999999999999999999999999999"},
        {"DECIMAL(65,30) least step", "de", "0.000000000000000000000000000001", "0.000000000000000000000000000001",
         "0.000000000000000000000000000001"},
        {"DECIMAL tenth keeps its zero", "dd", "0.10", "0.10", "0.10"},
        {"DATE first", "dt", "\"0001-01-01\"", "0001-01-01", "'0001-01-01'"},
        {"DATE zero", "dt", "\"0000-00-00\"", "0000-00-00", "'0000-00-00'"},
        {"DATETIME(6) last", "dtm", "\"9999-12-31 23:59:59.999999\"", "9999-12-31 23:59:59.999999",
         "'9999-12-31 23:59:59.999999'"},
        {"DATETIME(6) microseconds", "dtm", "\"2025-01-02T03:04:05.123456\"", "2025-01-02 03:04:05.123456",
         "'2025-01-02 03:04:05.123456'"},
        {"DATETIME(6) zero", "dtm", "\"0000-00-00 00:00:00\"", "0000-00-00 00:00:00.000000", "'0000-00-00 00:00:00'"},
        {"DATETIME(6) from a day count", "dtm", "45658.5", "2025-01-01 12:00:00.000000", "'2025-01-01 12:00'"},
        {"DATETIME(3) keeps what it holds", "dt3", "\"2025-12-31 23:59:59.999999\"", "2025-12-31 23:59:59.999",
         "'2025-12-31 23:59:59.999'"},
        {"DATETIME keeps the second", "dt0", "\"9999-12-31 23:59:59.999999\"", "9999-12-31 23:59:59",
         "'9999-12-31 23:59:59'"},
        {"DATETIME first from a day count", "dt0", "-693593", "0001-01-01 00:00:00", "'0001-01-01'"},
        {"TIMESTAMP(6)", "ts", "\"2038-01-18 03:14:07.999999\"", "2038-01-18 03:14:07.999999",
         "'2038-01-18 03:14:07.999999'"},
        {"TIME(6) least", "tm", "\"-838:59:59.000000\"", "-838:59:59.000000", "'-838:59:59'"},
        {"TIME(6) microseconds", "tm", "\"12:00:00.000001\"", "12:00:00.000001", "'12:00:00.000001'"},
        {"CHAR empty", "ch", "\"\"", "", "''"},
        {"VARCHAR of a big number", "vc", "18446744073709551616", "18446744073709551616", "'18446744073709551616'"},
        {"TEXT beyond the BMP", "tx", "\"Lef\\u00e8vre \\ud83d\\ude00\"", "Lef\u00e8vre \U0001F600",
         "'Lef\u00e8vre \U0001F600'"},
        {"BLOB", "bl", "\"a\\u0001b\"", "a\u0001b", "'a\u0001b'"},
    };
    return e;
}

// The server's text of a date-time as a day count, to the millisecond the row object carries
// (cut, as the reader cuts microseconds).
std::optional<qint64> serverDayCountMs(const QString& text)
{
    const QDateTime dt = QDateTime::fromString(text.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const QDateTime whole = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QDateTime v = dt.isValid() ? dt : whole;
    if (!v.isValid())
        return std::nullopt;
    return tDateTimeMs(toTDateTime(QDateTime(v.date(), v.time(), Qt::UTC)));
}

// A row object's member against the server's text of the value, by the column's form in row
// objects: true/false, a number, a day count, or the text itself.
void expectMember(const QJsonObject& row, const QString& column, const QString& server)
{
    const QJsonValue m = row.value(column);
    ASSERT_FALSE(m.isUndefined()) << "no member " << column.toStdString();
    if (column == QLatin1String("flag") || column == QLatin1String("ti") || column == QLatin1String("tu")) {
        ASSERT_TRUE(m.isBool());
        EXPECT_EQ(m.toBool(), server != QLatin1String("0"));
    } else if (column == QLatin1String("i") || column == QLatin1String("iu") || column == QLatin1String("mi")) {
        EXPECT_EQ(QString::number(m.toInteger()), server);
    } else if ((column.startsWith(QLatin1String("dt")) && column != QLatin1String("dt")) ||
               column == QLatin1String("ts")) {
        if (server.startsWith(QLatin1String("0000-00-00"))) {
            // Told apart from NULL, which leaves the member out.
            EXPECT_EQ(m.toString(), server);
        } else {
            ASSERT_TRUE(m.isDouble());
            EXPECT_EQ(tDateTimeMs(m.toDouble()), serverDayCountMs(server)) << server.toStdString();
        }
    } else if (column == QLatin1String("f") || column == QLatin1String("d")) {
        // Floats travel with 15 significant digits.
        const double read = m.toString().toDouble();
        const double held = server.toDouble();
        EXPECT_LE(std::fabs(read - held), std::fabs(held) * 1e-14) << m.toString().toStdString();
    } else {
        EXPECT_EQ(m.toString(), server);
    }
}

TEST_F(RoundTripTest, EveryTypeAtItsEdgesIsStoredAndReadBackAsTheServerHasIt)
{
    int id = 0;
    for (const Edge& e : edges()) {
        SCOPED_TRACE(e.name);
        ++id;
        EXPECT_EQ(write(id, e.column, e.sent), QStringLiteral(R"({"value":%1})").arg(id));
        EXPECT_EQ(stored(id, e.column), e.server);
        if (!e.literal.isEmpty()) {
            EXPECT_EQ(client->GetTable(QStringLiteral("EDGES"),
                                       QStringLiteral("id = %1 AND %2 = %3").arg(id).arg(e.column, e.literal)),
                      QStringLiteral("OK 1 records"));
        }
    }
    // A row of NULLs beside them: every member left out or "", none like a zero date.
    const int rows = ++id;
    ASSERT_EQ(write(rows, QStringLiteral("vc"), QStringLiteral("null")), QStringLiteral(R"({"value":%1})").arg(rows));

    QString text;
    QJsonArray hot;
    ASSERT_TRUE(rtWaitFor([&] {
        text = client->GetHotTable(QStringLiteral("EDGES"), nullptr);
        hot = QJsonDocument::fromJson(text.toUtf8()).array();
        return hot.size() == rows;
    }));
    id = 0;
    for (const Edge& e : edges()) {
        SCOPED_TRACE(e.name);
        const QJsonObject row = hot.at(id++).toObject();
        ASSERT_EQ(row.value(QStringLiteral("id")).toInt(), id);
        expectMember(row, e.column, e.server);
    }
    const QJsonObject nulls = hot.at(rows - 1).toObject();
    for (const char* absent : {"ti", "flag", "i", "dtm", "dt3", "dt0", "ts"})
        EXPECT_FALSE(nulls.contains(QLatin1String(absent))) << absent;
    for (const char* empty : {"bi", "bu", "yr", "de", "dt", "tm", "vc"})
        EXPECT_EQ(nulls.value(QLatin1String(empty)), QJsonValue(QString())) << empty;
    // GetHotRow is the first row object, as the table holds it.
    const QString first = client->GetHotRow(QStringLiteral("EDGES"));
    EXPECT_TRUE(text.startsWith(u'[' + first + u',')) << first.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(first.toUtf8()).object(), hot.at(0).toObject());
}

TEST_F(RoundTripTest, AValueAColumnCannotHoldAsSentIsRefusedAndWritesNothing)
{
    struct Case {
        const char* name;
        QString column;
        QString sent;
    };
    const std::vector<Case> cases = {
        {"a day count past the year 9999", "dtm", "2958466"},
        {"a day count before the year 1", "dtm", "-693594"},
        {"a day count before the year 1 into a date", "dt", "-700000.5"},
        {"a text past the year 9999", "dtm", "\"10000-01-01 00:00:00\""},
        {"a day that does not exist", "dt", "\"2025-02-30\""},
        {"a text that is no date-time", "dtm", "\"soon\""},
        {"beyond BIGINT", "bi", "9223372036854775808"},
        {"below BIGINT UNSIGNED", "bu", "-1"},
        {"beyond BIGINT UNSIGNED", "bu", "18446744073709551616"},
        {"beyond DECIMAL(10,2)", "dd", "123456789012.5"},
    };
    int id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        EXPECT_EQ(write(id, c.column, c.sent), QStringLiteral(R"({"value":null})"));
        EXPECT_EQ(db->value(QStringLiteral("SELECT COUNT(*) FROM EDGES WHERE id = %1").arg(id)), QStringLiteral("0"));
    }
}

// Dates the server let in that name no day (the zero date, and a day that does not exist where
// the server allows it) and the year 0 read back as the server shows them, never as NULL.
TEST_F(RoundTripTest, DatesThatNameNoDayAndTheYearZeroReadAsTheServerShowsThem)
{
    ASSERT_TRUE(db->exec(QStringLiteral("SET SESSION sql_mode = 'ALLOW_INVALID_DATES'")));
    ASSERT_TRUE(db->exec(QStringLiteral(
        "INSERT INTO EDGES (id, yr, dt, dtm, dt3, dt0, ts) VALUES (1, 0, '0000-00-00', '0000-00-00 00:00:00', "
        "'2025-02-30 10:00:00.5', '0000-00-00 00:00:00', '0000-00-00 00:00:00'), "
        "(2, 2025, '2025-02-30', '2025-04-31 23:59:59.999999', '0000-00-00 00:00:00', '2025-02-29 12:00:00', NULL), "
        "(3, NULL, NULL, NULL, NULL, NULL, NULL)")))
        << db->errorString().toStdString();
    QJsonArray hot;
    ASSERT_TRUE(rtWaitFor([&] {
        hot = QJsonDocument::fromJson(client->GetHotTable(QStringLiteral("EDGES"), nullptr).toUtf8()).array();
        return hot.size() == 3;
    }));
    for (int id = 1; id <= 2; ++id)
        for (const char* column : {"yr", "dt", "dtm", "dt3", "dt0", "ts"}) {
            SCOPED_TRACE(QStringLiteral("row %1, %2").arg(id).arg(QLatin1String(column)).toStdString());
            const QString server = stored(id, QLatin1String(column));
            if (server == QLatin1String("<null>"))
                EXPECT_FALSE(hot.at(id - 1).toObject().contains(QLatin1String(column)));
            else
                EXPECT_EQ(hot.at(id - 1).toObject().value(QLatin1String(column)).toString(), server);
        }
    const QJsonObject nulls = hot.at(2).toObject();
    for (const char* absent : {"dtm", "dt3", "dt0", "ts"})
        EXPECT_FALSE(nulls.contains(QLatin1String(absent))) << absent;
    EXPECT_EQ(nulls.value(QStringLiteral("dt")), QJsonValue(QString()));
    EXPECT_EQ(nulls.value(QStringLiteral("yr")), QJsonValue(QString()));
}

// Date-time texts made at random around the edges (every part in and out of its range, fractions
// of any length, "T" or a blank, zones) written by the table writer, beside the same text given
// to the server: whatever the writer takes, it stores as the server reads the text; what it
// refuses writes nothing. A text the server takes but the writer refuses is only counted: the
// writer reads one form of date-time, not every one the server does.
TEST_F(RoundTripTest, DateTimeTextsAreStoredAsTheServerReadsThem)
{
    ASSERT_TRUE(db->exec(QStringLiteral("CREATE TABLE TWIN (id INT PRIMARY KEY, dtm DATETIME(6), dt3 DATETIME(3), "
                                        "dt DATE)")));
    std::unique_ptr<TTableWriter> w(newObject<TTableWriter>());
    w->tn = QStringLiteral("EDGES");
    w->kf = QStringLiteral("id");
    w->RF = QStringLiteral("id");
    QRandomGenerator r(1214);
    const auto pick = [&r](std::initializer_list<const char*> parts) {
        return QString::fromLatin1(*(parts.begin() + r.bounded(int(parts.size()))));
    };
    int taken = 0, refusedByBoth = 0, refusedByUs = 0;
    for (int id = 1; id <= 400; ++id) {
        QString text = pick({"0001", "9999", "2025", "0000", "2024", "1970", "10000"}) + u'-' +
            pick({"01", "12", "02", "00", "13"}) + u'-' + pick({"01", "28", "29", "30", "31", "00", "32"});
        if (r.bounded(5) != 0) {
            text += pick({" ", "T", " ", "  "}) + pick({"00", "23", "12", "24"}) + u':' + pick({"00", "59", "60"});
            if (r.bounded(4) != 0) {
                text += u':' + pick({"00", "59", "60", "07"});
                if (r.bounded(3) != 0)
                    text += u'.' + QString::number(r.bounded(1000000000)).left(1 + r.bounded(9));
            }
            text += pick({"", "", "", "Z", "+01:00"});
        }
        SCOPED_TRACE(text.toStdString());
        for (const char* column : {"dtm", "dt3", "dt"}) {
            const QString c = QLatin1String(column);
            const bool serverTakes =
                db->exec(QStringLiteral("REPLACE INTO TWIN (id, %1) VALUES (%2, '%3')").arg(c).arg(id).arg(text));
            const QVariant answer = w->WriteObject(QJsonObject {{"id", id}, {c, text}});
            const bool weTake = answer.toInt() == id;
            const QString ours = stored(id, c);
            if (weTake) {
                ++taken;
                // A zone is not applied: the server refuses a text with one, or reads it alike.
                if (serverTakes)
                    EXPECT_EQ(
                        ours,
                        db->value(QStringLiteral("SELECT CAST(%1 AS CHAR) FROM TWIN WHERE id = %2").arg(c).arg(id)))
                        << column;
                else
                    EXPECT_TRUE(text.endsWith(u'Z') || text.endsWith(QLatin1String("+01:00"))) << column;
            } else {
                EXPECT_EQ(db->value(QStringLiteral("SELECT COUNT(*) FROM EDGES WHERE id = %1").arg(id)),
                          QStringLiteral("0"));
                ++(serverTakes ? refusedByUs : refusedByBoth);
            }
            db->exec(QStringLiteral("DELETE FROM EDGES WHERE id = %1").arg(id));
        }
    }
    EXPECT_GT(taken, 100);
    EXPECT_GT(refusedByBoth, 100);
    std::printf("date-time texts: %d taken alike, %d refused by both, %d refused by the writer alone\n", taken,
                refusedByBoth, refusedByUs);
}

} // namespace
