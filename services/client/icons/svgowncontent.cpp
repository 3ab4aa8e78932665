#include "services/client/icons/svgowncontent.h"

#include "services/client/icons/pngchunks.h"
#include "services/client/icons/svgexpansion.h"

#include <QBuffer>
#include <QHash>
#include <QList>
#include <QImageReader>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
// Qt decodes a picture inside an SVG whole, at its own size, when it reads the SVG: one larger
// than this (a few times the largest icon) is not kept, nor pictures past a few of them together.
constexpr qint64 kMaxEmbeddedPixels = 1024 * 1024;
constexpr qint64 kMaxEmbeddedPixelsInAll = 4 * kMaxEmbeddedPixels;
// Each picture is decoded on its own, however small.
constexpr int kMaxEmbeddedPictures = 64;

// Qt's renderer reads an <image> reference as a file path unless it begins with "data" (a
// fragment "#x" too, and "DATA:"); it takes the picture from after the last "base64,".
bool svgImageRefIsData(QStringView value)
{
    return value.trimmed().startsWith(QLatin1String("data:"));
}

// A reference the picture resolves inside itself: an element of the document ("#id", never a
// path) or a data: address.
bool svgRefIsOwn(QStringView element, QStringView value)
{
    if (element == QLatin1String("image"))
        return svgImageRefIsData(value);
    const QStringView v = value.trimmed();
    return v.isEmpty() || (v.startsWith(u'#') && !v.contains(u'/')) ||
        v.startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
}

bool svgAttrReachesOut(QStringView element, const QXmlStreamAttribute& a)
{
    return a.name() == QLatin1String("href") && !svgRefIsOwn(element, a.value());
}

bool svgElementReachesOut(const QXmlStreamReader& xml)
{
    for (const QXmlStreamAttribute& a : xml.attributes())
        if (svgAttrReachesOut(xml.name(), a))
            return true;
    return false;
}

// What becomes of a data: picture of an <image>: dropped, or kept as `href` (the text Qt will
// read, which is the picture that was checked).
struct EmbeddedPicture {
    bool keep = false;
    QString href;
    qint64 pixels = 0;
};

// The picture Qt would decode from `value`, reduced to its drawn content: refused when Qt's
// reader must not decode it (an SVG, read by a reader of its own that no check here sees; a PNG
// whose chunks are broken; more than kMaxEmbeddedPixels; nothing Qt would find).
EmbeddedPicture svgEmbeddedPicture(QStringView value)
{
    EmbeddedPicture out;
    const QString v = value.trimmed().toString();
    const qsizetype payloadAt = v.lastIndexOf(QLatin1String("base64,"));
    if (payloadAt < 0)
        return out;
    QByteArray bytes = QByteArray::fromBase64(v.mid(payloadAt + 7).toLatin1());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (format.isEmpty() || format.startsWith("svg"))
        return out;
    buffer.close();
    if (format == "png") {
        bytes = pngDrawnChunks(bytes);
        if (bytes.isEmpty())
            return out;
    }
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    out.pixels = qint64(size.width()) * size.height();
    if (size.isEmpty() || out.pixels > kMaxEmbeddedPixels)
        return out;
    out.keep = true;
    out.href = v.left(payloadAt + 7) + QString::fromLatin1(bytes.toBase64());
    return out;
}

// The data: picture references of the element, if it is an <image>.
int svgDataPictureCount(const QXmlStreamReader& xml)
{
    if (xml.name() != QLatin1String("image"))
        return 0;
    int n = 0;
    for (const QXmlStreamAttribute& a : xml.attributes())
        n += a.name() == QLatin1String("href") && svgImageRefIsData(a.value()) ? 1 : 0;
    return n;
}

// As Qt's SVG reader reads it: prefixes are names, so that an undeclared "xlink:" still reads,
// and an href is found whatever its prefix.
void svgReaderAsQtReads(QXmlStreamReader& xml)
{
    xml.setNamespaceProcessing(false);
}

// Walking more than this many elements, or laying out more characters of text, costs a drawing
// more time than a picture is given (a million elements take half a second to walk, a
// character of outlined text 5 us); a drawn icon walks a few hundred.
constexpr qint64 kMaxWalkedElements = 100000;
constexpr qint64 kMaxWalkedTextCharacters = 10000;
} // namespace

