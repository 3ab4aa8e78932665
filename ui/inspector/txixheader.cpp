/*
 * Draws each column header of the inspector. txixHeader's paintSection saves the painter, hands
 * the section to txix::paintHeader and restores it afterwards, so any clip, translation, font or
 * pen set while painting does not carry into the next section. paintHeader fills the section when
 * the background style is a single colour. It then draws the column's optional icon, taken from
 * the tree's bitmap container or else built from the icon's own SVG text, and writes the header
 * text to the right of that icon. headerIconRect is also used when measuring heading widths, so
 * the measured and painted icon widths agree.
 */
#include "ui/inspector/txixheader.h"

#include "ui/inspector/ixcell.h"
#include "ui/inspector/txix.h"

#include "ui/controls/bitmappicture.h"
#include "ui/controls/svgtext.h"
#include "services/client/icons/pictureworker.h"
#include "services/client/icons/txicons.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QTextDocument>

#include <cmath>

namespace {
// A picture drawn keeping its proportions, centred in `area`; false when it cannot be drawn.
bool drawCentred(QPainter* p, const BitmapItem& item, const QRectF& area)
{
    QSizeF size;
    if (item.isSvg()) {
        // The program's renderer gets only a text the picture worker drew within its limits.
        QSvgRenderer svg;
        // If either check fails, nothing is drawn and the caller falls back. An SVG's natural size
        // comes from the renderer, and a bitmap's from the item.
        if (!vetSvgText(item.data) || !loadCappedSvg(svg, item.data))
            return false;
        size = svg.defaultSize();
    } else {
        size = item.size;
    }
    // With an empty natural size or an empty target area there is nothing to scale, so false lets
    // the caller try its fallback.
    if (size.isEmpty() || area.isEmpty())
        return false;
    // Example: a 32x16 picture in a 20x20 area scales to 20x10, keeping its 2:1 ratio.
    size.scale(area.size(), Qt::KeepAspectRatio);
    // The pixmap is made in device pixels: with a ratio of 2, the 20x10 size asks for a 40x20
    // pixmap. A painter with no device uses 1.
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    QPixmap picture = bitmapPicture(&item, (size * dpr).toSize());
    if (picture.isNull())
        return false;
    // The whole pixmap is drawn into the scaled size in logical units, centred on the area. A
    // 20x10 picture in a 20x20 area at (0,0) lands at (0,5).
    p->drawPixmap(QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size), picture,
                  QRectF(picture.rect()));
    return true;
}
} // namespace

QRectF headerIconRect(const QRectF& header, int hMargin, int vMargin)
{
    // The height is truncated before the margins are taken off. A 24.7 high header with vMargin 3
    // gives s = 24 - 6 = 18, so the area is 18 wide and 21 high, starting at (left + hMargin, top
    // + 3).
    const int s = int(std::trunc(header.height())) - 2 * vMargin;
    return QRectF(header.left() + hMargin, header.top() + vMargin, s, vMargin + s);
}

txixHeader::txixHeader(txix& ix) : QHeaderView(Qt::Horizontal, &ix), m_ix(ix)
{}

void txixHeader::paintSection(QPainter* p, const QRect& rect, int logicalIndex) const
{
    p->save();
    m_ix.paintHeader(p, rect, logicalIndex);
    p->restore();
}

void txix::paintHeader(QPainter* p, const QRect& rect, int column) const
{
    // An index outside the inspector's column list paints nothing, and the section stays blank.
    const txixColumn* c = column >= 0 && column < int(m_columns.size()) ? &m_columns[std::size_t(column)] : nullptr;
    if (!c)
        return;
    if (BGstyle == txBGStyle::bgSingleColor)
        p->fillRect(rect, ixcell::argb(c->headerFill));
    int textLeft = rect.left() + ColHMargin;
    const txColData& data = const_cast<txixTree&>(m_tree).column(column);
    if (data.xIcon) {
        const QRectF area = headerIconRect(rect, ColHMargin, ColVMargin);
        // The icon's picture in the tree's bitmap container; the icon's own SVG text when the
        // container has none of that name.
        const BitmapItem* item = m_bitmaps ? m_bitmaps->find(data.xIcon->getBN()) : nullptr;
        // When the container has no picture of that name, or it cannot be drawn, a glyph built
        // from the icon's SVG text goes into the same area. Either way the text starts after the
        // area.
        if (!item || !drawCentred(p, *item, area))
            drawCentred(p, glyphItem(data.xIcon->getBN(), data.xIcon->SVG.toUtf8(), QStringLiteral("icon.svg")), area);
        textLeft = int(area.right()) + ColHMargin;
    }
    // The text rectangle reaches 10000 pixels to the right, so it never wraps or elides the text.
    // The clip set below cuts off whatever overflows the section.
    const QRect textRect(textLeft, rect.top(), 10000, rect.height());
    // An empty header shows a single space, as headerData and the width measurement also use.
    const QString text = c->headerText.isEmpty() ? QStringLiteral(" ") : c->headerText;
    p->setClipRect(rect);
    if (ixcell::hasMarkup(text)) {
        QTextDocument d;
        ixcell::layOut(d, c->headerFont, text, ixcell::argb(c->headerFontColor));
        // drawContents paints from the painter's origin, so the painter is first moved to where
        // the laid-out document should sit in the text area. The restore in paintSection undoes
        // this move.
        p->translate(ixcell::textOrigin(d, textRect));
        d.drawContents(p);
    } else {
        p->setFont(c->headerFont);
        p->setPen(ixcell::argb(c->headerFontColor));
        p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
}
