#pragma once
// Reading SVG text that may come from outside: a size cap checked before the parser sees it,
// and the picture's natural size as the document declares it.
#include <QByteArray>
#include <QSizeF>

class QSvgRenderer;

// Loads `svg` into `renderer` when it is at most `maxBytes` long and parses; otherwise the
// renderer is emptied. True when the renderer holds a drawable picture.
bool loadCappedSvg(QSvgRenderer& renderer, const QByteArray& svg, qint64 maxBytes);

// The width and height the root element declares (plain numbers or "px"), else the view box's;
// empty when neither is readable. Fractions are kept.
QSizeF svgNaturalSize(const QByteArray& svg);
