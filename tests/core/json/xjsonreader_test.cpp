/*
 * Checks a pull reader for JSON. A caller asks Peek for the kind of the next token, then consumes
 * it with the matching Read call, loops over members with HasNext, and ends with Eof. The helpers
 * walkValue, walk and failure turn any document into a canonical string or into the message of the
 * EXJSONError it raised, so most tests are tables of input and expected text. Other tests look at
 * the reader's state directly: wrong-kind reads, conversions, skipping, member paths, devices and
 * string views. They check that a failed read leaves the reader usable for the next token.
 */
#include "core/json/xjsonreader.h"
#include "tests/support/printto.h"
#include "tests/support/testfiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace {

// Reads one whole document and gives it back in a canonical compact form, so a test can
// compare what the reader saw. Names stay as written; string values are unescaped and shown
// between <>; numbers as i:<int64> or n:<text>.
// One typed read in its two forms: raising for a value that does not fit, or quiet (nothing).
struct Reads {
    // Throws an EXJSONError when the value does not convert, and otherwise gives the result as
    // text so every row compares strings.
    std::function<QString(XJSONReader&)> raising;
    // Gives nullopt instead of throwing. The conversion test then calls the raising form on the
    // same reader and expects the same message, so a failed quiet read must leave the value
    // unread.
    std::function<std::optional<QString>(XJSONReader&)> quiet;
};

// Recursive descent driven by Peek. Containers loop while HasNext and put a comma before every
// member but the first. Names are kept as ReadName returns them, texts are wrapped in <>, and
// numbers are classified by whether their source text parses as a 64-bit integer.
QString walkValue(XJSONReader& r)
{
    switch (r.Peek()) {
    case jstoBeginObject: {
        r.ReadBeginObject();
        QString s = QStringLiteral("{");
        bool first = true;
        // HasNext turns false at the closing brace, and ReadEndObject must only be called then.
        while (r.HasNext()) {
            if (!first)
                s += u',';
            first = false;
            // The name comes back unescaped, exactly as written (see EscapesInTexts), and the
            // member's value follows it.
            s += r.ReadName() + u':';
            s += walkValue(r);
        }
        r.ReadEndObject();
        return s + u'}';
    }
    case jstoBeginArray: {
        r.ReadBeginArray();
        QString s = QStringLiteral("[");
        bool first = true;
        while (r.HasNext()) {
            if (!first)
                s += u',';
            first = false;
            s += walkValue(r);
        }
        r.ReadEndArray();
        return s + u']';
    }
    case jstoBoolean:
        return r.ReadBoolean() ? QStringLiteral("true") : QStringLiteral("false");
    case jstoNull:
        r.ReadNull();
        return QStringLiteral("null");
    case jstoText:
        return u'<' + r.ReadString() + u'>';
    case jstoNumber: {
        // A number token read with ReadString gives its source text, e.g. "1.50" stays "1.50", as
        // the conversion rows also show.
        const QString text = r.ReadString();
        bool ok = false;
        // toLongLong succeeds only for whole integer text within 64 bits. "-0" becomes i:0,
        // "9223372036854775808" overflows and becomes n:9223372036854775808, and "1e5" is no
        // integer text, so it becomes n:1e5.
        const qlonglong v = text.toLongLong(&ok);
        return ok ? QStringLiteral("i:%1").arg(v) : QStringLiteral("n:") + text;
    }
    default:
        // A logic_error, not an EXJSONError, so failure() does not catch it and the test stops
        // instead of reading it as an expected message.
        throw std::logic_error("unexpected token");
    }
}

// Reads one root value and requires the reader to be at its end afterwards. Text after the root is
// normally already reported by the reader itself through EXJSONError, as the "text after the root"
// row shows.
QString walk(const QString& text)
{
    XJSONReader r(text);
    QString s = walkValue(r);
    if (!r.Eof())
        throw std::logic_error("no end");
    return s;
}

// The message the document raises, or "" when it reads to its end.
QString failure(const QString& text)
{
    // Only EXJSONError and its subclasses become a message. Any other exception passes through to
    // the test.
    try {
        walk(text);
        return QString();
    } catch (const EXJSONError& e) {
        return e.message();
    }
}

// Builds `levels` openers followed by as many closers, e.g. nested(2, "[", "]") gives "[[]]".
QString nested(int levels, const char* open, const char* close)
{
    return QString::fromLatin1(open).repeated(levels) + QString::fromLatin1(close).repeated(levels);
}

} // namespace

