// The geometry of a styled rectangle by table: where fill and outline go for each stroke and
// choice of sides, and the points of the outline for each corner kind.
#include "ui/controls/rectgeometry.h"
#include "ui/controls/txshape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Compares the four edges within 1e-6, so edges computed by arithmetic need not match bit for bit.
void expectRect(const QRectF& got, const QRectF& want)
{
    EXPECT_NEAR(got.left(), want.left(), 1e-6);
    EXPECT_NEAR(got.top(), want.top(), 1e-6);
    EXPECT_NEAR(got.right(), want.right(), 1e-6);
    EXPECT_NEAR(got.bottom(), want.bottom(), 1e-6);
}

TEST(RectGeometry, PaintPlans)
{
    const TxSides topBottom {TxSide::Top, TxSide::Bottom};
    // local is the rectangle in its own coordinates, and fill, outline, thickness and sides are
    // the inputs. planFill, allSides, the two rectangles and planThickness are what planRectPaint
    // must return.
    struct Case {
        const char* name;
        QRectF local;
        bool fill, outline;
        double thickness;
        TxSides sides;
        bool planFill, allSides;
        QRectF fillRect, outlineRect;
        double planThickness;
    };
    // A stroke of 2 on 40x20 insets both rectangles by half a stroke, giving 1,1,38,18. A stroke
    // of 5 on a 2-wide rectangle leaves a 0.01-wide sliver with no fill, and the plan thickness
    // comes out 2, not 5. With top and bottom only, the fill keeps the full width 0..40 but is
    // inset 1 at top and bottom, while the outline rectangle is still inset on every side.
    const std::vector<Case> cases = {
        {"no outline: fill everything",
         {0, 0, 40, 20},
         true,
         false,
         3,
         allSides(),
         true,
         true,
         {0, 0, 40, 20},
         {0, 0, 40, 20},
         0},
        {"outline centred half a stroke inside",
         {0, 0, 40, 20},
         true,
         true,
         2,
         allSides(),
         true,
         true,
         {1, 1, 38, 18},
         {1, 1, 38, 18},
         2},
        {"stroke wider than the rectangle: sliver, no fill",
         {0, 0, 2, 20},
         true,
         true,
         5,
         allSides(),
         false,
         true,
         {1, 1, 0.01, 18},
         {1, 1, 0.01, 18},
         2},
        {"stroke taller than the rectangle: sliver across",
         {0, 0, 20, 2},
         true,
         true,
         5,
         allSides(),
         false,
         true,
         {2.5, 1, 15, 0.01},
         {2.5, 1, 15, 0.01},
         2},
        {"top and bottom only: fill reaches the side edges",
         {0, 0, 40, 20},
         true,
         true,
         2,
         topBottom,
         true,
         false,
         {0, 1, 40, 18},
         {1, 1, 38, 18},
         2},
        {"left only: fill reaches top, bottom and right",
         {0, 0, 40, 20},
         true,
         true,
         4,
         TxSides {TxSide::Left},
         true,
         false,
         {2, 0, 38, 20},
         {2, 2, 36, 16},
         4},
        {"no side and no outline",
         {0, 0, 40, 20},
         true,
         false,
         4,
         TxSides {},
         true,
         false,
         {0, 0, 40, 20},
         {0, 0, 40, 20},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RectPaintPlan p = planRectPaint(c.local, c.fill, c.outline, c.thickness, c.sides);
        EXPECT_EQ(p.fill, c.planFill);
        // The plan's outline flag must equal the input flag, even when no fill is planned.
        EXPECT_EQ(p.outline, c.outline);
        EXPECT_EQ(p.allSides, c.allSides);
        EXPECT_NEAR(p.thickness, c.planThickness, 1e-9);
        expectRect(p.fillRect, c.fillRect);
        expectRect(p.outlineRect, c.outlineRect);
    }
}

// The outline's vertices (end points of lines and curves), in drawing order.
std::vector<QPointF> vertices(const QPainterPath& p)
{
    std::vector<QPointF> r;
    for (int i = 0; i < p.elementCount(); ++i) {
        const QPainterPath::Element e = p.elementAt(i);
        // In QPainterPath a cubic is one CurveToElement holding the first control point, then two
        // CurveToDataElements. The data element not followed by another data element is the
        // curve's end point.
        if (e.type == QPainterPath::CurveToDataElement) {
            // Only the end point of a curve (the third of its data) is a vertex.
            const bool last = i + 1 >= p.elementCount() || p.elementAt(i + 1).type != QPainterPath::CurveToDataElement;
            if (!last)
                continue;
        }
        // The first control point is never a vertex, while MoveTo and LineTo elements pass through
        // as vertices.
        if (e.type == QPainterPath::CurveToElement)
            continue;
        r.emplace_back(e.x, e.y);
    }
    return r;
}

TEST(RectGeometry, CornerPathPoints)
{
    const QRectF r(0, 0, 40, 20);
    struct Case {
        const char* name;
        double xr, yr;
        txCorners corners;
        TCornerType type;
        std::vector<QPointF> points; // from the top left, clockwise; closing back to the start
    };
    const txCorners tl {txCorner::TopLeft};
    // On 40x20, a bevel of radius 4 at the top left runs from (0,4) to (4,0). Inner line steps in
    // to (2,4) and (4,2), half the radius, before reaching the edges. Bottom right with radii 4
    // and 6 cuts from (40,14) to (36,20). A radius of 1000 is cut to half the size, 20 across and
    // 10 down.
    const std::vector<Case> cases = {
        {"no radius: square", 0, 0, allCorners(), TCornerType::Round, {{0, 0}, {40, 0}, {40, 20}, {0, 20}, {0, 0}}},
        {"bevel cuts the corner", 4, 4, tl, TCornerType::Bevel, {{0, 4}, {4, 0}, {40, 0}, {40, 20}, {0, 20}, {0, 4}}},
        {"round ends on both sides",
         4,
         4,
         tl,
         TCornerType::Round,
         {{0, 4}, {4, 0}, {40, 0}, {40, 20}, {0, 20}, {0, 4}}},
        {"inner round ends on both sides",
         4,
         4,
         tl,
         TCornerType::InnerRound,
         {{0, 4}, {4, 0}, {40, 0}, {40, 20}, {0, 20}, {0, 4}}},
        {"inner line steps in and out",
         4,
         4,
         tl,
         TCornerType::InnerLine,
         {{0, 4}, {2, 4}, {4, 2}, {4, 0}, {40, 0}, {40, 20}, {0, 20}, {0, 4}}},
        {"bottom right only",
         4,
         6,
         txCorners {txCorner::BottomRight},
         TCornerType::Bevel,
         {{0, 0}, {40, 0}, {40, 14}, {36, 20}, {0, 20}, {0, 0}}},
        {"huge radius cut to half the size",
         1000,
         1000,
         txCorners {txCorner::TopRight},
         TCornerType::Bevel,
         {{0, 0}, {20, 0}, {40, 10}, {40, 20}, {0, 20}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sizes are asserted first, so the index loop below never reads past either vector.
        const std::vector<QPointF> got = vertices(cornerPath(r, c.xr, c.yr, c.corners, c.type));
        ASSERT_EQ(got.size(), c.points.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x(), c.points[i].x(), 1e-9) << "point " << i;
            EXPECT_NEAR(got[i].y(), c.points[i].y(), 1e-9) << "point " << i;
        }
    }
}

TEST(RectGeometry, CornerKindsBendInOrOut)
{
    // The middle of a corner's curve lies outside the cut line for a round corner and inside
    // the rectangle's corner area for an inner one.
    const QRectF r(0, 0, 40, 40);
    const txCorners tl {txCorner::TopLeft};
    const QPointF corner(0, 0);
    // Every call shapes only the top left corner of a 40x40 square with radius 10, then tests
    // whether the filled path contains the point.
    auto containsNear = [&](TCornerType t, QPointF at) { return cornerPath(r, 10, 10, tl, t).contains(at); };
    // (2,2) is near the corner: filled by none of the shaped kinds.
    for (TCornerType t : {TCornerType::Round, TCornerType::Bevel, TCornerType::InnerRound, TCornerType::InnerLine})
        EXPECT_FALSE(containsNear(t, QPointF(2, 2))) << int(t);
    // (4,4): inside the round corner and the bevel, outside the inner kinds.
    EXPECT_TRUE(containsNear(TCornerType::Round, QPointF(4, 4)));
    EXPECT_TRUE(containsNear(TCornerType::Bevel, QPointF(6, 6)));
    EXPECT_FALSE(containsNear(TCornerType::InnerRound, QPointF(6, 6)));
    EXPECT_FALSE(containsNear(TCornerType::InnerLine, QPointF(6, 6)));
    // Further from the corner, at (9,9), the inner round kind fills again.
    EXPECT_TRUE(containsNear(TCornerType::InnerRound, QPointF(9, 9)));
    (void)corner;
}

TEST(RectGeometry, SidesPathDrawsOnlyChosenSides)
{
    const QRectF r(0, 0, 40, 20);
    // With zero radius and only top and bottom chosen, no corner is shaped.
    const QPainterPath p = sidesPath(r, 0, 0, allCorners(), TCornerType::Round, {TxSide::Top, TxSide::Bottom});
    // Two separate lines: top left to top right, bottom right to bottom left.
    ASSERT_EQ(p.elementCount(), 4);
    EXPECT_EQ(QPointF(p.elementAt(0)), QPointF(0, 0));
    EXPECT_EQ(QPointF(p.elementAt(1)), QPointF(40, 0));
    EXPECT_EQ(QPointF(p.elementAt(2)), QPointF(40, 20));
    EXPECT_EQ(QPointF(p.elementAt(3)), QPointF(0, 20));

    // A corner is shaped only between two drawn sides.
    const QPainterPath q = sidesPath(r, 4, 4, allCorners(), TCornerType::Bevel, {TxSide::Top, TxSide::Right});
    std::vector<QPointF> pts;
    for (int i = 0; i < q.elementCount(); ++i)
        pts.emplace_back(q.elementAt(i));
    // Top and right are drawn. The top stops at 36, the bevel joins it to (40,4), and the right
    // side starts again at (40,4) and runs down to (40,20). The top left corner, next to the
    // undrawn left side, stays square.
    const std::vector<QPointF> want = {{0, 0}, {36, 0}, {40, 4}, {40, 4}, {40, 20}};
    EXPECT_EQ(pts, want);
}

TEST(RectGeometry, UpdateAreaGrowsForDashedFlatStrokes)
{
    TxStrokeBrush solid;
    // A default solid stroke grows the area by 1 on every side, so 10x10 becomes -1,-1,12,12.
    EXPECT_EQ(shapeUpdateArea(QRectF(0, 0, 10, 10), solid), QRectF(-1, -1, 12, 12));
    TxStrokeBrush dashed;
    dashed.dash = Qt::DashLine;
    dashed.thickness = 4;
    // For a dashed stroke of 4, the growth per side is (sqrt 2 - 1) times 2 plus 1, about 1.83.
    const double g = (std::sqrt(2.0) - 1) * 2 + 1;
    const QRectF a = shapeUpdateArea(QRectF(0, 0, 10, 10), dashed);
    EXPECT_NEAR(a.left(), -g, 1e-9);
    EXPECT_NEAR(a.right(), 10 + g, 1e-9);
    // A null rectangle gives an empty area, not a grown one.
    EXPECT_TRUE(shapeUpdateArea(QRectF(), solid).isEmpty());
}

} // namespace
