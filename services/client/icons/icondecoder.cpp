#include "services/client/icons/icondecoder.h"

#include "services/client/icons/pngchunks.h"
#include "services/client/icons/svgowncontent.h"

#include <QBuffer>
#include <QImageReader>

#include <atomic>

QSize iconDecodeSize(const QSize& declared, const QSize& bound)
{
    if (declared.isEmpty() || bound.isEmpty())
        return {};
    if (declared.width() <= bound.width() && declared.height() <= bound.height())
        return declared;
    const QSize fitted = declared.scaled(bound, Qt::KeepAspectRatio);
    return QSize(qMax(1, fitted.width()), qMax(1, fitted.height()));
}

namespace {
std::atomic<SvgIconDrawer> g_svgIconDrawer {nullptr};

qint64 iconBytesPerPixel(QImage::Format f)
{
    const int depth = f == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(f).bitsPerPixel();
    return qMax(1, (depth + 7) / 8);
}

// Readers that scale as they read, so that the whole picture is never held: Qt's JPEG reader
// decodes at a fraction, its PNG reader scales rows as they come when it decodes into 32 bits
// per pixel. (An SVG is drawn at the size asked for by the SVG drawer.)
bool iconScalesWhileReading(const QByteArray& format, QImage::Format decodesTo)
{
    if (format == "jpeg" || format == "jpg")
        return true;
    return format == "png" &&
        (decodesTo == QImage::Format_RGB32 || decodesTo == QImage::Format_ARGB32 ||
         decodesTo == QImage::Format_ARGB32_Premultiplied);
}
DecodedIcon iconDecode(const QByteArray& data, const QByteArray& format, const QSize& bound, qint64 maxBytes,
                       bool sizeOnly)
{
    DecodedIcon out;
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray kind = format.isEmpty() ? QImageReader::imageFormat(&buffer) : format.toLower();
    if (kind == "svgz") {
        out.error = QStringLiteral("compressed SVG is not taken");
        return out;
    }
    const bool svg = kind == "svg";
    // Qt's readers get a canonical form only: an SVG's own content, a PNG's drawn chunks (bytes
    // that are no PNG at all are left to the reader, which says so).
    if (svg || (kind == "png" && hasPngSignature(data))) {
        buffer.close();
        bytes = svg ? svgOwnContent(data, &out.error) : pngDrawnChunks(data, &out.error);
        if (bytes.isEmpty())
            return out;
        buffer.open(QIODevice::ReadOnly);
    }
    // The named format only: bytes of another kind must not reach another reader (an SVG
    // reader for a file called .png would not have been checked).
    QImageReader reader(&buffer, kind);
    reader.setAutoDetectImageFormat(false);
    if (svg && !reader.canRead())
        return out; // no SVG plug-in here: the text is drawn where it is shown
    out.declared = reader.size();
    const QSize target = iconDecodeSize(out.declared, bound);
    if (target.isEmpty()) {
        out.error = QStringLiteral("the picture does not say its size (%1)").arg(reader.errorString());
        return out;
    }
    if (sizeOnly)
        return out;
    const QImage::Format decodesTo = reader.imageFormat();
    const qint64 kept = qint64(target.width()) * target.height() * qMax<qint64>(4, iconBytesPerPixel(decodesTo));
    if (maxBytes >= 0 && kept > maxBytes) {
        out.overLimit = true;
        out.error = QStringLiteral("decoded at %1 x %2 it would take %3 bytes, more than the %4 left")
                        .arg(target.width())
                        .arg(target.height())
                        .arg(kept)
                        .arg(maxBytes);
        return out;
    }
    if (svg) {
        const SvgIconDrawer draw = g_svgIconDrawer.load();
        if (!draw) {
            out.error = QStringLiteral("no SVG drawer here");
            return out;
        }
        out.image = draw(bytes, target, &out.error);
        return out;
    }
    if (target == out.declared || iconScalesWhileReading(kind, decodesTo)) {
        if (target != out.declared)
            reader.setScaledSize(target);
        out.image = reader.read();
    } else {
        const qint64 whole = qint64(out.declared.width()) * out.declared.height() * iconBytesPerPixel(decodesTo);
        if (whole > kMaxWholeDecodeBytes) {
            out.error = QStringLiteral("a picture of %1 x %2 is too large to decode")
                            .arg(out.declared.width())
                            .arg(out.declared.height());
            return out;
        }
        QImage image = reader.read();
        // Nearest pixels first, in the picture's own format: a smooth scale of the whole would
        // first convert all of it to 32 bits per pixel.
        if (!image.isNull() && (image.width() > 2 * target.width() || image.height() > 2 * target.height()))
            image = image.scaled(target * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        if (!image.isNull())
            out.image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (out.image.isNull())
        out.error = QStringLiteral("not a picture: %1").arg(reader.errorString());
    return out;
}
} // namespace

void setSvgIconDrawer(SvgIconDrawer drawer)
{
    g_svgIconDrawer.store(drawer);
}

DecodedIcon decodeIcon(const QByteArray& data, const QByteArray& format, const QSize& bound, qint64 maxBytes)
{
    return iconDecode(data, format, bound, maxBytes, false);
}

DecodedIcon readIconSize(const QByteArray& data, const QByteArray& format)
{
    return iconDecode(data, format, QSize(kMaxIconSide, kMaxIconSide), -1, true);
}
