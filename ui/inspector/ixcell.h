#pragma once
// ixcell: the cell texts of the property inspector as they are painted.
// The colour form, the mini mark-up turned into rich text and plain text, and where a cell's text
// is laid out.
#include "ui/inspector/ixnode.h"

#include "core/reflection/value.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QTextDocument;

namespace ixcell {
QColor argb(TAlphaColor c);
bool hasMarkup(const QString& t);
// The mini mark-up of cell texts (<i>, <a href>, <FONT color>, <BR>, <IND x>) as rich text.
QString toRichText(QString t);
QString plainText(const QString& t);
// The rectangle a cell's text is drawn in.
QRect cellTextRect(const txixNode* n, int column, const QRect& cell, int hMargin);
// A cell text with mark-up, laid out as it is painted: vertically centred in `rect`.
void layOut(QTextDocument& d, const QFont& f, const QString& raw, const QColor& colour);
QPointF textOrigin(const QTextDocument& d, const QRect& rect);
} // namespace ixcell
