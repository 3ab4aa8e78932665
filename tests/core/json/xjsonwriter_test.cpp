/*
 * Tests XJSONWriter from the outside. Each case drives a writer through its chained Write* calls
 * into a QByteArray or QIODevice. It then compares the exact bytes with an expected text and,
 * where the result should be valid JSON, also hands it to QJsonDocument as an independent check.
 * Table-driven cases wrap each row in SCOPED_TRACE so a failure names its row. Writers are built
 * in their own scope so they are destroyed before their bytes are read. Escaping is also compared,
 * character by character, against a small model of the three string styles.
 */
#include "core/json/xjsonwriter.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <typeinfo>

namespace {

// Converting to std::string makes gtest print the bytes as readable text in failure messages.
std::string show(const QByteArray& b)
{
    return b.toStdString();
}

// The writer's output, checked by an independent strict parser.
QJsonDocument parseStrict(const QByteArray& json)
{
    QJsonParseError err {};
    QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    // EXPECT rather than ASSERT: a parse error is recorded and a null document returned, whose
    // empty object or array then fails the callers' size checks.
    EXPECT_EQ(err.error, QJsonParseError::NoError)
        << err.errorString().toStdString() << " at " << err.offset << " in " << show(json);
    return doc;
}

// Runs f on a fresh writer and returns what it wrote; the inner block ends the writer's life
// before out is returned, because output is only known to be complete once the writer is gone.
QByteArray written(const std::function<void(XJSONWriter&)>& f)
{
    QByteArray out;
    {
        XJSONWriter w(&out);
        f(w);
    }
    return out;
}

} // namespace

