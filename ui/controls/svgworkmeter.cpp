#include "ui/controls/svgworkmeter.h"

#include <QBrush>
#include <QImage>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QTextItem>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {
// A raster painter turns each shape's outline into cells: an edge leaves one in every row and
// column it crosses (past the device's sides, one at its side per row). A cell costs a unit.
// Cells of one row are kept in order as they come, so each costs a walk along the cells of its
// row, of which there are at most the row's pixels: a shape's cell costs besides
// min(cells / rows, columns) / kCellsSquaredPerUnit.
constexpr double kCellsSquaredPerUnit = 16;
// What a piece of outline costs besides its cells: made, joined, flattened.
constexpr double kPieceUnits = 8;
// What every shape, text and picture costs besides: styles set, the painter's state saved and
// restored, the rasteriser set up.
constexpr double kPrimitiveUnits = 150;
// A gradient's colour table, made for each shape it fills or strokes; each pixel a gradient
// fills costs as much as this many filled with one colour.
constexpr double kGradientUnits = 500;
constexpr double kGradientPixelCost = 4;
// Filling this many pixels costs a unit; so does reading this many of a picture's own pixels.
constexpr double kPixelsPerUnit = 16;
constexpr double kSourcePixelsPerUnit = 16;
// The edges of a glyph's outlines that cross one of its rows, about.
constexpr double kGlyphEdgesPerRow = 6;
// The pieces of a glyph's outlines.
constexpr double kGlyphPieces = 16;

// A flattened curve is cut into about the square root of its extent in pixels of line segments.
double svgCurveSegments(double extent)
{
    return 1 + std::ceil(std::sqrt(std::max(0.0, extent)));
}

// The box of a few points (QRectF's union skips a box of no width and no height).
struct SvgBounds {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool empty = true;
    void add(const QPointF& p)
    {
        if (empty) {
            left = right = p.x();
            top = bottom = p.y();
            empty = false;
            return;
        }
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    void add(const SvgBounds& b)
    {
        if (!b.empty) {
            add(QPointF(b.left, b.top));
            add(QPointF(b.right, b.bottom));
        }
    }
    SvgBounds grown(double by) const
    {
        return empty ? *this : SvgBounds {left - by, top - by, right + by, bottom + by, false};
    }
    double extent() const { return std::max(right - left, bottom - top); }
    QRectF rect() const { return empty ? QRectF() : QRectF(QPointF(left, top), QPointF(right, bottom)); }
};

// The largest stretch of the transform: lengths and widths are measured at their longest.
double svgTransformScale(const QTransform& t)
{
    return std::sqrt(std::max(t.m11() * t.m11() + t.m12() * t.m12(), t.m21() * t.m21() + t.m22() * t.m22()));
}
} // namespace

class SvgWorkEngine : public QPaintEngine {
public:
    explicit SvgWorkEngine(const QSize& pixels)
        : QPaintEngine(QPaintEngine::AllFeatures), m_device(QPointF(0, 0), QSizeF(pixels))
    {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState& state) override
    {
        const QPaintEngine::DirtyFlags f = state.state();
        if (f & QPaintEngine::DirtyPen)
            m_pen = state.pen();
        if (f & QPaintEngine::DirtyBrush)
            m_brush = state.brush();
        if (f & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
    }

    void drawPath(const QPainterPath& path) override { addShape(path, m_brush.style() != Qt::NoBrush); }

    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
    {
        if (count <= 0)
            return;
        QPainterPath path(points[0]);
        for (int i = 1; i < count; ++i)
            path.lineTo(points[i]);
        if (mode != QPaintEngine::PolylineMode)
            path.closeSubpath();
        addShape(path, mode != QPaintEngine::PolylineMode && m_brush.style() != Qt::NoBrush);
    }

    void drawRects(const QRectF* rects, int count) override
    {
        for (int i = 0; i < count; ++i) {
            QPainterPath path;
            path.addRect(rects[i]);
            addShape(path, m_brush.style() != Qt::NoBrush);
        }
    }

    void drawLines(const QLineF* lines, int count) override
    {
        for (int i = 0; i < count; ++i) {
            QPainterPath path(lines[i].p1());
            path.lineTo(lines[i].p2());
            addShape(path, false);
        }
    }

    void drawEllipse(const QRectF& r) override
    {
        QPainterPath path;
        path.addEllipse(r);
        addShape(path, m_brush.style() != Qt::NoBrush);
    }

    void drawPoints(const QPointF* points, int count) override
    {
        for (int i = 0; i < count; ++i) {
            QPainterPath path(points[i]);
            path.lineTo(points[i]);
            addShape(path, false);
        }
    }

    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        ++m_primitives;
        m_work += kPrimitiveUnits;
        // The glyphs' outlines fill the line's box: each glyph's edges cross each of its rows a
        // few times.
        const QRectF box =
            m_transform.mapRect(QRectF(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent()));
        const double rows = rowsCrossed(box.top(), box.bottom());
        const double glyphs = double(item.text().size());
        m_work += outlineWork(glyphs * kGlyphPieces, glyphs * kGlyphEdgesPerRow * rows, rows) +
            coveredPixels(box) / kPixelsPerUnit;
    }

    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override { addPicture(r, pm.size(), sr); }
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags) override
    {
        addPicture(r, image.size(), sr);
    }
    void drawTiledPixmap(const QRectF& r, const QPixmap& pm, const QPointF&) override
    {
        addPicture(r, pm.size(), QRectF(QPointF(0, 0), QSizeF(pm.size())));
    }

    double work() const { return m_work; }
    int primitives() const { return m_primitives; }

