/*
 * Shows an SVG symbol in a widget, fitted and centred by default or stretched, optionally tinted
 * in one colour, and reports presses, releases and left clicks. The picture is rendered once into
 * an image cache at device pixels. Each setter that changes the drawing clears that cache, and
 * paintEvent rebuilds it whenever its size no longer matches the widget's. Rendering goes through
 * drawSvgWithin, so a picture over the work budget leaves the cache transparent.
 */
#include "ui/controls/svgsymbol.h"

#include "ui/controls/svgdrawing.h"
#include "ui/controls/svgtext.h"

#include <QMouseEvent>
#include <QPainter>

SvgSymbol::SvgSymbol(QWidget* parent) : QWidget(parent)
{
    m_renderer.setAspectRatioMode(Qt::KeepAspectRatio);
}

bool SvgSymbol::setSvg(const QByteArray& svg)
{
    m_cache = QImage();
    const bool ok = loadCappedSvg(m_renderer, svg);
    // svgNaturalSize takes precedence, and the view box is used when it gives an empty size.
    m_natural = ok ? svgNaturalSize(svg) : QSizeF();
    if (ok && m_natural.isEmpty())
        m_natural = m_renderer.viewBoxF().size();
    update();
    return ok;
}

void SvgSymbol::setStretch(bool on)
{
    if (on == m_stretch)
        return;
    m_stretch = on;
    m_renderer.setAspectRatioMode(on ? Qt::IgnoreAspectRatio : Qt::KeepAspectRatio);
    m_cache = QImage();
    update();
}

void SvgSymbol::setColor(const QColor& c)
{
    if (c == m_color)
        return;
    m_color = c;
    m_cache = QImage();
    update();
}

void SvgSymbol::paintEvent(QPaintEvent*)
{
    if (!m_renderer.isValid() || width() <= 0 || height() <= 0)
        return;
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (m_cache.size() != pixels) {
        m_cache = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_cache.fill(Qt::transparent);
        QPainter art(&m_cache);
        art.setRenderHint(QPainter::Antialiasing);
        const QSizeF box = m_renderer.viewBoxF().size();
        QRectF target(QPointF(0, 0), QSizeF(pixels));
        if (!box.isEmpty() && !m_stretch) {
            const QSizeF fitted = box.scaled(target.size(), Qt::KeepAspectRatio);
            target =
                QRectF(QPointF((target.width() - fitted.width()) / 2, (target.height() - fitted.height()) / 2), fitted);
        }
        // A picture whose drawing would take too long is left out (and logged), not drawn.
        const bool drawn = drawSvgWithin(m_renderer, art, target);
        if (drawn && m_color.isValid()) {
            // SourceIn keeps each drawn pixel's alpha and replaces its colour, so the shape is
            // tinted in m_color while transparent areas stay clear; an invalid colour keeps the
            // SVG's own colours.
            art.setCompositionMode(QPainter::CompositionMode_SourceIn);
            art.fillRect(m_cache.rect(), m_color);
        }
        m_cache.setDevicePixelRatio(dpr);
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), m_cache);
}

void SvgSymbol::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        m_leftDown = true;
    emit pressed(event->button());
}

void SvgSymbol::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // A click needs a left press on this widget and a left release inside it; the flag is cleared
    // on every left release, whether or not it counts as a click.
    const bool click = event->button() == Qt::LeftButton && m_leftDown && rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        m_leftDown = false;
    emit released(event->button());
    if (click)
        emit clicked();
}
