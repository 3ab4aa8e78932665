#pragma once
// SVG text: reading SVG text that may come from outside, with a size cap.
// A size cap checked before the parser sees it, and the picture's natural size as the document
// declares it.
#include <QByteArray>
#include <QSizeF>

class QSvgRenderer;

// The one cap on the SVG text any control draws: 1 MiB, the icon cache's own limit on an icon
// file (txIcons::MaxIconBytes), so whatever the cache keeps can be drawn; the program's own
// pictures are a few kilobytes.
inline constexpr qint64 kMaxSvgBytes = 1024 * 1024;

// Loads `svg` into `renderer` when it is at most kMaxSvgBytes long and parses; otherwise the
// renderer is emptied. The renderer gets the picture's own content only (svgOwnContent): no
// reference to a file or address outside it, and no DOCTYPE. True when the renderer holds a
// drawable picture.
bool loadCappedSvg(QSvgRenderer& renderer, const QByteArray& svg);

// The width and height the root element declares (plain numbers or "px"), else the view box's;
// empty when neither is readable. Fractions are kept.
QSizeF svgNaturalSize(const QByteArray& svg);
