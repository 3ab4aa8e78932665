#pragma once
// BitmapCollection: the icon cache's picture containers.
// A bitmap collection holds one named item per loaded icon (buttons and inspector nodes find
// pictures by that name); an item keeps the file's bytes and the size its picture declares, and
// is decoded where it is drawn, at the size it is drawn (decodeIcon, at most kMaxIconSide a
// side), so icons that are never shown cost no decoding. An image list holds bitmap entries by
// index.
#include "core/reflection/object.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <stdexcept>
#include <vector>

// A picture refused because what it would take decoded is more than the caller has left.
class IconDecodeLimit : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BitmapItem {
    QString name;
    QByteArray data; // the file's bytes
    QByteArray format; // "png", "svg", ...
    QSize size; // as the picture declares it; empty when unknown (an SVG no plug-in reads)
    bool own = false; // the program's own picture (no peer's): drawn in the process
    bool isSvg() const { return format == "svg"; }
    // The picture decoded to fit `bound` (and kMaxIconSide a side; never larger than it
    // declares): decoded (in the picture worker) where it is first drawn, and kept for the next
    // draw within the same bound. Null when it cannot be decoded.
    QImage picture(const QSize& bound) const;
    // An SVG item drawn over all of `size` (at most kMaxIconSide a side), in the picture worker;
    // kept for the next draw at the same size. Null when it cannot be drawn.
    QImage svgPicture(const QSize& size) const;
    // What picture() takes at most.
    qint64 pictureBytes() const;
    mutable QImage drawn {};
    mutable QSize drawnBound {};
    mutable QImage over {};
    mutable QSize overSize {};
};

class BitmapCollection : public TObject {
    ZR_OBJECT(BitmapCollection, TObject)
public:
    int Count() const { return int(m_items.size()); }
    BitmapItem* item(int i) const { return m_items[size_t(i)].get(); }
    // The first item of that name; nullptr when there is none.
    BitmapItem* find(const QString& name) const;
    // Reads the size the bytes declare (the format from the file name's extension; an SVG's in
    // the picture worker, waiting until `deadline` at most) and adds a named item; raises
    // std::runtime_error for bytes that are not a picture, adding nothing, and IconDecodeLimit
    // when the decoded picture would take more than `maxDecodedBytes` (negative: no limit).
    BitmapItem* add(const QString& name, const QByteArray& data, const QString& fileName, qint64 maxDecodedBytes = -1,
                    QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // What the items' pictures take.
    qint64 decodedBytes() const { return m_decodedBytes; }

private:
    std::vector<std::unique_ptr<BitmapItem>> m_items;
    qint64 m_decodedBytes = 0;
};

struct ImageListEntry {
    QString name;
    QImage source; // scale 1, the file at its own size up to kMaxIconSide a side
    QRect layer; // the part of the source the entry shows
};

class ImageList : public TObject {
    ZR_OBJECT(ImageList, TObject)
public:
    int Count() const { return int(m_entries.size()); }
    const ImageListEntry& entry(int i) const { return m_entries[qsizetype(i)]; }
    // The new entry's index.
    int add(const QString& name, const QImage& image);

private:
    QList<ImageListEntry> m_entries;
};
