#pragma once
// RectPaintPlan: the geometry of a styled rectangle, free of widgets.
// Where the fill and the outline go for a stroke thickness and a choice of sides, and the outline
// path for the radii, the rounded corners and the corner kind.
#include "ui/controls/txlooks.h"

#include <QPainterPath>
#include <QRectF>

struct RectPaintPlan {
    bool fill = false; // the fill is painted
    bool outline = false; // an outline is drawn
    bool allSides = true; // the whole outline (else only the chosen sides of outlineRect)
    QRectF fillRect; // where the fill goes (the outline's centre line when allSides)
    QRectF outlineRect; // the centre line of the outline
    double thickness = 0; // the pen width to draw with
};

// Plans one paint. `local` is the control's rectangle; `shapeRect` the rectangle shrunk by half
// the stroke thickness (the outline's place when only some sides are drawn). A stroke wider
// than the rectangle collapses it to a sliver through its middle, drawn at the width of the
// rectangle and without fill.
RectPaintPlan planRectPaint(const QRectF& local, bool fillWanted, bool outlineWanted, double thickness, TxSides sides);

// `r` shrunk by half the thickness on every side.
QRectF shapeRectOf(const QRectF& r, bool outlineWanted, double thickness);

// The closed outline of `r` with the chosen corners shaped by `type`. Radii are stored without
// limit; here they are cut to half the rectangle's width and height so that corners never
// overlap.
QPainterPath cornerPath(const QRectF& r, double xRadius, double yRadius, txCorners corners, TCornerType type);

// Only the chosen sides of `r` as open lines; a corner is shaped only where both of its sides
// are drawn.
QPainterPath sidesPath(const QRectF& r, double xRadius, double yRadius, txCorners corners, TCornerType type,
                       TxSides sides);
