#pragma once
// Label layout: the text settings of a label and how its text is laid out and painted.
// Font family, weight, slant, pixel size, underline (solid or wavy), colour and the two alignments.
// Lines break at CR LF, CR or LF; a box narrower than a line wraps it at word boundaries unless the
// label sizes itself to its text.
#include "core/reflection/typeinfo.h"

#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

class QPainter;

enum class txTextAlign { xtLeading, xtCenter, xtTrailing, xtJustify };
ZR_ENUM(txTextAlign, xtLeading, xtCenter, xtTrailing, xtJustify)

enum class txFontWeight {
    Thin,
    UltraLight,
    Light,
    SemiLight,
    Regular,
    Medium,
    Semibold,
    Bold,
    UltraBold,
    Black,
    UltraBlack,
    notset
};
ZR_ENUM(txFontWeight, Thin, UltraLight, Light, SemiLight, Regular, Medium, Semibold, Bold, UltraBold, Black, UltraBlack,
        notset)

enum class txFontSlant { sRegular, sItalic, sOblique, snotset };
ZR_ENUM(txFontSlant, sRegular, sItalic, sOblique, snotset)

// The label's own alignment values; justify exists only across the line.
enum class TextAlignment { Leading, Center, Trailing, Justify };

TextAlignment textAlignmentOf(txTextAlign a);
// Justify reads back as xtJustify horizontally; vertically it has no meaning and reads as
// xtLeading (vertical), as any value not centre or trailing does.
txTextAlign hAlignOf(TextAlignment a);
txTextAlign vAlignOf(TextAlignment a);

// The weight a font gets for each weight value (notset: the normal weight).
QFont::Weight qtWeight(txFontWeight w);
QFont::Style qtStyle(txFontSlant s);

struct txTextSettings {
    QString family; // empty: the platform's default
    float size = 12; // pixels
    txFontWeight weight = txFontWeight::Regular;
    txFontSlant slant = txFontSlant::sRegular;
    bool underline = false;
    bool wavy = false; // the decoration is drawn as a wave instead of a line
    quint32 color = 0xFF000000;
    TextAlignment hAlign = TextAlignment::Leading;
    TextAlignment vAlign = TextAlignment::Leading;
};

QFont fontOf(const txTextSettings& s);

// The text's own size, each dimension rounded up to whole units: what an auto-sized label takes.
QSizeF labelNaturalSize(const QString& text, const txTextSettings& s);

// Where each line's text lies inside a box of `box` size (alignments applied).
std::vector<QRectF> labelLineRects(const QString& text, const txTextSettings& s, const QSizeF& box, bool wrap);

void paintLabel(QPainter& p, const QString& text, const txTextSettings& s, const QRectF& box, bool wrap);
