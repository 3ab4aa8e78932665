// The property tree's node and column appearance without widgets: row heights, the expand
// area and its glyphs, and the change notices the view lays out on.
#include "ui/inspector/ixappearance.h"

#include <QBuffer>
#include <QColor>

#include <gtest/gtest.h>

#include <vector>

// Each case sets a fixed height and then a variable minimum, and checks the mode that results and
// the height of a row whose text needs the content height. In fixed mode the content is ignored
// and 17.5 comes out as 18; in variable mode the cases expect the larger of content and minimum,
// so 14 under a minimum of 20 gives 20 and 31 gives 31.
TEST(IxAppearance, RowHeights)
{
    struct Case {
        const char* name;
        float fixed;
        int minimum;
        int content;
        txixHeightMode mode;
        int expect;
    };
    const std::vector<Case> cases = {
        {"fixed rows ignore their text", 32, 20, 50, txixHeightMode::nhmFixed, 32},
        {"a fractional fixed height is rounded", 17.5f, 20, 10, txixHeightMode::nhmFixed, 18},
        {"variable rows never go below their minimum", 0, 20, 14, txixHeightMode::nhmVariable, 20},
        {"variable rows grow with their text", 0, 20, 31, txixHeightMode::nhmVariable, 31},
        {"a larger minimum", 0, 75, 31, txixHeightMode::nhmVariable, 75},
        {"a height below 0 means variable", -4, 20, 14, txixHeightMode::nhmVariable, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        txixNodeAppearance na;
        na.setFixedHeight(40); // a fixed height before must not linger
        // A fixed height of 0 or below turns the node to variable mode, as the case with -4 shows.
        na.setFixedHeight(c.fixed);
        na.setVariableMinimumHeight(c.minimum);
        EXPECT_EQ(na.heightMode(), c.mode);
        EXPECT_EQ(na.rowHeight(c.content), c.expect);
    }
}

// The expand glyph's file path has a directory and the collapse one has none; both are taken as
// SVG.
TEST(IxAppearance, ExpandGlyphsAreRemovedWithoutTheCollapseOnes)
{
    txixNodeAppearance na;
    const BitmapItem expand =
        glyphItem(QStringLiteral("expandwhite-svg"), "<svg/>", QStringLiteral("x/expandwhite.svg"));
    const BitmapItem collapse =
        glyphItem(QStringLiteral("collapsewhite-svg"), "<svg/>", QStringLiteral("collapsewhite.svg"));
    EXPECT_TRUE(expand.isSvg());
    na.setExpandGlyphs(expand);
    na.setCollapseGlyphs(collapse);
    EXPECT_EQ(na.glyph(false, false).name, "expandwhite-svg");
    EXPECT_EQ(na.glyph(true, true).name, "collapsewhite-svg");
    // After removeExpandGlyphs both expand variants are empty, yet glyph(true, false) still
    // returns the collapse glyph.
    na.removeExpandGlyphs();
    EXPECT_TRUE(na.expandGlyph().data.isEmpty());
    EXPECT_TRUE(na.expandGlyph(true).data.isEmpty());
    EXPECT_EQ(na.glyph(true, false).name, "collapsewhite-svg");
}

// onChanged fires only on a real change: setting the same expand area twice tells once, a negative
// width is clamped to 0 and counts as a change, and calls that leave things as they are, with no
// glyphs to remove or 0 while already variable, tell nothing.
TEST(IxAppearance, ChangesAreToldOnlyWhenSomethingChanged)
{
    int told = 0;
    txixNodeAppearance na;
    na.onChanged = [&] { ++told; };
    na.setExpandArea(18, 18);
    na.setExpandArea(18, 18);
    EXPECT_EQ(told, 1);
    na.setExpandArea(-5, 3);
    EXPECT_EQ(na.expandWidth(), 0) << "an area is never negative";
    EXPECT_EQ(told, 2);
    na.removeExpandGlyphs(); // none to remove
    na.setFixedHeight(0); // variable already
    EXPECT_EQ(told, 2);

    txixColumnAppearance ca;
    int caTold = 0;
    ca.onChanged = [&] { ++caTold; };
    // -1 is clamped to 0 and no notice follows, so the header height was already 0; 32 brings the
    // first notice.
    ca.setHeaderHeight(-1);
    EXPECT_EQ(ca.headerHeight(), 0);
    EXPECT_EQ(caTold, 0);
    ca.setHeaderHeight(32);
    EXPECT_EQ(caTold, 1);
}

TEST(IxAppearance, GlyphPicturesFromFileBytes)
{
    // A raster glyph is decoded where it is drawn; bytes that are no picture have no size.
    QImage red(4, 4, QImage::Format_ARGB32);
    red.fill(Qt::red);
    // A 4 by 4 red image is encoded to PNG bytes in memory to serve as a glyph file's bytes.
    QByteArray png;
    {
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        red.save(&b, "PNG");
    }
    const BitmapItem raster = glyphItem(QStringLiteral("g"), png, QStringLiteral("glyph.PNG"));
    // The format is expected in lower case although the file name ends in .PNG.
    EXPECT_EQ(raster.format, "png");
    EXPECT_EQ(raster.picture(raster.size).pixelColor(1, 1), QColor(Qt::red));
    // Bytes that do not decode give an empty size even under a .png name.
    EXPECT_TRUE(glyphItem(QStringLiteral("g"), "not a picture", QStringLiteral("glyph.png")).size.isEmpty());
}
