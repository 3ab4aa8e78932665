#include "services/client/icons/bitmapcollection.h"

#include "core/reflection/reflect.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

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

BitmapItem* BitmapCollection::add(const QString& name, const QByteArray& data, const QString& fileName)
{
    auto item = std::make_unique<BitmapItem>();
    item->name = name;
    item->data = data;
    item->format = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (item->isSvg()) {
        // Kept as text; a renderer checks it where it is drawn.
        if (!data.contains("<svg"))
            throw std::runtime_error(QStringLiteral("\"%1\" is not an SVG picture").arg(fileName).toStdString());
        QBuffer buffer(&item->data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "svg");
        if (reader.canRead())
            item->image = reader.read();
    } else {
        QBuffer buffer(&item->data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, item->format.isEmpty() ? QByteArray() : item->format);
        item->image = reader.read();
        if (item->image.isNull())
            throw std::runtime_error(
                QStringLiteral("\"%1\" is not a picture: %2").arg(fileName, reader.errorString()).toStdString());
    }
    m_items.push_back(std::move(item));
    return m_items.back().get();
}

int ImageList::add(const QString& name, const QImage& image)
{
    m_entries.append({name, image, QRect(0, 0, image.width(), image.height())});
    return int(m_entries.size()) - 1;
}
