// Values at and beyond what a member holds, through the serializer and the property engine: what
// does not fit is refused with a clear error and leaves the object as it was; every extreme value
// that fits is written as text that the project's readers read back equal; a graph too deep to
// write fails as a serializer error; an empty array is an empty value.
#include "core/persistence/xj.h"
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/serializer/tjsonserializer.h"
#include "core/serializer/trttijson.h"
#include "core/tdatetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

// One member of each width and of each value kind whose limits matter.
class tLimits : public TPersistent {
    ZR_OBJECT(tLimits, TPersistent)
public:
    // Each default is non-zero, so a member that a read changed, or failed to set, shows up in the
    // byte comparison.
    int I32 = 5;
    unsigned U32 = 6;
    qint64 I64 = 7;
    TAlphaColor Col = TAlphaColor(0xFF112233);
    double F = 0.5;
    TDateTime When = TDateTime(46000.5);
    QString S = QStringLiteral("s");
    std::vector<int> Arr {1, 2, 3};
};

ZR_REGISTER(tLimits, "tests.serializer")
{
    c.prop("I32", &tLimits::I32);
    c.prop("U32", &tLimits::U32);
    c.prop("I64", &tLimits::I64);
    c.prop("Col", &tLimits::Col);
    c.prop("F", &tLimits::F);
    c.prop("When", &tLimits::When);
    c.prop("S", &tLimits::S);
    c.prop("Arr", &tLimits::Arr);
}

// A chain of owned objects, as deep as a test makes it.
class tDeep : public TPersistent {
    ZR_OBJECT(tDeep, TPersistent)
public:
    // Deleting a node frees the whole rest of its chain.
    ~tDeep() override { delete Next; }
    int Level = 0;
    tDeep* Next = nullptr;
};

ZR_REGISTER(tDeep, "tests.serializer")
{
    c.prop("Level", &tDeep::Level);
    c.prop("Next", &tDeep::Next);
}

