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
#include <limits>
#include <vector>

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
// The rasteriser holds a band of rows' cells at a time, in a small pool: an outline with more
// cells than the pool holds is drawn in bands, and every band walks the whole outline again. A
// band walks each of its outline's pieces, and each edge that reaches its rows along all the rows
// the edge crosses, inside the device or not (a miter spike thousands of pixels long costs its
// full length in every band). About this many cells fit a band, and a band is at most this many
// rows.
constexpr double kCellsPerBand = 96;
constexpr double kRowsPerBand = 16;
// What a band spends on each piece of the outline, and on each row an edge crosses.
constexpr double kPiecePassUnits = 0.25;
constexpr double kRowStepUnits = 0.25;
// A dash pattern that would repeat more often than this along the extent of its path within the
// device, or along one line of it, is stroked solid there.
constexpr double kDashRepetitionLimit = 10000;
// Qt's stroker reads this many entries of a dash pattern.
constexpr qsizetype kDashEntries = 32;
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

// Edges that cross the same rows, `count` of them: the rows each crosses in all, and those of the
// device among them.
struct SvgEdgeRun {
    double count = 0;
    double rows = 0;
    double deviceRows = 0;
};

// One outline as the rasteriser takes it: its pieces, its cells within the device, its edges
// row by row, and its box.
struct SvgOutline {
    double pieces = 0;
    double cells = 0;
    std::vector<SvgEdgeRun> runs;
    SvgBounds box;
};

// The rows `top`..`bottom` cross, wherever they are.
double svgAllRows(double top, double bottom)
{
    return bottom > top ? std::ceil(bottom) - std::floor(top) : 1;
}

// How far past its point a join reaches, in half pen widths, between a segment that arrives
// along `in` and one that leaves along `out` (unit vectors). A miter's tip lies 1 / sin(half the
// angle between the segments) out: Qt's SVG miter keeps it within the limit and bevels past it,
// its plain miter cuts it at about twice the limit. Round and bevelled joins stay within a half
// width.
double svgJoinReach(const QPointF& in, const QPointF& out, Qt::PenJoinStyle join, double limit)
{
    if (join != Qt::MiterJoin && join != Qt::SvgMiterJoin)
        return 1;
    const double along = in.x() * out.x() + in.y() * out.y(); // 1 straight on, -1 straight back
    const double sinHalf = std::sqrt(std::max(0.0, (1 + along) / 2));
    const double ratio = sinHalf > 0 ? 1 / sinHalf : std::numeric_limits<double>::infinity();
    const double cut = std::isfinite(limit) ? std::max(limit, 0.0) : std::numeric_limits<double>::max();
    if (join == Qt::SvgMiterJoin)
        return ratio <= cut * 1.01 ? ratio : 1;
    return std::min(ratio, 2 * cut + 1);
}

// The length of the segment that element `i` of a path ends (a line) or begins (a curve: at most
// the length of its control polygon), from `from`, with points as `at` gives them.
template<typename Points> double svgOwnLength(const Points& at, int i, const QPointF& from, bool curve)
{
    if (!curve)
        return QLineF(from, at(i)).length();
    return QLineF(from, at(i)).length() + QLineF(at(i), at(i + 1)).length() + QLineF(at(i + 1), at(i + 2)).length();
}

// The first of a curve's directions that is not nothing.
QPointF svgFirstChange(std::initializer_list<QPointF> directions)
{
    for (const QPointF& d : directions)
        if (!d.isNull())
            return d;
    return {};
}

