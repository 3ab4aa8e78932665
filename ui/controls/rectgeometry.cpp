#include "ui/controls/rectgeometry.h"

#include <algorithm>

RectPaintPlan planRectPaint(const QRectF& local, bool fillWanted, bool outlineWanted, double thickness, TxSides sides)
{
    RectPaintPlan plan;
    plan.fill = fillWanted;
    plan.outline = outlineWanted;
    plan.thickness = outlineWanted ? thickness : 0;
    QRectF r = local;
    if (outlineWanted) {
        double& t = plan.thickness;
        if (t > r.width()) {
            plan.fill = false;
            t = std::min(r.width(), r.height());
            const double middle = r.left() + r.width() / 2;
            r.setLeft(middle);
            r.setRight(middle + 0.01);
        } else {
            r.adjust(t / 2, 0, -t / 2, 0);
        }
        if (t > r.height()) {
            plan.fill = false;
            t = std::min(r.width(), r.height());
            const double middle = r.top() + r.height() / 2;
            r.setTop(middle);
            r.setBottom(middle + 0.01);
        } else {
            r.adjust(0, t / 2, 0, -t / 2);
        }
    }
    plan.allSides = sides == allSides();
    if (plan.allSides) {
        plan.fillRect = r;
        plan.outlineRect = r;
        return plan;
    }
    // The fill reaches under the sides that are not drawn, out to the control's edge.
    const double off = r.left() - local.left();
    QRectF f = r;
    if (!sides.contains(TxSide::Top))
        f.setTop(f.top() - off);
    if (!sides.contains(TxSide::Left))
        f.setLeft(f.left() - off);
    if (!sides.contains(TxSide::Bottom))
        f.setBottom(f.bottom() + off);
    if (!sides.contains(TxSide::Right))
        f.setRight(f.right() + off);
    plan.fillRect = f;
    plan.outlineRect = shapeRectOf(local, outlineWanted, thickness);
    return plan;
}

QRectF shapeRectOf(const QRectF& r, bool outlineWanted, double thickness)
{
    if (!outlineWanted)
        return r;
    return r.adjusted(thickness / 2, thickness / 2, -thickness / 2, -thickness / 2);
}

namespace {
// A cubic's control points for a quarter of a circle.
constexpr double kKappa = 0.5522847498;

struct Corner {
    QPointF c; // the rectangle's corner
    QPointF a; // where the corner starts, on the side drawn before it (clockwise)
    QPointF b; // where it ends, on the side drawn after it
};

// Draws from the corner's start (the path is there) to its end.
void addCorner(QPainterPath& p, const Corner& k, TCornerType type)
{
    switch (type) {
    case TCornerType::Bevel:
        p.lineTo(k.b);
        break;
    case TCornerType::InnerRound:
        // A quarter circle about the corner itself: bent into the rectangle.
        p.cubicTo(k.a + kKappa * (k.b - k.c), k.b + kKappa * (k.a - k.c), k.b);
        break;
    case TCornerType::InnerLine:
        // The inner round corner as straight lines: a step in, across, and out.
        p.lineTo(k.a + (k.b - k.c) / 2);
        p.lineTo(k.b + (k.a - k.c) / 2);
        p.lineTo(k.b);
        break;
    case TCornerType::Round:
        p.cubicTo(k.a + kKappa * (k.c - k.a), k.b + kKappa * (k.c - k.b), k.b);
        break;
    }
}

// The four corners in drawing order (clockwise from the top left) with the side that leads
// into each and the one leaving it.
struct Frame {
    Corner corner[4];
    txCorner id[4];
    TxSide before[4];
    TxSide after[4];
};

Frame frameOf(const QRectF& r, double xr, double yr)
{
    const double l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
    Frame f {
        {{{l, t}, {l, t + yr}, {l + xr, t}},
         {{rt, t}, {rt - xr, t}, {rt, t + yr}},
         {{rt, b}, {rt, b - yr}, {rt - xr, b}},
         {{l, b}, {l + xr, b}, {l, b - yr}}},
        {txCorner::TopLeft, txCorner::TopRight, txCorner::BottomRight, txCorner::BottomLeft},
        {TxSide::Left, TxSide::Top, TxSide::Right, TxSide::Bottom},
        {TxSide::Top, TxSide::Right, TxSide::Bottom, TxSide::Left},
    };
    return f;
}

void cutRadii(const QRectF& r, double& xr, double& yr)
{
    xr = std::clamp(xr, 0.0, std::max(0.0, r.width() / 2));
    yr = std::clamp(yr, 0.0, std::max(0.0, r.height() / 2));
}
} // namespace

QPainterPath cornerPath(const QRectF& r, double xRadius, double yRadius, txCorners corners, TCornerType type)
{
    cutRadii(r, xRadius, yRadius);
    const bool shaped = xRadius > 0 && yRadius > 0;
    const Frame f = frameOf(r, xRadius, yRadius);
    QPainterPath p;
    for (int i = 0; i < 4; ++i) {
        const Corner& k = f.corner[i];
        const bool shape = shaped && corners.contains(f.id[i]);
        const QPointF start = shape ? k.a : k.c;
        if (i == 0)
            p.moveTo(start);
        else
            p.lineTo(start);
        if (shape)
            addCorner(p, k, type);
    }
    p.closeSubpath();
    return p;
}

QPainterPath sidesPath(const QRectF& r, double xRadius, double yRadius, txCorners corners, TCornerType type,
                       TxSides sides)
{
    cutRadii(r, xRadius, yRadius);
    const bool shaped = xRadius > 0 && yRadius > 0;
    const Frame f = frameOf(r, xRadius, yRadius);
    auto shapedAt = [&](int i) {
        return shaped && corners.contains(f.id[i]) && sides.contains(f.before[i]) && sides.contains(f.after[i]);
    };
    QPainterPath p;
    // Side i runs from corner i to corner i+1 (top: top left to top right, and so on).
    for (int i = 0; i < 4; ++i) {
        if (!sides.contains(f.after[i]))
            continue;
        const int j = (i + 1) % 4;
        p.moveTo(shapedAt(i) ? f.corner[i].b : f.corner[i].c);
        if (shapedAt(j)) {
            p.lineTo(f.corner[j].a);
            addCorner(p, f.corner[j], type);
        } else {
            p.lineTo(f.corner[j].c);
        }
    }
    return p;
}
