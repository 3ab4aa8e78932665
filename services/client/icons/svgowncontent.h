#pragma once
// svgOwnContent(): SVG text from outside reduced to what it draws from its own content.
// Qt's SVG reader opens local files that a document names (an <image> by path or file: address,
// an xml-stylesheet instruction); a picture from a server must not make the program read them.
#include <QByteArray>
#include <QString>

// The SVG text without references to anything outside itself: an href (with any prefix) that
// is neither "#..." nor a data: address is removed, an <image> that names one is dropped whole,
// and processing instructions are dropped. A data: picture stays unless it is an SVG or a
// raster of more than 1024 x 1024 pixels (Qt decodes it whole): that <image> is dropped too. Text that needs none of
// this comes back unchanged. A document with a DOCTYPE (and so any entity declaration) or that is not well-formed XML
// is refused: empty, with the reason in `why`.
QByteArray svgOwnContent(const QByteArray& svg, QString* why = nullptr);
