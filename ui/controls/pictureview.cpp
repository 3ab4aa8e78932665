#include "ui/controls/pictureview.h"

#include "ui/controls/svgtext.h"

#include <QPainter>
#include <QResizeEvent>

#include <utility>

PictureView::PictureView(QWidget* parent) : QWidget(parent)
{
    m_renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
}

bool PictureView::setSvg(const QByteArray& svg)
{
    m_cache = QPixmap();
    const bool ok = loadCappedSvg(m_renderer, svg);
    update();
    return ok;
}

QSizeF PictureView::naturalSize() const
{
    return m_renderer.isValid() ? m_renderer.viewBoxF().size() : QSizeF();
}

void PictureView::setKeepAspect(bool on)
{
    if (m_keepAspect == on)
        return;
    m_keepAspect = on;
    m_cache = QPixmap();
    update();
}

QRectF PictureView::paintRect() const
{
    const QRectF all(QPointF(0, 0), QSizeF(size()));
    const QSizeF natural = naturalSize();
    if (!m_keepAspect || natural.isEmpty() || all.isEmpty())
        return all;
    const QSizeF fitted = natural.scaled(all.size(), Qt::KeepAspectRatio);
    return QRectF(QPointF((all.width() - fitted.width()) / 2, (all.height() - fitted.height()) / 2), fitted);
}

void PictureView::paintEvent(QPaintEvent*)
{
    if (!m_renderer.isValid())
        return;
    const QRectF target = paintRect();
    if (target.isEmpty())
        return;
    // The first paint renders the art straight into the window: a cache as large as the window
    // would cost more to make than it saves before the window is first up. From then on the panel
    // repaints often (blinking controls above it), so the art is rendered once per size.
    if (!std::exchange(m_painted, true)) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        m_renderer.render(&p, target);
        return;
    }
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (target.size() * dpr).toSize();
    if (m_cache.size() != pixels) {
        m_cache = QPixmap(pixels);
        m_cache.fill(Qt::transparent);
        QPainter art(&m_cache);
        art.setRenderHint(QPainter::Antialiasing);
        m_renderer.render(&art, QRectF(QPointF(0, 0), QSizeF(pixels)));
        m_cache.setDevicePixelRatio(dpr);
    }
    QPainter p(this);
    p.drawPixmap(target.topLeft(), m_cache);
}

void PictureView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (onResize)
        onResize(this);
}
