/*
 * Turns a label's text settings into a Qt font and alignments, and lays its text out with
 * QTextLayout to measure it, locate its lines or paint it. Each public function builds a fresh
 * layout through buildLayout, which converts line breaks, applies font, colour and underline to
 * the whole text and stacks lines from y 0, reporting their total height. Horizontal alignment is
 * left to the layout's text option, while vertical alignment is applied afterwards as a shift from
 * verticalOffset. No layout is kept between calls, so every measurement and every paint lays the
 * text out again.
 */
#include "ui/controls/labellayout.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>

// The return after the switch also catches a value outside the enum, which reads as Leading.
TextAlignment textAlignmentOf(txTextAlign a)
{
    switch (a) {
    case txTextAlign::xtCenter:
        return TextAlignment::Center;
    case txTextAlign::xtTrailing:
        return TextAlignment::Trailing;
    case txTextAlign::xtJustify:
        return TextAlignment::Justify;
    case txTextAlign::xtLeading:
        break;
    }
    return TextAlignment::Leading;
}

txTextAlign hAlignOf(TextAlignment a)
{
    switch (a) {
    case TextAlignment::Justify:
        return txTextAlign::xtJustify;
    case TextAlignment::Center:
        return txTextAlign::xtCenter;
    case TextAlignment::Trailing:
        return txTextAlign::xtTrailing;
    case TextAlignment::Leading:
        break;
    }
    return txTextAlign::xtLeading;
}

txTextAlign vAlignOf(TextAlignment a)
{
    switch (a) {
    case TextAlignment::Center:
        return txTextAlign::xtCenter;
    case TextAlignment::Trailing:
        return txTextAlign::xtTrailing;
    default:
        return txTextAlign::xtLeading;
    }
}

QFont::Weight qtWeight(txFontWeight w)
{
    switch (w) {
    case txFontWeight::Thin:
        return QFont::Thin;
    case txFontWeight::UltraLight:
        return QFont::ExtraLight;
    case txFontWeight::Light:
        return QFont::Light;
    case txFontWeight::SemiLight:
        // SemiLight has no named QFont weight, so the number 350 sits between Light (300) and
        // Normal (400), just as 950 below sits past Black (900).
        return QFont::Weight(350);
    case txFontWeight::Regular:
    case txFontWeight::notset:
        return QFont::Normal;
    case txFontWeight::Medium:
        return QFont::Medium;
    case txFontWeight::Semibold:
        return QFont::DemiBold;
    case txFontWeight::Bold:
        return QFont::Bold;
    case txFontWeight::UltraBold:
        return QFont::ExtraBold;
    case txFontWeight::Black:
        return QFont::Black;
    case txFontWeight::UltraBlack:
        return QFont::Weight(950);
    }
    return QFont::Normal;
}

QFont::Style qtStyle(txFontSlant s)
{
    switch (s) {
    case txFontSlant::sItalic:
        return QFont::StyleItalic;
    case txFontSlant::sOblique:
        return QFont::StyleOblique;
    default:
        return QFont::StyleNormal;
    }
}

QFont fontOf(const txTextSettings& s)
{
    QFont f;
    if (!s.family.isEmpty())
        f.setFamilies({s.family});
    // The float size is rounded to whole pixels and held at 1 or more, since QFont takes no pixel
    // size below 1: 0.4 rounds to 0 and becomes 1, and 12.5 becomes 13.
    f.setPixelSize(std::max(1, int(std::lround(s.size))));
    f.setWeight(qtWeight(s.weight));
    f.setStyle(qtStyle(s.slant));
    return f;
}

namespace {
QString layoutText(const QString& text)
{
    QString t = text;
    // CR LF goes first so that it becomes one separator; replacing CR and LF one at a time first
    // would turn it into two breaks and an empty line.
    t.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    t.replace(u'\r', QChar::LineSeparator);
    t.replace(u'\n', QChar::LineSeparator);
    return t;
}

Qt::Alignment qtAlignment(TextAlignment a)
{
    switch (a) {
    case TextAlignment::Center:
        return Qt::AlignHCenter;
    case TextAlignment::Trailing:
        return Qt::AlignRight;
    case TextAlignment::Justify:
        return Qt::AlignJustify;
    case TextAlignment::Leading:
        break;
    }
    return Qt::AlignLeft;
}

// Lays the text out in lines of `width` (unbounded when wrap is off and width < 0) and
// returns the height used.
std::unique_ptr<QTextLayout> buildLayout(const QString& text, const txTextSettings& s, double width, bool wrap,
                                         double* height)
{
    auto layout = std::make_unique<QTextLayout>(layoutText(text), fontOf(s));
    QTextOption option(qtAlignment(s.hAlign));
    // Without wrap, lines end only at the separators; with wrap, a word longer than the width is
    // broken anywhere inside it.
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    QTextCharFormat format;
    format.setForeground(QColor::fromRgba(s.color));
    if (s.underline) {
        format.setFontUnderline(true);
        format.setUnderlineStyle(s.wavy ? QTextCharFormat::WaveUnderline : QTextCharFormat::SingleUnderline);
    }
    // One format range over the whole text gives every character the same colour and underline.
    layout->setFormats({QTextLayout::FormatRange {0, int(layout->text().size()), format}});
    double y = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width >= 0 ? width : 1e6);
        line.setPosition(QPointF(0, y));
        // Lines stack from y 0 with no extra spacing, so the sum of their heights is the height
        // handed back to the caller.
        y += line.height();
    }
    layout->endLayout();
    *height = y;
    return layout;
}

// Offset of the text's top inside the box: box 40 and text 16 give 12 for Center and 24 for
// Trailing; text taller than the box gives a negative offset and rises above the box top.
double verticalOffset(TextAlignment a, double boxHeight, double textHeight)
{
    switch (a) {
    case TextAlignment::Center:
        return (boxHeight - textHeight) / 2;
    case TextAlignment::Trailing:
        return boxHeight - textHeight;
    default:
        return 0;
    }
}
} // namespace

QSizeF labelNaturalSize(const QString& text, const txTextSettings& s)
{
    double h = 0;
    // Width -1 without wrap keeps each line as long as its text, so the widest natural line width
    // is the label's width; 37.2 by 15.01 comes back as 38 by 16.
    auto layout = buildLayout(text, s, -1, false, &h);
    double w = 0;
    for (int i = 0; i < layout->lineCount(); ++i)
        w = std::max(w, layout->lineAt(i).naturalTextWidth());
    return QSizeF(std::ceil(w), std::ceil(h));
}

std::vector<QRectF> labelLineRects(const QString& text, const txTextSettings& s, const QSizeF& box, bool wrap)
{
    double h = 0;
    auto layout = buildLayout(text, s, box.width(), wrap, &h);
    // Only the vertical alignment needs a shift here; the horizontal one is already inside each
    // line's natural rect through the text option.
    const double dy = verticalOffset(s.vAlign, box.height(), h);
    std::vector<QRectF> r;
    for (int i = 0; i < layout->lineCount(); ++i)
        r.push_back(layout->lineAt(i).naturalTextRect().translated(0, dy));
    return r;
}

void paintLabel(QPainter& p, const QString& text, const txTextSettings& s, const QRectF& box, bool wrap)
{
    double h = 0;
    auto layout = buildLayout(text, s, box.width(), wrap, &h);
    // The pen change is wrapped in save and restore so that the caller's painter state comes back
    // unchanged.
    p.save();
    p.setPen(QColor::fromRgba(s.color));
    layout->draw(&p, QPointF(box.left(), box.top() + verticalOffset(s.vAlign, box.height(), h)));
    p.restore();
}
