// Every control that draws SVG text goes through one loader with one cap: a picture of exactly
// the cap draws everywhere, one byte more is refused everywhere (unparsed).
#include "ui/controls/pictureview.h"
#include "ui/controls/svgsymbol.h"
#include "ui/controls/svgtext.h"

#include <QApplication>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <vector>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

// A drawable square padded with blanks to `bytes` long.
QByteArray squareOf(qint64 bytes)
{
    const QByteArray head = "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>";
    const QByteArray tail = "<rect width='8' height='8' fill='red'/></svg>";
    return head + QByteArray(bytes - head.size() - tail.size(), ' ') + tail;
}

TEST(SvgCap, OneCapForEveryControl)
{
    struct Case {
        const char* name;
        qint64 bytes;
        bool draws;
    };
    const std::vector<Case> cases = {
        {"a small picture", 200, true},
        {"exactly the cap", kMaxSvgBytes, true},
        {"one byte over the cap", kMaxSvgBytes + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray svg = squareOf(c.bytes);
        ASSERT_EQ(svg.size(), c.bytes);
        QSvgRenderer renderer;
        EXPECT_EQ(loadCappedSvg(renderer, svg), c.draws);
        EXPECT_EQ(renderer.isValid(), c.draws);
        PictureView view;
        EXPECT_EQ(view.setSvg(svg), c.draws);
        EXPECT_EQ(view.isEmpty(), !c.draws);
        SvgSymbol symbol;
        EXPECT_EQ(symbol.setSvg(svg), c.draws);
        EXPECT_EQ(symbol.isEmpty(), !c.draws);
    }
}

TEST(SvgCap, ARefusedPictureEmptiesTheRenderer)
{
    QSvgRenderer renderer;
    ASSERT_TRUE(loadCappedSvg(renderer, squareOf(200)));
    EXPECT_FALSE(loadCappedSvg(renderer, "<svg"));
    EXPECT_FALSE(renderer.isValid());
}

} // namespace
