#pragma once
// svgPrescan(): a byte-level look at SVG text for what would make an XML reader slow, before any reader reads it.
// Qt's XML reader compares each attribute of an element with every earlier one (a few kilobytes
// of attributes on one element take it seconds), and its SVG reader spends time and memory on
// every element it keeps. This pass reads the bytes once, in time linear in their length, and
// counts what those costs grow with.
#include <QByteArray>
#include <QString>

// Attributes one element may have; an ordinary drawing gives an element a few, an editor's a few
// dozen.
inline constexpr int kMaxSvgAttributesPerElement = 64;
// Elements one document may have (the SVG reader builds each one: an empty group takes it about
// 4 us and 1.4 KB); an icon has a few hundred.
inline constexpr qint64 kMaxSvgElements = 20000;

// Namespace declarations one document may make: with namespaces resolved, Qt's XML reader looks
// each prefix up through every declaration in scope (24,000 declarations, 900 KB: over a second);
// a drawing makes a few.
inline constexpr int kMaxSvgNamespaceDeclarations = 256;

// Empty when `svg` is within the bounds above and has no DOCTYPE; otherwise why not. Markup is
// found as a reader finds it (comments, CDATA sections and processing instructions are passed
// over, quoted values inside a tag are skipped); every "=" outside quotes within a tag counts as
// an attribute, one whose name begins with "xmlns" as a namespace declaration too, so a reader
// never sees more than were counted.
QString svgPrescan(const QByteArray& svg);
