/*
 * Covers the writing side of TJsonSerializer: golden files for a tSzKinds object in plain and
 * escaped form, indentation, enums written as numbers, info and error logs, the property filters
 * and attributes, exclusion lists, cycles, ancestor order, lists written as arrays, a null object,
 * and date-time texts. Options are set through O() on a fresh serializer before each write. The
 * last test compares text written during the object walk with the node tree that
 * ObjectToJsonObject builds and then prints. It checks the bytes, the log and any exception
 * message across both forms and both indent settings.
 */
#include "core/serializer/tjsonserializer.h"
#include "tests/core/serializer/serialfixture.h"
#include "tests/support/golden.h"
#include "tests/support/recordinglog.h"

#include <gtest/gtest.h>

#include <memory>

// A list whose second value cannot be read: its array fails after the first element is out.
class TListBrokenValues : public TObject, public IValueContainer {
    ZR_OBJECT(TListBrokenValues, TObject)
public:
    int Count() const override { return 3; }
    TValue ValueAt(int i) const override
    {
        if (i == 1)
            throw std::runtime_error("unreadable value");
        return TValue(i);
    }
    void Clear() override {}
    void AddValue(const TValue&) override {}
};
// Registered with no published properties; its contents are reached only through IValueContainer.
ZR_REGISTER(TListBrokenValues, "tests.serializer")
{}

// Owns Values and deletes it. Before and After surround the failing property, so the output shows
// that writing goes on after the failure.
class tSzHoldsBroken : public TPersistent {
    ZR_OBJECT(tSzHoldsBroken, TPersistent)
public:
    ~tSzHoldsBroken() override { delete Values; }
    QString Before = QStringLiteral("b");
    TListBrokenValues* Values = nullptr;
    QString After = QStringLiteral("a");
};
ZR_REGISTER(tSzHoldsBroken, "tests.serializer")
{
    c.prop("Before", &tSzHoldsBroken::Before);
    c.prop("Values", &tSzHoldsBroken::Values);
    c.prop("After", &tSzHoldsBroken::After);
}

namespace {
// Turns texts into std::string so that gtest prints readable values when a comparison fails.
std::string show(const QString& s)
{
    return s.toStdString();
}
} // namespace

TEST(SerializerWrite, EveryKindInBothForms)
{
    std::unique_ptr<tSzKinds> k(newObject<tSzKinds>());
    TJsonSerializer plain;
    // ObjectToJsonString gives the plain form and ObjectToJson the escaped one; each is compared
    // byte for byte with its golden file.
    expectGoldenFile(QStringLiteral("serializer/kinds.plain.json"), plain.ObjectToJsonString(k.get()).toUtf8());
    TJsonSerializer escaped;
    expectGoldenFile(QStringLiteral("serializer/kinds.escaped.json"), escaped.ObjectToJson(k.get()).toUtf8());
    // The escaped form is 7-bit and is what the options keep.
    EXPECT_EQ(escaped.O()->JS, escaped.ObjectToJson(k.get()));
    for (char c : escaped.ObjectToJson(k.get()).toUtf8())
        ASSERT_GE(c, 0);
}

TEST(SerializerWrite, IndentedForm)
{
    std::unique_ptr<tSzChild> c(newObject<tSzChild>());
    c->Name = QStringLiteral("x");
    TJsonSerializer s;
    // Indented output uses four spaces, CRLF line ends, and ": " after each name.
    EXPECT_EQ(show(s.ObjectToJsonString(c.get(), true)), "{\r\n    \"Name\": \"x\",\r\n    \"Size\": 0\r\n}");
}

TEST(SerializerWrite, EnumerationsWithoutNames)
{
    std::unique_ptr<tSzKinds> k(newObject<tSzKinds>());
    // The second argument turns off enum names: E is tSzColor::blue, the third value, so it is
    // written as 2, while B stays true.
    TJsonSerializer s(TSerializeLevel::slPublishedProperty, false);
    const QString json = s.ObjectToJsonString(k.get());
    EXPECT_TRUE(json.contains(QLatin1String("\"B\":true,\"E\":2,"))) << show(json);
}

