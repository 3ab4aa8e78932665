// The row objects and table texts the table service writes, byte for byte: every column kind
// with a value and with null, escapes that keep the text ASCII, and an independent JSON
// parser's reading of what was written.
#include "services/client/table/tabletextwriter.h"

#include "core/serializer/trttijson.h"

#include "core/tdatetime.h"
#include "tests/support/localzone.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QTime>

#include <gtest/gtest.h>

#include <vector>

namespace {
using T = TableColumnType;

// Holds one column of each TableColumnType, built once; withValues and withNulls list their
// entries in this same order, so the value at each index belongs to the column at that index.
const QList<TableColumn>& everyKind()
{
    // The Other column (x) is left out of every row, as the expected texts below show.
    static const QList<TableColumn> c = {
        {"s", T::String},     {"ws", T::WideString}, {"fc", T::FixedChar}, {"fwc", T::FixedWideChar},
        {"m", T::Memo},       {"wm", T::WideMemo},   {"bl", T::Blob},      {"b", T::Boolean},
        {"si", T::ShortInt},  {"sm", T::SmallInt},   {"w", T::Word},       {"i", T::Integer},
        {"ai", T::AutoInc},   {"li", T::LargeInt},   {"f", T::Float},      {"sg", T::Single},
        {"bcd", T::FMTBcd},   {"d", T::Date},        {"t", T::Time},       {"dt", T::DateTime},
        {"ts", T::TimeStamp}, {"x", T::Other},
    };
    return c;
}

// A null as a database driver gives it: a variant of the column's type without a value.
template<class V> QVariant nullOf()
{
    // The variant keeps the column's type, so the writer cannot spot a null by an invalid variant
    // and must check isNull.
    return QVariant(QMetaType::fromType<V>());
}

QList<QVariant> withValues()
{
    // The first text holds a non-ASCII letter, a control character, a quote, a backslash and a
    // slash, each case the writer's escaping must handle; several later values differ from their
    // column's kind (text for the Boolean, 3 for ShortInt), so the expected texts also show each
    // kind's conversion.
    return {QStringLiteral("\u00E9\u0001\"\\/"),
            QString::fromUtf8("\xF0\x9F\x98\x80"), // U+1F600, beyond 16 bits
            QStringLiteral("AB"),
            QStringLiteral("\u00FC"),
            QStringLiteral("a\nb"),
            QStringLiteral("tab\t"),
            QByteArray("bytes"),
            QStringLiteral("True"),
            3,
            -12,
            65535,
            qint64(-2147483648LL),
            42,
            qint64(9007199254740993LL),
            1.5,
            QVariant::fromValue(0.25f),
            QStringLiteral("12.34"),
            QDate(2024, 5, 1),
            QTime(10, 30, 0),
            QDateTime(QDate(2024, 5, 1), QTime(10, 30, 0)),
            QDateTime(QDate(2024, 5, 2), QTime(6, 0, 0)),
            QPointF(1, 2)};
}

// Nulls in the same column order, each typed as a driver would type that column.
QList<QVariant> withNulls()
{
    return {nullOf<QString>(),   nullOf<QString>(),    nullOf<QString>(), nullOf<QString>(),   nullOf<QString>(),
            nullOf<QString>(),   nullOf<QByteArray>(), nullOf<bool>(),    nullOf<int>(),       nullOf<int>(),
            nullOf<int>(),       nullOf<int>(),        nullOf<int>(),     nullOf<qlonglong>(), nullOf<double>(),
            nullOf<double>(),    nullOf<QString>(),    nullOf<QDate>(),   nullOf<QTime>(),     nullOf<QDateTime>(),
            nullOf<QDateTime>(), nullOf<QPointF>()};
}

// True only when every byte is below 128, which holds only if every non-ASCII character was
// written as an escape.
bool isAscii(const QByteArray& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 127)
            return false;
    return true;
}
} // namespace