namespace {

std::unique_ptr<tLimits> limits()
{
    return std::unique_ptr<tLimits>(newObject<tLimits>());
}

// Every member as bytes, NaN and the sign of zero included, to compare before and after.
QByteArray bytes(const tLimits& o)
{
    QByteArray b;
    auto add = [&b](const void* p, size_t n) { b.append(static_cast<const char*>(p), qsizetype(n)); };
    add(&o.I32, sizeof o.I32);
    add(&o.U32, sizeof o.U32);
    add(&o.I64, sizeof o.I64);
    add(&o.Col.value, sizeof o.Col.value);
    add(&o.F, sizeof o.F);
    add(&o.When.value, sizeof o.When.value);
    // The zero after the text marks where it ends, so it cannot run into the array bytes.
    b += o.S.toUtf8() + '\0';
    for (int v : o.Arr)
        add(&v, sizeof v);
    return b;
}

// Returns empty on success, otherwise the message. EJsonSerializeError is caught first so it keeps
// its prefix, and any other std::exception gives its bare message.
QString readInto(TObject* o, const QString& json)
{
    try {
        TJsonSerializer s;
        s.JsonToObject(o, json);
        return QString();
    } catch (const EJsonSerializeError& e) {
        return QStringLiteral("EJsonSerializeError: ") + QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

TEST(ValueLimits, ValuesAMemberCannotHoldAreRefusedAndChangeNothing)
{
    struct Row {
        const char* name;
        const char* json;
        const char* error; // a part of the message
    };
    const std::vector<Row> rows = {
        {"2^31 into a 32-bit signed member", R"({"I32":2147483648})", "'2147483648' is out of the range of Integer"},
        {"2^32 into a 32-bit signed member", R"({"I32":4294967296})", "out of the range of Integer"},
        {"below -2^31", R"({"I32":-2147483649})", "out of the range of Integer"},
        {"3000000000 (a count of errors in a settings file)", R"({"I32":3000000000})", "out of the range"},
        {"99999999999 into a 32-bit member", R"({"I32":99999999999})", "out of the range of Integer"},
        {"2^32 into a 32-bit unsigned member", R"({"U32":4294967296})", "out of the range of Cardinal"},
        {"a negative unsigned value", R"({"U32":-1})", "out of the range of Cardinal"},
        {"99999999999 into a colour", R"({"Col":99999999999})", "out of the range of TAlphaColor"},
        {"a colour that is not a number", R"({"Col":"#GG0000"})", "is not a valid integer value"},
        {"year 10000", R"({"When":"10000-01-01T00:00:00"})", "is not a valid date and time"},
        {"a date-time that is not a number", R"({"When":"NAN"})", "is not a valid date and time"},
        {"a date-time of 1e300 days", R"({"When":1e300})", "is not a valid date and time"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto o = limits();
        const QByteArray before = bytes(*o);
        const QString error = readInto(o.get(), QString::fromUtf8(row.json));
        EXPECT_TRUE(error.contains(QLatin1String(row.error))) << error.toStdString();
        // A refused value leaves every member, not just the one named, unchanged.
        EXPECT_EQ(bytes(*o), before);
    }
    // The setters every reader and the inspector go through refuse the same values.
    auto o = limits();
    const QByteArray before = bytes(*o);
    const ClassInfo& c = o->classInfo();
    struct SetRow {
        const char* name;
        const char* property;
        TValue value;
    };
    const std::vector<SetRow> sets = {
        {"2^31", "I32", TValue::ordinal(c.property(QStringLiteral("I32"))->type, 2147483648LL)},
        {"2^32 into a colour", "Col", TValue::ordinal(c.property(QStringLiteral("Col"))->type, 4294967296LL)},
        {"NaN date-time", "When", TValue(std::nan("")).withType(c.property(QStringLiteral("When"))->type)},
        {"infinite date-time", "When",
         TValue(std::numeric_limits<double>::infinity()).withType(c.property(QStringLiteral("When"))->type)},
        {"year 10000", "When", TValue(2958466.0).withType(c.property(QStringLiteral("When"))->type)},
    };
    for (const SetRow& row : sets) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(c.property(QString::fromLatin1(row.property))->set(o.get(), row.value));
    }
    EXPECT_EQ(bytes(*o), before);
}

TEST(ValueLimits, DateTimesOutsideTheCalendarAreNeverWrittenUnreadable)
{
    for (double bad : {std::nan(""), 1e300, -1e300, 2958466.0, -693594.5}) {
        SCOPED_TRACE(bad);
        auto o = limits();
        // Out-of-range date-times are stored directly. The writer must then leave When out
        // entirely, and the text it does write must still read back without error.
        o->When = TDateTime(bad); // set past the setters, as a bug or a memory fault could
        TJsonSerializer s;
        const QString text = s.ObjectToJsonString(o.get());
        EXPECT_FALSE(text.contains(QLatin1String("\"When\""))) << text.toStdString();
        auto back = limits();
        EXPECT_EQ(readInto(back.get(), text), QString()) << "what was written reads back";
    }
}

TEST(ValueLimits, ExtremeValuesReadBackEqual)
{
    QString control;
    // Code points 1 to 0x1F, then DEL, the line separator U+2028, quote, backslash and slash:
    // characters that JSON text escapes or that readers treat specially.
    for (char16_t ch = 1; ch < 0x20; ++ch)
        control += QChar(ch);
    control += QStringLiteral("\u007f\u2028\"\\/");
    // Floats are written with at most 15 significant digits: such a value is read back as the
    // number its text names, which writes the same text again.
    struct Row {
        const char* name;
        std::function<void(tLimits&)> set;
        // When false, the bytes may differ after the round trip (rounding to 15 digits, NaN bits,
        // the last millisecond), so only the rewritten text must match.
        bool exact = true;
    };
    const std::vector<Row> rows = {
        {"smallest 32-bit signed", [](tLimits& o) { o.I32 = std::numeric_limits<qint32>::min(); }},
        {"largest 32-bit signed", [](tLimits& o) { o.I32 = std::numeric_limits<qint32>::max(); }},
        {"largest 32-bit unsigned", [](tLimits& o) { o.U32 = std::numeric_limits<quint32>::max(); }},
        {"smallest 32-bit unsigned", [](tLimits& o) { o.U32 = 0; }},
        {"smallest 64-bit", [](tLimits& o) { o.I64 = std::numeric_limits<qint64>::min(); }},
        {"largest 64-bit", [](tLimits& o) { o.I64 = std::numeric_limits<qint64>::max(); }},
        {"white, fully opaque", [](tLimits& o) { o.Col = TAlphaColor(0xFFFFFFFF); }},
        {"transparent black", [](tLimits& o) { o.Col = TAlphaColor(0); }},
        {"1/3", [](tLimits& o) { o.F = 1.0 / 3.0; }, false},
        {"1E-5", [](tLimits& o) { o.F = 1e-5; }},
        {"1E15", [](tLimits& o) { o.F = 1e15; }},
        {"largest double", [](tLimits& o) { o.F = std::numeric_limits<double>::max(); }, false},
        {"smallest normal double", [](tLimits& o) { o.F = std::numeric_limits<double>::min(); }, false},
        {"INF", [](tLimits& o) { o.F = std::numeric_limits<double>::infinity(); }},
        {"-INF", [](tLimits& o) { o.F = -std::numeric_limits<double>::infinity(); }},
        {"NAN", [](tLimits& o) { o.F = std::numeric_limits<double>::quiet_NaN(); }, false},
        {"first valid date-time", [](tLimits& o) { o.When = toTDateTime(QDate(1, 1, 1), QTime(0, 0)); }},
        {"last valid date-time", [](tLimits& o) { o.When = toTDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)); },
         false},
        {"empty text", [](tLimits& o) { o.S.clear(); }},
        {"40,000 characters", [](tLimits& o) { o.S = QString(40000, u'w'); }},
        {"control characters", [control](tLimits& o) { o.S = control; }},
    };
    struct Route {
        const char* name;
        std::function<QString(tLimits&)> write;
        std::function<bool(const QString&, tLimits&)> read;
    };
    const std::vector<Route> routes = {
        {"serializer", [](tLimits& o) { return TJsonSerializer().ObjectToJsonString(&o); },
         [](const QString& text, tLimits& o) { return readInto(&o, text).isEmpty(); }},
        {"property engine", [](tLimits& o) { return xj(&o, true); },
         [](const QString& text, tLimits& o) { return xjtoObject(text, &o, true); }},
    };
    for (const Route& route : routes)
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(route.name) + ": " + row.name);
            auto o = limits();
            row.set(*o);
            const QString text = route.write(*o);
            auto back = limits();
            // The target starts with other values, so a member the reader skipped would show up in
            // the comparisons.
            back->I32 = back->U32 = back->I64 = 0;
            back->F = -1;
            back->S = QStringLiteral("other");
            back->When = TDateTime(1);
            back->Col = TAlphaColor(1);
            ASSERT_TRUE(route.read(text, *back)) << text.left(300).toStdString();
            // Writing the read-back object must reproduce the text exactly. This is the check that
            // still applies to rows that are not exact.
            EXPECT_EQ(route.write(*back), text);
            // NaN never compares equal, so NaN is checked on its own.
            if (std::isnan(o->F)) {
                EXPECT_TRUE(std::isnan(back->F)) << text.left(300).toStdString();
            }
            if (row.exact) {
                EXPECT_EQ(bytes(*back), bytes(*o)) << text.left(300).toStdString();
            }
        }
}