TEST(XJSONReader, DocumentsAndTheirFaults)
{
    // `fails` defaults to false, so an accepted row needs only name, text and canonical form.
    struct Row {
        const char* name;
        QString text;
        QString expected; // canonical form, or the message when `fails`
        bool fails = false;
    };
    // Messages are compared exactly, trailing period included. Several faults share one message,
    // e.g. every stray character where a value should be gives "Value expected but invalid
    // character found".
    const std::vector<Row> rows = {
        {"empty object", "{}", "{}"},
        {"empty array", "[]", "[]"},
        {"blank inside the object", "{ }", "{}"},
        {"blank inside the array", "[ ]", "[]"},
        {"pretty-printed, closing brace last", "{\r\n  \"a\": 1,\r\n  \"b\": [\r\n    true\r\n  ]\r\n}",
         "{a:i:1,b:[true]}"},
        {"whitespace around the root", " \t\r\n[1]\n\f ", "[i:1]"},
        {"every kind of value", R"({"s":"x","i":-3,"f":2.5,"t":true,"n":null,"o":{"a":[]},"a":[{},[]]})",
         "{s:<x>,i:i:-3,f:n:2.5,t:true,n:null,o:{a:[]},a:[{},[]]}"},
        {"keywords in any case", "[TRUE,False,NULL]", "[true,false,null]"},
        {"numbers end at any delimiter", "[1 ,2\t]", "[i:1,i:2]"},
        {"a blank at the start of a text is kept", R"([" a ", "  "])", "[< a >,<  >]"},
        {"blank at the start of a name is kept", R"({" a":1})", "{ a:i:1}"},

        {"empty input", "", "Object or array expected as top-level value", true},
        {"only blanks", "  \r\n", "Object or array expected as top-level value", true},
        {"root number", "12", "Object or array expected as top-level value", true},
        {"root text", "\"x\"", "Object or array expected as top-level value", true},
        {"root keyword", "true", "Object or array expected as top-level value", true},
        {"trailing comma in an array", "[1,]", "Value expected but invalid character found", true},
        {"trailing comma in an object", R"({"a":1,})", "Name expected", true},
        {"blank instead of the colon", R"({"a" 1})", "Colon expected", true},
        {"missing comma in an array", "[1 2]", "Unterminated array", true},
        {"missing comma in an object", R"({"a":1 "b":2})", "Unterminated object", true},
        {"text after the root", "{} x", "Multiple root values not allowed", true},
        {"second root", "[][]", "Multiple root values not allowed", true},
        {"broken true", "[tru]", "Value expected but invalid character found", true},
        {"null followed by a letter", "[nullx]", "Value expected but invalid character found", true},
        {"unquoted name", "{a:1}", "Name expected", true},
        {"array closed by a brace", "[1}", "Unterminated array", true},
        {"object closed by a bracket", R"({"a":1])", "Unterminated object", true},
        {"leading comma", "[,1]", "Value expected but invalid character found", true},
        {"array never closed", "[", "Value expected but invalid character found", true},
        {"array cut after a value", "[true", "Unterminated array", true},
        {"number cut by the end of input", "[12", "End of JSON input reached.", true},
        {"object never closed", "{", "Name expected", true},
        {"text never closed", "[\"abc", "Unterminated array", true},
        {"unknown word", "[yes]", "Value expected but invalid character found", true},
        {"NUL character", QString::fromUtf16(u"[\u0000]", 3), "Value expected but invalid character found", true},
    };
    // Accepted rows go through walk, which lets any exception escape. Refused rows go through
    // failure, which turns EXJSONError into its message.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.fails)
            EXPECT_EQ(failure(row.text), row.expected);
        else
            EXPECT_EQ(walk(row.text), row.expected);
    }
}

