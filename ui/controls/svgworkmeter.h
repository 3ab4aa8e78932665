#pragma once
// SvgWorkMeter: a paint device that draws nothing and sums what a drawing on it would cost a raster painter.
// Drawing an SVG walks its elements, then rasterises each shape: an outline's edges are walked
// row by row, its pixels filled. A few kilobytes of thick dashed strokes make tens of thousands
// of outlines that each cross every row; outlined text, many more edges. Drawn onto this device
// (through QSvgRenderer, so every style, transform and <use> is resolved as the real drawing
// resolves it), each shape is measured instead at the size it would be drawn, as Qt's stroker
// and rasteriser would make it: its outline's edges (dashes as Qt lays them, curves flattened,
// caps, and the spikes of miter joins as far as the pen's miter limit lets them reach), the
// cells they leave in the device's rows, the bands of rows the rasteriser splits a crowded
// outline into (each band walks every edge that reaches it along all the rows the edge crosses,
// inside the device or not), plus the pixels it covers. No pixel is touched and no outline is
// made.
#include <QPaintDevice>
#include <QSize>

#include <memory>

class SvgWorkEngine;

class SvgWorkMeter : public QPaintDevice {
public:
    // A device of `pixels`; its resolution is that of `like` when given (fonts in points take
    // their pixel size from it), else 96 dots per inch.
    explicit SvgWorkMeter(const QSize& pixels, const QPaintDevice* like = nullptr);
    ~SvgWorkMeter() override;
    SvgWorkMeter(const SvgWorkMeter&) = delete;
    SvgWorkMeter& operator=(const SvgWorkMeter&) = delete;

    QPaintEngine* paintEngine() const override;

    // The work of everything drawn so far, in rows of outline edges: one unit is about what a
    // raster painter spends on one edge crossing one row, or on 16 pixels filled.
    double work() const;
    // Shapes, texts and pictures drawn so far.
    int primitives() const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    QSize m_pixels;
    int m_dpiX = 96;
    int m_dpiY = 96;
    std::unique_ptr<SvgWorkEngine> m_engine;
};
