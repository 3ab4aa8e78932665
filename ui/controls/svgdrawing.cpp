/*
 * Measures what drawing an SVG would cost before drawing it: the renderer first renders onto an
 * SvgWorkMeter sized like the real target, and the picture is drawn for real only when that work
 * is within kMaxSvgDrawWork. drawSvgWithin does this for a painter already in use, copying its
 * render hints and device transform, while svgDrawsWithin and drawSvgIcon do it for a fresh image
 * of a given pixel size. initSvgIconDrawing hands drawSvgIcon to the icon decoder. Over-budget
 * pictures are logged with their size and work, or explained through why.
 */
#include "ui/controls/svgdrawing.h"

#include "core/logger.h"
#include "services/client/icons/icondecoder.h"
#include "ui/controls/svgworkmeter.h"

#include <QPaintDevice>
#include <QPainter>
#include <QSvgRenderer>

namespace {
TLogger& svgLog()
{
    return vyrnFor(QStringLiteral("SvgDrawing"));
}

// The device's size in the pixels the painter's device transform maps to: a widget's size is in
// logical pixels, an image's and a pixmap's in pixels.
QSize svgDevicePixels(const QPaintDevice* device)
{
    if (!device)
        return {};
    const QSize size(device->width(), device->height());
    // A widget's size is logical, so it is scaled by its device pixel ratio: a 100 by 50 widget at
    // ratio 2 measures as 200 by 100.
    return device->devType() == QInternal::Widget ? (QSizeF(size) * device->devicePixelRatioF()).toSize() : size;
}

QString svgOverBudget(double work, const QSize& pixels)
{
    return QStringLiteral("drawn at %1 x %2 the SVG would take %3 units of work, more than the %4 a picture may take")
        .arg(pixels.width())
        .arg(pixels.height())
        .arg(qint64(work))
        .arg(qint64(kMaxSvgDrawWork));
}
} // namespace

double svgDrawWork(QSvgRenderer& renderer, QPainter& painter, const QRectF& target)
{
    SvgWorkMeter meter(svgDevicePixels(painter.device()), painter.device());
    QPainter p(&meter);
    p.setRenderHints(painter.renderHints());
    // The device transform carries the device pixel ratio as well as the world transform, so the
    // meter sees the same pixel sizes that the real paint will produce.
    p.setTransform(painter.deviceTransform());
    renderer.render(&p, target);
    p.end();
    return meter.work();
}

bool drawSvgWithin(QSvgRenderer& renderer, QPainter& painter, const QRectF& target)
{
    if (!renderer.isValid())
        return false;
    const double work = svgDrawWork(renderer, painter, target);
    if (!(work <= kMaxSvgDrawWork)) { // not a number is over too
        svgLog().Send(QStringLiteral("SVG left out"), svgOverBudget(work, svgDevicePixels(painter.device())), xWarn);
        return false;
    }
    renderer.render(&painter, target);
    return true;
}

bool svgDrawsWithin(QSvgRenderer& renderer, const QSize& pixels, QString* why)
{
    if (!renderer.isValid() || pixels.isEmpty())
        return false;
    // With no painter to copy, antialiasing is set to match drawSvgIcon's real drawing, and the
    // whole image is the target.
    SvgWorkMeter meter(pixels);
    QPainter p(&meter);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
    p.end();
    if (meter.work() <= kMaxSvgDrawWork)
        return true;
    if (why)
        *why = svgOverBudget(meter.work(), pixels);
    return false;
}

QImage drawSvgIcon(const QByteArray& svg, const QSize& size, QString* why)
{
    QSvgRenderer renderer;
    // An empty size, a failed load or an invalid document all give the same reason and a null
    // image.
    if (size.isEmpty() || !renderer.load(svg) || !renderer.isValid()) {
        if (why)
            *why = QStringLiteral("not a drawable SVG");
        return {};
    }
    if (!svgDrawsWithin(renderer, size, why))
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

void initSvgIconDrawing()
{
    setSvgIconDrawer(&drawSvgIcon);
}
