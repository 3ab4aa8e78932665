#pragma once
// svgOwnContent(): SVG text from outside reduced to what it draws from its own content.
// Qt's SVG reader opens local files that a document names (an <image> by path or file: address,
// an xml-stylesheet instruction); a picture from a server must not make the program read them.
#include <QByteArray>
#include <QString>

// The SVG text without references to anything outside itself: an href (with any prefix) that is
// neither an element of the document ("#id", no "/") nor a data: address is removed, and an
// <image> is its own only by a data: address (Qt reads anything else it names as a file path,
// "#..." too): one that names anything else is dropped whole. Processing instructions are
// dropped. A data: picture stays, as the bytes that were checked (a PNG without its text
// chunks), unless it is an SVG, a raster of more than 1024 x 1024 pixels (Qt decodes it whole),
// past 4 such pixels' worth or 64 pictures in all, or a PNG whose chunks are broken: that
// <image> is dropped too. Text that needs none of this comes back unchanged. A document with a
// DOCTYPE (and so any entity declaration), with more elements or more attributes on one element
// than an XML reader is given (svgPrescan, before any reader reads it), that is not well-formed
// XML, with a gradient of more than 256 stops, or whose drawing walks more than 100,000 elements
// or 10,000 characters of text counting what each <use> repeats (SvgExpansion), is refused:
// empty, with the reason in `why`.
QByteArray svgOwnContent(const QByteArray& svg, QString* why = nullptr);
