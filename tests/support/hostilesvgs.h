#pragma once
// Hostile SVGs: pictures made to cost an XML reader or a raster painter far more than their size, for tests and
// benches.
#include <QByteArray>

#include <cmath>

// A polyline below a view box of 100 that runs up and down `vertices` times, each turn so sharp
// that its miter reaches `reach` half widths (1 / sin of half the turn's angle) and under a miter
// limit that lets it: every turn at the top throws a spike across the picture and `reach` / 2
// units beyond (2,000 vertices, 25 KB: seconds at 128 pixels). A `join` of "round" or "bevel",
// or a `limit` under `reach`, draws the same polyline cheaply.
inline QByteArray miterSpikesSvg(int vertices, double reach = 5000, const char* join = "miter", double limit = 1e6)
{
    // Segments 100 units tall, leaning by half the turn's angle: tan(asin(1 / reach)).
    const double step = 100 / std::sqrt(reach * reach - 1);
    QByteArray points;
    for (int i = 0; i < vertices; ++i)
        points += QByteArray::number(5 + i * step, 'g', 10) + (i % 2 ? ",250 " : ",150 ");
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 100 100\"><polyline "
           "points=\"" +
        points + "\" fill=\"none\" stroke=\"#000\" stroke-width=\"1\" stroke-linejoin=\"" + join +
        "\" stroke-miterlimit=\"" + QByteArray::number(limit, 'g', 10) + "\"/></svg>";
}

// `curves` thick curves dashed with a pattern of `entries` dashes of `dash` units: far too dense
// to see, which Qt strokes solid (ten curves of 32 entries of 1e-5: a few milliseconds).
inline QByteArray tinyDashesSvg(int curves = 10, int entries = 32, double dash = 1e-5)
{
    QByteArray pattern;
    for (int i = 0; i < entries; ++i)
        pattern += (i ? "," : "") + QByteArray::number(dash, 'g', 10);
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 100 100\">";
    for (int i = 0; i < curves; ++i)
        svg += "<path d=\"M0 " + QByteArray::number(i * 10) + " C 30 -50 70 150 100 " + QByteArray::number(50 + i) +
            "\" stroke=\"#000\" stroke-width=\"4\" fill=\"none\" stroke-dasharray=\"" + pattern + "\"/>";
    return svg + "</svg>";
}

// One <rect> with `attributes` attributes of names of one length (95,000: 950 KB, which an XML
// reader that compares each attribute with every earlier one takes half a minute over).
inline QByteArray manyAttributesSvg(int attributes)
{
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><rect";
    for (int i = 0; i < attributes; ++i)
        svg += " a" + QByteArray::number(i).rightJustified(6, '0') + "=\"1\"";
    return svg + " width=\"16\" height=\"16\" fill=\"#22aa66\"/></svg>";
}

// `ids` groups that share one id, each of `size` rectangles, and `uses` <use> elements naming it.
inline QByteArray duplicateIdUsesSvg(int ids, int uses, int size = 0)
{
    QByteArray group = "<g id=\"a\">";
    for (int i = 0; i < size; ++i)
        group += "<rect width=\"1\" height=\"1\"/>";
    group += "</g>";
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                     "width=\"16\" height=\"16\"><defs>";
    for (int i = 0; i < ids; ++i)
        svg += group;
    svg += "</defs>";
    for (int i = 0; i < uses; ++i)
        svg += "<use xlink:href=\"#a\"/>";
    return svg + "</svg>";
}

// One gradient of `stops` stops filling the picture.
inline QByteArray gradientStopsSvg(int stops)
{
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><linearGradient id=\"g\">";
    for (int i = 0; i < stops; ++i)
        svg += "<stop offset=\"" + QByteArray::number(double(i) / stops, 'g', 6) + "\" stop-color=\"#" +
            (i % 2 ? "22aa66" : "000000") + "\"/>";
    return svg + "</linearGradient><rect width=\"16\" height=\"16\" fill=\"url(#g)\"/></svg>";
}

// `groups` empty groups, then a square.
inline QByteArray emptyGroupsSvg(int groups)
{
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">";
    for (int i = 0; i < groups; ++i)
        svg += "<g/>";
    return svg + "<rect width=\"16\" height=\"16\" fill=\"#22aa66\"/></svg>";
}
