// Annotated JSON: the passes of parseObject over nested documents, metadata names, writing the
// recorded metadata back, lists from arrays, and display text from JSON escapes.
#include "core/reflection/reflect.h"
#include "core/serializer/jsonnode.h"
#include "core/serializer/tajc.h"
#include "core/serializer/tajinfo.h"
#include "core/serializer/tajo.h"
#include "tests/support/recordinglog.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {
// A parse failure marks the case as failed and shows the error, but still returns a default node
// so the remaining checks can run.
JsonNode parsed(const QString& text)
{
    JsonNode n;
    QString error;
    EXPECT_TRUE(JsonNode::parse(text, &n, &error)) << text.toStdString() << ": " << error.toStdString();
    return n;
}

// Prints without indentation, so expected results can be written as compact literals.
QString compact(const JsonNode& n)
{
    return QString::fromUtf8(n.print(JsonNode::Form::Plain));
}

// Joins the recorded metadata as name=value pairs separated by ';' in Props order, so a comparison
// checks the order as well as the contents.
QString propsText(const TAJInfo& info)
{
    QStringList lines;
    for (const auto& [name, value] : info.Props)
        lines << name + u'=' + value;
    return lines.join(u';');
}

// Upper-cases a string value; registered under "upper" while a test needs it.
class tUpperAJC : public tAJC {
    ZR_OBJECT(tUpperAJC, tAJC)
public:
    JsonNode Convert(const JsonNode& jv) override { return JsonNode::string(jv.valueText().toUpper()); }
};

// Installs the recording log for as long as the scope lives and removes it on destruction, so
// later code does not write into a destroyed log.
class LogScope {
public:
    LogScope() { setLogProvider(&log); }
    ~LogScope() { setLogProvider(nullptr); }
    RecordingLog log;
};
} // namespace

ZR_REGISTER(tUpperAJC, "tests.serializer")
{}

