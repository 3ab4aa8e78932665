#include "services/client/icons/svgowncontent.h"

#include "services/client/icons/pngchunks.h"
#include "services/client/icons/svgexpansion.h"
#include "services/client/icons/svgprescan.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <vector>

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
// Qt's SVG reader adds each stop of a gradient by a search through those before it (20,000 stops
// take it a quarter of a second); its gradients have a table of a few hundred colours.
constexpr int kMaxGradientStops = 256;

// What the first reading of a document found: why it is refused, whether it must be rewritten,
// and what becomes of each data: picture of an <image>, in reading order (the rewrite reads the
// same order).
struct SvgFirstRead {
    QString refusal;
    bool rewrite = false;
    QList<EmbeddedPicture> embedded;
};

// The data: pictures of the <image> the reader is at, appended to `read`: each distinct one is
// checked once, and pictures past the count or the pixels of all of them are dropped.
void svgCheckPictures(const QXmlStreamReader& xml, SvgFirstRead& read, QHash<QString, EmbeddedPicture>& checked,
                      qint64& embeddedPixels)
{
    for (const QXmlStreamAttribute& a : xml.attributes()) {
        if (a.name() != QLatin1String("href") || !svgImageRefIsData(a.value()))
            continue;
        const QString ref = a.value().toString();
        auto known = checked.constFind(ref);
        if (known == checked.constEnd())
            known = checked.insert(ref, svgEmbeddedPicture(ref));
        EmbeddedPicture picture = *known;
        picture.keep = picture.keep && read.embedded.size() < kMaxEmbeddedPictures &&
            embeddedPixels + picture.pixels <= kMaxEmbeddedPixelsInAll;
        if (picture.keep)
            embeddedPixels += picture.pixels;
        read.rewrite = read.rewrite || !picture.keep || picture.href != ref;
        read.embedded.append(std::move(picture));
    }
}

// Why what drawing walks is refused, if it is.
QString svgWalkRefusal(const SvgExpansion& expansion)
{
    const SvgExpansion::Totals walked = expansion.totals(kMaxWalkedElements + kMaxWalkedTextCharacters + 1);
    if (walked.loop)
        return QStringLiteral("the SVG has a <use> that reaches itself");
    if (walked.elements > kMaxWalkedElements)
        return QStringLiteral("drawing the SVG walks more than %1 elements").arg(kMaxWalkedElements);
    if (walked.textCharacters > kMaxWalkedTextCharacters)
        return QStringLiteral("drawing the SVG lays out more than %1 characters of text").arg(kMaxWalkedTextCharacters);
    return {};
}

// The document read once as Qt's SVG reader reads it.
SvgFirstRead svgReadOnce(const QByteArray& svg)
{
    SvgFirstRead read;
    QHash<QString, EmbeddedPicture> checked;
    qint64 embeddedPixels = 0;
    SvgExpansion expansion;
    std::vector<int> stops; // of each open element
    QXmlStreamReader xml(svg);
    svgReaderAsQtReads(xml);
    while (!xml.atEnd() && read.refusal.isEmpty()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            read.refusal = QStringLiteral("the SVG has a DOCTYPE (entities are not taken)");
            break;
        case QXmlStreamReader::ProcessingInstruction:
            read.rewrite = true;
            break;
        case QXmlStreamReader::StartElement:
            if (xml.name() == QLatin1String("stop") && !stops.empty() && ++stops.back() > kMaxGradientStops)
                read.refusal = QStringLiteral("a gradient of the SVG has more than %1 stops").arg(kMaxGradientStops);
            stops.push_back(0);
            expansion.startElement(xml.name(), xml.attributes());
            read.rewrite = read.rewrite || svgElementReachesOut(xml);
            if (xml.name() == QLatin1String("image"))
                svgCheckPictures(xml, read, checked, embeddedPixels);
            break;
        case QXmlStreamReader::Characters:
            expansion.characters(xml.text());
            break;
        case QXmlStreamReader::EndElement:
            if (!stops.empty())
                stops.pop_back();
            expansion.endElement();
            break;
        default:
            break;
        }
    }
    if (read.refusal.isEmpty() && xml.hasError())
        read.refusal =
            QStringLiteral("the SVG is not well-formed: %1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber());
    if (read.refusal.isEmpty())
        read.refusal = svgWalkRefusal(expansion);
    return read;
}

// `svg` written again without what reaches outside it: the outside references taken out of their
// elements, an <image> that names anything outside (or whose picture is dropped) left out with
// what it holds, the kept data: pictures as they were checked. Empty, with the reason in `why`,
// when it cannot be written.
QByteArray svgRewritten(const QByteArray& svg, const QList<EmbeddedPicture>& embedded, QString* why)
{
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
    if (xml.hasError() || writer.hasError()) {
        *why = QStringLiteral("the SVG could not be rewritten: %1").arg(xml.errorString());
        return {};
    }
    return out;
}
} // namespace

QByteArray svgOwnContent(const QByteArray& svg, QString* why)
{
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return QByteArray();
    };
    // Before any XML reader: what would make reading it slow.
    if (const QString tooMuch = svgPrescan(svg); !tooMuch.isEmpty())
        return refuse(tooMuch);
    const SvgFirstRead read = svgReadOnce(svg);
    if (!read.refusal.isEmpty())
        return refuse(read.refusal);
    if (!read.rewrite)
        return svg;
    QString error;
    const QByteArray out = svgRewritten(svg, read.embedded, &error);
    return out.isEmpty() ? refuse(error) : out;
}