TEST(ValueLimits, AGraphTooDeepToWriteFailsAsASerializerError)
{
    auto top = std::unique_ptr<tDeep>(newObject<tDeep>());
    tDeep* at = top.get();
    // Builds a chain of 300 objects with levels 0 to 299, deeper than the writer allows.
    for (int level = 1; level < 300; ++level) {
        at->Next = newObject<tDeep>();
        at = at->Next;
        at->Level = level;
    }
    EXPECT_THROW(TJsonSerializer().ObjectToJsonString(top.get()), EJsonSerializeError);
    // A graph that fits is written whole.
    delete top->Next->Next->Next;
    top->Next->Next->Next = nullptr;
    const QString text = TJsonSerializer().ObjectToJsonString(top.get());
    EXPECT_TRUE(text.contains(QLatin1String("\"Level\":2"))) << text.toStdString();
}

TEST(ValueLimits, AnEmptyArrayLeavesTheArrayAsItWas)
{
    auto o = limits();
    // An empty array keeps the old elements, while a non-empty one replaces them all.
    EXPECT_EQ(readInto(o.get(), QStringLiteral(R"({"Arr":[]})")), QString());
    EXPECT_EQ(o->Arr, (std::vector<int> {1, 2, 3}));
    EXPECT_EQ(readInto(o.get(), QStringLiteral(R"({"Arr":[4]})")), QString());
    EXPECT_EQ(o->Arr, (std::vector<int> {4}));
}
