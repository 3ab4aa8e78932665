/*
 * Shows one copied item of a bitmap container. setBitmapName() finds the item, computes its
 * natural size and decides once whether it can be drawn. paintEvent() fits that size into the
 * widget and centres the pixmap from bitmapPicture().
 */
#include "ui/controls/bitmapview.h"

#include "ui/controls/bitmappicture.h"
#include "ui/controls/svgtext.h"

#include <QPainter>

BitmapView::BitmapView(QWidget* parent) : QWidget(parent)
{}

void BitmapView::setBitmaps(BitmapCollection* container)
{
    m_bitmaps = container;
}

void BitmapView::setBitmapName(const QString& name)
{
    m_name = name;
    const BitmapItem* item = m_bitmaps && !name.isEmpty() ? m_bitmaps->find(name) : nullptr;
    m_item = item ? *item : BitmapItem {};
    m_natural = m_item.isSvg() ? svgNaturalSize(m_item.data) : QSizeF(m_item.size);
    // A raster is decoded where it is painted, at the size it is painted.
    m_drawable = !m_natural.isEmpty() && (!m_item.isSvg() || !bitmapPicture(&m_item, QSize(1, 1)).isNull());
    update();
}

void BitmapView::paintEvent(QPaintEvent*)
{
    if (!m_drawable || size().isEmpty())
        return;
    const qreal dpr = devicePixelRatioF();
    const QSizeF fitted = m_natural.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    // For example, a 100×50 item in a 200×200 widget at ratio 2 is fitted to 200×100 and drawn
    // from a 400×200 pixmap.
    QPixmap picture = bitmapPicture(&m_item, (fitted * dpr).toSize());
    if (picture.isNull())
        return;
    picture.setDevicePixelRatio(dpr);
    QPainter p(this);
    p.drawPixmap(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), picture);
}
