#include "ui/controls/bitmappicture.h"

#include "services/client/icons/bitmapcollection.h"
#include "services/client/icons/pictureworker.h"
#include "ui/controls/svgdrawing.h"
#include "ui/controls/svgtext.h"

#include <QPainter>
#include <QSvgRenderer>

QPixmap bitmapPicture(const BitmapItem* item, const QSize& size)
{
    if (!item || size.isEmpty())
        return {};
    if (item->isSvg() && (item->own || pictureWorkerProgram().isEmpty())) {
        // The program's own picture, or no worker (a process that draws its own pictures only):
        // drawn here, within the work an SVG may take.
        QSvgRenderer renderer;
        if (!loadCappedSvg(renderer, item->data))
            return {};
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        return drawSvgWithin(renderer, p, QRectF(QPointF(0, 0), QSizeF(size))) ? pixmap : QPixmap();
    }
    if (item->isSvg()) {
        // Drawn in the picture worker, keeping its proportions; too much work to draw (or
        // past the worker's limits): no picture, so that the caller's own stands in.
        QSize fitted = item->size.isEmpty() ? size : item->size.scaled(size, Qt::KeepAspectRatio);
        fitted = fitted.expandedTo(QSize(1, 1));
        const QImage image = item->svgPicture(fitted);
        if (image.isNull())
            return {};
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.drawImage(QPoint((size.width() - image.width()) / 2, (size.height() - image.height()) / 2), image);
        return pixmap;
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
