#include "services/client/icons/icondecoder.h"

#include "services/client/icons/pictureworker.h"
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

// How a JPEG is coded: sequential (baseline or extended Huffman, SOF0/SOF1) and in how many
// scans. Entropy-coded data holds no marker (a 0xFF in it is followed by 0 or a restart marker),
// so one linear walk counts the scans.
struct JpegCoding {
    bool sequential = false;
    int scans = 0;
};
JpegCoding jpegCoding(const QByteArray& d)
{
    JpegCoding c;
    const auto* b = reinterpret_cast<const unsigned char*>(d.constData());
    const qsizetype n = d.size();
    qsizetype i = 2; // after SOI
    while (i + 4 <= n) {
        if (b[i] != 0xFF) {
            ++i;
            continue;
        }
        const unsigned char m = b[i + 1];
        if (m == 0xFF || m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
            ++i;
            continue;
        }
        if (m == 0xD9)
            break;
        const qsizetype length = qsizetype(b[i + 2]) << 8 | b[i + 3];
        if ((m >= 0xC0 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC)
            c.sequential = m == 0xC0 || m == 0xC1;
        if (m == 0xDA) {
            ++c.scans;
            // The scan's data runs to the next marker.
            for (i += 2 + length; i + 1 < n; ++i)
                if (b[i] == 0xFF && b[i + 1] != 0x00 && !(b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7))
                    break;
            continue;
        }
        i += 2 + length;
    }
    return c;
}

// The canonical PNG begins with its header chunk; its interlace method is the header's last byte.
bool pngInterlaced(const QByteArray& png)
{
    return png.size() > 28 && png.at(28) != 0;
}

// Readers that scale as they read, so that the whole picture is never held: Qt's JPEG reader
// decodes a sequential picture of one scan at a fraction, its PNG reader scales the rows of a
// picture that is not interlaced as they come when it decodes into 32 bits per pixel. A
// progressive (or multi-scan) JPEG keeps every coefficient of the picture, an interlaced PNG all
// of its rows. (An SVG is drawn at the size asked for by the SVG drawer.)
bool iconScalesWhileReading(const QByteArray& format, const QByteArray& data, QImage::Format decodesTo)
{
    if (format == "jpeg" || format == "jpg") {
        const JpegCoding c = jpegCoding(data);
        return c.sequential && c.scans == 1;
    }
    return format == "png" && !pngInterlaced(data) &&
        (decodesTo == QImage::Format_RGB32 || decodesTo == QImage::Format_ARGB32 ||
         decodesTo == QImage::Format_ARGB32_Premultiplied);
}

// What a reader that holds the whole picture keeps per pixel: a JPEG's coefficients (two bytes
// for each of up to three components) beside the 32-bit picture, else the picture alone.
qint64 iconWholeBytesPerPixel(const QByteArray& format, QImage::Format decodesTo)
{
    return format == "jpeg" || format == "jpg" ? 10 : iconBytesPerPixel(decodesTo);
}

// The first steps: the kind, and the bytes Qt's readers get (an SVG's own content, a PNG's drawn
// chunks). False, with the reason in `out`, when refused. Reducing an SVG to its own content
// reads it as XML, whose cost only the picture worker bounds: the program leaves that step to the
// worker (`ownSvg` false), which takes it first.
bool iconCanonical(const QByteArray& data, const QByteArray& format, DecodedIcon* out, QByteArray* kind,
                   QByteArray* bytes, bool ownSvg = true)
{
    *bytes = data;
    if (format.isEmpty()) {
        QBuffer probe(bytes);
        probe.open(QIODevice::ReadOnly);
        *kind = QImageReader::imageFormat(&probe);
    } else {
        *kind = format.toLower();
    }
    if (*kind == "svgz") {
        out->error = QStringLiteral("compressed SVG is not taken");
        return false;
    }
    if (*kind == "svg" && !ownSvg) {
        if (data.size() > kMaxPictureFrame / 2) {
            out->error = QStringLiteral("an SVG of %1 bytes is too large to draw").arg(data.size());
            return false;
        }
        return true;
    }
    // Bytes that are no PNG at all are left to the reader, which says so.
    if (*kind == "svg" || (*kind == "png" && hasPngSignature(data))) {
        *bytes = *kind == "svg" ? svgOwnContent(data, &out->error) : pngDrawnChunks(data, &out->error);
        if (bytes->isEmpty())
            return false;
    }
    return true;
}

// A raster's head: its declared size, the size it is decoded at and what its reader will hold,
// checked against the limits. False, with the reason in `out`, when refused or when `sizeOnly`.
bool iconRasterHead(QImageReader& reader, const QByteArray& kind, const QByteArray& bytes, const QSize& bound,
                    qint64 maxBytes, bool sizeOnly, DecodedIcon* out, QSize* target)
{
    out->declared = reader.size();
    *target = iconDecodeSize(out->declared, bound);
    if (target->isEmpty()) {
        out->error = QStringLiteral("the picture does not say its size (%1)").arg(reader.errorString());
        return false;
    }
    if (sizeOnly)
        return false;
    const QImage::Format decodesTo = reader.imageFormat();
    const qint64 kept = qint64(target->width()) * target->height() * qMax<qint64>(4, iconBytesPerPixel(decodesTo));
    if (maxBytes >= 0 && kept > maxBytes) {
        out->overLimit = true;
        out->error = QStringLiteral("decoded at %1 x %2 it would take %3 bytes, more than the %4 left")
                         .arg(target->width())
                         .arg(target->height())
                         .arg(kept)
                         .arg(maxBytes);
        return false;
    }
    if (*target == out->declared || iconScalesWhileReading(kind, bytes, decodesTo))
        return true;
    const qint64 whole =
        qint64(out->declared.width()) * out->declared.height() * iconWholeBytesPerPixel(kind, decodesTo);
    if (whole > kMaxWholeDecodeBytes) {
        out->error = QStringLiteral("a picture of %1 x %2 is too large to decode")
                         .arg(out->declared.width())
                         .arg(out->declared.height());
        return false;
    }
    return true;
}

DecodedIcon iconDecode(const QByteArray& data, const QByteArray& format, const QSize& bound, qint64 maxBytes,
                       bool sizeOnly, bool exact)
{
    DecodedIcon out;
    QByteArray kind, bytes;
    if (!iconCanonical(data, format, &out, &kind, &bytes))
        return out;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // The named format only: bytes of another kind must not reach another reader (an SVG
    // reader for a file called .png would not have been checked).
    QImageReader reader(&buffer, kind);
    reader.setAutoDetectImageFormat(false);
    const bool svg = kind == "svg";
    if (svg) {
        if (!reader.canRead())
            return out; // no SVG plug-in here: the text is drawn where it is shown
        out.declared = reader.size();
        const QSize target = exact ? bound : iconDecodeSize(out.declared, bound);
        if (target.isEmpty()) {
            out.error = QStringLiteral("the picture does not say its size (%1)").arg(reader.errorString());
            return out;
        }
        if (sizeOnly)
            return out;
        const qint64 kept = qint64(target.width()) * target.height() * 4;
        if (maxBytes >= 0 && kept > maxBytes) {
            out.overLimit = true;
            out.error = QStringLiteral("decoded at %1 x %2 it would take %3 bytes, more than the %4 left")
                            .arg(target.width())
                            .arg(target.height())
                            .arg(kept)
                            .arg(maxBytes);
            return out;
        }
        const SvgIconDrawer draw = g_svgIconDrawer.load();
        if (!draw) {
            out.error = QStringLiteral("no SVG drawer here");
            return out;
        }
        out.image = draw(bytes, target, &out.error);
        return out;
    }
    QSize target;
    if (!iconRasterHead(reader, kind, bytes, bound, maxBytes, sizeOnly, &out, &target))
        return out;
    if (target == out.declared || iconScalesWhileReading(kind, bytes, reader.imageFormat())) {
        if (target != out.declared)
            reader.setScaledSize(target);
        out.image = reader.read();
    } else {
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

// A length of the root element in user units (a plain number or "px"); 0 for anything else.
double svgRootLength(QByteArrayView text)
{
    QByteArray t = text.trimmed().toByteArray();
    if (t.endsWith("px"))
        t.chop(2);
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok && v > 0 && v < 1e9 ? v : 0;
}

// The size an SVG declares, read from its root element's attributes without an XML reader (one
// linear pass over the bytes): width and height, else the view box's; empty when neither is
// readable. A model of the renderer's own reading, good enough for what a set counts; the
// picture itself is read and drawn in the worker.
QSize svgDeclaredSize(const QByteArray& svg)
{
    qsizetype at = svg.indexOf("<svg");
    if (at < 0)
        return {};
    at += 4;
    QByteArrayView width, height, box;
    while (at < svg.size() && svg.at(at) != '>') {
        const char c = svg.at(at);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/') {
            ++at;
            continue;
        }
        const qsizetype eq = svg.indexOf('=', at);
        if (eq < 0 || eq + 1 >= svg.size())
            return {};
        const QByteArrayView name = QByteArrayView(svg).sliced(at, eq - at).trimmed();
        const char quote = svg.at(eq + 1);
        if (quote != '"' && quote != '\'')
            return {};
        const qsizetype end = svg.indexOf(quote, eq + 2);
        if (end < 0)
            return {};
        const QByteArrayView value = QByteArrayView(svg).sliced(eq + 2, end - eq - 2);
        if (name == "width")
            width = value;
        else if (name == "height")
            height = value;
        else if (name == "viewBox")
            box = value;
        at = end + 1;
    }
    const double w = svgRootLength(width), h = svgRootLength(height);
    if (w > 0 && h > 0)
        return QSize(qMax(1, qRound(w)), qMax(1, qRound(h)));
    const QList<QByteArray> parts = box.toByteArray().replace(',', ' ').simplified().split(' ');
    if (parts.size() == 4) {
        const double bw = svgRootLength(parts[2]), bh = svgRootLength(parts[3]);
        if (bw > 0 && bh > 0)
            return QSize(qMax(1, qRound(bw)), qMax(1, qRound(bh)));
    }
    return {};
}

// In this process: the checks that read no more than a raster's head, before the worker gets the
// picture. False, with the reason in `out`, when refused or when `sizeOnly` (a raster's size is
// read here).
bool iconFirstFilter(const QByteArray& kind, const QByteArray& bytes, const QSize& bound, qint64 maxBytes,
                     bool sizeOnly, DecodedIcon* out)
{
    if (kind == "svg")
        return true;
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, kind);
    reader.setAutoDetectImageFormat(false);
    QSize target;
    return iconRasterHead(reader, kind, bytes, bound, maxBytes, sizeOnly, out, &target);
}

DecodedIcon iconThroughWorker(const QByteArray& data, const QByteArray& format, const QSize& bound, qint64 maxBytes,
                              bool sizeOnly, const QString& what, QDeadlineTimer deadline)
{
    if (pictureWorkerProgram().isEmpty())
        return iconDecode(data, format, bound, maxBytes, sizeOnly, false);
    DecodedIcon out;
    PictureJob job;
    if (!iconCanonical(data, format, &out, &job.format, &job.data, false) ||
        !iconFirstFilter(job.format, job.data, bound, maxBytes, sizeOnly, &out))
        return out;
    // Loading a set reads only the size each picture declares: an SVG's from its root element
    // here, so that a set costs the worker nothing until a picture is drawn.
    if (sizeOnly) {
        out.declared = svgDeclaredSize(job.data);
        return out;
    }
    job.bound = bound;
    job.maxBytes = maxBytes;
    job.sizeOnly = sizeOnly;
    return runPictureJob(job, what, deadline).icon;
}
} // namespace

