#pragma once
// Pictures: offscreen pictures of widgets for tests, kept as PNG files for a reviewer, and the pictures tests feed in.
// Rendered into an image (no window needed); the files go below the build folder
// ("pictures/<test program>/<name>.png").
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QWidget>

#include <zlib.h>

#include <algorithm>
#include <functional>

// The bytes of `image` in a file format ("PNG", "JPG"), as a server or a file holds them.
inline QByteArray encodedImage(const QImage& image, const char* format = "PNG")
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, format);
    return bytes;
}

// A picture of one colour in a file format.
inline QByteArray solidImage(QRgb colour, const char* format = "PNG", QSize size = QSize(8, 8))
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(colour);
    return encodedImage(img, format);
}

// One PNG chunk: length, type, data and CRC.
inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    const auto be32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    const QByteArray body = type + data;
    return be32(quint32(data.size())) + body +
        be32(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
}

// A picture of one colour, `side` pixels square, made of its critical chunks alone (IHDR, IDAT,
// IEND): 8-bit RGBA rows, unfiltered.
inline QByteArray pngOfCriticalChunks(QRgb colour, int side)
{
    const auto be32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    const char rgba[4] = {char(qRed(colour)), char(qGreen(colour)), char(qBlue(colour)), char(qAlpha(colour))};
    QByteArray rows;
    for (int y = 0; y < side; ++y) {
        rows += '\0';
        for (int x = 0; x < side; ++x)
            rows += QByteArray(rgba, 4);
    }
    QByteArray packed(int(compressBound(uLong(rows.size()))), Qt::Uninitialized);
    uLongf packedSize = uLongf(packed.size());
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.constData()),
              uLong(rows.size()), Z_BEST_COMPRESSION);
    packed.truncate(int(packedSize));
    // Width, height, 8 bits, colour type 6 (RGBA), deflate, adaptive filtering, no interlace.
    const QByteArray header = be32(quint32(side)) + be32(quint32(side)) + QByteArray::fromHex("0806000000");
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", packed) +
        pngChunk("IEND", QByteArray());
}

// `png` with `chunks` inserted right after its header chunk (the signature's 8 bytes and
// IHDR's 25).
inline QByteArray pngWithChunksAfterHeader(const QByteArray& png, const QByteArray& chunks)
{
    return png.left(33) + chunks + png.mid(33);
}

// A picture of one colour, `side` pixels square, that carries `chunks` compressed text chunks
// (zTXt) each inflating to `inflatedBytes`: a deflate bomb in its text, small on the wire.
inline QByteArray pngWithTextBombs(QRgb colour, int chunks, int inflatedBytes, int side = 16)
{
    const QByteArray text(inflatedBytes, 'A');
    QByteArray packed(int(compressBound(uLong(text.size()))), Qt::Uninitialized);
    uLongf packedSize = uLongf(packed.size());
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(text.constData()),
              uLong(text.size()), Z_BEST_COMPRESSION);
    packed.truncate(int(packedSize));
    QByteArray all;
    for (int i = 0; i < chunks; ++i)
        // Keyword, its NUL, compression method 0, the zlib stream.
        all += pngChunk("zTXt", "Comment" + QByteArray::number(i) + QByteArray(2, '\0') + packed);
    return pngWithChunksAfterHeader(solidImage(colour, "PNG", QSize(side, side)), all);
}

// An SVG of `paths` lines stroked 900 units wide in a view box of 1,000 with round-capped dashes
// of one unit: about 90 bytes a line, and about a tenth of a second a line for a raster painter at
// 128 pixels (200 lines: 18 KB and over 20 s).
inline QByteArray dashedStrokesSvg(int paths)
{
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 1000 1000\">";
    for (int i = 0; i < paths; ++i)
        svg += "<path d=\"M0 " + QByteArray::number(i * 5 % 1000) + " L1000 " +
            QByteArray::number(1000 - i * 5 % 1000) +
            "\" stroke=\"#000\" stroke-width=\"900\" stroke-linecap=\"round\" stroke-dasharray=\"1\"/>";
    return svg + "</svg>";
}

// An SVG of `texts` lines of 34 letters at 300 units in a view box of 1,000, outlined with a
// stroke: about 110 bytes a line; a renderer lays each out as outlines and strokes them (3,000
// lines: 330 KB and seconds at 32 pixels).
inline QByteArray strokedTextsSvg(int texts)
{
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 1000 1000\">";
    for (int i = 0; i < texts; ++i)
        svg += "<text x=\"0\" y=\"" + QByteArray::number(i % 1000) +
            "\" font-size=\"300\" stroke=\"#000\" stroke-width=\"9\">" + QByteArray(34, 'W') + "</text>";
    return svg + "</svg>";
}

// An SVG of `levels` groups, each using the one below ten times, over one rectangle that fills
// its 16 pixels in #22aa66: a few hundred bytes that name 10^levels rectangles.
inline QByteArray nestedUsesSvg(int levels)
{
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                     "width=\"16\" height=\"16\"><defs><rect id=\"l0\" width=\"16\" height=\"16\" fill=\"#22aa66\"/>";
    for (int l = 1; l <= levels; ++l) {
        svg += "<g id=\"l" + QByteArray::number(l) + "\">";
        for (int i = 0; i < 10; ++i)
            svg += "<use xlink:href=\"#l" + QByteArray::number(l - 1) + "\"/>";
        svg += "</g>";
    }
    return svg + "</defs><use xlink:href=\"#l" + QByteArray::number(levels) + "\"/></svg>";
}

inline QImage renderWidget(QWidget& w)
{
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

inline QString savePicture(const QImage& img, const QString& name)
{
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/pictures/") + program;
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + QStringLiteral(".png");
    img.save(path);
    return path;
}

// Pixels of the rectangle (cut to the image) for which `want` holds: a probe of what was drawn.
inline int countPixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& want)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += want(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// The right-most column of `area` that holds a dark pixel (text ink: grey below `darkerThan`), or -1.
inline int rightmostInk(const QImage& image, const QRect& area, int darkerThan = 128)
{
    const QRect r = area.intersected(image.rect());
    for (int x = r.right(); x >= r.left(); --x)
        if (countPixels(image, QRect(x, r.top(), 1, r.height()),
                        [darkerThan](QRgb c) { return qGray(c) < darkerThan; }) > 0)
            return x;
    return -1;
}

// Whether the line of text drawn in `band` ends with "…": the ink of its last few pixels' width lies
// within a few pixels' height, as three dots on the baseline do and no letter does.
inline bool endsWithEllipsis(const QImage& image, const QRect& band)
{
    const int right = rightmostInk(image, band);
    if (right < 0)
        return false;
    int top = band.bottom(), bottom = band.top();
    for (int y = band.top(); y <= band.bottom(); ++y)
        if (countPixels(image, QRect(right - 6, y, 7, 1), [](QRgb c) { return qGray(c) < 128; }) > 0) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    return bottom - top <= 3;
}
