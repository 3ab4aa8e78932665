#include "core/json/xjsonwriter.h"
#include "core/serializer/jsonnode.h"

#include <gtest/gtest.h>

#include <random>

namespace {
// The text printer must give exactly what the token writer gives, converted from UTF-8.
void expectSamePrint(const JsonNode& doc)
{
    for (const JsonNode::Form form : {JsonNode::Form::Escaped, JsonNode::Form::Plain})
        for (const bool indent : {false, true}) {
            SCOPED_TRACE(testing::Message() << "escaped " << (form == JsonNode::Form::Escaped) << " indent " << indent);
            EXPECT_EQ(doc.printText(form, indent).toStdString(), QString::fromUtf8(doc.print(form, indent)).toStdString());
        }
}

QString randomText(std::mt19937& rng)
{
    // Mostly the characters that print differently: escapes, "/", controls, non-ASCII,
    // surrogate pairs and lone surrogates.
    static const char16_t pool[] = {u'a', u'Z', u'0', u' ', u'"', u'\\', u'/', u'\b', u'\f', u'\n', u'\r', u'\t',
                                    0x01, 0x1F, 0x7F, 0x80, 0xE9, 0x20AC, 0xFFFF, 0xD83D, 0xDE00, 0xDC00};
    QString s;
    const int n = int(rng() % 12);
    for (int i = 0; i < n; ++i)
        s += QChar(pool[rng() % std::size(pool)]);
    return s;
}

JsonNode randomNode(std::mt19937& rng, int depth)
{
    switch (depth > 3 ? rng() % 4 : rng() % 6) {
    case 0: return JsonNode::null();
    case 1: return JsonNode::boolean(rng() % 2);
    case 2: return rng() % 2 ? JsonNode::integer(qint64(rng()) - 2000000000) : JsonNode::number(double(rng()) / 7.0);
    case 3: return JsonNode::string(randomText(rng));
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
    for (int i = 0; i < 300; ++i) {
        JsonNode outer = JsonNode::array();
        outer.append(std::move(deep));
        deep = std::move(outer);
    }
    EXPECT_THROW(deep.printText(JsonNode::Form::Plain), XJSONWriter::ETooManyDepthLevels);
    EXPECT_THROW(deep.print(JsonNode::Form::Plain), XJSONWriter::ETooManyDepthLevels);
}
