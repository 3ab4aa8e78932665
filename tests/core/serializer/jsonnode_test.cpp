/*
 * Tests JsonNode against the XJSON token reader and writer. printText must produce exactly what
 * print produces once converted from UTF-8, in both forms, with and without indentation. It must
 * also throw the same writer exceptions for an empty member name and for too deep nesting. parse
 * must accept exactly the texts the token-reader route accepts and build the same structure. Fixed
 * texts cover edge cases and seeded random trees cover the rest, so any failure reproduces.
 */
#include "core/json/xjsonreader.h"
#include "core/json/xjsonwriter.h"
#include "core/serializer/jsonnode.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace {
// The text printer must give exactly what the token writer gives, converted from UTF-8.
void expectSamePrint(const JsonNode& doc)
{
    for (const JsonNode::Form form : {JsonNode::Form::Escaped, JsonNode::Form::Plain})
        for (const bool indent : {false, true}) {
            SCOPED_TRACE(testing::Message() << "escaped " << (form == JsonNode::Form::Escaped) << " indent " << indent);
            EXPECT_EQ(doc.printText(form, indent).toStdString(),
                      QString::fromUtf8(doc.print(form, indent)).toStdString());
        }
}

QString randomText(std::mt19937& rng)
{
    // Mostly the characters that print differently: escapes, "/", controls, non-ASCII,
    // surrogate pairs and lone surrogates.
    static const char16_t pool[] = {u'a',  u'Z', u'0', u' ', u'"', u'\\', u'/',   u'\b',  u'\f',  u'\n',  u'\r',
                                    u'\t', 0x01, 0x1F, 0x7F, 0x80, 0xE9,  0x20AC, 0xFFFF, 0xD83D, 0xDE00, 0xDC00};
    QString s;
    // Zero to eleven characters, so empty strings occur too.
    const int n = int(rng() % 12);
    for (int i = 0; i < n; ++i)
        s += QChar(pool[rng() % std::size(pool)]);
    return s;
}

JsonNode randomNode(std::mt19937& rng, int depth)
{
    // Below depth four all six kinds can appear; from depth four on only scalars (cases 0 to 3),
    // which limits nesting to four container levels.
    switch (depth > 3 ? rng() % 4 : rng() % 6) {
    case 0:
        return JsonNode::null();
    case 1:
        return JsonNode::boolean(rng() % 2);
    case 2:
        // rng() yields 0 to 2^32-1, so the integers span about -2e9 to 2.29e9, covering both signs
        // and going past the 32-bit signed range. Dividing by 7 gives fractional doubles.
        return rng() % 2 ? JsonNode::integer(qint64(rng()) - 2000000000) : JsonNode::number(double(rng()) / 7.0);
    case 3:
        return JsonNode::string(randomText(rng));
    case 4: {
        JsonNode a = JsonNode::array();
        for (int i = int(rng() % 4); i > 0; --i)
            a.append(randomNode(rng, depth + 1));
        return a;
    }
    default: {
        JsonNode o = JsonNode::object();
        for (int i = int(rng() % 4); i > 0; --i)
            o.addMember(randomText(rng) + u'k', randomNode(rng, depth + 1));
        return o;
    }
    }
}
} // namespace

