#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/serializer/jsonstrip.h"
#include "core/serializer/tjsonserializer.h"
#include "tests/core/serializer/serialfixture.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>
#include <memory>

// Elements that say how they are made: a declared constructor marks where they came from.
class tSzMade : public TPersistent {
    ZR_OBJECT(tSzMade, TPersistent)
public:
    QString Name;
    // origin is not registered as a property, so only make() sets it. Reading JSON cannot fill it,
    // which lets a test tell how each element was made.
    QString origin;
    // Registered below as the "Create" constructor; the reader is expected to build every tSzMade
    // through it.
    static tSzMade* make()
    {
        auto* m = new tSzMade;
        m->origin = QStringLiteral("declared constructor");
        return m;
    }
};

class tSzMadeHolder : public TPersistent {
    ZR_OBJECT(tSzMadeHolder, TPersistent)
public:
    // One is owned by the holder, so an object the reader makes for the "One" member is freed
    // along with it.
    ~tSzMadeHolder() override { delete One; }
    TObjectList<tSzMade> Items;
    tSzMade* One = nullptr;
};

ZR_REGISTER(tSzMade, "tests.serializer")
{
    c.prop("Name", &tSzMade::Name);
    c.constructor("Create", &tSzMade::make);
}

ZR_REGISTER(tSzMadeHolder, "tests.serializer")
{
    c.prop("Items", &tSzMadeHolder::Items);
    c.prop("One", &tSzMadeHolder::One);
}