// Each number is put inside an array because a bare number is refused as root. Every refused
// spelling must give the same single message.
TEST(XJSONReader, Numbers)
{
    struct Row {
        const char* text;
        const char* expected; // canonical form or "fail"
    };
    // The edges of int64 separate i: from n:. Leading zeros and forms like "1." or ".5" are
    // refused, while the upper-case words NAN, INF and -INF are accepted as numbers.
    const std::vector<Row> rows = {
        {"0", "i:0"},
        {"-0", "i:0"},
        {"01", "fail"},
        {"-01", "fail"},
        {"00", "fail"},
        {"9223372036854775807", "i:9223372036854775807"},
        {"-9223372036854775808", "i:-9223372036854775808"},
        {"9223372036854775808", "n:9223372036854775808"},
        {"-9223372036854775809", "n:-9223372036854775809"},
        {"1e5", "n:1e5"},
        {"1.5E-3", "n:1.5E-3"},
        {"1E+2", "n:1E+2"},
        {"0.5", "n:0.5"},
        {"1.", "fail"},
        {".5", "fail"},
        {"1e", "fail"},
        {"1e+", "fail"},
        {"-", "fail"},
        {"+1", "fail"},
        {"1.2.3", "fail"},
        {"1e2e3", "fail"},
        {"2-1", "fail"},
        {"0x10", "fail"},
        {"123456789012345678", "i:123456789012345678"},
        {"-1234567890123456789", "i:-1234567890123456789"},
        {"123456789012345678.5", "n:123456789012345678.5"},
        {"00.5", "fail"},
        {"1.5x", "fail"},
        {"-x", "fail"},
        {"NAN", "n:NAN"},
        {"INF", "n:INF"},
        {"-INF", "n:-INF"},
        {"-INFX", "fail"},
        {"INFINITY", "fail"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // For example, "01" becomes the document "[01]".
        const QString doc = u'[' + QString::fromLatin1(row.text) + u']';
        // "fail" is a marker in the table, never an expected canonical form.
        if (QByteArray(row.expected) == "fail")
            EXPECT_EQ(failure(doc), QStringLiteral("Value expected but invalid character found"));
        else
            EXPECT_EQ(walk(doc), u'[' + QString::fromLatin1(row.expected) + u']');
    }

    // 255 characters are a number; the 256th without a delimiter is refused.
    const QString longest = QStringLiteral("1.") + QString(253, u'0');
    // "1." plus 253 zeros is 2 + 253 = 255 characters. It is no integer, so it comes back as n:
    // with its whole text.
    EXPECT_EQ(walk(u'[' + longest + u']'), QStringLiteral("[n:") + longest + u']');
    // One more "0" makes 256 characters before the "]", one past what a number may hold.
    EXPECT_EQ(failure(u'[' + longest + QStringLiteral("0]")),
              QStringLiteral("Value expected but invalid character found"));
}

// The reader allows 255 open levels and raises on the 256th, counting objects and arrays alike.
TEST(XJSONReader, DepthLimit)
{
    struct Row {
        const char* name;
        QString text;
        QString expected;
    };
    // In the mixed rows, 127 objects plus 128 arrays are 255 levels and pass. 128 objects plus 128
    // arrays are 256 and are refused. The message text is compared as the reader spells it.
    const std::vector<Row> rows = {
        {"255 arrays", nested(255, "[", "]"), ""},
        {"256 arrays", nested(256, "[", "]"), "Maximum level of nested structured reached."},
        {"255 levels mixed", QString(R"({"a":)").repeated(127) + nested(128, "[", "]") + QString(u'}').repeated(127),
         ""},
        {"256 levels mixed", QString(R"({"a":)").repeated(128) + nested(128, "[", "]") + QString(u'}').repeated(128),
         "Maximum level of nested structured reached."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty string is expected for the documents that must be accepted.
        EXPECT_EQ(failure(row.text), row.expected);
    }
    // Skipping counts the levels the same way.
    XJSONReader r(u'[' + nested(255, "[", "]") + u']');
    // The outer array is already open, so skipping its 255 nested arrays would need a 256th level
    // and must raise ETooManyDepthLevels.
    r.ReadBeginArray();
    EXPECT_THROW(r.SkipValue(), XJSONReader::ETooManyDepthLevels);
}

// A read of the wrong kind raises EInvalidStateException, whose message names the expected state
// by number. The token stays in place, so the right read still succeeds afterwards.
TEST(XJSONReader, ExceptionClassesAndStateMessages)
{
    // One member of each kind (text, fraction, boolean), so wrong reads can be tried against each
    // of them.
    XJSONReader r(QStringLiteral(R"({"a":"x","b":2.5,"c":true})"));
    r.ReadBeginObject();
    try {
        // A name is due here, not a nested object.
        r.ReadBeginObject();
        FAIL() << "no exception";
    } catch (const XJSONReader::EInvalidStateException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid Json parser state. Expected state: 1 ")); // trailing blank
    }
    // The failed call consumed nothing, so the first name is still next.
    EXPECT_EQ(r.ReadName(), QStringLiteral("a"));
    struct Row {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    // Every call is aimed at the text value "x". None of them may consume it, so each row sees the
    // same token.
    const std::vector<Row> rows = {
        {"boolean from text", [&] { r.ReadBoolean(); }, "Invalid Json parser state. Expected state: 5 "},
        {"null from text", [&] { r.ReadNull(); }, "Invalid Json parser state. Expected state: 7 "},
        {"array from text", [&] { r.ReadBeginArray(); }, "Invalid Json parser state. Expected state: 3 "},
        {"name from text", [&] { r.ReadName(); }, "Invalid Json parser state. Expected state: 10 "},
        {"end of object at a text", [&] { r.ReadEndObject(); }, "Invalid Json parser state. Expected state: 2 "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.call();
            ADD_FAILURE() << "no exception";
        } catch (const XJSONReader::EInvalidStateException& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(row.message));
        }
    }
    // A failed read leaves the token in place.
    EXPECT_EQ(r.ReadString(), QStringLiteral("x"));
    // Moves to "b", whose value 2.5 is not a whole number.
    r.ReadName();
    EXPECT_THROW(r.ReadInteger(), XJSONReader::EInvalidStateException);
    // The refused fraction is dropped as a whole, so the next name can be read.
    r.SkipValue();
    // Moves to "c", a boolean, which ReadString refuses.
    r.ReadName();
    try {
        r.ReadString();
        FAIL() << "no exception";
    } catch (const XJSONReader::EInvalidStateException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid Json parser state. Expected state: 8 "));
    }
    // The boolean is still there after the refused ReadString.
    EXPECT_TRUE(r.ReadBoolean());
    r.ReadEndObject();
    EXPECT_TRUE(r.Eof());

    // The messages checked in DocumentsAndTheirFaults come from distinct exception classes, so a
    // caller can catch a single kind.
    EXPECT_THROW(walk(QStringLiteral("[1,")), XJSONReader::EExpectedValue);
    EXPECT_THROW(walk(QStringLiteral("[5")), XJSONStreamReader::EEndOfInputReached);
    EXPECT_THROW(walk(QStringLiteral("{}{}")), XJSONReader::EMultipleRootNotAllowed);
}

TEST(XJSONReader, ConversionsOfScalars)
{
    struct Row {
        const char* name;
        const char* value;
        Reads read;
        QString expected; // the result's text, or "raise"
    };
    // TryReadInteger writes into `v` only for a true result. The lambda turns false into nullopt.
    const Reads integer {[](XJSONReader& r) { return QString::number(r.ReadInteger()); },
                         [](XJSONReader& r) {
                             int v = 0;
                             return r.TryReadInteger(v) ? std::optional(QString::number(v)) : std::nullopt;
                         }};
    const Reads int64 {[](XJSONReader& r) { return QString::number(r.ReadInt64()); },
                       [](XJSONReader& r) {
                           qint64 v = 0;
                           return r.TryReadInt64(v) ? std::optional(QString::number(v)) : std::nullopt;
                       }};
    // 17 significant digits show the double exactly, so 1E-5 compares as "1.0000000000000001e-05"
    // and no rounding is hidden.
    const Reads real {[](XJSONReader& r) { return QString::number(r.ReadDouble(), 'g', 17); },
                      [](XJSONReader& r) {
                          double v = 0;
                          return r.TryReadDouble(v) ? std::optional(QString::number(v, 'g', 17)) : std::nullopt;
                      }};
    const Reads text {[](XJSONReader& r) { return r.ReadString(); },
                      [](XJSONReader& r) {
                          QString v;
                          return r.TryReadString(v) ? std::optional(v) : std::nullopt;
                      }};
    const Reads boolean {[](XJSONReader& r) { return QString::number(int(r.ReadBoolean())); },
                         [](XJSONReader& r) {
                             bool v = false;
                             return r.TryReadBoolean(v) ? std::optional(QString::number(int(v))) : std::nullopt;
                         }};
    // Conversions accept quoted numeric text and whole-valued fractions such as 2.0 or 1e5 for
    // integers. They refuse booleans and texts that do not parse. Values that do not fit the
    // target type raise for integers and too-large doubles, while 1e-999 underflows to 0.
    const std::vector<Row> rows = {
        {"integer", "7", integer, "7"},
        {"integer from quoted text", "\"7\"", integer, "7"},
        {"integer from 2.0", "2.0", integer, "2"},
        {"integer from 1e5", "1e5", integer, "100000"},
        {"integer from quoted 2.0", "\"2.0\"", integer, "2"},
        {"integer from 2.5", "2.5", integer, "raise"},
        {"integer from text", "\"abc\"", integer, "raise"},
        {"integer from empty text", "\"\"", integer, "raise"},
        {"integer beyond 32 bits", "2147483648", integer, "raise"},
        {"integer at the 32-bit limit", "-2147483648", integer, "-2147483648"},
        {"integer from true", "true", integer, "raise"},
        {"integer from NAN", "NAN", integer, "raise"},
        {"int64 at its limit", "9223372036854775807", int64, "9223372036854775807"},
        {"int64 beyond its limit", "9223372036854775808", int64, "raise"},
        {"int64 from quoted text", "\"-42\"", int64, "-42"},
        {"int64 from 1E15", "1E15", int64, "1000000000000000"},
        {"float", "2.5", real, "2.5"},
        {"float from integer", "3", real, "3"},
        {"float from quoted text", "\"2.5\"", real, "2.5"},
        {"float from 1E-5", "1E-5", real, "1.0000000000000001e-05"},
        {"float from NAN", "NAN", real, "nan"},
        {"float from INF", "INF", real, "inf"},
        {"float from -INF", "-INF", real, "-inf"},
        {"float too large", "1e999", real, "raise"},
        {"float too small is zero", "1e-999", real, "0"},
        {"float from text", "\"2,5\"", real, "raise"},
        {"float from false", "false", real, "raise"},
        {"text from a number", "5", text, "5"},
        {"text from a float", "1.50", text, "1.50"},
        {"text from true", "true", text, "raise"},
        {"text from an object", "{}", text, "raise"},
        {"boolean", "true", boolean, "1"},
        {"boolean from a number", "1", boolean, "raise"},
        {"boolean from text", "\"true\"", boolean, "raise"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The value is followed by the text "next", so each row also proves the reader goes on
        // correctly after the value, converted or refused.
        const QString document = QStringLiteral("[%1,\"next\"]").arg(QString::fromLatin1(row.value));
        QString raised;
        XJSONReader r(document);
        try {
            r.ReadBeginArray();
            // Keeps the message of the raising read so the quiet read on a fresh reader can be
            // compared with it.
            if (row.expected == QLatin1String("raise")) {
                try {
                    row.read.raising(r);
                    ADD_FAILURE() << "no exception";
                } catch (const EXJSONError& e) {
                    raised = e.message();
                }
                r.SkipValue(); // what failed is dropped and the next value reads
            } else {
                EXPECT_EQ(row.read.raising(r), row.expected);
            }
            // Both paths must end with the value consumed, by the conversion or by SkipValue.
            EXPECT_EQ(r.ReadString(), QStringLiteral("next"));
            r.ReadEndArray();
            EXPECT_TRUE(r.Eof());
        } catch (const EXJSONError& e) {
            ADD_FAILURE() << e.what();
        }
        // The quiet read agrees: the same value, or nothing, and then the raising read raises
        // what it raises on its own (the engine asks it for the reason); either way the value
        // is dropped as a whole.
        XJSONReader q(document);
        // A fresh reader over the same document, so the quiet read starts from the same token.
        try {
            q.ReadBeginArray();
            const std::optional<QString> got = row.read.quiet(q);
            if (row.expected == QLatin1String("raise")) {
                EXPECT_EQ(got, std::nullopt);
                try {
                    row.read.raising(q);
                    ADD_FAILURE() << "no exception after the quiet read";
                } catch (const EXJSONError& e) {
                    EXPECT_EQ(e.message(), raised);
                }
                q.SkipValue();
            } else {
                EXPECT_EQ(got, std::optional(row.expected));
            }
            EXPECT_EQ(q.ReadString(), QStringLiteral("next"));
            q.ReadEndArray();
            EXPECT_TRUE(q.Eof());
        } catch (const EXJSONError& e) {
            ADD_FAILURE() << e.what();
        }
    }
    // The conversion's own message for a text that is no number.
    XJSONReader r(QStringLiteral(R"(["abc"])"));
    r.ReadBeginArray();
    try {
        // The text "abc" reaches the floating-point conversion, whose message quotes the text.
        r.ReadDouble();
        FAIL() << "no exception";
    } catch (const EXJSONError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("'abc' is not a valid floating point value"));
    }
}

// Short fractions are converted while scanned, longer ones and exponents by the library's
// conversion: both must give the double the library gives for the same text, to the last bit.
TEST(XJSONReader, FractionsConvertLikeTheLibrary)
{
    // Fixed cases first (negative zero, a value past 2^53 and an exponent), then 2000 generated
    // fractions.
    QStringList texts = {QStringLiteral("0.1"),
                         QStringLiteral("-0.0"),
                         QStringLiteral("0.30000000000000004"),
                         QStringLiteral("123456789012345.6"),
                         QStringLiteral("12345678901234.56"),
                         QStringLiteral("1234567890123456.7"),
                         QStringLiteral("0.000000000000001"),
                         QStringLiteral("9007199254740993.0"),
                         QStringLiteral("-12.25"),
                         QStringLiteral("2.5e-3")};
    // A fixed seed, so the same texts are produced on every run. The 64-bit multiply-add wraps
    // modulo 2^64.
    quint64 seed = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The top four bits give 0 to 15, so digits runs from 2 to 17.
        const int digits = int(seed >> 60) + 2; // 2 to 17 digits, so both sides of the 15-digit limit
        // Setting bit 59 keeps the number at or above 2^59, so it has at least 18 digits and a
        // non-zero first digit, of which the first `digits` are kept.
        const QString all = QString::number((seed >> 4) | (1ull << 59)).left(digits); // 18 digits
        // The point lands from 1 to digits-1, so there is at least one digit on each side. With
        // digits = 2 the point is always 1, giving "d.d".
        const int point = int((seed >> 20) % quint64(digits - 1)) + 1;
        // The lowest bit picks the sign.
        texts << ((seed & 1) ? QStringLiteral("-") : QString()) + all.left(point) + u'.' + all.mid(point);
    }
    // All texts sit in one array and are read in order by one reader.
    QString doc = QStringLiteral("[") + texts.join(u',') + u']';
    XJSONReader r(doc);
    r.ReadBeginArray();
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const std::string ascii = text.toStdString();
        double expected = 0;
        // from_chars without a format argument parses the general form and gives the correctly
        // rounded double, which serves as the reference.
        ASSERT_EQ(std::from_chars(ascii.data(), ascii.data() + ascii.size(), expected).ec, std::errc());
        const double got = r.ReadDouble();
        // Comparing bit patterns tells -0.0 from 0.0 and catches a one-ulp difference that a
        // rounding slip would cause.
        EXPECT_EQ(std::bit_cast<quint64>(got), std::bit_cast<quint64>(expected)) << got << " != " << expected;
    }
    r.ReadEndArray();
    EXPECT_TRUE(r.Eof());
}