TEST(SerializerWrite, InfoLines)
{
    std::unique_ptr<tSzOneName> o(newObject<tSzOneName>());
    TJsonSerializer s;
    // With LogInfo set, the write adds lines to O()->Log. They are joined and given a trailing
    // newline to match the golden file.
    s.O()->LogInfo = true;
    s.ObjectToJsonString(o.get());
    expectGoldenFile(QStringLiteral("serializer/loginfo.txt"), s.O()->Log.join(u'\n').toUtf8() + '\n');
}

TEST(SerializerWrite, FailingProperties)
{
    struct Row {
        const char* name;
        bool incErrors;
        bool logErrors;
        const char* json;
        QStringList log;
    };
    // Broken fails on the read the filter makes, so it is missing in all three rows. Flaky passes
    // that read and fails on the value read, so IncErrors writes "Serial error" only in Flaky's
    // place. LogErrors records one line for each of the two failures.
    const std::vector<Row> rows = {
        {"errors left out", false, false, R"({"First":1,"Last":2})", {}},
        {"errors written", true, false, R"({"First":1,"Flaky":"Serial error","Last":2})", {}},
        {"errors logged",
         false,
         true,
         R"({"First":1,"Last":2})",
         {QStringLiteral("***ERROR*** xIsAllowed ERROR Broken cannot read"),
          QStringLiteral("***ERROR*** tSzFaulty:  Flaky")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InstalledLog log;
        // A new object for each row restarts Flaky's read count, so each row sees the same
        // pass-then-fail pattern.
        std::unique_ptr<tSzFaulty> o(newObject<tSzFaulty>());
        TJsonSerializer s;
        s.O()->IncErrors = row.incErrors;
        s.O()->LogErrors = row.logErrors;
        EXPECT_EQ(show(s.ObjectToJsonString(o.get())), row.json);
        EXPECT_EQ(s.O()->Log, row.log);
        // The dropped value is reported as an error whatever the options say.
        EXPECT_EQ(log.errors(), QStringList {QStringLiteral("Serialize tSzFaulty.Flaky = flaky")});
    }
}

// Again points to the same child as Own. With Unique on, Again is left out; with it off, the child
// is written at both places. RefCount, Canvas, Hidden and NotStored are missing from both outputs.
TEST(SerializerWrite, FiltersAndAttributes)
{
    std::unique_ptr<tSzShared> o(newObject<tSzShared>());
    o->Own = newObject<tSzChild>();
    o->Own->Name = QStringLiteral("once");
    o->Again = o->Own;
    struct Row {
        const char* name;
        bool unique;
        const char* json;
    };
    const std::vector<Row> rows = {
        {"an object written once", true,
         R"({"Own":{"Name":"once","Size":0},"Other":"r","#Comment#->Commented":"why","Commented":"c"})"},
        {"an object at each place", false,
         R"({"Own":{"Name":"once","Size":0},"Again":{"Name":"once","Size":0},"Other":"r","#Comment#->Commented":"why","Commented":"c"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TJsonSerializer s;
        s.O()->Unique = row.unique;
        EXPECT_EQ(show(s.ObjectToJsonString(o.get())), row.json);
    }
}

// The property and class names are given in a different case from the declarations and still take
// effect, so these lists match names without regard to case. An excluded record is written as
// null; an excluded property or object is left out.
TEST(SerializerWrite, ExclusionLists)
{
    std::unique_ptr<tSzKinds> k(newObject<tSzKinds>());
    TJsonSerializer s;
    s.O()->ExProps.add(QStringLiteral("s"));
    s.O()->ExClasses.add(QStringLiteral("TSZCHILD"));
    s.O()->ExRecs.add(QStringLiteral("tSzPoint"));
    const QString json = s.ObjectToJsonString(k.get());
    EXPECT_FALSE(json.contains(QLatin1String("\"S\":"))) << show(json);
    EXPECT_FALSE(json.contains(QLatin1String("\"Child\":"))) << show(json);
    EXPECT_TRUE(json.contains(QLatin1String("\"P\":null"))) << show(json);
    // Items of an excluded class inside a list are still written: the test is per property.
    EXPECT_TRUE(json.contains(QLatin1String("\"Items\":[{"))) << show(json);
}

// a and b point to each other. With Unique off, the walk writes b's Next, which leads back to a,
// as null. With the default options, b's Next is left out entirely, so Unique is on by default.
TEST(SerializerWrite, CycleWithoutUniqueEnds)
{
    std::unique_ptr<tSzNode> a(newObject<tSzNode>());
    std::unique_ptr<tSzNode> b(newObject<tSzNode>());
    a->Name = QStringLiteral("a");
    b->Name = QStringLiteral("b");
    a->Next = b.get();
    b->Next = a.get();
    TJsonSerializer s;
    s.O()->Unique = false;
    EXPECT_EQ(show(s.ObjectToJsonString(a.get())), R"({"Name":"a","Next":{"Name":"b","Next":null}})");
    TJsonSerializer u;
    EXPECT_EQ(show(u.ObjectToJsonString(a.get())), R"({"Name":"a","Next":{"Name":"b"}})");
}

TEST(SerializerWrite, AncestorsFirstAndListsAsArrays)
{
    std::unique_ptr<tSzDerived> d(newObject<tSzDerived>());
    TJsonSerializer s;
    // Ancestor properties come first: tSzOneName's Name, then Extra.
    EXPECT_EQ(show(s.ObjectToJsonString(d.get())), R"({"Name":"n","Extra":1})");

    TObjectList<tSzChild> list;
    list.Add(newObject<tSzChild>());
    list.Add(nullptr);
    TJsonSerializer l;
    // The null element is left out of the array, so it holds one object.
    EXPECT_EQ(show(l.ObjectToJsonString(&list)), R"([{"Name":"","Size":0}])");

    TXListString words;
    words.Add(QStringLiteral("b"));
    words.Add(QStringLiteral("a"));
    TJsonSerializer w;
    // Words come out in insertion order, not sorted.
    EXPECT_EQ(show(w.ObjectToJsonString(&words)), R"(["b","a"])");
}

TEST(SerializerWrite, NoObjectRaises)
{
    TJsonSerializer s;
    // Both forms raise EJsonSerializeError for a null object instead of writing null.
    EXPECT_THROW(s.ObjectToJsonString(nullptr), EJsonSerializeError);
    EXPECT_THROW(s.ObjectToJson(nullptr), EJsonSerializeError);
}

// Values are day numbers with the fraction as the time of day. In the negative row, -1.25 uses
// 0.25 as the time, giving 06:00. 0.0127 s rounds to .013. The round trip allows 1e-8 of a day,
// about 0.86 ms, which covers rounding to the millisecond.
TEST(SerializerWrite, DateTimeTexts)
{
    struct Row {
        const char* name;
        double value;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"noon on day one", 1.5, "1899-12-31T12:00:00.000Z"},
        {"milliseconds rounded", 45000.25 + 0.0127 / 86400, "2023-03-15T06:00:00.013Z"},
        {"before day zero: time as magnitude", -1.25, "1899-12-29T06:00:00.000Z"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(show(serialDateTimeText(row.value)), row.text);
        double back = 0;
        ASSERT_TRUE(serialDateTimeFromText(serialDateTimeText(row.value), &back));
        EXPECT_NEAR(back, row.value, 1e-8);
    }
}

// The text is printed as the objects are walked; the document the worker builds from the same
// walk, printed, must give the same bytes and the same log, also where members are taken back
// (absent, failing) and where the printing refuses.
TEST(SerializerWrite, TextAsWalkedIsThePrintedDocument)
{
    std::unique_ptr<tSzKinds> kinds(newObject<tSzKinds>());
    std::unique_ptr<tSzFaulty> faulty(newObject<tSzFaulty>());
    std::unique_ptr<tSzShared> shared(newObject<tSzShared>());
    shared->Own = newObject<tSzChild>();
    shared->Again = shared->Own;
    std::unique_ptr<tSzNode> a(newObject<tSzNode>());
    std::unique_ptr<tSzNode> b(newObject<tSzNode>());
    a->Next = b.get();
    b->Next = a.get();
    std::unique_ptr<tSzLists> lists(newObject<tSzLists>());
    lists->classes.Add(newObject<tSzChild>());
    lists->Words.Add(QStringLiteral("w"));
    std::unique_ptr<tSzHoldsBroken> broken(newObject<tSzHoldsBroken>());
    broken->Values = newObject<TListBrokenValues>();
    // Deeper than the token writer's stack.
    std::vector<std::unique_ptr<tSzNode>> chain;
    // Each new node is linked from the one before it. The last node's Next stays null, so the
    // chain is 300 levels deep.
    for (int i = 0; i < 300; ++i) {
        chain.emplace_back(newObject<tSzNode>());
        if (i)
            chain[size_t(i - 1)]->Next = chain.back().get();
    }

    struct Row {
        const char* name;
        TObject* object;
        bool unique;
        bool incErrors;
    };
    const std::vector<Row> rows = {
        {"every kind", kinds.get(), true, false},
        {"failing members left out", faulty.get(), true, false},
        {"failing members written", faulty.get(), true, true},
        {"an object written once", shared.get(), true, false},
        {"an object at each place", shared.get(), false, false},
        {"a cycle", a.get(), false, false},
        {"lists", lists.get(), true, false},
        {"an array failing half-way left out", broken.get(), true, false},
        {"an array failing half-way written", broken.get(), true, true},
        {"too deep", chain.front().get(), true, false},
    };
    for (const Row& row : rows)
        for (const JsonNode::Form form : {JsonNode::Form::Plain, JsonNode::Form::Escaped})
            for (const bool indent : {false, true}) {
                SCOPED_TRACE(testing::Message() << row.name << (form == JsonNode::Form::Escaped ? " escaped" : " plain")
                                                << (indent ? " indented" : ""));
                // Both serializers get the same options. LogErrors and LogInfo are on, so
                // comparing the logs covers error lines and info lines.
                auto setUp = [&](TJsonSerializer& s) {
                    s.O()->Unique = row.unique;
                    s.O()->IncErrors = row.incErrors;
                    s.O()->LogErrors = true;
                    s.O()->LogInfo = true;
                };
                TJsonSerializer streamed, built;
                setUp(streamed);
                setUp(built);
                QString text, printed, textFault, printedFault;
                // The exception message is caught on both paths, so a throw on only one side shows
                // up as a mismatch instead of ending the test.
                try {
                    text = form == JsonNode::Form::Plain ? streamed.ObjectToJsonString(row.object, indent)
                                                         : streamed.ObjectToJson(row.object, indent);
                } catch (const std::exception& e) {
                    textFault = QString::fromUtf8(e.what());
                }
                try {
                    // Builds the node tree from the same walk, then prints it with the same form
                    // and indent.
                    printed = built.ObjectToJsonObject(row.object)->printText(form, indent);
                } catch (const std::exception& e) {
                    printedFault = QString::fromUtf8(e.what());
                }
                EXPECT_EQ(text.toStdString(), printed.toStdString());
                EXPECT_EQ(textFault.toStdString(), printedFault.toStdString());
                EXPECT_EQ(streamed.O()->Log, built.O()->Log);
                // Only the plain form is checked: ObjectToJsonUtf8 must give the UTF-8 bytes of
                // the printed plain text, or the same exception message.
                if (form == JsonNode::Form::Plain) {
                    // The UTF-8 form is the same text, encoded as it is written.
                    TJsonSerializer utf8;
                    setUp(utf8);
                    QByteArray bytes;
                    QString bytesFault;
                    try {
                        bytes = utf8.ObjectToJsonUtf8(row.object, indent);
                    } catch (const std::exception& e) {
                        bytesFault = QString::fromUtf8(e.what());
                    }
                    EXPECT_EQ(bytes.toStdString(), printed.toUtf8().toStdString());
                    EXPECT_EQ(bytesFault.toStdString(), printedFault.toStdString());
                }
                // The chain must fail on the text path; the fault comparison above makes the
                // printed path fail with the same message.
                if (row.object == chain.front().get()) {
                    EXPECT_FALSE(textFault.isEmpty());
                }
            }
    // What a failure half-way through a value leaves: nothing of it, or the error text.
    TJsonSerializer leftOut;
    // By default, a failing array is dropped whole, including element 0 that was already produced.
    EXPECT_EQ(show(leftOut.ObjectToJsonString(broken.get())), R"({"Before":"b","After":"a"})");
    TJsonSerializer written;
    written.O()->IncErrors = true;
    // With IncErrors, the whole array is replaced by the error text.
    EXPECT_EQ(show(written.ObjectToJsonString(broken.get())), R"({"Before":"b","Values":"Serial error","After":"a"})");
}