private:
    double coveredPixels(const QRectF& box) const
    {
        const QRectF in = box.intersected(m_device);
        return in.isValid() ? in.width() * in.height() : 0;
    }

    // The rows of the device that `top`..`bottom` cross, and the columns `left`..`right` do.
    double rowsCrossed(double top, double bottom) const
    {
        const double from = std::max(std::floor(top), 0.0);
        const double to = std::min(std::ceil(bottom), m_device.height());
        return to > from ? to - from : 0;
    }
    double columnsCrossed(double left, double right) const
    {
        const double from = std::max(std::floor(left), 0.0);
        const double to = std::min(std::ceil(right), m_device.width());
        return to > from ? to - from : 0;
    }
    // The cells of the edges about a box: rows crossed, and columns where the box lies in the
    // device's rows.
    double cellsOf(const SvgBounds& b) const
    {
        const double rows = rowsCrossed(b.top, b.bottom);
        return rows + (rows > 0 ? columnsCrossed(b.left, b.right) : 0);
    }

    // One outline rasterised: its pieces, its cells, and each cell's walk along the cells of its
    // row (the outline's cells spread over its rows, at most a row's pixels).
    double outlineWork(double pieces, double cells, double rows) const
    {
        const double perRow = rows > 0 ? std::min(cells / rows, m_device.width()) : 0;
        return pieces * kPieceUnits + cells + cells * perRow / kCellsSquaredPerUnit;
    }

    static double pixelCost(const QBrush& brush) { return brush.gradient() ? kGradientPixelCost : 1; }

    void addPicture(const QRectF& r, const QSize& source, const QRectF& sr)
    {
        ++m_primitives;
        m_work += kPrimitiveUnits;
        const double sourcePixels = sr.isValid() ? sr.width() * sr.height() : double(source.width()) * source.height();
        m_work += coveredPixels(m_transform.mapRect(r)) / kPixelsPerUnit + sourcePixels / kSourcePixelsPerUnit;
    }

    // A path filled with the brush (when `fill`) and stroked with the pen (when it has one), as a
    // raster painter does: the fill's outline is the path's own edges; the stroke's, both sides
    // of each segment with its joins and caps, or of each dash.
    void addShape(const QPainterPath& path, bool fill)
    {
        ++m_primitives;
        m_work += kPrimitiveUnits;
        const int n = path.elementCount();
        if (n == 0)
            return;
        const bool stroke = m_pen.style() != Qt::NoPen && m_pen.brush().style() != Qt::NoBrush;
        m_work += (fill && m_brush.gradient() ? kGradientUnits : 0) +
            (stroke && m_pen.brush().gradient() ? kGradientUnits : 0);
        const double scale = svgTransformScale(m_transform);
        const double width =
            m_pen.widthF() <= 0 || m_pen.isCosmetic() ? std::max(1.0, m_pen.widthF()) : m_pen.widthF() * scale;
        // A dash pattern is in units of the pen's width; its period and longest dash in pixels.
        double period = 0;
        double longestDash = 0;
        double dashesPerPeriod = 0;
        const bool dashed = stroke && m_pen.style() != Qt::SolidLine;
        if (dashed) {
            const QList<qreal> pattern = m_pen.dashPattern();
            const double unit = std::max(width, 1.0);
            for (qsizetype i = 0; i < pattern.size(); ++i) {
                const double d = std::max(0.0, double(pattern[i])) * unit;
                period += d;
                if (i % 2 == 0) {
                    longestDash = std::max(longestDash, d);
                    dashesPerPeriod += 1;
                }
            }
        }
        // A round or square end adds about as many cells again as a flat one.
        const double capFactor = m_pen.capStyle() == Qt::FlatCap ? 1 : 2;
        const double half = width / 2;
        const auto point = [&](int i) { return m_transform.map(QPointF(path.elementAt(i).x, path.elementAt(i).y)); };
        double fillPieces = 0, fillCells = 0, strokePieces = 0, strokeCells = 0;
        SvgBounds box;
        QPointF last;
        for (int i = 0; i < n; ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            const QPointF at = point(i);
            if (e.isMoveTo()) {
                box.add(at);
                last = at;
                continue;
            }
            // A segment: a line, or a curve with its two control points and its end.
            const bool curve = e.isCurveTo() && i + 2 < n;
            const QPointF end = curve ? point(i + 2) : at;
            SvgBounds seg;
            seg.add(last);
            seg.add(at);
            if (curve) {
                seg.add(point(i + 1));
                seg.add(end);
            }
            const double extent = seg.extent();
            const double pieces = curve ? svgCurveSegments(extent) : 1;
            if (fill) {
                fillPieces += pieces;
                fillCells += cellsOf(seg);
            }
            if (stroke) {
                const SvgBounds wide = seg.grown(half);
                const double wideRows = rowsCrossed(wide.top, wide.bottom);
                const double wideColumns = columnsCrossed(wide.left, wide.right);
                if (dashed && period > 0) {
                    // Each dash an outline of its own: two sides along it, two ends across it.
                    const double length = curve ? 1.5 * extent : QLineF(last, end).length();
                    const double dashes = std::ceil(length / period) * dashesPerPeriod + 1;
                    const double span = longestDash + width;
                    const double dashCells =
                        wideRows > 0 ? 2 * capFactor * (std::min(span, wideRows) + std::min(span, wideColumns)) : 0;
                    strokePieces += dashes;
                    strokeCells += dashes * dashCells;
                } else {
                    const double joinCells =
                        wideRows > 0 ? capFactor * (std::min(width, wideRows) + std::min(width, wideColumns)) : 0;
                    strokePieces += 2 * pieces;
                    strokeCells += 2 * cellsOf(wide) + joinCells;
                }
            }
            box.add(seg);
            last = end;
            i += curve ? 2 : 0;
        }
        double work = 0;
        if (fill)
            work += outlineWork(fillPieces, fillCells, rowsCrossed(box.top, box.bottom)) +
                coveredPixels(box.rect()) * pixelCost(m_brush) / kPixelsPerUnit;
        if (stroke) {
            const SvgBounds wide = box.grown(half);
            work += outlineWork(strokePieces, strokeCells, rowsCrossed(wide.top, wide.bottom)) +
                coveredPixels(wide.rect()) * pixelCost(m_pen.brush()) / kPixelsPerUnit;
        }
        m_work += work;
    }

    QRectF m_device;
    QPen m_pen;
    QBrush m_brush;
    QTransform m_transform;
    double m_work = 0;
    int m_primitives = 0;
};

SvgWorkMeter::SvgWorkMeter(const QSize& pixels, const QPaintDevice* like)
    : m_pixels(pixels), m_engine(std::make_unique<SvgWorkEngine>(pixels))
{
    if (like) {
        m_dpiX = like->logicalDpiX();
        m_dpiY = like->logicalDpiY();
    }
}

SvgWorkMeter::~SvgWorkMeter() = default;

QPaintEngine* SvgWorkMeter::paintEngine() const
{
    return m_engine.get();
}

double SvgWorkMeter::work() const
{
    return m_engine->work();
}

int SvgWorkMeter::primitives() const
{
    return m_engine->primitives();
}

int SvgWorkMeter::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth:
        return m_pixels.width();
    case PdmHeight:
        return m_pixels.height();
    case PdmWidthMM:
        return qRound(m_pixels.width() * 25.4 / m_dpiX);
    case PdmHeightMM:
        return qRound(m_pixels.height() * 25.4 / m_dpiY);
    case PdmNumColors:
        return INT_MAX;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmPhysicalDpiX:
        return m_dpiX;
    case PdmDpiY:
    case PdmPhysicalDpiY:
        return m_dpiY;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
    }
    return 0;
}