TEST(XJSONReader, EscapesInTexts)
{
    struct Row {
        const char* name;
        QString json; // the text between the quotes
        QString expected;
        const char* error = nullptr;
    };
    const std::vector<Row> rows = {
        {"the writer's escapes", R"(XLR 1\u000D\u000AXLR 2)", QStringLiteral("XLR 1\r\nXLR 2")},
        {"quote and backslash as \\u", R"(\u0022\u005C)", QStringLiteral("\"\\")},
        {"short escapes", R"(\"\\\/\b\f\n\r\t)", QString::fromUtf16(u"\"\\/\b\f\n\r\t")},
        {"ends in an escaped backslash", R"(a\\)", QStringLiteral("a\\")},
        {"escaped quote in the middle", R"(say \"hi\")", QStringLiteral("say \"hi\"")},
        {"lower-case hex", R"(\u00e9)", QString::fromUtf16(u"\u00e9")},
        {"character above 127 as is", QString::fromUtf16(u"\u00e9\u4e2d"), QString::fromUtf16(u"\u00e9\u4e2d")},
        {"surrogate pair", R"(\uD83D\uDE00)", QString::fromUtf16(u"\U0001F600")},
        {"lone high surrogate kept", R"(\uD800x)", QString(QChar(0xD800)) + u'x'},
        {"lone low surrogate kept", R"(\uDC00)", QString(QChar(0xDC00))},
        {"NUL by escape", R"(a\u0000b)", QString::fromUtf16(u"a\u0000b", 3)},
        {"escapes between runs longer than a block", R"(abcdefghij\u00e9klmnopqrstuvw\nxyz0123456789\\)",
         QString::fromUtf16(u"abcdefghij\u00e9klmnopqrstuvw\nxyz0123456789\\")},
        {"unknown escape", R"(ab\x)", QString(), "Invalid code at position 3"},
        {"unknown escape after a block", R"(abcdefghij\x)", QString(), "Invalid code at position 11"},
        {"short \\u", R"(\u12)", QString(), "Invalid code at position 1"},
        {"\\u with a non-hex digit", R"(x\u12G4)", QString(), "Invalid code at position 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The text is followed by the number 1 to check where the reader stands after reading it.
        XJSONReader r(QStringLiteral("[\"") + row.json + QStringLiteral("\",1]"));
        r.ReadBeginArray();
        if (row.error) {
            try {
                r.ReadString();
                ADD_FAILURE() << "no exception";
            } catch (const XJSONReader::EConvertError& e) {
                EXPECT_EQ(e.message(), QString::fromLatin1(row.error));
            }
        } else {
            EXPECT_EQ(r.ReadString(), row.expected);
        }
        // Even after an EConvertError the string has been consumed, so the next value is the 1.
        EXPECT_EQ(r.ReadInteger(), 1);
        // The view gives the same text, or the same fault.
        XJSONReader v(QStringLiteral("[\"") + row.json + QStringLiteral("\",1]"));
        v.ReadBeginArray();
        // The view form must raise the same exception class for the same text.
        if (row.error)
            EXPECT_THROW(v.ReadStringView(), XJSONReader::EConvertError);
        else
            EXPECT_EQ(v.ReadStringView(), row.expected);
    }
    // A backslash at the very end of the text (the input ends inside the string).
    XJSONReader cut(QStringLiteral("[\"ab\\"));
    cut.ReadBeginArray();
    try {
        // The input ends right after a backslash, inside the string.
        cut.ReadString();
        FAIL() << "no exception";
    } catch (const XJSONReader::EConvertError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unexpected end of string"));
    }
    // Names come back as written.
    XJSONReader names(QStringLiteral(R"({"a\u0041":1})"));
    names.ReadBeginObject();
    EXPECT_EQ(names.PeekName(), QStringLiteral("a\\u0041"));
    EXPECT_EQ(names.ReadName(), QStringLiteral("a\\u0041"));
}

// fFullName starts as "root", gains ".name" when a named object opens and loses it when the object
// ends.
TEST(XJSONReader, MemberPaths)
{
    XJSONReader r(QStringLiteral(R"({"a":{"b":{}},"c":{"d":1},"e":[{"f":{}}]})"));
    QStringList seen;
    r.ReadBeginObject();
    seen << r.fFullName;
    r.ReadName();
    r.ReadBeginObject();
    seen << r.fFullName;
    r.ReadName();
    r.ReadBeginObject();
    seen << r.fFullName;
    r.ReadEndObject();
    seen << r.fFullName;
    r.ReadEndObject();
    seen << r.fFullName;
    EXPECT_EQ(seen, (QStringList {"root", "root.a", "root.a.b", "root.a", "root"}));

    EXPECT_EQ(r.ReadName(), QStringLiteral("c"));
    r.ReadBeginObject();
    EXPECT_EQ(r.fFullName, QStringLiteral("root.c"));
    r.ReadName();
    r.SkipValue();
    r.ReadEndObject();
    // After the inner object has ended, no name is held over.
    EXPECT_EQ(r.fDeferredName, QString());

    // An element of a list takes the element name the engine gives it.
    EXPECT_EQ(r.ReadName(), QStringLiteral("e"));
    r.ReadBeginArray();
    // Set from outside before an element object opens. The element's path becomes "root." plus
    // this value, and after the element ends the path is "root.e".
    r.fObjName = QStringLiteral("e.Item1");
    r.ReadBeginObject();
    EXPECT_EQ(r.fFullName, QStringLiteral("root.e.Item1"));
    r.ReadName();
    r.ReadBeginObject();
    EXPECT_EQ(r.fFullName, QStringLiteral("root.e.Item1.f"));
    r.ReadEndObject();
    r.ReadEndObject();
    EXPECT_EQ(r.fFullName, QStringLiteral("root.e"));
    // Cleared before the list ends, so the value is not used for objects after the list.
    r.fObjName.clear();
    r.ReadEndArray();
    r.ReadEndObject();
    EXPECT_EQ(r.fFullName, QStringLiteral("root"));
    EXPECT_TRUE(r.Eof());
}

TEST(XJSONReader, SkipValueConsumesWholeValues)
{
    // Brackets inside string values ("}" and "]") must not be counted as structure while skipping.
    XJSONReader r(QStringLiteral(R"({"a":{"x":[1,{"y":"}"}],"z":"]"},"b":[[],{}],"c":"q","d":-1.5e3,"e":null,"k":2})"));
    r.ReadBeginObject();
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(r.ReadName(), QString::fromLatin1(name));
        r.SkipValue();
        // Every skip ends at the depth of the root object's members, however deeply the skipped
        // value nested.
        EXPECT_EQ(r.depth(), 2);
    }
    EXPECT_EQ(r.PeekName(), QStringLiteral("k"));
    EXPECT_EQ(r.ReadName(), QStringLiteral("k"));
    EXPECT_EQ(r.ReadInteger(), 2);
    EXPECT_FALSE(r.HasNext());
    // With HasNext false there is nothing to skip, and the call must not consume the closing
    // brace.
    r.SkipValue(); // nothing to skip at the end of the object
    r.ReadEndObject();
    EXPECT_TRUE(r.Eof());
}

