#include "ui/controls/bitmapview.h"

#include "services/client/icons/bitmapcollection.h"
#include "ui/controls/svgtext.h"

#include <QPainter>

BitmapView::BitmapView(QWidget* parent) : QWidget(parent)
{
}

void BitmapView::setBitmaps(BitmapCollection* container)
{
    m_bitmaps = container;
}

void BitmapView::setBitmapName(const QString& name)
{
    m_name = name;
    m_image = QImage();
    loadCappedSvg(m_svg, QByteArray());
    if (const BitmapItem* item = m_bitmaps && !name.isEmpty() ? m_bitmaps->find(name) : nullptr) {
        if (item->isSvg())
            loadCappedSvg(m_svg, item->data);
        else
            m_image = item->image;
    }
    update();
}

void BitmapView::paintEvent(QPaintEvent*)
{
    const QSizeF natural = !m_image.isNull() ? QSizeF(m_image.size()) : m_svg.isValid() ? m_svg.viewBoxF().size() : QSizeF();
    const QRectF all(QPointF(0, 0), QSizeF(size()));
    if (natural.isEmpty() || all.isEmpty())
        return;
    const QSizeF fitted = natural.scaled(all.size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((all.width() - fitted.width()) / 2, (all.height() - fitted.height()) / 2), fitted);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_image.isNull())
        p.drawImage(target, m_image);
    else
        m_svg.render(&p, target);
}
