/*
 * Setters for the inspector's node and column looks: each stores its value and calls changed,
 * which runs onChanged when one is set. Widths and heights are clamped at zero, and some setters
 * return early when nothing changes while the rest notify on every call. glyph picks the expand or
 * collapse image for a row, rowHeight turns the height mode into pixels, and glyphItem wraps raw
 * image bytes in a BitmapItem whose format comes from the file name.
 */
#include "ui/inspector/ixappearance.h"

#include "services/client/icons/icondecoder.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

void txixNodeAppearance::changed()
{
    // onChanged is tested first, so an appearance with no listener takes changes without notifying
    // anyone.
    if (onChanged)
        onChanged();
}

void txixNodeAppearance::setExpandArea(int width, int height)
{
    // Negative sizes become zero, so (-5, 20) is stored as (0, 20) and a repeat of it is a no-op.
    width = std::max(0, width);
    height = std::max(0, height);
    if (width == m_expandWidth && height == m_expandHeight)
        return;
    m_expandWidth = width;
    m_expandHeight = height;
    changed();
}

void txixNodeAppearance::setExpandGlyphs(const BitmapItem& glyph)
{
    // One glyph fills both the normal and the large slot.
    m_expand = glyph;
    m_expandLarge = glyph;
    changed();
}

void txixNodeAppearance::setCollapseGlyphs(const BitmapItem& glyph)
{
    m_collapse = glyph;
    m_collapseLarge = glyph;
    changed();
}

const BitmapItem& txixNodeAppearance::glyph(bool expanded, bool large) const
{
    // An expanded node shows the collapse glyph and a collapsed node the expand glyph; the large
    // one is used only when asked for and holding data, else the normal one.
    const BitmapItem& big = expanded ? m_collapseLarge : m_expandLarge;
    if (large && !big.data.isEmpty())
        return big;
    return expanded ? m_collapse : m_expand;
}

void txixNodeAppearance::removeExpandGlyphs()
{
    // Nothing is signalled when both expand glyphs were already empty.
    if (m_expand.data.isEmpty() && m_expandLarge.data.isEmpty())
        return;
    m_expand = {};
    m_expandLarge = {};
    changed();
}

void txixNodeAppearance::setFixedHeight(float height)
{
    // Any height above zero selects fixed mode; zero or less selects variable mode and stores 0,
    // so -3 is stored as variable mode with height 0.
    const txixHeightMode mode = height > 0 ? txixHeightMode::nhmFixed : txixHeightMode::nhmVariable;
    const float h = height > 0 ? height : 0.f;
    if (mode == m_heightMode && h == m_fixedHeight)
        return;
    m_heightMode = mode;
    m_fixedHeight = h;
    changed();
}

void txixNodeAppearance::setVariableMinimumHeight(int height)
{
    height = std::max(0, height);
    if (height == m_minHeight)
        return;
    m_minHeight = height;
    changed();
}

int txixNodeAppearance::rowHeight(int contentHeight) const
{
    // The fixed height is rounded half away from zero, so 20.5 gives 21; variable mode never goes
    // below the minimum, so a minimum of 18 with content of 12 gives 18.
    if (m_heightMode == txixHeightMode::nhmFixed)
        return int(std::lround(m_fixedHeight));
    return std::max(m_minHeight, contentHeight);
}

void txixNodeAppearance::setSelectionArea(txixSelectionArea a)
{
    if (a == m_selectionArea)
        return;
    m_selectionArea = a;
    changed();
}

void txixNodeAppearance::setStroke(const txixStrokeLook& s)
{
    m_stroke = s;
    changed();
}

void txixNodeAppearance::setStrokeColor(TAlphaColor c)
{
    m_stroke.color = c;
    changed();
}

void txixNodeAppearance::setFillColor(TAlphaColor c)
{
    m_fill.color = c;
    changed();
}

void txixNodeAppearance::setFillKind(TBrushKind k)
{
    m_fill.kind = k;
    changed();
}

void txixNodeAppearance::setShowFocus(bool on)
{
    // There is no equality check, so setting the same value notifies again.
    m_showFocus = on;
    changed();
}

void txixNodeAppearance::setShowLines(bool on)
{
    m_showLines = on;
    changed();
}

void txixNodeAppearance::setColumnStroke(TBrushKind k)
{
    m_columnStroke = k;
    changed();
}

void txixColumnAppearance::changed()
{
    if (onChanged)
        onChanged();
}

void txixColumnAppearance::setHeaderHeight(int height)
{
    height = std::max(0, height);
    if (height == m_headerHeight)
        return;
    m_headerHeight = height;
    changed();
}

void txixColumnAppearance::setStretch(bool on)
{
    m_stretch = on;
    changed();
}

void txixColumnAppearance::setStretchAll(bool on)
{
    m_stretchAll = on;
    changed();
}

void txixColumnAppearance::setFillEmptySpaces(bool on)
{
    m_fillEmptySpaces = on;
    changed();
}

void txixColumnAppearance::setOptimizedColumnDisplay(bool on)
{
    m_optimized = on;
    changed();
}

void txixColumnAppearance::setColumnStroke(TBrushKind k)
{
    m_columnStroke = k;
    changed();
}

void txixColumnAppearance::setHeaderStroke(TBrushKind k)
{
    m_headerStroke = k;
    changed();
}

BitmapItem glyphItem(const QString& name, const QByteArray& data, const QString& fileName)
{
    BitmapItem item;
    item.name = name;
    item.data = data;
    // The format is the lower-cased suffix, so Arrow.PNG gives png; the declared size is read only
    // when isSvg() is false and there is data, else the item keeps its default size.
    item.format = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (!item.isSvg() && !data.isEmpty())
        item.size = readIconSize(data, item.format).declared;
    return item;
}