TEST(XJSONWriter, TokensAndPunctuation)
{
    // One case: a trace label, the calls to make, and the exact bytes expected.
    struct Row {
        const char* name;
        std::function<void(XJSONWriter&)> write;
        QByteArray expected;
    };
    const std::vector<Row> rows = {
        {"empty object", [](XJSONWriter& w) { w.WriteBeginObject().WriteEndObject(); }, "{}"},
        {"empty array", [](XJSONWriter& w) { w.WriteBeginArray().WriteEndArray(); }, "[]"},
        {"members of every scalar kind",
         [](XJSONWriter& w) {
             w.WriteBeginObject();
             w.WriteName("s").WriteString(u"x");
             w.WriteName("t").WriteBoolean(true);
             w.WriteName("f").WriteBoolean(false);
             w.WriteName("n").WriteNull();
             w.WriteName("i").WriteInteger(-42);
             // The most negative qint64 has no positive counterpart; the expected text checks that
             // all of its digits come out unchanged.
             w.WriteName("big").WriteInteger(std::numeric_limits<qint64>::min());
             w.WriteName("d").WriteDouble(2.5);
             w.WriteName("raw").WriteRawString(u"a/b");
             w.WriteEndObject();
         },
         R"({"s":"x","t":true,"f":false,"n":null,"i":-42,"big":-9223372036854775808,"d":2.5,"raw":"a/b"})"},
        {"nested arrays and objects",
         [](XJSONWriter& w) {
             w.WriteBeginArray();
             w.WriteInteger(1);
             // An empty array as a member value, followed by a sibling, checks that commas go only
             // between values.
             w.WriteBeginObject().WriteName("a").WriteBeginArray().WriteEndArray().WriteEndObject();
             w.WriteBeginArray().WriteString(u"").WriteEndArray();
             w.WriteEndArray();
         },
         R"([1,{"a":[]},[""]])"},
        // Names are kept by the writer until their value comes: short ones in its own room,
        // long ones beside it; a temporary name must survive its statement.
        {"names short, long, escaped and temporary",
         [](XJSONWriter& w) {
             w.WriteBeginObject();
             // 60 characters, long enough that the writer keeps the name outside its own inline
             // room.
             w.WriteName(QString(60, u'n')).WriteInteger(1);
             w.WriteName(QString::fromUtf16(u"q\"\u00e9")).WriteRawNumber("2.50");
             // The QString built by arg() dies at the end of this statement, before its value is
             // written on the next line; the expected "t3" shows the writer kept its own copy.
             w.WriteName(QStringLiteral("t%1").arg(3));
             w.WriteString(u"x");
             w.WriteName(QString(49, u'o')).WriteBeginArray().WriteEndArray();
             w.WriteEndObject();
         },
         "{\"" + QByteArray(60, 'n') + R"(":1,"q\u0022\u00E9":2.50,"t3":"x",")" + QByteArray(49, 'o') + R"(":[]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray out = written(row.write);
        EXPECT_EQ(show(out), show(row.expected));
        // The parsed document is not needed; parseStrict already records any parse error.
        parseStrict(out);
    }
}

TEST(XJSONWriter, IndentedOutput)
{
    const QByteArray out = written([](XJSONWriter& w) {
        // With an indent of 2 the expected text shows CRLF line ends, a space after each colon,
        // each element on its own line, and closers at their parent's depth.
        w.SetIndentLength(2);
        EXPECT_EQ(w.GetIndentLength(), 2);
        w.WriteBeginObject();
        w.WriteName("a").WriteBeginArray().WriteInteger(1).WriteInteger(2).WriteEndArray();
        // An empty object stays "{}" on one line even when indenting.
        w.WriteName("b").WriteBeginObject().WriteEndObject();
        w.WriteEndObject();
    });
    EXPECT_EQ(show(out), "{\r\n  \"a\": [\r\n    1,\r\n    2\r\n  ],\r\n  \"b\": {}\r\n}");
    parseStrict(out);

    const QByteArray compact = written([](XJSONWriter& w) {
        w.SetIndentLength(4);
        // Setting the indent back to 0 restores the compact form with no spaces or line breaks.
        w.SetIndentLength(0);
        w.WriteBeginObject().WriteName("a").WriteInteger(1).WriteEndObject();
    });
    EXPECT_EQ(show(compact), R"({"a":1})");
}

TEST(XJSONWriter, EveryEscape)
{
    struct Row {
        const char* name;
        QString text;
        QByteArray expected; // between the quotes
    };
    const std::vector<Row> rows = {
        {"double quote", u"\""_qs, R"(\u0022)"},
        {"backslash", u"\\"_qs, R"(\u005C)"},
        {"backspace", u"\b"_qs, R"(\u0008)"},
        {"form feed", u"\f"_qs, R"(\u000C)"},
        {"line feed", u"\n"_qs, R"(\u000A)"},
        {"carriage return", u"\r"_qs, R"(\u000D)"},
        {"tab", u"\t"_qs, R"(\u0009)"},
        {"slash is itself", u"/"_qs, "/"},
        {"printable ASCII is itself", u" AZaz09~!#"_qs, " AZaz09~!#"},
        {"DEL is itself", QString(QChar(0x7F)), "\x7F"},
        {"NUL", QString(QChar(0)), R"(\u0000)"},
        {"other control characters", QString(QChar(1)) + QChar(0x1F), R"(\u0001\u001F)"},
        {"e acute", u"\u00e9"_qs, R"(\u00E9)"},
        {"euro sign", u"\u20ac"_qs, R"(\u20AC)"},
        {"surrogates separately", QString::fromUtf8("\xF0\x9F\x98\x80"), R"(\uD83D\uDE00)"},
        {"text with CR LF", u"XLR 1\r\nXLR 2"_qs, R"(XLR 1\u000D\u000AXLR 2)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Values and member names are escaped alike.
        const QByteArray out = written([&](XJSONWriter& w) {
            // WriteName refuses an empty name (EEmptyName), so a row with empty text would use "x"
            // as the name.
            w.WriteBeginObject()
                .WriteName(row.text.isEmpty() ? u"x"_qs : row.text)
                .WriteString(row.text)
                .WriteEndObject();
        });
        EXPECT_EQ(show(out), show("{\"" + row.expected + "\":\"" + row.expected + "\"}"));
        // The static EscapeString returns the same bytes as the writer, without the surrounding
        // quotes.
        EXPECT_EQ(show(XJSONWriter::EscapeString(row.text)), show(row.expected));
        // Since every character above 0x7F is escaped, no output byte may have its top bit set.
        for (char c : out)
            EXPECT_LT(static_cast<unsigned char>(c), 128u) << "output is 7-bit ASCII";
        // Round trip: the strict parser undoes each escape, so both key and value must equal the
        // original text; a character outside the BMP, written as two escapes, rejoins here.
        const QJsonObject o = parseStrict(out).object();
        ASSERT_EQ(o.size(), 1);
        EXPECT_EQ(o.begin().key(), row.text);
        EXPECT_EQ(o.begin().value().toString(), row.text);
    }
}

TEST(XJSONWriter, FloatFormat)
{
    struct Row {
        const char* name;
        double value;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Expected rules: fixed notation for magnitudes from 1E-4 up to below 1E15, otherwise
    // scientific with uppercase E, no plus sign and no exponent padding; at most 15 significant
    // digits, rounded, trailing zeros dropped; negative zero written as 0.
    const std::vector<Row> rows = {
        {"zero", 0.0, "0"},
        {"negative zero", -0.0, "0"},
        {"two and a half", 2.5, "2.5"},
        {"negative", -2.5, "-2.5"},
        {"integral", 100.0, "100"},
        {"1E-4 is the smallest fixed", 0.0001, "0.0001"},
        {"1.5E-4 fixed", 0.00015, "0.00015"},
        {"1E-5 scientific", 1e-5, "1E-5"},
        {"negative small", -1.5e-7, "-1.5E-7"},
        {"a third to 15 digits", 1.0 / 3.0, "0.333333333333333"},
        {"two thirds rounded", 2.0 / 3.0, "0.666666666666667"},
        {"0.1 + 0.2", 0.1 + 0.2, "0.3"},
        {"date-time", 45000.75, "45000.75"},
        {"largest fixed", 999999999999999.0, "999999999999999"},
        {"1E14 fixed", 1e14, "100000000000000"},
        {"1E15 scientific", 1e15, "1E15"},
        {"rounds up into scientific", 999999999999999.9, "1E15"},
        {"16 digits cut to 15", 1234567890123456.0, "1.23456789012346E15"},
        {"1.23456789012346E17", 123456789012345678.0, "1.23456789012346E17"},
        {"large exponent", 1e100, "1E100"},
        {"subnormal", 5e-324, "4.94065645841247E-324"},
        // Rounding up would leave the range of doubles; the text must read back.
        {"largest double", std::numeric_limits<double>::max(), "1.79769313486231E308"},
        {"lowest double", std::numeric_limits<double>::lowest(), "-1.79769313486231E308"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {"infinity", inf, "INF"},
        {"minus infinity", -inf, "-INF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Checked twice: the static formatter alone, then the same text as written inside an
        // array.
        EXPECT_EQ(show(XJSONWriter::FloatToText(row.value)), row.text);
        const QByteArray out =
            written([&](XJSONWriter& w) { w.WriteBeginArray().WriteDouble(row.value).WriteEndArray(); });
        EXPECT_EQ(show(out), std::string("[") + row.text + "]");
        // NAN and INF are not JSON: only finite values go to the strict parser.
        if (std::isfinite(row.value)) {
            const QJsonArray a = parseStrict(out).array();
            ASSERT_EQ(a.size(), 1);
            // For the largest double, text rounded up past the range would read back as infinity;
            // this check catches that.
            const double back = a[0].toDouble();
            EXPECT_TRUE(std::isfinite(back));
            // The tolerance is relative; e.g. 1/3 written as 0.333333333333333 is about 3.3E-16
            // off, inside 1E-14 times 0.333. For zero the tolerance is 0, so 0 must read back
            // exactly.
            EXPECT_NEAR(back, row.value, std::fabs(row.value) * 1e-14) << "15 significant digits survive";
        }
    }
}

TEST(XJSONWriter, MisuseRaisesItsException)
{
    struct Row {
        const char* name;
        std::function<void(XJSONWriter&)> write;
        // A reference to the expected exception's type_info; typeid on the caught reference yields
        // its dynamic type, so the exact subclass is checked, not just EXJSONError.
        const std::type_info& type;
        const char* message;
    };
    // The rules shown: the top level must be an object or array, only one root, names only in
    // objects, each object value needs a name, closers must match their opener, and Close needs
    // everything closed and something written.
    const std::vector<Row> rows = {
        {"root string", [](XJSONWriter& w) { w.WriteString(u"x"); }, typeid(XJSONWriter::EObjectOrArrayExpected),
         "Object or array expected as top-level value"},
        {"root number", [](XJSONWriter& w) { w.WriteInteger(1); }, typeid(XJSONWriter::EObjectOrArrayExpected),
         "Object or array expected as top-level value"},
        {"root true", [](XJSONWriter& w) { w.WriteBoolean(true); }, typeid(XJSONWriter::EObjectOrArrayExpected),
         "Object or array expected as top-level value"},
        {"second root", [](XJSONWriter& w) { w.WriteBeginObject().WriteEndObject().WriteBeginArray(); },
         typeid(XJSONWriter::EMultipleRootNotAllowed), "Multiple root values not allowed"},
        {"name inside an array", [](XJSONWriter& w) { w.WriteBeginArray().WriteName("a").WriteInteger(1); },
         typeid(XJSONWriter::ECannotWriteName), "Cannot write name in current Json scope"},
        {"value in an object without a name", [](XJSONWriter& w) { w.WriteBeginObject().WriteInteger(1); },
         typeid(XJSONWriter::EInvalidNesting), "Invalid nesting. Not all arrays/objects were properly closed."},
        {"array closed with a brace", [](XJSONWriter& w) { w.WriteBeginArray().WriteEndObject(); },
         typeid(XJSONWriter::EInvalidNesting), "Invalid nesting. Not all arrays/objects were properly closed."},
        {"object closed with a bracket", [](XJSONWriter& w) { w.WriteBeginObject().WriteEndArray(); },
         typeid(XJSONWriter::EInvalidNesting), "Invalid nesting. Not all arrays/objects were properly closed."},
        {"closing at the document level", [](XJSONWriter& w) { w.WriteEndArray(); },
         typeid(XJSONWriter::EInvalidNesting), "Invalid nesting. Not all arrays/objects were properly closed."},
        {"name without a value", [](XJSONWriter& w) { w.WriteBeginObject().WriteName("a").WriteEndObject(); },
         typeid(XJSONWriter::EMissingValue), "Json value missing"},
        {"two names in a row", [](XJSONWriter& w) { w.WriteBeginObject().WriteName("a").WriteName("b"); },
         typeid(XJSONWriter::EMissingValue), "Json value missing"},
        {"empty name", [](XJSONWriter& w) { w.WriteBeginObject().WriteName(QString()); },
         typeid(XJSONWriter::EEmptyName), "Cannot write empty name"},
        {"close with an open array",
         [](XJSONWriter& w) {
             w.WriteBeginArray().WriteBeginArray().WriteEndArray();
             w.Close();
         },
         typeid(XJSONWriter::EInvalidNesting), "Invalid nesting. Not all arrays/objects were properly closed."},
        {"close with nothing written", [](XJSONWriter& w) { w.Close(); }, typeid(XJSONWriter::EInvalidNesting),
         "Invalid nesting. Not all arrays/objects were properly closed."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray out;
        // A fresh writer per row, so the state left by one failure cannot affect the next.
        XJSONWriter w(&out);
        try {
            row.write(w);
            // Reached only if the calls returned without throwing.
            ADD_FAILURE() << "no exception";
        } catch (const EXJSONError& e) {
            EXPECT_EQ(typeid(e), row.type);
            EXPECT_STREQ(e.what(), row.message);
        }
    }

    // A correctly closed single root passes Close and reports closed().
    QByteArray out;
    XJSONWriter w(&out);
    w.WriteBeginObject().WriteEndObject();
    w.Close();
    EXPECT_TRUE(w.closed());
}

TEST(XJSONWriter, DepthLimit)
{
    // 255 open arrays fit beside the document level; the 256th is refused.
    QByteArray out;
    {
        XJSONWriter w(&out);
        for (int i = 0; i < 255; ++i)
            w.WriteBeginArray();
        try {
            // Refused at 256, with 255 arrays already open.
            w.WriteBeginArray();
            ADD_FAILURE() << "the 256th level was accepted";
        } catch (const XJSONWriter::ETooManyDepthLevels& e) {
            EXPECT_STREQ(e.what(), "Maximum level of nested structured reached.");
        }
        // The refused call must leave nothing behind: closing 255 levels and Close still yield
        // exactly 255 brackets each way.
        for (int i = 0; i < 255; ++i)
            w.WriteEndArray();
        w.Close();
    }
    EXPECT_EQ(out, QByteArray(255, '[') + QByteArray(255, ']'));
    parseStrict(out);

    QByteArray objects;
    {
        XJSONWriter w(&objects);
        w.WriteBeginObject();
        // Starting at 1 gives 254 nested objects under the first, 255 in all, so the next one is
        // refused just as with arrays.
        for (int i = 1; i < 255; ++i)
            w.WriteName("a").WriteBeginObject();
        EXPECT_THROW(w.WriteName("a").WriteBeginObject(), XJSONWriter::ETooManyDepthLevels);
    }
}

TEST(XJSONWriter, MemberPaths)
{
    QByteArray out;
    XJSONWriter w(&out);
    QStringList seen;
    // Records the writer's dotted path of the current object, starting from "root", after each
    // step.
    auto note = [&] { seen << w.fFullName; };
    w.WriteBeginObject();
    note();
    w.WriteName("a").WriteBeginObject();
    note();
    w.WriteName("b").WriteBeginObject();
    note();
    // Closing an object steps the path back one segment, as the "root.a" entry after "root.a.b"
    // shows.
    w.WriteEndObject();
    note();
    w.WriteEndObject();
    note();
    // An object inside an array has no pending name: the engine's element name places it.
    w.WriteName("Items").WriteBeginArray();
    // Set by hand here, this supplies the path segment for the next object, which has no pending
    // name inside the array.
    w.fObjName = u"Items.Item0"_qs;
    w.WriteBeginObject();
    note();
    w.WriteName("Font").WriteBeginObject();
    note();
    w.WriteEndObject();
    note();
    w.WriteEndObject();
    // Closing the element object returns the path to the array's own, "root.Items".
    note();
    // With the element name cleared, the test expects the next element's path to be just "root".
    w.fObjName.clear();
    w.WriteBeginObject();
    note();
    w.WriteEndObject();
    w.WriteEndArray();
    // The pending name as the engine reads it before a list, short or long.
    for (const QString& name : {QStringLiteral("List"), QString(70, u'L')}) {
        SCOPED_TRACE(name.size());
        // No name is waiting right after a value has taken the previous one.
        EXPECT_EQ(w.pendingName(), QString());
        w.WriteName(name);
        // A name given but not yet consumed is returned whole, both the short and the 70-character
        // one.
        EXPECT_EQ(w.pendingName(), name);
        w.WriteNull();
    }
    w.WriteEndObject();
    note();
    EXPECT_EQ(seen,
              (QStringList {"root", "root.a", "root.a.b", "root.a", "root", "root.Items.Item0", "root.Items.Item0.Font",
                            "root.Items.Item0", "root.Items", "root", "root"}));
    w.Close();
    // After Close, pending() exposes the bytes written into the byte array.
    EXPECT_EQ(show(w.pending()),
              R"({"a":{"b":{}},"Items":[{"Font":{}},{}],"List":null,")" + QByteArray(70, 'L').toStdString() +
                  R"(":null})");
    parseStrict(w.pending());
}

TEST(XJSONWriter, OutputReachesTheStreamWhenTheWriterGoes)
{
    QByteArray target = "prefix:";
    QBuffer device(&target);
    ASSERT_TRUE(device.open(QIODevice::ReadWrite));
    // Positioning at the end makes the writer append after "prefix:" instead of overwriting it.
    device.seek(target.size());
    {
        XJSONWriter w(&device);
        w.WriteBeginObject().WriteName("a").WriteInteger(1).WriteEndObject();
        // The writer holds its output until it is destroyed; only then does the text reach the
        // device.
        EXPECT_EQ(target, QByteArray("prefix:")) << "nothing reaches the stream before the end";
    }
    EXPECT_EQ(target, QByteArray(R"(prefix:{"a":1})"));

    // More than one block of 1 MiB arrives whole and in order.
    QByteArray big;
    QBuffer bigDevice(&big);
    ASSERT_TRUE(bigDevice.open(QIODevice::WriteOnly));
    // 8 strings of 300000 characters give about 2.4 million bytes, more than the 2 MiB checked
    // below, so output crosses more than one 1 MiB block.
    const QString text(300000, u'x');
    {
        XJSONWriter w(&bigDevice);
        w.WriteBeginArray();
        for (int i = 0; i < 8; ++i)
            w.WriteString(text);
        w.WriteEndArray();
    }
    ASSERT_GT(big.size(), 2 << 20);
    const QJsonArray a = parseStrict(big).array();
    ASSERT_EQ(a.size(), 8);
    // The last string matching shows the blocks arrived in order and none was lost.
    EXPECT_EQ(a[7].toString(), text);

    // A device that takes nothing is reported, not passed over in silence.
    QByteArray ro;
    QBuffer readOnly(&ro);
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    XJSONWriter w(&readOnly);
    w.WriteBeginArray().WriteEndArray();
    // Flush returns false when the device takes no bytes, and nothing lands in its buffer.
    EXPECT_FALSE(w.Flush());
    EXPECT_TRUE(ro.isEmpty());
}

namespace {
// The escaping rules of each style, one character at a time, as the header states them.
QByteArray escapedByRule(QStringView text, XJSONStringStyle style)
{
    // Reference model: the expected bytes for each character under each style, written
    // independently of the writer.
    QByteArray out;
    // Four uppercase hex digits, zero-padded; e.g. 0x1F gives "1f", then "001f", then "001F".
    auto hex = [&out](char16_t c) { out += "\\u" + QByteArray::number(int(c), 16).rightJustified(4, '0').toUpper(); };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool system = style == XJSONStringStyle::System;
        if (c >= 0x80) {
            if (style == XJSONStringStyle::Plain)
                out += QString(QChar(c)).toUtf8();
            else
                hex(c);
        } else if (system && (c < 0x20 || c == u'"' || c == u'\\')) {
            hex(c);
        } else if (!system && (c == u'"' || c == u'\\' || (c == u'/' && style == XJSONStringStyle::Escaped))) {
            out += '\\';
            out += char(c);
        } else if (!system && c < 0x20) {
            static const char shortForm[] = "btnvfr"; // 8..13, \v has none
            if (c >= 8 && c <= 13 && c != 11)
                out += QByteArray("\\") + shortForm[c - 8];
            else
                hex(c);
        } else {
            // Printable ASCII and DEL are copied as they are.
            out += char(c);
        }
    }
    return out;
}
} // namespace

// The escaping looks at several characters at once, and at the last few of a text through its
// last block: every character that needs an escape is found at every place of texts shorter
// and longer than a block, in each style.
TEST(XJSONWriter, EscapesAtEveryPlaceInEachStyle)
{
    // Covers quote, backslash, slash, control characters, DEL, two- and three-byte UTF-8
    // characters and U+FFFF.
    const QString specials = QString::fromUtf16(u"\"\\/\u0001\n\t\u001F\u007F\u00e9\u4e2d\uFFFF");
    const std::vector<std::pair<const char*, XJSONStringStyle>> styles = {{"system", XJSONStringStyle::System},
                                                                          {"escaped", XJSONStringStyle::Escaped},
                                                                          {"plain", XJSONStringStyle::Plain}};
    for (const auto& [styleName, style] : styles)
        for (const QChar special : specials)
            for (int length = 1; length <= 20; ++length)
                for (int at = 0; at < length; ++at) {
                    SCOPED_TRACE(testing::Message() << styleName << " U+" << std::hex << int(special.unicode())
                                                    << std::dec << " at " << at << " of " << length);
                    // Lengths 1 to 20 with every position put the special character at the start,
                    // middle and end of texts both shorter and longer than a block.
                    QString text = QStringLiteral("abcdefghijklmnopqrst").left(length);
                    text[at] = special;
                    EXPECT_EQ(show(XJSONWriter::EscapeString(text, style)), show(escapedByRule(text, style)));
                }
}