TEST(JsonNodePrint, TextPrinterMatchesTheTokenWriter)
{
    struct Case {
        const char* name;
        QString json;
    };
    const std::vector<Case> cases = {
        {"scalar string", QStringLiteral("\"\\u00e9/\\\"\\\\\\u0001\\ud83d\\ude00\"")},
        {"scalar number", QStringLiteral("-1.5e3")},
        {"keywords", QStringLiteral("[true,false,null]")},
        {"empty containers", QStringLiteral("{\"a\":{},\"b\":[],\"c\":[{}]}")},
        {"nesting", QStringLiteral("{\"a\":[1,{\"b\":[2,3]},\"x\"],\"a\":\"dup\"}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonNode doc;
        ASSERT_TRUE(JsonNode::parse(c.json, &doc));
        expectSamePrint(doc);
    }
    std::mt19937 rng(20261212);
    for (int i = 0; i < 500; ++i) {
        SCOPED_TRACE(i);
        expectSamePrint(randomNode(rng, 0));
    }
}

TEST(JsonNodePrint, RefusalsAsTheTokenWriter)
{
    JsonNode emptyName = JsonNode::object();
    emptyName.addMember(QString(), JsonNode::null());
    EXPECT_THROW(emptyName.printText(JsonNode::Form::Plain), XJSONWriter::EEmptyName);

    JsonNode deep = JsonNode::array();
    // Each pass wraps the previous array in a new one, ending with 301 nested arrays; moving
    // avoids copying the growing tree.
    for (int i = 0; i < 300; ++i) {
        JsonNode outer = JsonNode::array();
        outer.append(std::move(deep));
        deep = std::move(outer);
    }
    EXPECT_THROW(deep.printText(JsonNode::Form::Plain), XJSONWriter::ETooManyDepthLevels);
    EXPECT_THROW(deep.print(JsonNode::Form::Plain), XJSONWriter::ETooManyDepthLevels);
}

namespace {
// An independent reading of the same text through the token reader, as the document's first
// reader read it: a scalar read as the only element of an array.
JsonNode readWithTokens(XJSONReader& r)
{
    switch (r.Peek()) {
    case jstoBeginObject: {
        JsonNode n = JsonNode::object();
        r.ReadBeginObject();
        while (r.HasNext()) {
            // Names are unescaped here explicitly, while string values are taken from ReadString
            // as they come.
            const QString name = xjsonUnescape(r.ReadName());
            n.addMember(name, readWithTokens(r));
        }
        r.ReadEndObject();
        return n;
    }
    case jstoBeginArray: {
        JsonNode n = JsonNode::array();
        r.ReadBeginArray();
        while (r.HasNext())
            n.append(readWithTokens(r));
        r.ReadEndArray();
        return n;
    }
    case jstoBoolean:
        return JsonNode::boolean(r.ReadBoolean());
    case jstoNull:
        r.ReadNull();
        return JsonNode::null();
    case jstoText:
        return JsonNode::string(r.ReadString());
    case jstoNumber:
        // A number keeps its raw token, so the comparison sees the token as written.
        return JsonNode::rawNumber(r.ReadString());
    default:
        throw XJSONReader::EExpectedValue();
    }
}

std::optional<JsonNode> tokenRoute(const QString& text)
{
    try {
        // Wrapping in brackets lets the token reader take a scalar document as an array element.
        // Requiring end of input and exactly one element refuses an empty text and two documents
        // such as "{}{}".
        XJSONReader r(u'[' + text + u']');
        JsonNode outer = readWithTokens(r);
        if (!r.Eof() || outer.count() != 1)
            return std::nullopt;
        return outer.takeAt(0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Kinds, names and texts, so that a number token "0" and a string "0" differ.
std::string structure(const JsonNode& n)
{
    // Numbers are marked with "#" and strings are quoted, so a number token "0" and a string "0"
    // give different results.
    switch (n.kind()) {
    case JsonNode::Kind::Null:
        return "null";
    case JsonNode::Kind::Boolean:
        return n.toBool() ? "true" : "false";
    case JsonNode::Kind::Number:
        return "#" + n.text().toStdString();
    case JsonNode::Kind::String:
        return "'" + n.text().toStdString() + "'";
    case JsonNode::Kind::Array: {
        std::string s = "[";
        for (const JsonNode& e : n.items())
            s += structure(e) + ",";
        return s + "]";
    }
    case JsonNode::Kind::Object: {
        std::string s = "{";
        for (int i = 0; i < n.count(); ++i)
            s += n.names()[size_t(i)].toStdString() + "=" + structure(n.items()[size_t(i)]) + ",";
        return s + "}";
    }
    }
    // Not reached for the listed kinds; it covers a value outside the enumeration.
    return {};
}

void expectAsTheTokenReader(const QString& text)
{
    SCOPED_TRACE(text.toStdString());
    JsonNode doc;
    const bool parsed = JsonNode::parse(text, &doc);
    const std::optional<JsonNode> expected = tokenRoute(text);
    // An ASSERT inside this helper returns only from the helper, so the loop goes on to the next
    // text.
    ASSERT_EQ(parsed, expected.has_value());
    if (parsed) {
        EXPECT_EQ(structure(doc), structure(*expected));
    }
}
} // namespace

// The document reader takes strict JSON in one pass and leaves everything else to the token
// reader's route: both routes must give the same document, and refuse the same texts.
TEST(JsonNodeParse, AsTheTokenReader)
{
    // Only agreement between the routes is checked, not which texts are accepted. The bracket runs
    // of 250 and 100 levels make any depth limit fall alike on both routes.
    const std::vector<QString> texts = {
        // numbers: integers the reader writes as their value, tokens it keeps, limits
        // (one to a text where the token reader's route decides: it then reads the whole text)
        QStringLiteral("[0,-0,7,-12,123456789012345678]"),
        QStringLiteral("[1234567890123456789]"),
        QStringLiteral("[-9223372036854775808]"),
        QStringLiteral("[99999999999999999999]"),
        QStringLiteral("[1.5,-0.25,1e5,1E+5,-2.5e-3,0.0,-0.0]"),
        QStringLiteral("[01]"),
        QStringLiteral("[1.]"),
        QStringLiteral("[.5]"),
        QStringLiteral("[1e]"),
        QStringLiteral("[-]"),
        QStringLiteral("[1x]"),
        QStringLiteral("[1;2]"),
        QStringLiteral("[1 ,2]"),
        QStringLiteral("[-INF,INF,NAN]"),
        QStringLiteral("[1") + QString(300, u'0') + u']',
        // keywords in other spellings, cut short, glued
        QStringLiteral("[true,false,null]"),
        QStringLiteral("[TRUE,False,NULL]"),
        QStringLiteral("[tru]"),
        QStringLiteral("[truex]"),
        QStringLiteral("[nul]"),
        // strings and names: escapes, raw controls, non-ASCII, duplicates, empty names
        QStringLiteral("{\"a\\\"b\":\"c\\u00e9\\/\\n\",\"\":1,\"a\":2,\"a\":3}"),
        QStringLiteral("[\"tab\there\",\"\u00e9\u20ac\",\"\\ud83d\\ude00\"]"),
        QStringLiteral("[\"bad \\x escape\"]"),
        QStringLiteral("[\"unterminated]"),
        QStringLiteral("{\"a\" 1}"),
        QStringLiteral("{a:1}"),
        QStringLiteral("{'a':1}"),
        // punctuation and layout
        QStringLiteral(" \t\r\n\f{ \"a\" : [ ] , \"b\" : { } }\n"),
        QStringLiteral("[1,]"),
        QStringLiteral("{\"a\":1,}"),
        QStringLiteral("[1 2]"),
        QStringLiteral("{}x"),
        QStringLiteral("{}{}"),
        QStringLiteral(""),
        QStringLiteral("   "),
        QStringLiteral("\"scalar\""),
        QStringLiteral("42"),
        QStringLiteral("null"),
        QStringLiteral("[1]//c"),
        QStringLiteral("\xfeff[1]"),
        QString(250, u'[') + QString(250, u']'),
        QString(100, u'[') + QString(100, u']'),
    };
    for (const QString& t : texts)
        expectAsTheTokenReader(t);
    std::mt19937 rng(20261213);
    // Each random tree is printed three ways, so the parser sees compact and indented layout and
    // both escaped and plain text.
    for (int i = 0; i < 300; ++i) {
        const JsonNode n = randomNode(rng, 0);
        for (const bool indent : {false, true})
            expectAsTheTokenReader(n.printText(JsonNode::Form::Plain, indent));
        expectAsTheTokenReader(n.printText(JsonNode::Form::Escaped));
    }
}