QPointF svgUnit(const QPointF& v)
{
    const double length = std::hypot(v.x(), v.y());
    return length > 0 ? v / length : QPointF();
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
        SvgOutline glyphOutlines;
        glyphOutlines.pieces = glyphs * kGlyphPieces;
        glyphOutlines.cells = glyphs * kGlyphEdgesPerRow * rows;
        glyphOutlines.box.add(box.topLeft());
        glyphOutlines.box.add(box.bottomRight());
        addRun(glyphOutlines, glyphs * kGlyphEdgesPerRow, glyphOutlines.box);
        m_work += outlineWork(glyphOutlines) + coveredPixels(box) / kPixelsPerUnit;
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

    // `count` edges that each cross the rows of `b` (`rows` of them at most, when given): a band
    // walks an edge only when it reaches the device's rows, then along all of its rows.
    void addRun(SvgOutline& o, double count, const SvgBounds& b, double rows = -1) const
    {
        const double inDevice = rowsCrossed(b.top, b.bottom);
        if (inDevice <= 0 || count <= 0)
            return;
        const double all = svgAllRows(b.top, b.bottom);
        o.runs.push_back({count, rows < 0 ? all : std::min(all, rows), rows < 0 ? inDevice : std::min(inDevice, rows)});
    }

    // One outline rasterised, in bands of its rows: each band walks every piece and, along all
    // its rows, every edge that reaches the band (an edge crosses at most one band per row of
    // the device it crosses); each cell is made once and walks the cells of its row (the
    // outline's cells spread over its rows, at most a row's pixels).
    double outlineWork(const SvgOutline& o) const
    {
        const double rows = rowsCrossed(o.box.top, o.box.bottom);
        const double perRow = rows > 0 ? std::min(o.cells / rows, m_device.width()) : 0;
        const double bands =
            rows > 0 ? std::clamp(std::ceil(std::max(rows / kRowsPerBand, o.cells / kCellsPerBand)), 1.0, rows) : 1;
        double steps = 0;
        for (const SvgEdgeRun& r : o.runs)
            steps += r.count * r.rows * std::min(bands, r.deviceRows + 1);
        return o.pieces * (kPieceUnits + (bands - 1) * kPiecePassUnits) + o.cells +
            o.cells * perRow / kCellsSquaredPerUnit + steps * kRowStepUnits;
    }

    static double pixelCost(const QBrush& brush) { return brush.gradient() ? kGradientPixelCost : 1; }

    void addPicture(const QRectF& r, const QSize& source, const QRectF& sr)
    {
        ++m_primitives;
        m_work += kPrimitiveUnits;
        const double sourcePixels = sr.isValid() ? sr.width() * sr.height() : double(source.width()) * source.height();
        m_work += coveredPixels(m_transform.mapRect(r)) / kPixelsPerUnit + sourcePixels / kSourcePixelsPerUnit;
    }

    // The pen as the raster painter strokes `path` with it: its width in pixels and in the
    // path's own units (where its joins are made), and its dashes in pixels. Qt reads the first
    // kDashEntries entries of a pattern, strokes nothing when they sum to nothing, and strokes
    // solid a pattern that would repeat more than kDashRepetitionLimit times along the larger
    // side of the path's control points.
    struct Stroke {
        bool drawn = false;
        bool cosmetic = false;
        double width = 0; // pixels
        double ownWidth = 0; // in the units its joins are made in
        bool dashed = false;
        double longestDash = 0; // pixels
        double dashesPerPeriod = 0;
        double ownPeriod = 0; // in the units its joins are made in
    };
    Stroke strokeOf(const QPainterPath& path) const
    {
        Stroke s;
        s.drawn = m_pen.style() != Qt::NoPen && m_pen.brush().style() != Qt::NoBrush;
        if (!s.drawn)
            return s;
        s.cosmetic = m_pen.widthF() <= 0 || m_pen.isCosmetic();
        s.width = s.cosmetic ? std::max(1.0, m_pen.widthF()) : m_pen.widthF() * svgTransformScale(m_transform);
        s.ownWidth = s.cosmetic ? s.width : m_pen.widthF();
        if (m_pen.style() == Qt::SolidLine)
            return s;
        const QList<qreal> pattern = m_pen.dashPattern();
        double sum = 0;
        for (qsizetype i = 0; i < std::min(pattern.size(), kDashEntries); ++i)
            sum += std::max(0.0, double(pattern[i]));
        const double penWidth = m_pen.widthF() > 0 ? m_pen.widthF() : 1;
        s.ownPeriod = sum * penWidth;
        if (qFuzzyIsNull(s.ownPeriod)) {
            s.drawn = false;
            return s;
        }
        // The extent is that of the control points with the pen about them, within the device.
        const QRectF device = s.cosmetic ? m_device : m_transform.inverted().mapRect(m_device);
        const QRectF cp = (s.cosmetic ? m_transform.mapRect(path.controlPointRect()) : path.controlPointRect())
                              .adjusted(-penWidth, -penWidth, penWidth, penWidth)
                              .intersected(device);
        if (std::max(cp.width(), cp.height()) / s.ownPeriod > kDashRepetitionLimit)
            return s;
        s.dashed = true;
        // A dash pattern is in units of the pen's width; its longest dash in pixels at the
        // transform's largest stretch.
        const double toPixels = s.cosmetic ? 1 : svgTransformScale(m_transform);
        for (qsizetype i = 0; i < std::min(pattern.size(), kDashEntries); ++i)
            if (i % 2 == 0) {
                s.longestDash = std::max(s.longestDash, std::max(0.0, double(pattern[i])) * penWidth * toPixels);
                s.dashesPerPeriod += 1;
            }
        return s;
    }

    // A join's spike, when it reaches past the pen's half width: two edges from the join's
    // point `at` to its tip (in the units the joins are made in).
    void addJoin(SvgOutline& o, const Stroke& s, const QPointF& at, const QPointF& in, const QPointF& out) const
    {
        const double reach = svgJoinReach(in, out, m_pen.joinStyle(), m_pen.miterLimit());
        if (reach <= 1.5)
            return;
        const QPointF tip = at + svgUnit(in - out) * (reach * s.ownWidth / 2);
        SvgBounds spike;
        spike.add(s.cosmetic ? at : m_transform.map(at));
        spike.add(s.cosmetic ? tip : m_transform.map(tip));
        spike = spike.grown(s.width / 2);
        o.pieces += 2;
        o.cells += 2 * cellsOf(spike);
        addRun(o, 2, spike);
        o.box.add(spike);
    }

    // A segment's sides stroked: solid, two sides and a join; dashed, each dash an outline of its
    // own, two sides along it and two ends across it. Dashes are laid along the segment in the
    // units its joins are made in (`ownLength`, a curve's at most), before any transform; Qt
    // strokes a line solid where its pattern would repeat more than kDashRepetitionLimit times
    // along it.
    void addStrokedSegment(SvgOutline& o, const Stroke& s, const SvgBounds& seg, double pieces, double ownLength,
                           bool curve) const
    {
        // A round or square end adds about as many cells again as a flat one.
        const double capFactor = m_pen.capStyle() == Qt::FlatCap ? 1 : 2;
        const SvgBounds wide = seg.grown(s.width / 2);
        const double wideRows = rowsCrossed(wide.top, wide.bottom);
        const double wideColumns = columnsCrossed(wide.left, wide.right);
        if (s.dashed && (curve || ownLength / s.ownPeriod <= kDashRepetitionLimit)) {
            const double dashes = std::ceil(ownLength / s.ownPeriod) * s.dashesPerPeriod + 1;
            const double span = s.longestDash + s.width;
            const double dashCells =
                wideRows > 0 ? 2 * capFactor * (std::min(span, wideRows) + std::min(span, wideColumns)) : 0;
            o.pieces += dashes;
            o.cells += dashes * dashCells;
            addRun(o, 2 * capFactor * dashes, wide, span);
        } else {
            const double joinCells =
                wideRows > 0 ? capFactor * (std::min(s.width, wideRows) + std::min(s.width, wideColumns)) : 0;
            o.pieces += 2 * pieces;
            o.cells += 2 * cellsOf(wide) + joinCells;
            addRun(o, 2, wide);
        }
        o.box.add(wide);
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
        const Stroke stroke = strokeOf(path);
        m_work += (fill && m_brush.gradient() ? kGradientUnits : 0) +
            (stroke.drawn && m_pen.brush().gradient() ? kGradientUnits : 0);
        const auto own = [&](int i) {
            const QPointF p(path.elementAt(i).x, path.elementAt(i).y);
            return stroke.cosmetic ? m_transform.map(p) : p;
        };
        const auto point = [&](int i) { return m_transform.map(QPointF(path.elementAt(i).x, path.elementAt(i).y)); };
        SvgOutline filled, stroked;
        QPointF last, ownLast, ownStart, firstIn, lastOut;
        int segments = 0;
        for (int i = 0; i < n; ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            const QPointF at = point(i);
            if (e.isMoveTo()) {
                // A subpath that ends where it began is joined there too.
                if (stroke.drawn && segments > 1 && ownLast == ownStart)
                    addJoin(stroked, stroke, ownStart, lastOut, firstIn);
                segments = 0;
                filled.box.add(at);
                last = at;
                ownLast = ownStart = own(i);
                continue;
            }
            // A segment: a line, or a curve with its two control points and its end.
            const bool curve = e.isCurveTo() && i + 2 < n;
            const int endAt = curve ? i + 2 : i;
            const QPointF end = point(endAt);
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
                filled.pieces += pieces;
                filled.cells += cellsOf(seg);
                addRun(filled, curve ? 2 : 1, seg);
            }
            // Its directions where it leaves and where it arrives, in the units joins are made in.
            const QPointF ownEnd = own(endAt);
            const QPointF in = svgUnit(
                curve ? svgFirstChange({own(i) - ownLast, own(i + 1) - ownLast, ownEnd - ownLast}) : ownEnd - ownLast);
            const QPointF out = svgUnit(curve ? svgFirstChange({ownEnd - own(i + 1), ownEnd - own(i), ownEnd - ownLast})
                                              : ownEnd - ownLast);
            if (stroke.drawn && !(in.isNull() && out.isNull())) {
                addStrokedSegment(stroked, stroke, seg, pieces, svgOwnLength(own, i, ownLast, curve), curve);
                if (segments > 0)
                    addJoin(stroked, stroke, ownLast, lastOut, in);
                else
                    firstIn = in;
                lastOut = out;
                ++segments;
            }
            filled.box.add(seg);
            last = end;
            ownLast = ownEnd;
            i = endAt;
        }
        if (stroke.drawn && segments > 1 && ownLast == ownStart)
            addJoin(stroked, stroke, ownStart, lastOut, firstIn);
        double work = 0;
        if (fill)
            work += outlineWork(filled) + coveredPixels(filled.box.rect()) * pixelCost(m_brush) / kPixelsPerUnit;
        if (stroke.drawn)
            work +=
                outlineWork(stroked) + coveredPixels(stroked.box.rect()) * pixelCost(m_pen.brush()) / kPixelsPerUnit;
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
