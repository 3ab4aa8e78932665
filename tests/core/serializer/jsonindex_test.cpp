/*
 * Checks that the serializer, which reads through a JsonIndex of the text, fills objects exactly
 * as reading a parsed JsonNode tree through the worker does. Each row is read both ways into two
 * fresh objects, and the error messages and printed results must match. JsonIndex is then tested
 * directly. It keeps string views into the source text, copies only names and texts whose escapes
 * it resolves, and accepts one object or array only.
 */
#include "core/serializer/jsonindex.h"
#include "core/serializer/tjsonserializer.h"
#include "tests/core/serializer/serialfixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {
// The object printed whole, to compare two fillings of it.
QString printed(const TObject* o)
{
    // Printing the whole object gives one string per state, so two fillings compare with a single
    // equality.
    TJsonSerializer s;
    return s.ObjectToJsonString(o);
}

// Fills through the serializer (from the index of the text); the failure's message, or empty.
QString readIndexed(TObject* o, const QString& json, bool caseSense)
{
    try {
        TJsonSerializer s;
        s.setUseJsonCaseSense(caseSense);
        s.JsonToObject(o, json);
        return QString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Fills from the whole document parsed into a tree first, as the serializer did before it read
// through an index: the reference the index must agree with.
QString readFromDocument(TObject* o, const QString& json, bool caseSense)
{
    try {
        JsonNode doc;
        // Only an object or an array is passed on, and a failed parse yields the serializer's own
        // message, so the two routes' messages compare.
        if (!JsonNode::parse(json, &doc) || !(doc.isObject() || doc.isArray()))
            return QStringLiteral("Not a valid Json");
        TJsonSerializer s;
        s.setUseJsonCaseSense(caseSense);
        // DeserializeObject works on the tree directly, without the index that JsonToObject
        // builds.
        s.worker().DeserializeObject(o, &doc);
        return QString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}
} // namespace

TEST(JsonIndexRead, FillsObjectsAsTheDocumentDoes)
{
    struct Row {
        const char* name;
        std::function<TObject*()> make;
        QString json;
        bool caseSense = false;
        bool fails = false;
    };
    const auto kindsObject = [] { return newObject<tSzKinds>(); };
    const auto listsObject = [] { return newObject<tSzLists>(); };
    // Changing a few values and printing gives a document that names every property the writer
    // emits, in its own spelling.
    std::unique_ptr<tSzKinds> written(newObject<tSzKinds>());
    written->I = 12345;
    written->S = QStringLiteral("changed \u00e9 \"q\"");
    written->Arr = {9, -9};
    // Failing rows use numbers that do not fit their property. 92233720368547758070 exceeds 64
    // bits, 2.0 is a float token though whole, and 4294967296 is 2^32. 9007199254740993 is 2^53 +
    // 1, which a double cannot hold exactly, so both routes must round it alike. Rows with
    // repeated names or names in another case check that the first matching member wins on both
    // routes, with and without case.
    const std::vector<Row> rows = {
        {"every kind as the serializer writes it", kindsObject, printed(written.get())},
        {"escaped names and texts", kindsObject,
         QStringLiteral(R"({"\u0049":12,"S":"a\"b\\c\u00e9\n","Esc":"\ud83d\ude00","E\u0073c":"x"})")},
        {"integers at the 64-bit edges", kindsObject, QStringLiteral(R"({"I64":-9223372036854775808,"I":-0})")},
        {"the largest 64-bit integer", kindsObject, QStringLiteral(R"({"I64":9223372036854775807})")},
        {"an integer beyond 64 bits", kindsObject, QStringLiteral(R"({"I64":92233720368547758070})"), false, true},
        {"a whole float where an integer belongs", kindsObject, QStringLiteral(R"({"I":2.0})"), false, true},
        {"an integer out of its type's range", kindsObject, QStringLiteral(R"({"I":4294967296})"), false, true},
        {"exponents into floats", kindsObject, QStringLiteral(R"({"F":1e3,"Tiny":-2.5E-3})")},
        {"an integer beyond a double's digits into a float", kindsObject,
         QStringLiteral(R"({"F":9007199254740993,"Tiny":-9223372036854775808})")},
        {"a number and a Boolean into texts", kindsObject, QStringLiteral(R"({"S":12.50,"Empty":true})")},
        {"a quoted number into an integer", kindsObject, QStringLiteral(R"({"I":"42","F":"0.5"})")},
        {"a text in quotes of its own", kindsObject, QStringLiteral(R"({"S":"\"quoted\"","Empty":"\"open"})")},
        {"keywords in any case", kindsObject, QStringLiteral(R"({"B":FALSE,"VBool":True,"S":Null})")},
        {"a number into a Boolean", kindsObject, QStringLiteral(R"({"B":0})")},
        {"a Boolean into an enumeration", kindsObject, QStringLiteral(R"({"E":true})"), false, true},
        {"values of unknown members stepped over", kindsObject,
         QStringLiteral(R"({"Unknown":{"a":[1,{"b":[]}],"c":"d"},"I":3,"More":[[],{}],"S":"after"})")},
        {"the first of two equal names", kindsObject, QStringLiteral(R"({"I":1,"I":2})")},
        {"members out of the walk's order, some twice", kindsObject,
         QStringLiteral(R"({"S":"late","F":0.5,"I":1,"Other":0,"I64":3,"S":"again","I":9,"F":7})")},
        {"members out of order, some twice, case kept", kindsObject,
         QStringLiteral(R"({"s":"no","F":0.5,"i":7,"I":1,"S":"yes","I":9})"), true},
        {"names in another case", kindsObject, QStringLiteral(R"({"i":4,"s":"x","I":5})")},
        {"names in another case, case kept", kindsObject, QStringLiteral(R"({"i":4,"s":"x","I":5})"), true},
        {"a record, an array, a list and an object", kindsObject,
         QStringLiteral(R"({"P":{"x":5,"y":-6},"Arr":[7,8],"Items":[{"Name":"z","Size":9}],)"
                        R"("Child":{"Name":"c","Size":1}})")},
        {"an object where an integer belongs", kindsObject, QStringLiteral(R"({"I":{"a":[1,"\u00e9"]}})"), false, true},
        {"an array where a text belongs", kindsObject, QStringLiteral(R"({"S":[1,"a\/b",{"k":null}]})")},
        {"dates as texts and null", kindsObject,
         QStringLiteral(R"({"DT":"2024-01-02T03:04:05.678Z","DT0":null,"DTRoundUp":"2024-01-02"})")},
        {"a GUID and a set", kindsObject,
         QStringLiteral(R"({"G":"{6f9619ff-8b86-d011-b42d-00c04fc964ff}","St":"[green]"})")},
        {"blanks everywhere", kindsObject, QStringLiteral(" \r\n{ \"I\" :\t4 , \"S\" : \" s \" }\n ")},
        {"a text that stops short", kindsObject, QStringLiteral(R"({"I":5,"S":"changed",)"), false, true},
        {"a scalar document", kindsObject, QStringLiteral("5"), false, true},
        {"text after the document", kindsObject, QStringLiteral(R"({"I":5} {"I":6})"), false, true},
        {"an array document", kindsObject, QStringLiteral(R"([{"I":5}])")},
        {"lists of objects and of texts", listsObject,
         QStringLiteral(R"({"classes":[{"Name":"q","Size":2},{"Name":"r"}],"Words":["a","b\n",3],"Count":2})")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both objects come from the same factory, so both routes start from identical values.
        std::unique_ptr<TObject> indexed(row.make());
        std::unique_ptr<TObject> reference(row.make());
        const QString untouched = printed(indexed.get());
        const QString indexError = readIndexed(indexed.get(), row.json, row.caseSense);
        const QString documentError = readFromDocument(reference.get(), row.json, row.caseSense);
        // Equal messages show both routes fail at the same point and describe it alike. Equal
        // prints show that even a failed read leaves the same partial state.
        EXPECT_EQ(indexError.toStdString(), documentError.toStdString());
        EXPECT_EQ(!indexError.isEmpty(), row.fails) << indexError.toStdString();
        EXPECT_EQ(printed(indexed.get()).toStdString(), printed(reference.get()).toStdString());
        // A succeeding row must change the object; otherwise it would pass without testing
        // anything.
        if (!row.fails) {
            EXPECT_NE(printed(indexed.get()).toStdString(), untouched.toStdString()) << "the text changed nothing";
        }
    }
}

TEST(JsonIndexRead, MalformedTextChangesNothing)
{
    std::unique_ptr<tSzKinds> k(newObject<tSzKinds>());
    const QString before = printed(k.get());
    // The text is cut off after a comma, so it is refused whole before any property is set. In
    // contrast, a well-formed text that fails part way keeps the values read earlier.
    EXPECT_EQ(
        readIndexed(k.get(), QStringLiteral(R"({"I":5,"S":"changed","Items":[{"Name":"x"},)"), false).toStdString(),
        "Not a valid Json");
    EXPECT_EQ(printed(k.get()).toStdString(), before.toStdString());
}

TEST(JsonIndex, KeepsViewsIntoTheTextAndResolvesEscapesOnce)
{
    const QString text = QStringLiteral(R"({"arr":[1,{"k":[2,3]}],"a\u0062":"x\ny","plain":"as is","n":-12,)"
                                        R"("f":1.50,"t":true,"z":null,"after":5})");
    JsonIndex index;
    ASSERT_TRUE(index.read(text));
    const JsonIndex::Value& root = index.root();
    ASSERT_TRUE(root.isObject());
    // Eight members: arr, ab, plain, n, f, t, z and after. The contents nested in arr are not
    // counted.
    EXPECT_EQ(root.count(), 8);
    // True when a view points into text's own buffer, which tells a view from a copy.
    const auto inText = [&](QStringView v) { return v.data() >= text.data() && v.data() < text.data() + text.size(); };

    const JsonIndex::Value* arr = root.member(u"arr");
    ASSERT_TRUE(arr && arr->isArray());
    EXPECT_EQ(arr->count(), 2);
    // escapedText is the value's slice of the source, unchanged.
    EXPECT_EQ(arr->escapedText().toStdString(), R"([1,{"k":[2,3]}])");

    const JsonIndex::Value* escaped = root.member(u"ab");
    ASSERT_TRUE(escaped) << "a name is found with its escapes resolved";
    EXPECT_EQ(escaped->text().toStdString(), "x\ny");
    EXPECT_FALSE(inText(escaped->name())) << "a resolved name is a copy";

    const JsonIndex::Value* plain = root.member(u"plain");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(inText(plain->name()));
    EXPECT_TRUE(inText(plain->textView())) << "a text without escapes is not copied";
    EXPECT_EQ(plain->text().toStdString(), "as is");

    // Passing false asks for a case-blind match; by default the match keeps case, as the last
    // check shows.
    const JsonIndex::Value* n = root.member(u"N", false);
    ASSERT_TRUE(n && n->isInteger());
    EXPECT_EQ(n->integer(), -12);
    EXPECT_EQ(n->valueText().toStdString(), "-12");
    const JsonIndex::Value* f = root.member(u"f");
    ASSERT_TRUE(f && !f->isInteger());
    EXPECT_EQ(f->valueText().toStdString(), "1.50") << "a number's token as written";
    EXPECT_TRUE(root.member(u"t")->toBool());
    EXPECT_TRUE(root.member(u"z")->isNull());
    const JsonIndex::Value* after = root.member(u"after");
    ASSERT_TRUE(after && after->isInteger()) << "the nested values are stepped over";
    EXPECT_EQ(after->integer(), 5);
    EXPECT_EQ(root.member(u"N"), nullptr);
}

TEST(JsonIndex, RefusesWhatIsNotOneObjectOrArray)
{
    const std::vector<std::pair<const char*, QString>> rows = {
        {"a scalar", QStringLiteral("\"text\"")},
        {"nothing", QString()},
        {"an unclosed object", QStringLiteral(R"({"a":1)")},
        {"a bad escape", QStringLiteral(R"({"a":"\q"})")},
        {"two documents", QStringLiteral("{} []")},
    };
    // Each text is refused: a scalar, an empty text, an unclosed object, an unknown escape, and a
    // second document after the first.
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        JsonIndex index;
        EXPECT_FALSE(index.read(text));
    }
    JsonIndex index;
    // Blanks around the document are allowed, and an empty array is a valid root with no elements.
    ASSERT_TRUE(index.read(QStringLiteral(" [ ] ")));
    EXPECT_TRUE(index.root().isArray());
    EXPECT_EQ(index.root().count(), 0);
}