void setSvgIconDrawer(SvgIconDrawer drawer)
{
    g_svgIconDrawer.store(drawer);
}

DecodedIcon decodeIcon(const QByteArray& data, const QByteArray& format, const QSize& bound, qint64 maxBytes,
                       const QString& what)
{
    return iconThroughWorker(data, format, bound, maxBytes, false, what, QDeadlineTimer(QDeadlineTimer::Forever));
}

DecodedIcon drawSvgOver(const QByteArray& svg, const QSize& size, const QString& what)
{
    if (pictureWorkerProgram().isEmpty())
        return iconDecode(svg, "svg", size, -1, false, true);
    DecodedIcon out;
    PictureJob job;
    if (!iconCanonical(svg, "svg", &out, &job.format, &job.data, false))
        return out;
    job.bound = size;
    job.exact = true;
    return runPictureJob(job, what).icon;
}

DecodedIcon decodeIconHere(const QByteArray& data, const QByteArray& format, const QSize& bound, qint64 maxBytes,
                           bool sizeOnly, bool exact)
{
    return iconDecode(data, format, bound, maxBytes, sizeOnly, exact);
}

DecodedIcon readIconSize(const QByteArray& data, const QByteArray& format, const QString& what, QDeadlineTimer deadline)
{
    return iconThroughWorker(data, format, QSize(kMaxIconSide, kMaxIconSide), -1, true, what, deadline);
}
