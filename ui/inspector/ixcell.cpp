#include "ui/inspector/ixcell.h"

#include <QRegularExpression>
#include <QTextDocument>

namespace ixcell {
QColor argb(TAlphaColor c)
{
    return QColor::fromRgba(QRgb(c.value));
}

bool hasMarkup(const QString& t)
{
    return t.contains(u'<');
}

// The mini-markup of cell texts (<i>, <a href>, <FONT color>, <BR>, <IND x>) as rich text.
QString toRichText(QString t)
{
    static const QRegularExpression ind(QStringLiteral("<IND x=\"(\\d+)\">"));
    t.replace(ind, QString());
    t.replace(QStringLiteral("color=\"gcLightGreen\""), QStringLiteral("color=\"#90ee90\""));
    t.replace(QStringLiteral("color=\"gcred\""), QStringLiteral("color=\"#ff0000\""));
    return t;
}

QString plainText(const QString& t)
{
    if (!hasMarkup(t))
        return t;
    QTextDocument d;
    d.setHtml(toRichText(t));
    return d.toPlainText();
}

// The rectangle a cell's text is drawn in.
QRect cellTextRect(const txixNode* n, int column, const QRect& cell, int hMargin)
{
    if (n->extended && column == 0)
        return QRect(cell.left() + hMargin, cell.top(), 10000, cell.height());
    return cell.adjusted(4, 2, -2, -2);
}

// A cell text with mark-up, laid out as it is painted: vertically centred in `rect`.
void layOut(QTextDocument& d, const QFont& f, const QString& raw, const QColor& colour)
{
    d.setDefaultFont(f);
    d.setDocumentMargin(0);
    d.setHtml(QStringLiteral("<span style=\"color:%1\">").arg(colour.name(QColor::HexArgb)) + toRichText(raw) +
              QStringLiteral("</span>"));
}

QPointF textOrigin(const QTextDocument& d, const QRect& rect)
{
    return QPointF(rect.left(), rect.top() + (rect.height() - d.size().height()) / 2);
}
} // namespace ixcell
