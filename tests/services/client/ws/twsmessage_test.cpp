/*
 * Checks the side channel's message type: its static factories, the frame text that GetJson
 * writes, the time-based MsgGuid from timeId, and how fromJson reads frames in its strict and
 * skipping modes. Each test builds messages through the factories, then compares their fields or
 * written text with literal expectations. The reading test runs every frame through both modes, so
 * a frame with wrong-typed members must pass the skipping reader and fail the strict one. The last
 * test writes a message and reads it back, and requires the rewritten text to match exactly.
 */
#include "services/client/ws/twsmessage.h"

#include "core/reflection/reflect.h"
#include "tests/core/persistence/facadelog.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

// The expected text lists the members as data, DataString, fn, guid, Kind, MsgGuid, ReplyGuid,
// whatever order they were set in, and writes the null data pointer as an empty text rather than
// JSON null.
TEST(WsMessage, FrameTextIsTheFacadesObjectTextInItsMemberOrder)
{
    std::unique_ptr<twsMessage> m = twsMessage::newMsg(QStringLiteral("mkinit2"));
    m->DataString = QStringLiteral("{\"DeviceName\":\"PC \\\"1\\\"\",\"x\":\"\u00e4\"}");
    // MsgGuid is overwritten with a constant because newMsg stamps it with the current time, which
    // the Constructors test checks.
    m->MsgGuid = QStringLiteral("45678.5");
    m->guid = QStringLiteral("g-1");
    // The engine writes quotes and backslashes inside texts as \u escapes.
    EXPECT_EQ(
        m->GetJson(),
        QStringLiteral(
            R"({"data":"","DataString":"{\u0022DeviceName\u0022:\u0022PC \u005C\u00221\u005C\u0022\u0022,)"
            R"(\u0022x\u0022:\u0022\u00E4\u0022}","fn":"","guid":"g-1","Kind":"mkinit2","MsgGuid":"45678.5","ReplyGuid":""})"));
}

// Every factory must leave data null and guid and ReplyGuid empty, and must stamp MsgGuid with the
// time id; newText and newFN set Kind to mktext and mkfn themselves.
TEST(WsMessage, Constructors)
{
    // One factory call with the Kind, fn and DataString it must produce; each row owns its message
    // through the unique_ptr.
    struct Row {
        const char* name;
        std::unique_ptr<twsMessage> msg;
        QString kind, fn, dataString;
    };
    std::vector<Row> rows;
    rows.push_back({"kind only", twsMessage::newMsg(QStringLiteral("mkinit")), "mkinit", "", ""});
    rows.push_back({"all four",
                    twsMessage::newMsg(QStringLiteral("mkfn"), QStringLiteral("F"), nullptr, QStringLiteral("X")),
                    "mkfn", "F", "X"});
    rows.push_back({"text", twsMessage::newText(QStringLiteral("T"), nullptr), "mktext", "", "T"});
    rows.push_back(
        {"function", twsMessage::newFN(QStringLiteral("F"), nullptr, QStringLiteral("X")), "mkfn", "F", "X"});
    // The pattern accepts five integer digits starting with 4 and a non-empty fraction after a
    // point, so a comma separator or a whole number without a fraction fails it.
    const QRegularExpression dayCount(QStringLiteral("^4\\d{4}\\.\\d+$")); // days since 1899-12-30, "." always
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.msg->Kind, row.kind);
        EXPECT_EQ(row.msg->fn, row.fn);
        EXPECT_EQ(row.msg->DataString, row.dataString);
        EXPECT_EQ(row.msg->data, nullptr);
        EXPECT_TRUE(row.msg->guid.isEmpty());
        EXPECT_TRUE(row.msg->ReplyGuid.isEmpty());
        // The rejected text is streamed so that a failure shows it.
        EXPECT_TRUE(dayCount.match(row.msg->MsgGuid).hasMatch()) << row.msg->MsgGuid.toStdString();
    }
}

// timeId is read between two readings of the local clock, so the id must lie between their day
// counts.
TEST(WsMessage, TimeIdIsTheLocalDayCount)
{
    const QDateTime before = QDateTime::currentDateTime();
    const double id = twsMessage::timeId().toDouble();
    const QDateTime after = QDateTime::currentDateTime();
    // Whole days from 1899-12-30 to the local date plus the part of the day gone by; for example,
    // noon on 1899-12-31 gives 1 + 43200000 / 86400000 = 1.5.
    auto days = [](const QDateTime& t) {
        return double(QDate(1899, 12, 30).daysTo(t.date())) + t.time().msecsSinceStartOfDay() / 86400000.0;
    };
    // The 1e-9 day of slack is about 0.09 ms, well under the 1.16e-8 day of one millisecond, and
    // absorbs rounding in the text form.
    EXPECT_GE(id, days(before) - 1e-9);
    EXPECT_LE(id, days(after) + 1e-9);
    EXPECT_LE(twsMessage::timeId().size(), 16); // 15 significant digits and the point
}

