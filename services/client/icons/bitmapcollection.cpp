/*
 * Holds named icon items and indexed image entries. add checks a picture's bytes and declared size
 * before storing it and adds its largest decoded size to the collection's running total. Each item
 * decodes only when drawn and keeps one image per requested bound. find is a linear search on the
 * exact name.
 */
#include "services/client/icons/bitmapcollection.h"

#include "core/reflection/reflect.h"
#include "services/client/icons/icondecoder.h"

#include <QFileInfo>

#include <stdexcept>

ZR_REGISTER(BitmapCollection, "x.icons")
{}
ZR_REGISTER(ImageList, "x.icons")
{}

BitmapItem* BitmapCollection::find(const QString& name) const
{
    for (const auto& i : m_items)
        if (i->name == name)
            return i.get();
    return nullptr;
}

BitmapItem* BitmapCollection::add(const QString& name, const QByteArray& data, const QString& fileName,
                                  qint64 maxDecodedBytes, QDeadlineTimer deadline)
{
    auto item = std::make_unique<BitmapItem>();
    item->name = name;
    item->data = data;
    // The format comes from the file name's extension, lowercased: "Icon.PNG" gives "png". A name
    // without an extension gives an empty format, which the decoder then tells from the content.
    item->format = QFileInfo(fileName).suffix().toLower().toLatin1();
    // Kept as text; a renderer checks it again where it is drawn.
    if (item->isSvg() && !data.contains("<svg"))
        throw std::runtime_error(QStringLiteral("\"%1\" is not an SVG picture").arg(fileName).toStdString());
    // Every throw below leaves the collection unchanged; the unique_ptr frees the unfinished item.
    const DecodedIcon head = readIconSize(data, item->format, fileName, deadline);
    if (!head.error.isEmpty())
        throw std::runtime_error(QStringLiteral("\"%1\": %2").arg(fileName, head.error).toStdString());
    // An SVG may have an empty declared size (no plug-in reads it); a raster must declare one.
    if (!item->isSvg() && head.declared.isEmpty())
        throw std::runtime_error(QStringLiteral("\"%1\" is not a picture").arg(fileName).toStdString());
    item->size = head.declared;
    const qint64 bytes = item->pictureBytes();
    // Equal to the limit is accepted. For example, a 1024 x 512 picture is fitted to 512 x 256 and
    // takes 524288 bytes; with 500000 left it is refused.
    if (maxDecodedBytes >= 0 && bytes > maxDecodedBytes)
        throw IconDecodeLimit(QStringLiteral("\"%1\": drawn as large as icons are drawn it would take %2 bytes, more "
                                             "than the %3 left")
                                  .arg(fileName)
                                  .arg(bytes)
                                  .arg(maxDecodedBytes)
                                  .toStdString());
    // The total only grows here and counts 0 for an SVG of unknown size.
    m_decodedBytes += bytes;
    m_items.push_back(std::move(item));
    return m_items.back().get();
}

qint64 BitmapItem::pictureBytes() const
{
    const QSize largest = iconDecodeSize(size, QSize(kMaxIconSide, kMaxIconSide));
    // Four bytes a pixel at the declared size fitted into kMaxIconSide a side; 0 when the size is
    // empty.
    return largest.isEmpty() ? 0 : qint64(largest.width()) * largest.height() * 4;
}

QImage BitmapItem::picture(const QSize& bound) const
{
    const QSize within = bound.boundedTo(QSize(kMaxIconSide, kMaxIconSide));
    // An empty bound returns null without touching the cache.
    if (within.isEmpty())
        return {};
    // One cached image per item: a new bound decodes again and replaces it. A failed decode caches
    // the null image too, so the same bound does not retry.
    if (drawnBound != within) {
        drawn = decodeIcon(data, format, within, -1, name).image;
        drawnBound = within;
    }
    return drawn;
}

QImage BitmapItem::svgPicture(const QSize& size) const
{
    const QSize within = size.boundedTo(QSize(kMaxIconSide, kMaxIconSide));
    // Non-SVG items always return null here.
    if (within.isEmpty() || !isSvg())
        return {};
    if (overSize != within) {
        over = drawSvgOver(data, within, name).image;
        overSize = within;
    }
    return over;
}

int ImageList::add(const QString& name, const QImage& image)
{
    // The layer covers the whole image, and the index is the entry's position in the list.
    m_entries.append({name, image, QRect(0, 0, image.width(), image.height())});
    return int(m_entries.size()) - 1;
}
