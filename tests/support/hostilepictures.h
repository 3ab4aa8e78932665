#pragma once
// Hostile pictures: small files that a peer could send whose real cost lies in reading or drawing them.
// Each is made here, under the icon cap on the wire (1 MiB), for the decoder's and the program's tests.
#include "tests/support/pictures.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <zlib.h>

#include <vector>

// A polyline lying left of a picture of `side` pixels that folds back on itself at near-zero
// angles (its folds `span` units apart in all), stroked `width` units wide with a miter limit of a
// million: every fold throws a spike thousands of units long across the picture (about 12 bytes a
// vertex).
inline QByteArray miterPolylineSvg(int vertices, int side = 512, double width = 1, double span = 8)
{
    QByteArray points;
    points.reserve(vertices * 16);
    for (int i = 0; i < vertices; ++i) {
        const double y = 10 + span * i / vertices;
        points += (i % 2 == 0 ? QByteArray("-200,") : QByteArray("-10,")) + QByteArray::number(y, 'f', 4) + ' ';
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + QByteArray::number(side) + "\" height=\"" +
        QByteArray::number(side) +
        "\" viewBox=\"0 0 100 100\"><polyline fill=\"none\" stroke=\"#224488\" stroke-width=\"" +
        QByteArray::number(width) + "\" stroke-linejoin=\"miter\" stroke-miterlimit=\"1000000\" points=\"" + points +
        "\"/></svg>";
}

// One <rect> with `count` attributes of its own (about 11 bytes each).
inline QByteArray manyAttributesSvg(int count)
{
    QByteArray attributes;
    attributes.reserve(count * 12);
    for (int i = 0; i < count; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"0\"";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><rect width=\"16\" height=\"16\" "
           "fill=\"#22aa66\"" +
        attributes + "/></svg>";
}

// `ids` groups that all carry one id and `uses` <use> elements that refer to it.
inline QByteArray duplicateIdsSvg(int ids, int uses)
{
    QByteArray body;
    body.reserve(ids * 11 + uses * 18);
    for (int i = 0; i < ids; ++i)
        body += "<g id=\"d\"/>";
    for (int i = 0; i < uses; ++i)
        body += "<use href=\"#d\"/>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">" + body + "</svg>";
}

// A rectangle filled with a gradient of `stops` stops.
inline QByteArray gradientStopsSvg(int stops)
{
    QByteArray body;
    body.reserve(stops * 19);
    for (int i = 0; i < stops; ++i)
        body += "<stop offset=\"0\"/>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><linearGradient id=\"g\">" + body +
        "</linearGradient><rect width=\"16\" height=\"16\" fill=\"url(#g)\"/></svg>";
}

// `groups` empty groups side by side.
inline QByteArray emptyGroupsSvg(int groups)
{
    QByteArray body;
    body.reserve(groups * 4);
    for (int i = 0; i < groups; ++i)
        body += "<g/>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">" + body + "</svg>";
}

// A PNG of `width` x `height` whose every byte of image data is zero (transparent black, rows
// unfiltered), so that the data deflates about a thousandfold: colour type 6 (RGBA, 8 bits), and
// Adam7-interlaced when `interlaced`.
inline QByteArray zeroPng(int width, int height, bool interlaced)
{
    const auto be32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    const auto rowsOf = [](qint64 w, qint64 h) { return w > 0 && h > 0 ? h * (1 + 4 * w) : 0; };
    qint64 raw = 0;
    if (!interlaced) {
        raw = rowsOf(width, height);
    } else {
        // The seven passes: starting column and row, then the steps between them.
        const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : pass)
            raw += rowsOf((width - p[0] + p[2] - 1) / p[2], (height - p[1] + p[3] - 1) / p[3]);
    }
    z_stream z {};
    deflateInit(&z, Z_BEST_COMPRESSION);
    const QByteArray zeros(4 * 1024 * 1024, '\0');
    std::vector<char> out(1024 * 1024);
    QByteArray packed;
    for (qint64 left = raw; left >= 0;) {
        const qint64 now = qMin<qint64>(left, zeros.size());
        left -= now;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        z.avail_in = uInt(now);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            rc = deflate(&z, flush);
            packed.append(out.data(), qsizetype(out.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (left == 0)
            break;
    }
    deflateEnd(&z);
    const QByteArray header =
        be32(quint32(width)) + be32(quint32(height)) + QByteArray::fromHex(interlaced ? "0806000001" : "0806000000");
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", packed) +
        pngChunk("IEND", QByteArray());
}

// A progressive JPEG of a few hundred bytes whose frame header declares `side` x `side` pixels: a
// 16-pixel picture written progressively, its size then changed. The scans end long before the
// picture does; a reader that buffers the whole picture holds all of it nonetheless.
inline QByteArray progressiveJpeg(int side)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(0xFF22AA66);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, "jpeg");
    w.setProgressiveScanWrite(true);
    w.write(small);
    // The frame header (SOF2): marker, length, precision, then height and width.
    const qsizetype sof = bytes.indexOf(QByteArray::fromHex("ffc2"));
    if (sof < 0)
        return {};
    for (qsizetype at : {sof + 5, sof + 7}) {
        bytes[at] = char(side >> 8);
        bytes[at + 1] = char(side & 0xFF);
    }
    return bytes;
}

// Every hostile picture above, as the tests feed them in.
struct HostilePicture {
    const char* name;
    const char* tag; // short, for figures and file names
    QByteArray data;
    QByteArray format; // "svg", "png", "jpg"
    const char* refusal; // what its refusal says when the program refuses it before decoding; empty: not known
};

inline std::vector<HostilePicture> hostilePictures()
{
    return {
        {"a polyline of 2,000 near-zero miter joins", "miter2k", miterPolylineSvg(2000), "svg", ""},
        {"a polyline of 20,000 near-zero miter joins", "miter20k", miterPolylineSvg(20000, 100, 2, 80), "svg", ""},
        {"a <rect> with 95,000 attributes", "attributes", manyAttributesSvg(95000), "svg", ""},
        {"45,000 duplicate ids with 31,000 <use>", "duplicateIds", duplicateIdsSvg(45000, 31000), "svg", ""},
        {"44,000 gradient stops", "gradientStops", gradientStopsSvg(44000), "svg", ""},
        {"99,000 empty groups", "emptyGroups", emptyGroupsSvg(99000), "svg", ""},
        {"a 16000 x 16000 RGBA PNG whose data deflates a thousandfold", "idatBomb", zeroPng(16000, 16000, false), "png",
         ""},
        {"an interlaced 5600 x 5600 RGBA PNG", "interlaced", zeroPng(5600, 5600, true), "png", "too large to decode"},
        {"a progressive JPEG declaring 16000 x 16000", "progressive16k", progressiveJpeg(16000), "jpg",
         "too large to decode"},
        {"a progressive JPEG declaring 30000 x 30000", "progressive30k", progressiveJpeg(30000), "jpg",
         "too large to decode"},
    };
}