// The side channel's reader skips a member of the wrong type and reads the rest; the strict
// reading refuses such a frame whole.
TEST(WsMessage, ReadingFrames)
{
    // isObject says whether the skipping reader returns a message at all.
    struct Row {
        const char* name;
        QString frame;
        bool isObject;
        QString kind, dataString, guid, msgGuid; // msgGuid "*": the time of reading
        QString skipped; // the members of the wrong type
    };
    // Rows with isObject true and an empty skipped text must also pass the strict reader; rows
    // with skipped members must be refused by it.
    const std::vector<Row> rows = {
        {"members in the writer's order",
         R"({"data":"","DataString":"G","fn":"","guid":"","Kind":"mkGuid","MsgGuid":"1.5","ReplyGuid":""})", true,
         "mkGuid", "G", "", "1.5", ""},
        {"members in another order", R"({"MsgGuid":"2.5","Kind":"mktext","guid":"h","DataString":"D"})", true, "mktext",
         "D", "h", "2.5", ""},
        {"member names in other case", R"({"kind":"mktext","datastring":"D"})", true, "mktext", "D", "", "*", ""},
        {"without MsgGuid keeps the time of reading", R"({"Kind":"mkGuid","DataString":"G"})", true, "mkGuid", "G", "",
         "*", ""},
        {"members the message lacks are ignored", R"({"Kind":"mktext","extra":[1,{"a":2}],"n":5})", true, "mktext", "",
         "", "*", ""},
        {"null data", R"({"Kind":"mktext","data":null})", true, "mktext", "", "", "*", ""},
        {"empty object", "{}", true, "", "", "", "*", ""},
        {"number where a text belongs", R"({"Kind":"mkGuid","DataString":5})", true, "mkGuid", "", "", "*",
         "DataString"},
        {"object where a text belongs", R"({"Kind":{"x":1}})", true, "", "", "", "*", "Kind"},
        {"object in data", R"({"Kind":"mkfn","data":{"x":1}})", true, "mkfn", "", "", "*", "data"},
        {"one bad member among good ones", R"({"Kind":"mktext","guid":["g"],"DataString":"D","MsgGuid":"3.5"})", true,
         "mktext", "D", "", "3.5", "guid"},
        {"broken JSON", R"({"Kind":"mkGuid","DataString":"G")", false, "", "", "", "", ""},
        {"not JSON", "hello", false, "", "", "", "", ""},
        {"an array", R"([{"Kind":"mkGuid"}])", false, "", "", "", "", ""},
        {"a text", R"("mkGuid")", false, "", "", "", "", ""},
        {"empty frame", "", false, "", "", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FacadeLog log;
        QString why;
        QStringList skipped;
        const std::unique_ptr<twsMessage> m =
            twsMessage::fromJson(row.frame, &why, twsMessage::BadMember::Skip, &skipped);
        ASSERT_EQ(m != nullptr, row.isObject) << why.toStdString();
        EXPECT_EQ(why.isEmpty(), row.isObject);
        EXPECT_EQ(skipped.join(u','), row.skipped);
        QString strictWhy;
        // The overload without a mode is strict: it must refuse any frame that skip mode could
        // read only by dropping members.
        EXPECT_EQ(twsMessage::fromJson(row.frame, &strictWhy) != nullptr, row.isObject && row.skipped.isEmpty())
            << strictWhy.toStdString();
        // A refused frame has no fields to check; its strict result was already compared above.
        if (!m)
            continue;
        EXPECT_EQ(m->Kind, row.kind);
        EXPECT_EQ(m->DataString, row.dataString);
        EXPECT_EQ(m->guid, row.guid);
        // data is expected to stay null for every row, even where the frame holds null or an
        // object, so reading never fills it.
        EXPECT_EQ(m->data, nullptr);
        // Without a MsgGuid in the frame, the message keeps the stamp it got when it was created
        // during reading, so it must lie within one second (1/86400 of a day) of a fresh timeId.
        if (row.msgGuid == QLatin1String("*")) {
            EXPECT_NEAR(m->MsgGuid.toDouble(), twsMessage::timeId().toDouble(), 1.0 / 86400);
        } else {
            EXPECT_EQ(m->MsgGuid, row.msgGuid);
        }
    }
}

// The round trip must reproduce the written text exactly, including the CR LF, the quotes, the ü
// and the € in the data, and the guid and ReplyGuid set after construction.
TEST(WsMessage, WrittenFrameReadsBack)
{
    std::unique_ptr<twsMessage> m =
        twsMessage::newFN(QStringLiteral("HOT"), nullptr, QStringLiteral("line1\r\nline2 \"q\" \u00fc\u20ac"));
    m->guid = QStringLiteral("abc");
    m->ReplyGuid = QStringLiteral("r");
    const std::unique_ptr<twsMessage> back = twsMessage::fromJson(m->GetJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetJson(), m->GetJson());
}
