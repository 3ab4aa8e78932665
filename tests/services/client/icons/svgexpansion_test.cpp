// What drawing an SVG walks, every <use> followed: each element as often as drawing reaches it,
// and the characters of its text. A <use> draws one element of the id it names, so where
// elements share an id the largest of them counts, once for each use; a use that reaches itself
// saturates the totals. The walk is linear however the ids repeat (45,000 duplicate ids under
// 31,000 uses are summed at once).
#include "services/client/icons/svgexpansion.h"
#include "tests/support/hostilesvgs.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr qint64 kSaturation = 1000000;

SvgExpansion::Totals totalsOf(const QByteArray& svg)
{
    SvgExpansion expansion;
    QXmlStreamReader xml(svg);
    xml.setNamespaceProcessing(false);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            expansion.startElement(xml.name(), xml.attributes());
            break;
        case QXmlStreamReader::Characters:
            expansion.characters(xml.text());
            break;
        case QXmlStreamReader::EndElement:
            expansion.endElement();
            break;
        default:
            break;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return expansion.totals(kSaturation);
}

QByteArray svgWith(const QByteArray& body)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">" + body + "</svg>";
}

} // namespace

TEST(SvgExpansion, CountsWhatDrawingWalks)
{
    struct Row {
        const char* name;
        QByteArray svg;
        qint64 elements;
        qint64 characters;
        bool loop;
    };
    const std::vector<Row> rows {
        {"a rectangle", svgWith("<rect/>"), 2, 0, false},
        {"a use of a group of two", svgWith("<g id=\"a\"><rect/><rect/></g><use xlink:href=\"#a\"/>"), 8, 0, false},
        {"text under a use", svgWith("<text id=\"t\">abc<tspan>de</tspan></text><use href=\"#t\"/><use href=\"#t\"/>"),
         9, 15, false},
        // svg, defs, groups of 2, 6 and 3, the use, and the largest group once more.
        {"a use of an id three groups share counts the largest",
         svgWith("<defs><g id=\"a\"><rect/></g><g id=\"a\"><rect/><rect/><rect/><rect/><rect/></g><g "
                 "id=\"a\"><rect/><rect/></g></defs><use xlink:href=\"#a\"/>"),
         20, 0, false},
        {"45,000 duplicate ids under 31,000 uses", duplicateIdUsesSvg(45000, 31000), 2 + 45000 + 2 * 31000, 0, false},
        {"10,000 groups of 5 sharing an id under 9,000 uses", duplicateIdUsesSvg(10000, 9000, 5),
         2 + 10000 * 6 + 9000 * 7, 0, false},
        {"a use of an id nothing has", svgWith("<use href=\"#none\"/>"), 2, 0, false},
        {"a use that reaches itself", svgWith("<g id=\"a\"><use href=\"#a\"/></g>"), kSaturation, kSaturation, true},
        {"a use that reaches itself through a duplicate id",
         svgWith("<g id=\"a\"/><g id=\"b\"><use href=\"#a\"/></g><g id=\"a\"><use href=\"#b\"/></g>"), kSaturation,
         kSaturation, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SvgExpansion::Totals t = totalsOf(row.svg);
        EXPECT_EQ(t.elements, row.elements);
        EXPECT_EQ(t.textCharacters, row.characters);
        EXPECT_EQ(t.loop, row.loop);
    }
}
