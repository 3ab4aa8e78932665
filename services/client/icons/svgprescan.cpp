/*
 * Scans SVG bytes once, before any XML reader, and refuses a document that has a DOCTYPE, too many
 * elements, too many attributes on one element or too many namespace declarations. Each '<'
 * outside comments, CDATA sections and processing instructions opens a tag, which is walked to its
 * '>' with quoted values skipped.
 */
#include "services/client/icons/svgprescan.h"

namespace {
// The index just past the first `end` at or after `from`, or the text's length.
qsizetype svgPrescanPast(const QByteArray& svg, qsizetype from, const char* end)
{
    const qsizetype at = svg.indexOf(end, from);
    // Unterminated markup runs to the end: in "<!-- x" no "-->" is found, so the scan stops there.
    return at < 0 ? svg.size() : at + qsizetype(qstrlen(end));
}

bool svgPrescanAt(const QByteArray& svg, qsizetype at, const char* text)
{
    return QByteArrayView(svg).sliced(at).startsWith(QByteArrayView(text));
}
} // namespace

QString svgPrescan(const QByteArray& svg)
{
    qint64 elements = 0;
    int declarations = 0;
    const qsizetype n = svg.size();
    // After a tag, i rests on its '>' (or on n), so the next search starts there; at n, indexOf
    // gives -1 and the loop ends.
    for (qsizetype i = svg.indexOf('<'); i >= 0 && i < n; i = svg.indexOf('<', i)) {
        if (svgPrescanAt(svg, i, "<!--")) {
            i = svgPrescanPast(svg, i + 4, "-->");
            continue;
        }
        if (svgPrescanAt(svg, i, "<![CDATA[")) {
            i = svgPrescanPast(svg, i + 9, "]]>");
            continue;
        }
        if (svgPrescanAt(svg, i, "<!DOCTYPE"))
            return QStringLiteral("the SVG has a DOCTYPE (entities are not taken)");
        if (svgPrescanAt(svg, i, "<?")) {
            i = svgPrescanPast(svg, i + 2, "?>");
            continue;
        }
        // Closing tags and other "<!" markup are walked too, but they count neither as elements
        // nor for attributes.
        const bool start = i + 1 < n && svg[i + 1] != '/' && svg[i + 1] != '!';
        if (start && ++elements > kMaxSvgElements)
            return QStringLiteral("the SVG has more than %1 elements").arg(kMaxSvgElements);
        // The tag, to its '>': values in quotes may hold any of '<', '>' and '='. An attribute's
        // name is the last word before its '='.
        int attributes = 0;
        qsizetype name = -1;
        bool space = true;
        for (++i; i < n && svg[i] != '>'; ++i) {
            const char c = svg[i];
            if (c == '"' || c == '\'') {
                const qsizetype close = svg.indexOf(c, i + 1);
                i = close < 0 ? n : close;
                space = true;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                space = true;
            } else if (c != '=') {
                // In `a="1" xmlns:b="2"` the '=' after xmlns:b finds name at its 'x', so it counts
                // as a declaration as well as an attribute.
                name = space ? i : name;
                space = false;
            } else if (start && ++attributes > kMaxSvgAttributesPerElement) {
                return QStringLiteral("an element of the SVG has more than %1 attributes")
                    .arg(kMaxSvgAttributesPerElement);
            } else if (start && name >= 0 && svgPrescanAt(svg, name, "xmlns") &&
                       ++declarations > kMaxSvgNamespaceDeclarations) {
                return QStringLiteral("the SVG declares more than %1 namespaces").arg(kMaxSvgNamespaceDeclarations);
            }
        }
    }
    return {};
}
