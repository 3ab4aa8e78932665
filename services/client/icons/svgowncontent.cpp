#include "services/client/icons/svgowncontent.h"

#include <QBuffer>
#include <QImageReader>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
// Qt decodes a picture inside an SVG whole, at its own size, when it reads the SVG: one larger
// than this (a few times the largest icon) is not kept.
constexpr qint64 kMaxEmbeddedPixels = 1024 * 1024;

// A reference the picture resolves inside itself: a fragment of the document or a data: address.
bool svgRefIsOwn(QStringView value)
{
    const QStringView v = value.trimmed();
    return v.isEmpty() || v.startsWith(u'#') || v.startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
}

bool svgAttrReachesOut(const QXmlStreamAttribute& a)
{
    return a.name() == QLatin1String("href") && !svgRefIsOwn(a.value());
}

bool svgElementReachesOut(const QXmlStreamReader& xml)
{
    for (const QXmlStreamAttribute& a : xml.attributes())
        if (svgAttrReachesOut(a))
            return true;
    return false;
}

// A data: picture that Qt's reader must not decode: an SVG (read by a reader of its own, which
// this check never sees) or a raster that declares more than kMaxEmbeddedPixels.
bool svgEmbedsTooMuch(const QXmlStreamReader& xml)
{
    if (xml.name() != QLatin1String("image"))
        return false;
    for (const QXmlStreamAttribute& a : xml.attributes()) {
        const QStringView v = a.value().trimmed();
        if (a.name() != QLatin1String("href") || !v.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
            continue;
        const qsizetype comma = v.indexOf(u',');
        if (comma < 0)
            return true;
        const QByteArray payload = v.mid(comma + 1).toLatin1();
        QByteArray bytes = v.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)
            ? QByteArray::fromBase64(payload)
            : QByteArray::fromPercentEncoding(payload);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        const QByteArray format = QImageReader::imageFormat(&buffer);
        if (format.isEmpty() || format.startsWith("svg"))
            return true;
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false);
        const QSize size = reader.size();
        if (size.isEmpty() || qint64(size.width()) * size.height() > kMaxEmbeddedPixels)
            return true;
    }
    return false;
}

// As Qt's SVG reader reads it: prefixes are names, so that an undeclared "xlink:" still reads,
// and an href is found whatever its prefix.
void svgReaderAsQtReads(QXmlStreamReader& xml)
{
    xml.setNamespaceProcessing(false);
}
} // namespace

QByteArray svgOwnContent(const QByteArray& svg, QString* why)
{
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return QByteArray();
    };
    bool reachesOut = false;
    {
        QXmlStreamReader xml(svg);
        svgReaderAsQtReads(xml);
        while (!xml.atEnd()) {
            switch (xml.readNext()) {
            case QXmlStreamReader::DTD:
                return refuse(QStringLiteral("the SVG has a DOCTYPE (entities are not taken)"));
            case QXmlStreamReader::ProcessingInstruction:
                reachesOut = true;
                break;
            case QXmlStreamReader::StartElement:
                reachesOut = reachesOut || svgElementReachesOut(xml) || svgEmbedsTooMuch(xml);
                break;
            default:
                break;
            }
        }
        if (xml.hasError())
            return refuse(QStringLiteral("the SVG is not well-formed: %1 (line %2)")
                              .arg(xml.errorString())
                              .arg(xml.lineNumber()));
    }
    if (!reachesOut)
        return svg;

    QByteArray out;
    QXmlStreamWriter writer(&out);
    QXmlStreamReader xml(svg);
    svgReaderAsQtReads(xml);
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::ProcessingInstruction || token == QXmlStreamReader::Invalid)
            continue;
        if (token != QXmlStreamReader::StartElement) {
            writer.writeCurrentToken(xml);
            continue;
        }
        if (xml.name() == QLatin1String("image") && (svgElementReachesOut(xml) || svgEmbedsTooMuch(xml))) {
            // A picture made only of what it names has nothing of its own to draw.
            xml.skipCurrentElement();
            continue;
        }
        // By the names as written: with prefixes taken as names, namespace declarations are
        // attributes like the others.
        writer.writeStartElement(xml.qualifiedName().toString());
        for (const QXmlStreamAttribute& a : xml.attributes())
            if (!svgAttrReachesOut(a))
                writer.writeAttribute(a.qualifiedName().toString(), a.value().toString());
    }
    if (xml.hasError() || writer.hasError())
        return refuse(QStringLiteral("the SVG could not be rewritten: %1").arg(xml.errorString()));
    return out;
}
