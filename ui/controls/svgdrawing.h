#pragma once
// Bounded SVG drawing: a picture is drawn only when the work of drawing it, at the size it is drawn, is within one
// budget. QSvgRenderer draws synchronously and cannot be stopped once it has begun, so a picture from outside is
// measured first: drawn once onto an SvgWorkMeter (which walks the document as the real drawing does, every style,
// transform and <use> resolved, and counts what each shape would cost a raster painter without making it), and drawn
// for real only within the budget. The walk itself is bounded before any of this by svgOwnContent (elements and text
// that <use> repeats). A picture over the budget is left out and logged; the drawing places show nothing for it, or the
// program's own picture where they have one.
#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;
class QSvgRenderer;

// The most work one drawing of an SVG may take, in SvgWorkMeter's units. Measured against the
// plain drawing (bench/svgwork_bench.cpp, on a loaded machine) a unit took at most about 55 ns,
// most kinds of picture far less, so a picture at the budget draws in about a tenth of a second.
// The store's icons at 512 pixels take about 80,000 units, the panel art about 350,000; 200 thick
// dashed lines (18 KB) at 128 pixels about a billion (over ten seconds of plain drawing), 2,000
// miter spikes thrown across the picture (25 KB) at 128 pixels about 200 million (seconds).
inline constexpr double kMaxSvgDrawWork = 2'000'000;

// The work of drawing `renderer` into `target` with `painter` (its transform, its device's
// size), measured without drawing.
double svgDrawWork(QSvgRenderer& renderer, QPainter& painter, const QRectF& target);

// Draws `renderer` into `target` when its work is at most kMaxSvgDrawWork; otherwise draws
// nothing, logs why and returns false.
bool drawSvgWithin(QSvgRenderer& renderer, QPainter& painter, const QRectF& target);

// Whether the whole picture drawn into an image of `pixels` stays within kMaxSvgDrawWork; the
// reason in `why` when not.
bool svgDrawsWithin(QSvgRenderer& renderer, const QSize& pixels, QString* why = nullptr);

// The icon decoder's SVG drawer (SvgIconDrawer): `svg` drawn over all of an image of `size`
// when its work is within the budget, else a null image and the reason in `why`.
QImage drawSvgIcon(const QByteArray& svg, const QSize& size, QString* why);

// Gives the icon decoder (decodeIcon) drawSvgIcon as its SVG drawer; start-up calls it once.
void initSvgIconDrawing();