QByteArray svgOwnContent(const QByteArray& svg, QString* why)
{
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return QByteArray();
    };
    bool rewrite = false;
    // What becomes of each data: picture of an <image>, in reading order (the rewrite reads the
    // same order); each distinct one is checked once.
    QList<EmbeddedPicture> embedded;
    QHash<QString, EmbeddedPicture> checked;
    qint64 embeddedPixels = 0;
    SvgExpansion expansion;
    {
        QXmlStreamReader xml(svg);
        svgReaderAsQtReads(xml);
        while (!xml.atEnd()) {
            switch (xml.readNext()) {
            case QXmlStreamReader::DTD:
                return refuse(QStringLiteral("the SVG has a DOCTYPE (entities are not taken)"));
            case QXmlStreamReader::ProcessingInstruction:
                rewrite = true;
                break;
            case QXmlStreamReader::StartElement:
                expansion.startElement(xml.name(), xml.attributes());
                rewrite = rewrite || svgElementReachesOut(xml);
                if (xml.name() != QLatin1String("image"))
                    break;
                for (const QXmlStreamAttribute& a : xml.attributes()) {
                    if (a.name() != QLatin1String("href") || !svgImageRefIsData(a.value()))
                        continue;
                    const QString ref = a.value().toString();
                    auto known = checked.constFind(ref);
                    if (known == checked.constEnd())
                        known = checked.insert(ref, svgEmbeddedPicture(ref));
                    EmbeddedPicture picture = *known;
                    picture.keep = picture.keep && embedded.size() < kMaxEmbeddedPictures &&
                        embeddedPixels + picture.pixels <= kMaxEmbeddedPixelsInAll;
                    if (picture.keep)
                        embeddedPixels += picture.pixels;
                    rewrite = rewrite || !picture.keep || picture.href != ref;
                    embedded.append(std::move(picture));
                }
                break;
            case QXmlStreamReader::Characters:
                expansion.characters(xml.text());
                break;
            case QXmlStreamReader::EndElement:
                expansion.endElement();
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
    const SvgExpansion::Totals walked = expansion.totals(kMaxWalkedElements + kMaxWalkedTextCharacters + 1);
    if (walked.loop)
        return refuse(QStringLiteral("the SVG has a <use> that reaches itself"));
    if (walked.elements > kMaxWalkedElements)
        return refuse(QStringLiteral("drawing the SVG walks more than %1 elements").arg(kMaxWalkedElements));
    if (walked.textCharacters > kMaxWalkedTextCharacters)
        return refuse(
            QStringLiteral("drawing the SVG lays out more than %1 characters of text").arg(kMaxWalkedTextCharacters));
    if (!rewrite)
        return svg;

    QByteArray out;
    qsizetype nextPicture = 0;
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
        const bool image = xml.name() == QLatin1String("image");
        QStringList pictures; // the data: references as they will be read
        bool dropped = image && svgElementReachesOut(xml);
        for (const QXmlStreamAttribute& a : xml.attributes())
            if (image && a.name() == QLatin1String("href") && svgImageRefIsData(a.value())) {
                const EmbeddedPicture picture = embedded.value(nextPicture++);
                dropped = dropped || !picture.keep;
                pictures << picture.href;
            }
        if (dropped) {
            // A picture made only of what it names has nothing of its own to draw. The pictures
            // of what it holds are passed over with it, so the next one read is the next checked.
            for (int depth = 1; depth > 0 && !xml.atEnd();) {
                const QXmlStreamReader::TokenType inner = xml.readNext();
                if (inner == QXmlStreamReader::EndElement)
                    --depth;
                if (inner != QXmlStreamReader::StartElement)
                    continue;
                ++depth;
                nextPicture += svgDataPictureCount(xml);
            }
            continue;
        }
        // By the names as written: with prefixes taken as names, namespace declarations are
        // attributes like the others.
        writer.writeStartElement(xml.qualifiedName().toString());
        for (const QXmlStreamAttribute& a : xml.attributes()) {
            if (svgAttrReachesOut(xml.name(), a))
                continue;
            const bool picture = image && a.name() == QLatin1String("href") && svgImageRefIsData(a.value());
            writer.writeAttribute(a.qualifiedName().toString(), picture ? pictures.takeFirst() : a.value().toString());
        }
    }
    if (xml.hasError() || writer.hasError())
        return refuse(QStringLiteral("the SVG could not be rewritten: %1").arg(xml.errorString()));
    return out;
}