TEST(TableTextWriter, RowObjectsByteForByte)
{
    struct Row {
        const char* name;
        bool datesAsStrings;
        QList<QVariant> values;
        QByteArray expected;
    };
    const std::vector<Row> rows = {
        {"every kind with a value", false, withValues(),
         R"({"s":"\u00E9\u0001\u0022\u005C/","ws":"\uD83D\uDE00","fc":"AB","fwc":"\u00FC","m":"a\u000Ab","wm":"tab\u0009",)"
         R"("bl":"bytes","b":true,"si":true,"sm":"-12","w":"65535","i":-2147483648,"ai":42,"li":"9007199254740993",)"
         R"("f":"1.5","sg":"0.25","bcd":"12.34","d":"2024-05-01","t":"10:30:00","dt":45413.4375,"ts":45414.25})"},
        {"every kind null: numbers, Booleans and date-times left out, the rest empty", false, withNulls(),
         R"({"s":"","ws":"","fc":"","fwc":"","m":"","wm":"","bl":"","sm":"","w":"","li":"","f":"","sg":"","bcd":"","d":"","t":""})"},
        {"dates as strings", true, withValues(),
         R"({"s":"\u00E9\u0001\u0022\u005C/","ws":"\uD83D\uDE00","fc":"AB","fwc":"\u00FC","m":"a\u000Ab","wm":"tab\u0009",)"
         R"("bl":"bytes","b":true,"si":true,"sm":"-12","w":"65535","i":-2147483648,"ai":42,"li":"9007199254740993",)"
         R"("f":"1.5","sg":"0.25","bcd":"12.34","d":"2024-05-01","t":"10:30:00","dt":"2024-05-01 10:30:00","ts":"2024-05-02 06:00:00"})"},
        {"every kind null, dates as strings: date-times empty like the other texts", true, withNulls(),
         R"({"s":"","ws":"","fc":"","fwc":"","m":"","wm":"","bl":"","sm":"","w":"","li":"","f":"","sg":"","bcd":"","d":"","t":"","dt":"","ts":""})"},
        {"missing values count as null",
         false,
         {QStringLiteral("only")},
         R"({"s":"only","ws":"","fc":"","fwc":"","m":"","wm":"","bl":"","sm":"","w":"","li":"","f":"","sg":"","bcd":"","d":"","t":""})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // datesAsStrings switches DateTime and TimeStamp from day counts to "yyyy-MM-dd HH:mm:ss"
        // texts; Date and Time are texts either way.
        const TableTextWriter w(everyKind(), row.datesAsStrings);
        const QByteArray text = w.rowText(row.values);
        EXPECT_EQ(text.toStdString(), row.expected.toStdString());
        // Non-ASCII input must come out escaped, never as raw UTF-8 bytes.
        EXPECT_TRUE(isAscii(text));
    }
}

TEST(TableTextWriter, BooleanAndShortIntReadings)
{
    struct Row {
        const char* name;
        QVariant value;
        const char* boolean; // the member of a Boolean column, "-" when left out
        const char* shortint;
    };
    // A Boolean column takes Booleans, the texts true and false in any letter case, and numbers (0
    // false, -1 true); ShortInt takes Booleans and numbers but no texts, and anything unreadable
    // is left out as a null is.
    const std::vector<Row> rows = {
        {"Boolean true", true, "true", "true"},
        {"Boolean false", false, "false", "false"},
        {"text TRUE in capitals", QStringLiteral("TRUE"), "true", "-"},
        {"text false", QStringLiteral("false"), "false", "-"},
        {"number 0", 0, "false", "false"},
        {"number -1", -1, "true", "true"},
        {"text that is no Boolean", QStringLiteral("maybe"), "-", "-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each kind gets its own one-column writer, built without the dates-as-strings argument.
        const QByteArray b = TableTextWriter({{"v", T::Boolean}}).rowText({row.value});
        const QByteArray s = TableTextWriter({{"v", T::ShortInt}}).rowText({row.value});
        // A "-" in a row stands for the empty object: the value counted as null and its member was
        // left out.
        EXPECT_EQ(b, row.boolean == std::string("-") ? QByteArray("{}") : "{\"v\":" + QByteArray(row.boolean) + '}');
        EXPECT_EQ(s, row.shortint == std::string("-") ? QByteArray("{}") : "{\"v\":" + QByteArray(row.shortint) + '}');
    }
}

TEST(TableTextWriter, TableTextReadsBackWithAnIndependentParser)
{
    TableTextWriter w(everyKind());
    // A writer with no rows gives the empty array, not an empty text.
    EXPECT_EQ(w.tableText(), QByteArray("[]"));
    w.addRow(withValues());
    w.addRow(withNulls());
    const QByteArray text = w.tableText();
    EXPECT_EQ(w.rowCount(), 2);
    EXPECT_TRUE(isAscii(text));
    // The table text is the row texts joined by commas inside brackets, in the order the rows were
    // added.
    EXPECT_EQ(text, '[' + w.rowText(withValues()) + ',' + w.rowText(withNulls()) + ']');

    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &pe);
    ASSERT_EQ(pe.error, QJsonParseError::NoError) << pe.errorString().toStdString();
    ASSERT_TRUE(doc.isArray());
    ASSERT_EQ(doc.array().size(), 2);
    const QJsonObject first = doc.array().at(0).toObject();
    EXPECT_EQ(first.value("s").toString(), QStringLiteral("\u00E9\u0001\"\\/"));
    EXPECT_EQ(first.value("ws").toString(), QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(first.value("m").toString(), QStringLiteral("a\nb"));
    EXPECT_EQ(first.value("li").toString(), QStringLiteral("9007199254740993"));
    // The Integer column was written as a JSON number, so it reads back as one, with -2147483648
    // intact.
    EXPECT_EQ(first.value("i").toInteger(), -2147483648LL);
    EXPECT_DOUBLE_EQ(first.value("dt").toDouble(), 45413.4375);
    EXPECT_TRUE(first.value("b").toBool());
    EXPECT_FALSE(first.contains("x"));
    // The Other column never appears, so a row has one member fewer than everyKind has columns.
    EXPECT_EQ(first.keys().size(), everyKind().size() - 1);
    const QJsonObject second = doc.array().at(1).toObject();
    // In the null row the Integer member is absent, while the String member is present and empty.
    EXPECT_FALSE(second.contains("i"));
    EXPECT_EQ(second.value("s").toString(), QString());

    // clear empties the rows, so the writer gives the empty array again.
    w.clear();
    EXPECT_EQ(w.rowCount(), 0);
    EXPECT_EQ(w.tableText(), QByteArray("[]"));
}

TEST(TableTextWriter, ColumnsThatTakeNoPartAndTypeNames)
{
    const TableTextWriter w({{"a", T::Integer}, {"geo", T::Other}, {"b", T::String}, {"raw", T::Other}});
    // leftOut names the Other columns in column order.
    EXPECT_EQ(w.leftOut(), (QStringList {"geo", "raw"}));
    // Values under Other columns are skipped where they stand, and the remaining columns still
    // pair with their own values: 1 with a, "x" with b.
    EXPECT_EQ(w.rowText({1, QPointF(1, 1), QStringLiteral("x"), 5}), QByteArray(R"({"a":1,"b":"x"})"));

    // Steps through every value from 0 to Other, which needs Other to be the last value and the
    // values to have no gaps.
    for (int i = 0; i <= int(T::Other); ++i) {
        const T t = T(i);
        SCOPED_TRACE(tableColumnTypeName(t).toStdString());
        // Names read back in any letter case: the upper-cased name gives the same type.
        EXPECT_EQ(tableColumnTypeFromName(tableColumnTypeName(t).toUpper()), t);
    }
    // An unknown type name gives no value rather than some default kind.
    EXPECT_EQ(tableColumnTypeFromName(u"varchar"), std::nullopt);
}

TEST(TableTextWriter, ValuesThatDoNotFitTheirColumnAreWrittenAsItsNull)
{
    const TableTextWriter w({{"n", T::Integer}, {"d", T::DateTime}, {"s", T::String}});
    // "x12" is no integer and "not a date" no date-time, so both are left out as nulls, while the
    // String column writes 7 as "7".
    EXPECT_EQ(w.rowText({QStringLiteral("x12"), QStringLiteral("not a date"), 7}), QByteArray(R"({"s":"7"})"));
    // A day count and an ISO text are date-times too.
    EXPECT_EQ(w.rowText({QStringLiteral("12"), 45413.5, QString()}), QByteArray(R"({"n":12,"d":45413.5,"s":""})"));
    // The text "2024-05-01 10:30:00" gives day 45413 plus 0.4375, the same count a QDateTime of
    // that moment gives.
    EXPECT_EQ(w.rowText({12, QStringLiteral("2024-05-01 10:30:00"), QString()}),
              QByteArray(R"({"n":12,"d":45413.4375,"s":""})"));
    // The database's zero date is no day count and no null either: its text.
    EXPECT_EQ(w.rowText({1, QStringLiteral("0000-00-00 00:00:00.000"), QString()}),
              QByteArray(R"({"n":1,"d":"0000-00-00 00:00:00.000","s":""})"));
    // A typed null QDateTime is left out, unlike the zero-date text above.
    EXPECT_EQ(w.rowText({1, QVariant(QMetaType::fromType<QDateTime>()), QString()}), QByteArray(R"({"n":1,"s":""})"));
}

// An ISO text is one date-time wherever it is read: the table's reader and the serializer give the
// same value for each, and refuse the same texts.
TEST(TableTextWriter, AnIsoTextReadsAsTheSerializerReadsIt)
{
    // The first eight texts mix offsets with and without a colon, a fraction with Z, a blank in
    // place of T, a date alone and the first and last representable moments; the last three, text
    // after an offset, 30 February and a word, must fail in both readers.
    const QStringList texts = {
        QStringLiteral("2026-03-29T02:30:00+02:00"),
        QStringLiteral("2026-03-29T02:30:00-0930"),
        QStringLiteral("2026-03-29T02:30:00.125Z"),
        QStringLiteral("2026-03-29 02:30"),
        QStringLiteral("2026-03-29"),
        QStringLiteral("1899-12-29T23:30:00-01:00"),
        QStringLiteral("0001-01-01T00:00:00"),
        QStringLiteral("9999-12-31T23:59:59.999"),
        QStringLiteral("2026-03-29T02:30:00+02:00x"),
        QStringLiteral("2026-02-30T00:00:00"),
        QStringLiteral("yesterday"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        double serial = 0;
        // serialDateTimeFromText reports success and fills the day count; wallDateTimeFromText
        // signals failure by an invalid QDateTime, so validity must match the reported success.
        const bool serialRead = serialDateTimeFromText(text, &serial);
        const QDateTime table = wallDateTimeFromText(text);
        ASSERT_EQ(table.isValid(), serialRead);
        if (serialRead) {
            // Both readings are compared through tDateTimeMs, not as raw doubles.
            EXPECT_EQ(tDateTimeMs(toTDateTime(table)), tDateTimeMs(TDateTime(serial)));
        }
    }
}

// Date-times are wall times in no zone: in a zone whose clocks skip an hour (Berlin, 29 March
// 2026, 02:00-03:00) and show one twice (25 October 2026), every form a value arrives in, a local
// date-time as a database driver makes it, one in no zone, an ISO text, a date, is written as the
// wall time it names.
TEST(TableTextWriter, DateTimesAreWallTimesInAZoneWithDaylightSaving)
{
    const LocalZone zone("Europe/Berlin");
    // Without zone data the cases would meet no skipped or doubled hour, so the test stops rather
    // than pass without testing anything.
    ASSERT_TRUE(LocalZone::berlinSkipsItsSpringHour()) << "no zone data for Europe/Berlin";
    struct Case {
        const char* name;
        QVariant value;
        QDate date;
        QTime time;
    };
    const QDate spring(2026, 3, 29);
    const QDate autumn(2026, 10, 25);
    // An offset is subtracted: 02:30+02:00 is 00:30, 01:30+05:00 is 20:30 on the day before, and
    // 01:00+02:00 on 1899-12-30 lands at 23:00 on the 29th, before day zero; a UTC QDateTime and a
    // Z text keep their fields as the wall time, and local times in the skipped or doubled hour
    // must still come out as 02:30.
    const std::vector<Case> cases = {
        {"local, in the skipped hour", QDateTime(spring, QTime(2, 30), Qt::LocalTime), spring, QTime(2, 30)},
        {"local, in the hour shown twice", QDateTime(autumn, QTime(2, 30), Qt::LocalTime), autumn, QTime(2, 30)},
        {"in no zone, in the skipped hour", QDateTime(spring, QTime(2, 30, 0, 125), Qt::UTC), spring,
         QTime(2, 30, 0, 125)},
        {"ISO text, in the skipped hour", QStringLiteral("2026-03-29T02:30:00"), spring, QTime(2, 30)},
        {"text with a blank, in the hour shown twice", QStringLiteral("2026-10-25 02:30:00.250"), autumn,
         QTime(2, 30, 0, 250)},
        {"a text's offset is converted as the serializer converts it", QStringLiteral("2026-03-29T02:30:00+02:00"),
         spring, QTime(0, 30)},
        {"an offset that crosses midnight", QStringLiteral("2026-03-29T01:30:00+05:00"), spring.addDays(-1),
         QTime(20, 30)},
        {"an offset that crosses midnight before day zero", QStringLiteral("1899-12-30T01:00:00+02:00"),
         QDate(1899, 12, 29), QTime(23, 0)},
        {"Z", QStringLiteral("2026-03-29T02:30:00Z"), spring, QTime(2, 30)},
        {"a day whose midnight is kept", QDate(2026, 3, 29), spring, QTime(0, 0)},
        {"the first day", QStringLiteral("0001-01-01T00:00:00"), QDate(1, 1, 1), QTime(0, 0)},
        {"the last millisecond", QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC), QDate(9999, 12, 31),
         QTime(23, 59, 59, 999)},
    };
    const TableTextWriter w({{"dt", T::DateTime}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject row = QJsonDocument::fromJson(w.rowText({c.value})).object();
        // With dates as strings off, a date-time must be a JSON number, never text.
        EXPECT_TRUE(row.value("dt").isDouble()) << w.rowText({c.value}).toStdString();
        // The expected day count comes from the wall date and time fields alone.
        EXPECT_EQ(tDateTimeMs(row.value("dt").toDouble()), tDateTimeMs(toTDateTime(c.date, c.time)));
    }
}
