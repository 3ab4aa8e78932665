#include "ui/controls/svgtext.h"

#include "services/client/icons/svgowncontent.h"
#include "services/client/icons/txicons.h"

#include <QSvgRenderer>
#include <QXmlStreamReader>

static_assert(kMaxSvgBytes == txIcons::MaxIconBytes, "an icon the cache keeps must be drawable");

bool loadCappedSvg(QSvgRenderer& renderer, const QByteArray& svg)
{
    // Drawn from its own content only: the reader never sees a reference to a local file.
    const QByteArray own = svg.size() <= kMaxSvgBytes ? svgOwnContent(svg) : QByteArray();
    const bool ok = !own.isEmpty() && renderer.load(own) && renderer.isValid();
    if (!ok)
        renderer.load(QByteArray());
    return ok;
}

namespace {
// A length of the root element; only user units count, a relative or physical unit has no
// natural size in pixels.
double plainLength(QStringView text)
{
    QStringView t = text.trimmed();
    if (t.endsWith(QLatin1String("px")))
        t.chop(2);
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok && v > 0 ? v : 0;
}
} // namespace

QSizeF svgNaturalSize(const QByteArray& svg)
{
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const double w = plainLength(a.value(QLatin1String("width")));
        const double h = plainLength(a.value(QLatin1String("height")));
        if (w > 0 && h > 0)
            return QSizeF(w, h);
        const QStringList box =
            a.value(QLatin1String("viewBox")).toString().replace(u',', u' ').split(u' ', Qt::SkipEmptyParts);
        if (box.size() == 4) {
            const double bw = box[2].toDouble();
            const double bh = box[3].toDouble();
            if (bw > 0 && bh > 0)
                return QSizeF(bw, bh);
        }
        return {};
    }
    return {};
}
