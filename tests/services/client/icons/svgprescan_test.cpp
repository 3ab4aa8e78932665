// Before any XML reader reads an SVG from outside, one pass over its bytes refuses what would make
// a reader slow: an element with more attributes than a reader is given (Qt's compares each
// attribute with every earlier one), more elements than a drawing is given, more namespace
// declarations than a reader that resolves them is given, a DOCTYPE. It finds
// markup as a reader does, so it never counts fewer attributes or elements than a reader reads:
// held against Qt's XML reader on random documents full of the characters that could mislead it.
// svgOwnContent runs it first, so a picture is refused at once instead of after seconds of reading.
#include "services/client/icons/svgowncontent.h"
#include "services/client/icons/svgprescan.h"
#include "tests/support/hostilesvgs.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

QByteArray svgWith(const QByteArray& body)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">" + body + "</svg>";
}

// `groups` groups, each declaring `each` namespaces.
QByteArray namespacesDeclared(int groups, int each)
{
    QByteArray body;
    for (int g = 0; g < groups; ++g) {
        body += "<g";
        for (int i = 0; i < each; ++i)
            body += " xmlns:p" + QByteArray::number(g) + "_" + QByteArray::number(i) + "=\"urn:p\"";
        body += "/>";
    }
    return svgWith(body);
}

// `n` attributes on one rectangle, each with a value that holds `value`.
QByteArray attributesHolding(int n, const QByteArray& value)
{
    QByteArray rect = "<rect";
    for (int i = 0; i < n; ++i)
        rect += " a" + QByteArray::number(i) + "=\"" + value + "\"";
    return svgWith(rect + "/>");
}

} // namespace

