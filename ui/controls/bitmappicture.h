#pragma once
// bitmapPicture(): a picture of the icon cache's bitmap container drawn at a size.
// Raster items scaled, SVG items drawn keeping their proportions; both decoded in the picture worker
// (within the one SVG cap, the work an SVG may take and the worker's limits).
#include <QPixmap>
#include <QSize>
#include <QString>

class BitmapCollection;
struct BitmapItem;

// Null when the item is missing or cannot be drawn, or when drawing its SVG would take more work
// than a picture may (drawSvgWithin, or past the picture worker's limits).
QPixmap bitmapPicture(const BitmapItem* item, const QSize& size);
// The item of that bitmap name in `bc` (nullptr or a missing name: a null picture).
QPixmap bitmapPicture(const BitmapCollection* bc, const QString& name, const QSize& size);
