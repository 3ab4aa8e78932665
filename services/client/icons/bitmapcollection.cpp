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
                                  qint64 maxDecodedBytes)
{
    auto item = std::make_unique<BitmapItem>();
    item->name = name;
    item->data = data;
    item->format = QFileInfo(fileName).suffix().toLower().toLatin1();
    // Kept as text as well; a renderer checks it again where it is drawn.
    if (item->isSvg() && !data.contains("<svg"))
        throw std::runtime_error(QStringLiteral("\"%1\" is not an SVG picture").arg(fileName).toStdString());
    DecodedIcon decoded = decodeIcon(data, item->format, QSize(kMaxIconSide, kMaxIconSide), maxDecodedBytes);
    if (decoded.overLimit)
        throw IconDecodeLimit(QStringLiteral("\"%1\": %2").arg(fileName, decoded.error).toStdString());
    if (!decoded.error.isEmpty())
        throw std::runtime_error(QStringLiteral("\"%1\": %2").arg(fileName, decoded.error).toStdString());
    if (!item->isSvg() && decoded.image.isNull())
        throw std::runtime_error(QStringLiteral("\"%1\" is not a picture").arg(fileName).toStdString());
    item->image = std::move(decoded.image);
    m_decodedBytes += item->image.sizeInBytes();
    m_items.push_back(std::move(item));
    return m_items.back().get();
}

int ImageList::add(const QString& name, const QImage& image)
{
    m_entries.append({name, image, QRect(0, 0, image.width(), image.height())});
    return int(m_entries.size()) - 1;
}