namespace {
// Each call gives a new object, so table rows never see each other's reads.
std::unique_ptr<tSzKinds> kinds()
{
    return std::unique_ptr<tSzKinds>(newObject<tSzKinds>());
}

// Reads the text into the object; the failure's message, or empty when it read.
QString readInto(TObject* o, const QString& json)
{
    // A new serializer per call, with default options, so every read starts from the same
    // settings.
    try {
        TJsonSerializer s;
        s.JsonToObject(o, json);
        return QString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}
} // namespace

TEST(SerializerRead, FirstMatchingMemberWins)
{
    struct Row {
        const char* name;
        bool caseSense;
        const char* json;
        const char* expected;
    };
    // With case ignored, the first of "name", "NAME" and "Name" in document order fills Name and
    // the later ones are skipped. With case kept, only "Name" matches, giving "third".
    const std::vector<Row> rows = {
        {"any case, document order", false, R"({"name":"first","NAME":"second","Name":"third"})", "first"},
        {"exact case when asked", true, R"({"name":"first","NAME":"second","Name":"third"})", "third"},
        {"a member without a property is ignored", false, R"({"Nope":1,"Name":"n"})", "n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<tSzChild> c(newObject<tSzChild>());
        TJsonSerializer s;
        // The flag is set on the serializer and on its worker alike, so the row's setting holds
        // for the read.
        s.setUseJsonCaseSense(row.caseSense);
        s.worker().UseJsonCaseSense = row.caseSense;
        s.JsonToObject(c.get(), QString::fromUtf8(row.json));
        EXPECT_EQ(c->Name.toStdString(), row.expected);
    }
}

TEST(SerializerRead, NullPerKind)
{
    struct Row {
        const char* name;
        const char* json;
        const char* error; // empty: reads
        std::function<bool(const tSzKinds&)> check;
    };
    // A null leaves an object, a date-time and an array unchanged, and gives a text the four
    // letters "null". It makes an integer or Boolean read fail, and those checks also confirm the
    // property kept its starting value.
    const std::vector<Row> rows = {
        {"text receives the text null", R"({"S":null})", "",
         [](const tSzKinds& k) { return k.S == QLatin1String("null"); }},
        {"object keeps its object", R"({"Child":null})", "",
         [](const tSzKinds& k) { return k.Child && k.Child->Name == QLatin1String("kid"); }},
        {"date-time keeps its value", R"({"DT":null})", "", [](const tSzKinds& k) { return k.DT.value == 1.5; }},
        {"the string null keeps a date-time", R"({"DT":"null"})", "",
         [](const tSzKinds& k) { return k.DT.value == 1.5; }},
        {"dynamic array keeps its elements", R"({"Arr":null})", "",
         [](const tSzKinds& k) { return k.Arr.size() == 3; }},
        {"integer fails", R"({"I":null})",
         "Deserialize error for object \"tSzKinds\" : Deserialize error type \"tSzKinds.Integer\" : 'null' is not a valid integer value",
         [](const tSzKinds& k) { return k.I == -7; }},
        {"Boolean fails", R"({"B":null})",
         "Deserialize error for object \"tSzKinds\" : Deserialize error type \"tSzKinds.Boolean\" : 'null' is not a valid boolean value",
         [](const tSzKinds& k) { return k.B; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto k = kinds();
        // The message nests one prefix per level: the object being read, then the property's type
        // as owner.kind, then the complaint about the value.
        EXPECT_EQ(readInto(k.get(), QString::fromUtf8(row.json)).toStdString(), row.error);
        EXPECT_TRUE(row.check(*k));
    }
}

TEST(SerializerRead, TextUnquoting)
{
    struct Row {
        const char* name;
        QString value; // the string's content in the document
        QString stored;
    };
    // Rows give the string's content, not its JSON spelling. A content starting with a quote is
    // cut at the next single quote, and a doubled quote inside stands for one quote. A content
    // with no closing quote, or with a quote only at its end, is kept as it is.
    const std::vector<Row> rows = {
        {"plain text", QStringLiteral("plain"), QStringLiteral("plain")},
        {"enclosing quotes dropped", QStringLiteral("\"abc\""), QStringLiteral("abc")},
        {"cut at the inner quote", QStringLiteral("\"ab\"cd"), QStringLiteral("ab")},
        {"unterminated stays", QStringLiteral("\"abc"), QStringLiteral("\"abc")},
        {"two quotes give empty text", QStringLiteral("\"\""), QString()},
        {"doubled quote inside", QStringLiteral("\"a\"\"b\""), QStringLiteral("a\"b")},
        {"quote at the end only", QStringLiteral("abc\""), QStringLiteral("abc\"")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto k = kinds();
        // Building the document as a tree and printing it makes the quotes in row.value reach the
        // reader escaped, as string content rather than punctuation.
        JsonNode doc = JsonNode::object();
        doc.addMember(QStringLiteral("S"), JsonNode::string(row.value));
        ASSERT_TRUE(readInto(k.get(), QString::fromUtf8(doc.print(JsonNode::Form::Plain))).isEmpty());
        EXPECT_EQ(k->S.toStdString(), row.stored.toStdString());
    }
}

TEST(SerializerRead, Conversions)
{
    struct Row {
        const char* name;
        const char* json;
        std::function<bool(const tSzKinds&)> check;
    };
    // Case is ignored by default: in the first row "B" comes first, so false is read and the later
    // "b":true is not used. A record or existing object is filled field by field, keeping fields
    // the document does not name; a null object property gets a new object. Offset row: 14:00 at
    // +02:00 is 12:00 UTC on 1899-12-31, and 1.5 is that moment in days counted from midnight
    // starting 1899-12-30.
    const std::vector<Row> rows = {
        {"Boolean true", R"({"B":false,"b":true})", [](const tSzKinds& k) { return !k.B; }},
        {"Boolean string any case", R"({"B":"FALSE"})", [](const tSzKinds& k) { return !k.B; }},
        {"Boolean number 0", R"({"B":0})", [](const tSzKinds& k) { return !k.B; }},
        {"Boolean number 1", R"({"B":1})", [](const tSzKinds& k) { return k.B; }},
        {"enumeration name any case", R"({"E":"GREEN"})", [](const tSzKinds& k) { return k.E == tSzColor::green; }},
        {"enumeration ordinal", R"({"E":0})", [](const tSzKinds& k) { return k.E == tSzColor::red; }},
        {"enumeration ordinal as text", R"({"E":"1"})", [](const tSzKinds& k) { return k.E == tSzColor::green; }},
        {"set with brackets", R"({"St":"[green]"})",
         [](const tSzKinds& k) { return k.St == TSet<tSzColor> {tSzColor::green}; }},
        {"set without brackets", R"({"St":"red,green"})",
         [](const tSzKinds& k) {
             return k.St == TSet<tSzColor> {tSzColor::red, tSzColor::green};
         }},
        {"date-time with an offset is UTC", R"({"DT":"1899-12-31T14:00:00.000+02:00"})",
         [](const tSzKinds& k) { return std::abs(k.DT.value - 1.5) < 1e-9; }},
        {"GUID in braces", R"({"G":"{00000000-0000-0000-0000-0000000000AB}"})",
         [](const tSzKinds& k) { return k.G.uuid == QUuid(QStringLiteral("{00000000-0000-0000-0000-0000000000ab}")); }},
        {"record fields by name", R"({"P":{"Y":9}})", [](const tSzKinds& k) { return k.P.x == 1 && k.P.y == 9; }},
        {"character", R"({"C":"q"})", [](const tSzKinds& k) { return k.C == u'q'; }},
        {"64-bit integer", R"({"I64":-9223372036854775808})",
         [](const tSzKinds& k) { return k.I64 == std::numeric_limits<qint64>::min(); }},
        {"dynamic array replaced", R"({"Arr":[7]})", [](const tSzKinds& k) { return k.Arr == std::vector<int> {7}; }},
        {"object filled in place", R"({"Child":{"size":8}})",
         [](const tSzKinds& k) { return k.Child->Size == 8 && k.Child->Name == QLatin1String("kid"); }},
        {"object made where none was", R"({"Nothing":{"Name":"new"}})",
         [](const tSzKinds& k) { return k.Nothing && k.Nothing->Name == QLatin1String("new"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto k = kinds();
        const QString error = readInto(k.get(), QString::fromUtf8(row.json));
        // Streaming the message makes a failing row show why the read threw.
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_TRUE(row.check(*k));
    }
}

TEST(SerializerRead, RefusedValues)
{
    struct Row {
        const char* name;
        const char* json;
        const char* error;
    };
    // Each nested read adds its own prefix. An object made for the property "Nothing" adds a
    // tSzChild object level. A list element made by class adds a class level before that.
    const std::vector<Row> rows = {
        {"enumeration ordinal out of range", R"({"E":3})",
         "Deserialize error for object \"tSzKinds\" : Deserialize error type \"tSzKinds.tSzColor\" : '3' is not a value of tSzColor"},
        {"unknown enumeration name", R"({"E":"mauve"})",
         "Deserialize error for object \"tSzKinds\" : Deserialize error type \"tSzKinds.tSzColor\" : 'mauve' is not a value of tSzColor"},
        {"object member that is not an object", R"({"Child":5})",
         "Deserialize error for object \"tSzKinds\" : JSON value is not an object"},
        {"array member that is not an array", R"({"Arr":{}})",
         "Deserialize error for object \"tSzKinds\" : JSON value is not an array"},
        {"list member of the wrong kind", R"({"Items":{"a":1}})",
         "Deserialize error for object \"tSzKinds\" : Not valid value for \"List\" List"},
        {"object made for the property, then filled", R"({"Nothing":{"Size":"x"}})",
         "Deserialize error for object \"tSzKinds\" : Deserialize error for object \"tSzChild\" : Deserialize error type "
         "\"tSzChild.Integer\" : 'x' is not a valid integer value"},
        {"list element made by class", R"({"Items":[{"Size":"x"}]})",
         "Deserialize error for object \"tSzKinds\" : Deserialize error class \"tSzChild\" : Deserialize error for object "
         "\"tSzChild\" : Deserialize error type \"tSzChild.Integer\" : 'x' is not a valid integer value"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto k = kinds();
        EXPECT_EQ(readInto(k.get(), QString::fromUtf8(row.json)).toStdString(), row.error);
    }
}

TEST(SerializerRead, FailureKeepsWhatWasReadBefore)
{
    auto k = kinds();
    const QString error = readInto(k.get(), QStringLiteral(R"({"S":"late","I":5,"I64":6,"F":"x"})"));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(k->I, 5);
    EXPECT_EQ(k->I64, 6);
    EXPECT_EQ(k->F, 2.5);
    EXPECT_EQ(k->S.toStdString(), "text"); // declared after F: not reached
}

TEST(SerializerRead, FloatsWithoutLocale)
{
    // Both the C locale and Qt's default locale are switched to German, whose decimal separator is
    // a comma, to show that reading and writing numbers ignore them. EXPECT rather than ASSERT
    // keeps the restoring lines at the end reachable.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const QLocale oldQt;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto k = kinds();
    // Tiny is given as the quoted text "1.5E3" and still reads as 1500.
    EXPECT_TRUE(readInto(k.get(), QStringLiteral(R"({"F":0.25,"Tiny":"1.5E3"})")).isEmpty());
    EXPECT_EQ(k->F, 0.25);
    EXPECT_EQ(k->Tiny, 1500.0);
    TJsonSerializer s;
    // Writing under the same locales must still spell 0.25 with a dot.
    EXPECT_TRUE(s.ObjectToJsonString(k.get()).contains(QLatin1String("\"F\":0.25,")));
    QLocale::setDefault(oldQt);
    std::setlocale(LC_ALL, old.c_str());
}

TEST(SerializerRead, Lists)
{
    struct Row {
        const char* name;
        const char* json;
        QStringList classes; // Name of each entry; "-" for an entry without an object
        QStringList words;
    };
    // The list member "classes" matches only its exact name, although case is otherwise ignored.
    // An empty array leaves a list as it was, while a non-empty array replaces its entries.
    // Elements that give no object, such as {} or 7, become empty entries shown as "-". Strings
    // replace the old "w", and the repeated "b" is not stored twice.
    const std::vector<Row> rows = {
        {"empty array leaves the list", R"({"classes":[],"Words":[]})", {QStringLiteral("old")}, {QStringLiteral("w")}},
        {"array refills the list",
         R"({"classes":[{},{"Name":"x"},7]})",
         {QStringLiteral("-"), QStringLiteral("x"), QStringLiteral("-")},
         {QStringLiteral("w")}},
        {"the list member needs its exact name",
         R"({"Classes":[{"Name":"x"}]})",
         {QStringLiteral("old")},
         {QStringLiteral("w")}},
        {"strings through Add",
         R"({"Words":["b","a","b"]})",
         {QStringLiteral("old")},
         {QStringLiteral("b"), QStringLiteral("a")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<tSzLists> l(newObject<tSzLists>());
        // Each row starts with one old entry in each list, so it shows whether the array left,
        // replaced or ignored the list.
        auto* old = newObject<tSzChild>();
        old->Name = QStringLiteral("old");
        l->classes.Add(old);
        l->Words.Add(QStringLiteral("w"));
        const QString error = readInto(l.get(), QString::fromUtf8(row.json));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        QStringList names;
        for (tSzChild* c : std::as_const(l->classes.items))
            names << (c ? c->Name : QStringLiteral("-"));
        EXPECT_EQ(names, row.classes);
        EXPECT_EQ(l->Words.items, row.words);
    }
}

TEST(SerializerRead, ObjectsAreMadeThroughTheDeclaredConstructor)
{
    std::unique_ptr<tSzMadeHolder> h(newObject<tSzMadeHolder>());
    const QString error =
        readInto(h.get(), QStringLiteral(R"({"Items":[{"Name":"a"},{"Name":"b"}],"One":{"Name":"c"}})"));
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(h->Items.Count(), 2);
    for (tSzMade* m : std::as_const(h->Items.items)) {
        SCOPED_TRACE(m->Name.toStdString());
        // Only make() sets origin, so this proves the registered constructor was used for each
        // made object.
        EXPECT_EQ(m->origin, QStringLiteral("declared constructor"));
    }
    ASSERT_NE(h->One, nullptr);
    EXPECT_EQ(h->One->Name, QStringLiteral("c"));
    EXPECT_EQ(h->One->origin, QStringLiteral("declared constructor"));
}

TEST(SerializerRead, ListAsTheWholeDocument)
{
    // The whole document may be the array itself or an object whose "List" member holds it; both
    // fill the list alike.
    for (const char* json : {R"([{"Name":"a"},{"Name":"b"}])", R"({"List":[{"Name":"a"},{"Name":"b"}]})"}) {
        SCOPED_TRACE(json);
        TObjectList<tSzChild> list;
        EXPECT_TRUE(readInto(&list, QString::fromUtf8(json)).isEmpty());
        ASSERT_EQ(list.Count(), 2);
        EXPECT_EQ(list[1]->Name.toStdString(), "b");
    }
}

TEST(SerializerRead, DocumentsThatAreNotObjects)
{
    auto k = kinds();
    // A text that does not parse and a scalar document give the same message. A null object is
    // refused before any parsing.
    EXPECT_EQ(readInto(k.get(), QStringLiteral("{\"I\":")).toStdString(), "Not a valid Json");
    EXPECT_EQ(readInto(k.get(), QStringLiteral("5")).toStdString(), "Not a valid Json");
    EXPECT_EQ(readInto(nullptr, QStringLiteral("{}")).toStdString(), "Object param cannot be null!");
    TJsonSerializer s;
    // The overload taking a class returns a new object the caller owns. It gives nullptr when the
    // text does not parse or the object is empty, like the {} elements in the Lists test; an array
    // document throws instead.
    EXPECT_EQ(s.JsonToObject(tSzChild::staticClass(), QStringLiteral("{")), nullptr);
    EXPECT_THROW(s.JsonToObject(tSzChild::staticClass(), QStringLiteral("[1]")), EJsonDeserializeError);
    EXPECT_EQ(s.JsonToObject(tSzChild::staticClass(), QStringLiteral("{}")), nullptr);
    std::unique_ptr<TObject> made(s.JsonToObject(tSzChild::staticClass(), QStringLiteral(R"({"Name":"m"})")));
    ASSERT_TRUE(made);
    EXPECT_EQ(static_cast<tSzChild*>(made.get())->Name.toStdString(), "m");
}

// Written, stripped and read back into an object whose every value differs: every kind comes
// back, except those the format cannot carry (listed in the test).
TEST(SerializerRead, RoundTripEveryKind)
{
    auto source = kinds();
    TJsonSerializer writer;
    QString text;
    // The written text is stripped of whitespace before it is read, and a false result from the
    // strip fails the test at once.
    ASSERT_TRUE(stripJsonWhitespace(writer.ObjectToJsonString(source.get(), true), &text));

    // Every carried property gets a value unlike the source's, so a member that fails to read
    // shows as a mismatch rather than passing by chance.
    auto target = kinds();
    target->I = 0;
    target->I64 = 0;
    target->F = 0;
    target->Tiny = 0;
    target->S = QStringLiteral("other");
    target->Empty = QStringLiteral("x");
    target->C = u'a';
    target->B = false;
    target->E = tSzColor::red;
    target->St = {};
    target->NoSt = {tSzColor::green};
    target->DT = 3;
    target->DTRoundUp = 3;
    target->DTMidnight = 3;
    target->P = {};
    target->G = {};
    target->Arr = {9};
    target->Child->Name = QStringLiteral("?");
    target->Items.Clear();
    target->VInt = 0;
    target->VText = QString();
    target->Esc = QString();
    const QString error = readInto(target.get(), text);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    EXPECT_EQ(target->I, source->I);
    EXPECT_EQ(target->I64, source->I64);
    EXPECT_EQ(target->F, source->F);
    EXPECT_EQ(target->Tiny, source->Tiny);
    EXPECT_EQ(target->S, source->S);
    EXPECT_EQ(target->Empty, source->Empty);
    EXPECT_EQ(target->C, source->C);
    EXPECT_EQ(target->B, source->B);
    EXPECT_EQ(target->E, source->E);
    EXPECT_EQ(target->St, source->St);
    EXPECT_EQ(target->NoSt, source->NoSt);
    EXPECT_NEAR(target->DT.value, source->DT.value, 1e-9);
    // The tolerance is 0.6 ms in days (0.6e-3 s over 86400 s per day), just above the half
    // millisecond that rounding to whole milliseconds can shift a value.
    EXPECT_NEAR(target->DTRoundUp.value, source->DTRoundUp.value, 0.6e-3 / 86400);
    EXPECT_NEAR(target->DTMidnight.value, source->DTMidnight.value, 0.6e-3 / 86400);
    EXPECT_EQ(target->P.x, source->P.x);
    EXPECT_EQ(target->P.y, source->P.y);
    EXPECT_EQ(target->G.uuid, source->G.uuid);
    EXPECT_EQ(target->Arr, source->Arr);
    EXPECT_EQ(target->Child->Name, source->Child->Name);
    ASSERT_EQ(target->Items.Count(), 2);
    EXPECT_EQ(target->Items[1]->Size, 2);
    EXPECT_EQ(target->Esc, source->Esc);

    // What the format cannot carry: a zero date-time is null, which keeps the old value; the
    // milliseconds are rounded; the record field M is left out by the default options; an
    // empty dynamic array gives no member; a variant is written (a Boolean or a date as null)
    // but never read.
    EXPECT_NE(target->DTRoundUp.value, source->DTRoundUp.value);
    EXPECT_EQ(target->P.M, 0);
    EXPECT_EQ(target->VInt.toInt(), 0);
    EXPECT_EQ(target->VText.toString(), QString());
}

TEST(JsonPairByName, FindsTheMemberWithItsSpelledNameAndValue)
{
    JsonNode doc;
    // "Name" and "name" differ only in case, and "Über" begins with a capital beyond ASCII.
    ASSERT_TRUE(JsonNode::parse(uR"({"Name":"first","count":3,"name":"second","Über":true})", &doc));
    struct Row {
        const char* name;
        QString asked;
        bool caseSense;
        std::optional<QString> found; // the member's name as spelled; nothing: no member
        QString value;
    };
    // Without case, the first member in document order matching either spelling wins, so "NAME"
    // finds "Name". Case is folded only for ASCII letters, so "über" misses "Über"; an empty name
    // finds nothing.
    const std::vector<Row> rows {
        {"the same spelling", "count", false, "count", "3"},
        {"another case finds the first of either spelling", "NAME", false, "Name", "first"},
        {"with case the exact spelling only", "name", true, "name", "second"},
        {"with case another spelling is nothing", "COUNT", true, std::nullopt, {}},
        {"a member that is not there", "missing", false, std::nullopt, {}},
        {"letters beyond ASCII keep their case", "über", false, std::nullopt, {}},
        {"an empty name", "", false, std::nullopt, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TRTTIJson s;
        s.UseJsonCaseSense = row.caseSense;
        const auto pair = s.GetJsonPairByName(doc, row.asked);
        ASSERT_EQ(pair.has_value(), row.found.has_value());
        if (!pair)
            continue;
        EXPECT_EQ(pair->name, *row.found);
        ASSERT_NE(pair->value, nullptr);
        EXPECT_EQ(pair->value->valueText(), row.value);
        // Both look-ups must return the very same node pointer, not just an equal value.
        EXPECT_EQ(pair->value, s.GetJsonPairValueByName(doc, row.asked)) << "the value the other look-up gives";
    }

    TRTTIJson s;
    JsonNode list;
    ASSERT_TRUE(JsonNode::parse(u"[{\"count\":1}]", &list));
    EXPECT_FALSE(s.GetJsonPairByName(list, QStringLiteral("count"))) << "an array has no members";
}