TEST(XJSONReader, ReadsFromADeviceAsUtf8)
{
    // Bytes with a leading UTF-8 byte order mark, characters of two and three bytes, and a CRLF
    // inside a text.
    const QByteArray bytes =
        QByteArray("\xEF\xBB\xBF") + QString::fromUtf16(u"{\"t\":\"\u00e9\u20ac\",\"u\":\"a\r\nb\"}").toUtf8();
    // The canonical form keeps the CRLF, since in binary mode nothing changes line ends.
    const QString asWritten = QString::fromUtf16(u"{t:<\u00e9\u20ac>,u:<a\r\nb>}");
    struct Row {
        const char* name;
        std::function<std::unique_ptr<QIODevice>()> open;
        QString expected;
    };
    // A fixed name in the system temp folder, removed at the end of the test.
    const QString path = QDir::temp().filePath(QStringLiteral("xjsonreader_device_test.json"));
    // Each call makes a fresh buffer over the same bytes, opened in the given mode.
    auto buffer = [&](QIODevice::OpenMode mode) {
        auto b = std::make_unique<QBuffer>();
        b->setData(bytes);
        b->open(mode);
        return b;
    };
    const std::vector<Row> rows = {
        {"file",
         [&] {
             auto f = std::make_unique<QFile>(path);
             f->open(QIODevice::WriteOnly | QIODevice::Truncate);
             f->write(bytes);
             f->close();
             // Reopened for reading after the write, so the file row starts from a complete file.
             f->open(QIODevice::ReadOnly);
             return f;
         },
         asWritten},
        {"bytes in memory", [&] { return buffer(QIODevice::ReadOnly); }, asWritten},
        // Reading in text mode turns line ends into LF, in memory as from a file.
        {"bytes in memory as text", [&] { return buffer(QIODevice::ReadOnly | QIODevice::Text); },
         QString::fromUtf16(u"{t:<\u00e9\u20ac>,u:<a\nb>}")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto device = row.open();
        ASSERT_TRUE(device->isReadable());
        device->read(3); // the reader starts from the beginning wherever the device stands
        XJSONReader r(device.get());
        // The constructor consumes the device entirely, so reading is finished before the first
        // token is asked for.
        EXPECT_TRUE(device->atEnd()) << "the device is read to its end";
        // The mark before the root must not make the document refused or add characters to any
        // value.
        EXPECT_EQ(walkValue(r), row.expected);
    }
    QFile::remove(path);
}

// Small documents that must be accepted, must be refused, or may go either way; none may
// crash the reader or make it read past its input.
TEST(XJSONReader, Corpus)
{
    // testDataPath locates the corpus, and a missing folder fails here instead of letting the loop
    // run over nothing.
    const QDir base(testDataPath(QStringLiteral("json")));
    ASSERT_TRUE(base.exists()) << base.path().toStdString();
    int files = 0;
    // Files in "either" are read with no expectation, only to show they neither crash nor hang the
    // reader.
    for (const char* folder : {"accept", "reject", "either"}) {
        const QDir dir(base.filePath(QString::fromLatin1(folder)));
        for (const QFileInfo& fi : dir.entryInfoList(QDir::Files, QDir::Name)) {
            SCOPED_TRACE(QStringLiteral("%1/%2").arg(QLatin1String(folder), fi.fileName()).toStdString());
            QFile f(fi.filePath());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            XJSONReader r(&f);
            QString error;
            try {
                walkValue(r);
                // The same end check as walk, recorded as an error text instead of thrown.
                if (!r.Eof())
                    error = QStringLiteral("no end");
            } catch (const EXJSONError& e) {
                error = e.message();
            }
            if (QLatin1String(folder) == QLatin1String("accept")) {
                EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            } else if (QLatin1String(folder) == QLatin1String("reject")) {
                EXPECT_FALSE(error.isEmpty());
            }
            ++files;
        }
    }
    // At least one corpus file must have been read, so an empty data folder cannot pass.
    EXPECT_GT(files, 0);
}

// Names and texts as views: the same tokens as the string forms, escapes found wherever they
// stand in a long text, and each view good until the next read.
TEST(XJSONReader, ViewsGiveWhatStringsGive)
{
    // Builds 20 text members, each with its escaped quote at a different position 0 to 19, plus
    // numbers 0.5 to 19.5. For at = 0 this gives "name0":"\"bcdefghijklmnopqrst","n0":0.5.
    QString doc = QStringLiteral("{");
    for (int at = 0; at < 20; ++at) {
        QString text = QStringLiteral("abcdefghijklmnopqrst");
        text.replace(at, 1, QStringLiteral("\\\""));
        doc += QStringLiteral("\"name%1\":\"%2\",\"n%1\":%1.5,").arg(at).arg(text);
    }
    doc += QStringLiteral("\"last\":[\"x\",true,-0.25e1]}");

    // Two readers over the same document walked in step: one with string reads, one with views.
    XJSONReader strings(doc), views(doc);
    strings.ReadBeginObject();
    views.ReadBeginObject();
    int texts = 0;
    while (strings.HasNext()) {
        ASSERT_TRUE(views.HasNext());
        const QString name = strings.ReadName();
        // Compared right away, since a view is only good until the next read.
        const QStringView nameView = views.ReadNameView();
        EXPECT_EQ(nameView, name);
        // Reading by view still records the name as the pending member name.
        EXPECT_EQ(views.fDeferredName, name);
        switch (strings.Peek()) {
        case jstoText: {
            const QString text = strings.ReadString();
            const QStringView view = views.ReadStringView();
            EXPECT_EQ(view, text);
            EXPECT_TRUE(text.contains(u'"')) << "the escape resolved";
            ++texts;
            break;
        }
        case jstoNumber:
            // Number values are checked through ReadDouble on both readers.
            EXPECT_EQ(views.ReadDouble(), strings.ReadDouble());
            break;
        default:
            // Only the final "last" member holds an array. The string reader skips it while the
            // view reader reads it element by element.
            ASSERT_EQ(strings.Peek(), jstoBeginArray);
            strings.SkipValue();
            views.ReadBeginArray();
            EXPECT_EQ(views.ReadStringView(), QStringLiteral("x"));
            EXPECT_TRUE(views.ReadBoolean());
            // A number read as a view gives its source text, exponent included.
            EXPECT_EQ(views.ReadStringView(), QStringLiteral("-0.25e1")) << "a number as its text";
            views.ReadEndArray();
            break;
        }
    }
    // All 20 texts were compared, so every escape position was covered.
    EXPECT_EQ(texts, 20);
    views.ReadEndObject();
    EXPECT_TRUE(views.Eof());
}
