// windowpicture.h: a window's picture as painted, written whole to a file as an uncompressed PNG.
#pragma once

#include <QString>

class QIODevice;
class QImage;
class QWidget;

// What the top-level `window` shows. Where its backing store is an image in memory (the raster
// backing stores, offscreen included) that image is handed out once pending updates are painted,
// rather than the whole window being painted again into a second window-sized buffer; before
// the window was first exposed, or with another kind of backing store, it is painted again.
QImage windowPicture(QWidget* window);

// Writes `image` to `out` as a PNG of 8-bit RGB, rows unfiltered and deflate's blocks stored.
// It streams through one small buffer: no copy of the picture is made, and the cost is little
// more than reading the pixels, where a general PNG writer spends most of its time choosing row
// filters that only pay off when compressing. False when the image is empty or a write failed.
bool writeUncompressedPng(const QImage& image, QIODevice& out);

// Writes the picture to `file` through a temporary file renamed into place, so whoever waits for
// the name never reads half a picture. It is a marker, not data to keep: nothing waits for the
// disk. False, with nothing left behind, when it could not be written.
bool writeWindowPicture(const QImage& image, const QString& file);