TEST(SvgPrescan, RefusesWhatWouldMakeAReaderSlow)
{
    struct Row {
        const char* name;
        QByteArray svg;
        bool refused;
    };
    const std::vector<Row> rows {
        {"a square", svgWith("<rect width=\"16\" height=\"16\" fill=\"#22aa66\"/>"), false},
        {"64 attributes on one element", manyAttributesSvg(61), false},
        {"65 attributes on one element", manyAttributesSvg(62), true},
        {"95,000 attributes on one element", manyAttributesSvg(95000), true},
        {"\"=\" inside quoted values", attributesHolding(64, "a=b='c'=>"), false},
        {"\"=\" inside single-quoted values", svgWith("<rect a='" + QByteArray(1000, '=') + "\"'/>"), false},
        {"a \">\" in a value does not end the tag", attributesHolding(65, ">"), true},
        {"attributes in a comment", svgWith("<!-- <rect " + QByteArray(200, '=') + "> -->"), false},
        {"attributes in a CDATA section", svgWith("<text><![CDATA[<rect " + QByteArray(200, '=') + ">]]></text>"),
         false},
        {"a processing instruction full of \"=\"",
         "<?xml version=\"1.0\"?><?x " + QByteArray(200, '=') + "?>" + svgWith(""), false},
        {"a DOCTYPE", "<!DOCTYPE svg [<!ENTITY a \"b\">]>" + svgWith(""), true},
        {"a DOCTYPE in a comment", "<!-- <!DOCTYPE svg> -->" + svgWith(""), false},
        {"20,000 elements", emptyGroupsSvg(19998), false},
        {"20,001 elements", emptyGroupsSvg(19999), true},
        {"99,000 empty groups", emptyGroupsSvg(99000), true},
        {"44,000 gradient stops", gradientStopsSvg(44000), true},
        {"45,000 duplicate ids under 31,000 uses", duplicateIdUsesSvg(45000, 31000), true},
        // The svg element declares one.
        {"256 namespace declarations", namespacesDeclared(5, 51), false},
        {"257 namespace declarations", namespacesDeclared(1, 0) + namespacesDeclared(4, 64), true},
        {"24,000 namespace declarations in nested groups",
         svgWith(QByteArray("<g xmlns:a=\"urn:a\" xmlns:b = 'urn:b'>").repeated(12000) +
                 QByteArray("</g>").repeated(12000)),
         true},
        {"names that only hold xmlns", svgWith(QByteArray("<g axmlns=\"1\" a:xmlns=\"1\"/>").repeated(300)), false},
        {"end tags are not elements", svgWith(QByteArray("<g>").repeated(9999) + QByteArray("</g>").repeated(9999)),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString why = svgPrescan(row.svg);
        EXPECT_EQ(!why.isEmpty(), row.refused) << why.toStdString();
        // The first filter runs it before anything reads the text.
        QString ownWhy;
        const QByteArray own = svgOwnContent(row.svg, &ownWhy);
        if (row.refused) {
            EXPECT_TRUE(own.isEmpty());
            EXPECT_EQ(ownWhy, why);
        }
    }
}

TEST(SvgPrescan, CountsNoFewerThanTheReaderReads)
{
    // Documents near the attribute bound, with text, comments, CDATA sections, processing
    // instructions and values full of the characters that delimit markup; some are not
    // well-formed. Wherever Qt's reader reads a document whole, the pass refuses it exactly when
    // the reader finds an element over the bound.
    std::mt19937 random(56);
    const auto below = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    const QByteArray tricky[] = {"=", ">", "'", "\"", "<", "/>", "?>", "-->", "]]>", "&amp;", " ", "a", "x=\"1\""};
    const auto noise = [&](int n) {
        QByteArray s;
        for (int i = 0; i < n; ++i)
            s += tricky[below(int(std::size(tricky)))];
        return s;
    };
    int read = 0;
    for (int doc = 0; doc < 400; ++doc) {
        QByteArray body;
        const int elements = 1 + below(6);
        const bool declaring = below(2); // attributes that declare namespaces, near their bound
        for (int e = 0; e < elements; ++e) {
            switch (below(5)) {
            case 0:
                body += "<!--" + noise(below(8)).replace("--", "") + "-->";
                break;
            case 1:
                body += "<text><![CDATA[" + noise(below(8)).replace("]]>", "") + "]]></text>";
                break;
            case 2:
                body += "<?pi " + noise(below(8)).replace("?>", "") + "?>";
                break;
            default: {
                QByteArray element = "<g";
                const int attributes = 56 + below(16);
                for (int a = 0; a < attributes; ++a) {
                    const char quote = below(2) ? '"' : '\'';
                    QByteArray value = noise(below(4)).replace(quote, "").replace("<", "").replace("&amp;", "");
                    const QByteArray name = (declaring && below(4) ? "xmlns:n" : "n") + QByteArray::number(a);
                    element += " " + name + (below(4) ? "=" : " = ") + quote + value + quote;
                }
                // Now and then a flaw a reader stops at.
                body += element + (below(20) == 0 ? noise(1) : QByteArray()) + (below(2) ? "/>" : "></g>");
            }
            }
        }
        const QByteArray svg = svgWith(body);
        QXmlStreamReader xml(svg);
        xml.setNamespaceProcessing(false);
        qsizetype most = 0;
        int declarations = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            most = std::max(most, xml.attributes().size());
            for (const QXmlStreamAttribute& a : xml.attributes())
                declarations += a.qualifiedName().startsWith(QLatin1String("xmlns")) ? 1 : 0;
        }
        const bool over = most > kMaxSvgAttributesPerElement || declarations > kMaxSvgNamespaceDeclarations;
        const QString why = svgPrescan(svg);
        if (xml.hasError()) {
            // Read in part: the pass must still have counted what was read.
            if (over) {
                EXPECT_FALSE(why.isEmpty()) << svg.toStdString();
            }
            continue;
        }
        ++read;
        EXPECT_EQ(!why.isEmpty(), over) << most << " " << declarations << " " << svg.toStdString();
    }
    EXPECT_GT(read, 200) << "most documents are read whole";
}
