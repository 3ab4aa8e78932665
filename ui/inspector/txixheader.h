#pragma once
// txixHeader: the inspector's column headers, each drawn by the inspector.
// Its fill, header font and colour, an optional icon, and the text after it.
#include <QHeaderView>
#include <QRectF>

class txix;

// Where a header icon is drawn: a square of the header's height less both vertical margins,
// from the left margin, in an area that reaches one vertical margin further down.
QRectF headerIconRect(const QRectF& header, int hMargin, int vMargin);

class txixHeader : public QHeaderView {
public:
    explicit txixHeader(txix& ix);

protected:
    void paintSection(QPainter* p, const QRect& rect, int logicalIndex) const override;

private:
    txix& m_ix;
};
