#include "ui/controls/bitmappicture.h"

#include "services/client/icons/bitmapcollection.h"
#include "ui/controls/svgdrawing.h"
#include "ui/controls/svgtext.h"

#include <QPainter>
#include <QSvgRenderer>

QPixmap bitmapPicture(const BitmapItem* item, const QSize& size)
{
    if (!item || size.isEmpty())
        return {};
    if (item->isSvg()) {
        QSvgRenderer renderer;
        if (!loadCappedSvg(renderer, item->data))
            return {};
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        // Too much work to draw: no picture, so that the caller's own stands in.
        return drawSvgWithin(renderer, p, QRectF(QPointF(0, 0), QSizeF(size))) ? pixmap : QPixmap();
    }
    // Decoded at the size it is drawn (at most the icon cache's bound), then fitted.
    const QImage image = item->picture(size);
    if (image.isNull())
        return {};
    return QPixmap::fromImage(image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QPixmap bitmapPicture(const BitmapCollection* bc, const QString& name, const QSize& size)
{
    return bc && !name.isEmpty() ? bitmapPicture(bc->find(name), size) : QPixmap();
}
