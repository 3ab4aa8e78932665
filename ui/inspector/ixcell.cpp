#include "ui/inspector/ixcell.h"

#include <QRegularExpression>
#include <QTextDocument>

#include <algorithm>

namespace ixcell {
QColor argb(TAlphaColor c)
{
    return QColor::fromRgba(QRgb(c.value));
}

bool hasMarkup(const QString& t)
{
    return t.contains(u'<') || t.contains(u'&');
}

QString toRichText(QString t)
{
    // An indent is a number of character widths before a list link.
    static const QRegularExpression ind(QStringLiteral("<IND x=\"(\\d+)\">"));
    for (auto m = ind.match(t); m.hasMatch(); m = ind.match(t, m.capturedStart()))
        t.replace(m.capturedStart(), m.capturedLength(),
                  QStringLiteral("&nbsp;").repeated(std::min(m.captured(1).toInt(), 200)));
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