TEST(AnnotatedJsonTest, ParseObjectAppliesAndRecordsMetadata)
{
    std::unique_ptr<tUpperAJC> upper(newObject<tUpperAJC>());
    upper->setname(QStringLiteral("upper"));

    struct Case {
        const char* name;
        QString input;
        bool noinfo;
        QString result;
        QString props;
    };
    // Order positions count the members left after the field is taken out, including metadata
    // members not yet removed. In {"a":1,"b":2,"$a-order":2}, taking a out leaves [b, $a-order];
    // putting it at 2 gives [b, $a-order, a], and removing the metadata leaves b, a. A metadata
    // name needs a leading $, a dash and a non-empty meta name, so "$x-" stays data.
    const std::vector<Case> cases = {
        {"order moves the field before the others", QStringLiteral(R"({"name":"x","price":12,"$price-order":0})"),
         false, QStringLiteral(R"({"price":12,"name":"x"})"), QStringLiteral("$price-order=0")},
        {"order positions count the metadata members still present", QStringLiteral(R"({"a":1,"b":2,"$a-order":2})"),
         false, QStringLiteral(R"({"b":2,"a":1})"), QStringLiteral("$a-order=2")},
        {"the last position is the number of other members", QStringLiteral(R"({"a":1,"b":2,"c":3,"$a-order":"3"})"),
         false, QStringLiteral(R"({"b":2,"c":3,"a":1})"), QStringLiteral("$a-order=3")},
        {"order of a missing field changes nothing", QStringLiteral(R"({"a":1,"$z-order":0})"), false,
         QStringLiteral(R"({"a":1})"), QStringLiteral("$z-order=0")},
        {"nested objects and array elements are recorded in the outermost record",
         QStringLiteral(R"({"rows":[{"n":1,"$n-hl":2},{"m":"q","$m-dtype":"none"}],"sub":{"k":true,"$k-hl":"3"}})"),
         false, QStringLiteral(R"({"rows":[{"n":1},{"m":"q"}],"sub":{"k":true}})"),
         QStringLiteral("$n-hl=2;$m-dtype=none;$k-hl=3")},
        {"noinfo leaves the outermost object's metadata unrecorded but still applied",
         QStringLiteral(R"({"a":1,"b":{"y":1,"z":2,"$z-order":0},"$b-order":0,"$a-hl":1})"), true,
         QStringLiteral(R"({"b":{"z":2,"y":1},"a":1})"), QStringLiteral("$z-order=0")},
        {"a metadata member holding an object is processed inside, removed, not recorded",
         QStringLiteral(R"({"x":1,"$x-hl":{"y":1,"w":2,"$w-order":0}})"), false, QStringLiteral(R"({"x":1})"),
         QStringLiteral("$w-order=0")},
        {"names without a leading $ or without - are data members",
         QStringLiteral(R"({"price-order":1,"$priceorder":2,"$x-":3})"), false,
         QStringLiteral(R"({"price-order":1,"$priceorder":2,"$x-":3})"), QString()},
        {"dtype with an unknown converter changes nothing", QStringLiteral(R"({"name":"x","$name-dtype":"nosuch"})"),
         false, QStringLiteral(R"({"name":"x"})"), QStringLiteral("$name-dtype=nosuch")},
        {"dtype converts every member whose lower-cased name is the field",
         QStringLiteral(R"({"NAME":"x","name":"y","other":"z","$name-dtype":"upper"})"), false,
         QStringLiteral(R"({"NAME":"X","name":"Y","other":"z"})"), QStringLiteral("$name-dtype=upper")},
        {"an array at the top is processed element by element",
         QStringLiteral(R"([{"a":1,"b":2,"$b-order":0},5,{"$c-hl":1}])"), false,
         QStringLiteral(R"([{"b":2,"a":1},5,{}])"), QStringLiteral("$b-order=0;$c-hl=1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses a new tAJO. joInfo(doc).jv must point at doc itself, so the record
        // belongs to the node that was passed in.
        tAJO ajo;
        JsonNode doc = parsed(c.input);
        ajo.parse(doc, c.noinfo);
        EXPECT_EQ(compact(doc), c.result);
        EXPECT_EQ(propsText(ajo.joInfo(doc)), c.props);
        EXPECT_EQ(ajo.joInfo(doc).jv, &doc);
    }
}

TEST(AnnotatedJsonTest, OrderPositionsOutsideTheObjectRaise)
{
    struct Case {
        const char* name;
        QString input;
        const char* message;
    };
    // The allowed range is 0 to the number of other members, metadata included. In
    // {"a":1,"b":2,"$a-order":3} those are b and $a-order, giving 0..2. In {"a":1,"$a-order":-1}
    // only $a-order is left, giving 0..1. A string holding a whole number, like "3" above, is
    // accepted.
    const std::vector<Case> cases = {
        {"not a number", QStringLiteral(R"({"a":1,"$a-order":"first"})"),
         "'first' is not a valid order position for a"},
        {"a fraction", QStringLiteral(R"({"a":1,"$a-order":1.5})"), "'1.5' is not a valid order position for a"},
        {"negative", QStringLiteral(R"({"a":1,"$a-order":-1})"), "Order position -1 for a is outside 0..1"},
        {"past the other members", QStringLiteral(R"({"a":1,"b":2,"$a-order":3})"),
         "Order position 3 for a is outside 0..2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tAJO ajo;
        JsonNode doc = parsed(c.input);
        try {
            ajo.parse(doc, false);
            ADD_FAILURE() << "no exception";
        } catch (const EAJOError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(AnnotatedJsonTest, MetadataNamesSplitIntoFieldAndMetaName)
{
    struct Case {
        const char* name;
        QString text;
        QString meta;
        QString field;
    };
    // isProp returns the text after the first dash, and propField the text between the $ and that
    // dash. An empty field is allowed but an empty meta name is not. A quoted name gives no meta
    // name, yet propField still finds the field.
    const std::vector<Case> cases = {
        {"plain", QStringLiteral("$price-order"), QStringLiteral("order"), QStringLiteral("price")},
        {"the first dash splits", QStringLiteral("$a-b-c"), QStringLiteral("b-c"), QStringLiteral("a")},
        {"empty field", QStringLiteral("$-hl"), QStringLiteral("hl"), QString()},
        {"quotes are ignored by propField", QStringLiteral("\"$price-order\""), QString(), QStringLiteral("price")},
        {"no dollar", QStringLiteral("price-order"), QString(), QString()},
        {"no dash", QStringLiteral("$price"), QString(), QString()},
        {"empty", QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tAJO::isProp(c.text), c.meta);
        EXPECT_EQ(tAJO::propField(c.text), c.field);
    }
}

TEST(AnnotatedJsonTest, RecordsKeepHeadlinesAndOrder)
{
    std::unique_ptr<TAJInfo> info(newObject<TAJInfo>());
    // hltop records an hl of 1 and the given order. The later hl call replaces that value in
    // place, which is why $f-hl=2 stays ahead of $f-order=3.
    info->hltop(QStringLiteral("f"), 3);
    info->hl2(QStringLiteral("g"));
    info->AddProp(QStringLiteral("h"), QStringLiteral("hl"), QStringLiteral("high"));
    info->hl(QStringLiteral("f"), 2); // replaces, keeps its place
    EXPECT_EQ(propsText(*info), QStringLiteral("$f-hl=2;$f-order=3;$g-hl=2;$h-hl=high"));
    EXPECT_EQ(info->getHL(QStringLiteral("f")), 2);
    EXPECT_EQ(info->getHL(QStringLiteral("g")), 2);
    // getHL gives -1 for a value that is not a number, a missing name, or an empty name. isHL only
    // checks whether the hl entry exists, so it is true for "high".
    EXPECT_EQ(info->getHL(QStringLiteral("h")), -1);
    EXPECT_EQ(info->getHL(QStringLiteral("none")), -1);
    EXPECT_EQ(info->getHL(QString()), -1);
    EXPECT_TRUE(info->isHL(QStringLiteral("h")));
    EXPECT_FALSE(info->isHL(QStringLiteral("none")));
    EXPECT_EQ(info->Prop(QStringLiteral("f"), QStringLiteral("order")), QStringLiteral("3"));
}

TEST(AnnotatedJsonTest, PrepareWritesTheMetadataIntoObjectsAndArrayElements)
{
    struct Case {
        const char* name;
        QString input;
        QString result;
    };
    // prepare writes each recorded entry as a string member. An existing member of the same name
    // is removed and written again at the end. Objects directly inside arrays get all the entries,
    // a nested array like [3] is left as it is, and a scalar root is not changed.
    const std::vector<Case> cases = {
        {"an object: a present member is replaced at the end, arrays' objects get every member",
         QStringLiteral(R"({"$a-hl":"9","a":1,"list":[{"x":1},2,[3]]})"),
         QStringLiteral(R"({"a":1,"list":[{"x":1,"$a-hl":"1","$a-order":"0"},2,[3]],"$a-hl":"1","$a-order":"0"})")},
        {"an array", QStringLiteral(R"([{"a":1},"s"])"), QStringLiteral(R"([{"a":1,"$a-hl":"1","$a-order":"0"},"s"])")},
        {"a scalar is left alone", QStringLiteral("17"), QStringLiteral("17")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // joInfo on text parses it into a new record owned by the caller.
        std::unique_ptr<TAJInfo> info = aJ().joInfo(c.input);
        ASSERT_TRUE(info);
        info->hltop(QStringLiteral("a"), 0);
        info->prepare();
        EXPECT_TRUE(info->prepared);
        EXPECT_EQ(compact(*info->jv), c.result);
    }
}

// prepare writes "$price-hl":"1" and "$price-order":"0" into doc. Parsing moves price to the front
// and records the same two entries in the same order, so writing and reading agree.
TEST(AnnotatedJsonTest, PreparedMetadataParsesBackToTheSameRecord)
{
    tAJO ajo;
    JsonNode doc = parsed(QStringLiteral(R"({"name":"x","price":12})"));
    std::unique_ptr<TAJInfo> written(newObject<TAJInfo>());
    written->jv = &doc;
    written->hltop(QStringLiteral("price"), 0);
    written->prepare();
    ajo.parse(doc, false);
    EXPECT_EQ(compact(doc), QStringLiteral(R"({"price":12,"name":"x"})"));
    EXPECT_EQ(propsText(ajo.joInfo(doc)), propsText(*written));
}

TEST(AnnotatedJsonTest, ArrayToListNamesMembersAfterAField)
{
    tAJO ajo;
    // Object elements that have an id become members named by the id's text, with a number 7
    // becoming "7", and the id member is removed. Elements without an id, and elements that are
    // not objects, are dropped. Each kept member is recorded with hl 1 and order 0.
    std::unique_ptr<TAJInfo> info =
        ajo.ArraytoList(QStringLiteral(R"([{"id":"k1","v":1},{"v":2},3,{"v":3,"id":7}])"), QStringLiteral("id"));
    ASSERT_TRUE(info && info->jv);
    EXPECT_EQ(compact(*info->jv), QStringLiteral(R"({"k1":{"v":1},"7":{"v":3}})"));
    EXPECT_EQ(propsText(*info), QStringLiteral("$k1-hl=1;$k1-order=0;$7-hl=1;$7-order=0"));

    // An object instead of an array, text that cannot be parsed, and empty text all raise
    // EAJOError.
    for (const QString& bad : {QStringLiteral(R"({"id":1})"), QStringLiteral("[{"), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW(ajo.ArraytoList(bad, QStringLiteral("id")), EAJOError);
    }
}

TEST(AnnotatedJsonTest, JoInfoOfTextBelongsToTheCallerAndRefusesNonJson)
{
    LogScope scope;
    std::unique_ptr<TAJInfo> a = aJ().joInfo(QStringLiteral(R"({"a":"\u00E9"})"));
    std::unique_ptr<TAJInfo> b = aJ().joInfo(QStringLiteral(R"({"a":"\u00E9"})"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(compact(*a->jv), QStringLiteral(u"{\"a\":\"é\"}"));

    // Text that cannot be parsed gives nullptr and an error in the log instead of an exception;
    // the two failures give exactly two errors.
    EXPECT_EQ(aJ().joInfo(QStringLiteral(R"({"a":)")), nullptr);
    EXPECT_EQ(aJ().joInfo(QStringLiteral("no json")), nullptr);
    const QStringList errors = scope.log.errors(QStringLiteral(": "));
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("joinfo: "))) << errors[0].toStdString();
}

TEST(AnnotatedJsonTest, JvStringPrintsIndentedDisplayText)
{
    LogScope scope;
    std::unique_ptr<TAJInfo> info = aJ().joInfo(QStringLiteral(R"({"a":"\u00E9\n/","b":[1]})"));
    ASSERT_TRUE(info);
    // The default display text indents by two spaces with CRLF line ends and removes escapes, so
    // \n becomes a CRLF inside the string and \/ becomes /.
    EXPECT_EQ(info->jvString(), QStringLiteral(u"{\r\n  \"a\": \"é\r\n/\",\r\n  \"b\": [\r\n    1\r\n  ]\r\n}"));
    info->StringOptions->RemoveEsc = false;
    info->StringOptions->indent = 0;
    EXPECT_EQ(info->jvString(), QStringLiteral(R"({"a":"\u00E9\n\/","b":[1]})"));

    // A backspace prints as \b, which display text has no form for.
    std::unique_ptr<TAJInfo> broken = aJ().joInfo(QStringLiteral(R"({"a":"x\by"})"));
    ASSERT_TRUE(broken);
    // The indented text is {, CRLF, two spaces, then "a": "x\by"; counting from 0, the b after the
    // backslash sits at 13. The failure leaves an empty string and a logged error.
    EXPECT_EQ(broken->jvString(), QString());
    EXPECT_EQ(scope.log.errors(QStringLiteral(": ")),
              QStringList {QStringLiteral("JVString: Invalid escape at position 13")});
}

TEST(AnnotatedJsonTest, JsonUnescapeGivesDisplayText)
{
    struct Case {
        const char* name;
        QString source;
        std::optional<QString> result; // nullopt: raises
        QString message;
    };
    // The second argument to JSONUnescape is the text that replaces each \n escape.
    const QString crlf = QStringLiteral("\r\n");
    const std::vector<Case> cases = {
        {"empty", QString(), QString(), {}},
        {"no escapes", QStringLiteral("plain"), QStringLiteral("plain"), {}},
        {"new line becomes CRLF", QStringLiteral(R"(a\nb)"), QStringLiteral("a\r\nb"), {}},
        {"carriage return dropped", QStringLiteral(R"(a\rb)"), QStringLiteral("ab"), {}},
        {"tab, quote, slash, backslash", QStringLiteral(R"(\t\"\/\\)"), QStringLiteral("\t\"/\\"), {}},
        {"unicode escapes", QStringLiteral(R"(\u0041\u00e9)"), QStringLiteral(u"Aé"), {}},
        {"quotes stay", QStringLiteral(R"("x\ny")"), QStringLiteral("\"x\r\ny\""), {}},
        {"surrogate pair combines",
         QStringLiteral(R"(<\uD83D\uDE00>)"),
         QStringLiteral("<") + QString::fromUcs4(U"\U0001F600", 1) + u'>',
         {}},
        {"lone high surrogate", QStringLiteral(R"(\uD83Dx)"), QStringLiteral(u"\uFFFDx"), {}},
        {"high surrogate before a plain escape", QStringLiteral(R"(\uD83D\u0041)"), QStringLiteral(u"\uFFFDA"), {}},
        {"lone low surrogate", QStringLiteral(R"(\uDE00)"), QStringLiteral(u"\uFFFD"), {}},
        {"backslash at the end", QStringLiteral(R"(ab\)"), std::nullopt,
         QStringLiteral("Invalid escape at position 3")},
        {"escaped closing quote", QStringLiteral(R"("a\")"), std::nullopt,
         QStringLiteral("Invalid escape at position 3")},
        {"backspace", QStringLiteral(R"(x\b)"), std::nullopt, QStringLiteral("Invalid escape at position 2")},
        {"form feed", QStringLiteral(R"(\fx)"), std::nullopt, QStringLiteral("Invalid escape at position 1")},
        {"short unicode escape", QStringLiteral(R"(ab\u004)"), std::nullopt,
         QStringLiteral("Invalid escape at position 3")},
        {"unicode escape reaching the closing quote", QStringLiteral(R"("\u0041)") + u'"', QStringLiteral("\"A\""), {}},
        {"unicode escape cut by the closing quote", QStringLiteral(R"("\u004")"), std::nullopt,
         QStringLiteral("Invalid escape at position 2")},
        {"not hexadecimal", QStringLiteral(R"(ok\u00G1)"), std::nullopt,
         QStringLiteral("Invalid escape at position 3")},
        {"second escape of a pair broken", QStringLiteral(R"(\uD83D\uDE0)"), std::nullopt,
         QStringLiteral("Invalid escape at position 7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.result) {
            EXPECT_EQ(TAJInfo::JSONUnescape(c.source, crlf), *c.result);
            continue;
        }
        try {
            TAJInfo::JSONUnescape(c.source, crlf);
            ADD_FAILURE() << "no exception";
        } catch (const EAJOError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
        }
    }
}
