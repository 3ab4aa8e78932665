// The label and the button without pictures: word runs and line breaks, the maps of
// alignment, weight and colour, how the font object drives the label, the button's own sizing
// and the places of its label and icon, its transparent and flat looks.
#include "core/reflection/reflect.h"
#include "services/client/icons/txicons.h"
#include "tests/support/recordinglog.h"
#include "ui/controls/svgtext.h"
#include "ui/controls/txbutton.h"
#include "ui/controls/txlabel.h"
#include "ui/controls/tximage.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Returns a QApplication, because the labels and buttons here are widgets.
QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

// The caller owns the label; newObject alone only returns a raw pointer.
std::unique_ptr<txlabel> makeLabel()
{
    return std::unique_ptr<txlabel>(newObject<txlabel>());
}

TEST(Label, WordRunsAndLineBreaks)
{
    auto l = makeLabel();
    l->setxText(QStringLiteral("a"));
    const QSize oneLine = l->size();
    // AddNL joins the new text with a CR LF pair, and the auto-sized label grows by a full line,
    // which labelLineRects confirms by returning two line rectangles.
    l->AddNL(QStringLiteral("b"));
    EXPECT_EQ(l->getxText(), QStringLiteral("a\r\nb"));
    EXPECT_GT(l->height(), oneLine.height() * 3 / 2) << "the break makes a second line";
    EXPECT_EQ(labelLineRects(l->getxText(), l->textSettings(), QSizeF(l->size()), false).size(), 2u);

    l->clear();
    EXPECT_EQ(l->getxText(), QString());
    // AddWord and AddWordNL return the number of runs after adding; AddWordNL puts the line break
    // at the start of its own run.
    EXPECT_EQ(l->AddWord(QStringLiteral("Hello"), txFontWeight::Bold), 1);
    EXPECT_EQ(l->AddWordNL(QStringLiteral("World"), txFontWeight::Thin), 2);
    EXPECT_EQ(l->getxText(), QStringLiteral("Hello\r\nWorld"));
    // SetWord at index 0 inserts a new run in front of the existing ones instead of replacing the
    // first, which is why three runs follow.
    l->SetWord(0, QStringLiteral(">"));
    EXPECT_EQ(l->words(), QStringList({QStringLiteral(">"), QStringLiteral("Hello"), QStringLiteral("\r\nWorld")}));

    InstalledLog log;
    // Index 7 is past the three runs, so nothing changes and exactly one error is logged.
    l->SetWord(7, QStringLiteral("x"));
    EXPECT_EQ(l->words().size(), 3) << "a run that does not exist is refused";
    EXPECT_EQ(log.errors().size(), 1);
}

TEST(Label, AutoSizeMeasuresTheText)
{
    auto l = makeLabel();
    EXPECT_FALSE(l->autoSize());
    l->setxText(QStringLiteral("OK"));
    EXPECT_TRUE(l->autoSize()) << "setting the text turns auto-size on";
    const QSizeF natural = labelNaturalSize(QStringLiteral("OK"), l->textSettings());
    // With auto-size on, the widget size is the natural text size rounded by toSize. The natural
    // size itself stays within a few pixels of the font metrics for "OK".
    EXPECT_EQ(l->size(), natural.toSize());
    const QFontMetricsF m(fontOf(l->textSettings()));
    EXPECT_NEAR(natural.width(), m.horizontalAdvance(QStringLiteral("OK")), 2.5);
    EXPECT_NEAR(natural.height(), m.height(), 1.0);
    l->font()->setSize(30);
    EXPECT_GT(l->width(), natural.width() * 2) << "a bigger font grows the label";
    EXPECT_GT(l->height(), natural.height() * 3 / 2);
}

TEST(Label, AlignmentMaps)
{
    struct Case {
        txTextAlign set;
        txTextAlign h, v;
    };
    const std::vector<Case> cases = {
        {txTextAlign::xtLeading, txTextAlign::xtLeading, txTextAlign::xtLeading},
        {txTextAlign::xtCenter, txTextAlign::xtCenter, txTextAlign::xtCenter},
        {txTextAlign::xtTrailing, txTextAlign::xtTrailing, txTextAlign::xtTrailing},
        // Vertically justify changes nothing: the value before (trailing) stays.
        {txTextAlign::xtJustify, txTextAlign::xtJustify, txTextAlign::xtTrailing},
    };
    auto l = makeLabel();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.set));
        l->setHAlign(c.set);
        l->setvAlign(c.set);
        EXPECT_EQ(l->gethAlign(), c.h);
        EXPECT_EQ(l->GetvAlign(), c.v);
    }
    // The free mapping function sends Justify to leading, unlike the label setter, which keeps
    // whatever value it had before.
    EXPECT_EQ(vAlignOf(TextAlignment::Justify), txTextAlign::xtLeading);
}

TEST(Label, WeightAndSlantMaps)
{
    struct Case {
        txFontWeight w;
        int qt;
    };
    const std::vector<Case> cases = {
        {txFontWeight::Thin, 100},      {txFontWeight::UltraLight, 200}, {txFontWeight::Light, 300},
        {txFontWeight::SemiLight, 350}, {txFontWeight::Regular, 400},    {txFontWeight::Medium, 500},
        {txFontWeight::Semibold, 600},  {txFontWeight::Bold, 700},       {txFontWeight::UltraBold, 800},
        {txFontWeight::Black, 900},     {txFontWeight::UltraBlack, 950}, {txFontWeight::notset, 400},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(qtWeight(c.w)), c.qt) << int(c.w);
    EXPECT_EQ(qtStyle(txFontSlant::sItalic), QFont::StyleItalic);
    EXPECT_EQ(qtStyle(txFontSlant::sOblique), QFont::StyleOblique);
    EXPECT_EQ(qtStyle(txFontSlant::snotset), QFont::StyleNormal);
}

TEST(Label, ColourMap)
{
    struct Case {
        const char* name;
        quint32 argb, rgb;
    };
    const std::vector<Case> cases = {
        {"red is the low byte", 0xFFFF0000, 0x000000FF},
        {"blue is the high byte", 0xFF0000FF, 0x00FF0000},
        {"alpha is dropped", 0x80123456, 0x00563412},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(alphaColorToRGB(c.argb), c.rgb);
        EXPECT_EQ(rgbToAlphaColor(c.rgb), c.argb | 0xFF000000u);
    }
    std::unique_ptr<txFont> f(newObject<txFont>());
    // A new font is opaque black, and getVCLcolor applies the same byte swap to the font's colour.
    EXPECT_EQ(f->getcolor(), 0xFF000000u);
    f->SetColor(0xFF112233);
    EXPECT_EQ(f->getVCLcolor(), 0x00332211u);
}

TEST(Label, FontObjectDrivesTheTextSettings)
{
    InstalledLog log;
    auto l = makeLabel();
    // SetBold on the label adds fsBold to the font's style; clearing it and then changing the size
    // leaves Regular weight at 20.
    l->SetBold(true);
    EXPECT_TRUE(l->getBold());
    EXPECT_TRUE(l->font()->getStyle().contains(TFontStyle::fsBold));
    l->SetBold(false);
    l->font()->setSize(20);
    EXPECT_EQ(l->textSettings().weight, txFontWeight::Regular) << "bold was taken out of the font too";
    EXPECT_EQ(l->textSettings().size, 20.f);

    // The font's colour alone does not recolour; the next change of the font does.
    l->font()->SetColor(0xFF00FF00);
    EXPECT_EQ(l->textSettings().color, 0xFF000000u);
    l->font()->setFamily(QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(l->textSettings().color, 0xFF00FF00u);
    EXPECT_EQ(l->textSettings().family, QStringLiteral("DejaVu Serif"));
    // SetFontColor on the label takes effect at once, unlike SetColor on the font.
    l->SetFontColor(0xFF0000FF);
    EXPECT_EQ(l->textSettings().color, 0xFF0000FFu);

    // Italic draws the decoration as a wave; underline, once on, stays on.
    l->font()->setStyle({TFontStyle::fsItalic, TFontStyle::fsUnderline});
    EXPECT_TRUE(l->textSettings().wavy);
    EXPECT_TRUE(l->textSettings().underline);
    l->font()->setStyle({});
    EXPECT_FALSE(l->textSettings().wavy);
    EXPECT_TRUE(l->textSettings().underline);
    // Italic and underline set on the label itself are only stored.
    l->SetItalic(true);
    EXPECT_TRUE(l->getItalic());
    EXPECT_FALSE(l->textSettings().wavy);

    // Only Send calls from the "txlabel" logger are collected. "wavy" and "Underline" each appear
    // once, in that order, although the style was changed twice.
    QStringList sent;
    for (const LogCall& c : log.calls())
        if (c.call == QStringLiteral("Send") && c.logger == QStringLiteral("txlabel"))
            sent << c.value.toString();
    EXPECT_EQ(sent, QStringList({QStringLiteral("wavy"), QStringLiteral("Underline")}));
}

TEST(Button, AutoSizeIsLabelPlusMargins)
{
    std::unique_ptr<txButton> b(newObject<txButton>());
    b->SetAutoSize(true);
    b->SetText(QStringLiteral("OK"));
    // Auto-size adds 12 pixels on each side and 3 above and below the label, which is why the
    // label sits at (12,3).
    EXPECT_EQ(b->width(), b->lbl->width() + 24);
    EXPECT_EQ(b->height(), b->lbl->height() + 6);
    EXPECT_EQ(b->lbl->pos(), QPoint(12, 3));
    // A new button has a 1-pixel opaque black outline and an opaque white fill.
    EXPECT_EQ(b->Stroke()->getThickness(), 1.f);
    EXPECT_EQ(b->FMXStroke().color, 0xFF000000u);
    EXPECT_EQ(b->FMXFill().color, 0xFFFFFFFFu);
}

TEST(Button, LabelAndIconPlaces)
{
    std::unique_ptr<txIcon> icon(newObject<txIcon>());
    icon->SVG = QStringLiteral(
        "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'><circle cx='12' cy='12' r='10'/></svg>");
    std::unique_ptr<txButton> b(newObject<txButton>());
    // Shown (off screen), so that its size changes reach it as they come.
    b->setAttribute(Qt::WA_DontShowOnScreen);
    b->show();
    b->setIcon(icon.get());
    EXPECT_EQ(b->size(), QSize(24, 24));
    b->resize(100, 40);
    EXPECT_EQ(b->Image->geometry(), QRect(0, 0, 100, 40)) << "without text the icon fills the button";
    b->Image->resize(24, 24);
    b->SetText(QStringLiteral("Play"));
    // With text, a 24 by 24 icon sits at x 2 and is centred vertically: (40 − 24) / 2 = 8. The
    // label is centred in the remaining 100 − 24 = 76 pixels and then shifted right by 24.
    EXPECT_EQ(b->Image->pos(), QPoint(2, 8));
    EXPECT_EQ(b->lbl->x(), (76 - b->lbl->width()) / 2 + 24);
    EXPECT_EQ(b->lbl->y(), (40 - b->lbl->height()) / 2);
    // With an icon, auto-size leaves the size alone.
    b->SetAutoSize(true);
    b->SetText(QStringLiteral("Play more"));
    EXPECT_EQ(b->size(), QSize(100, 40));

    b->SetIconMargin(3);
    b->SetText(QString());
    // With no text and an icon margin of 3, the icon fills the button inset by 3 on every side:
    // 100 − 6 = 94 wide and 40 − 6 = 34 high.
    EXPECT_EQ(b->Image->geometry(), QRect(3, 3, 94, 34));
}

TEST(Button, TransparentFlatAndRounded)
{
    std::unique_ptr<txButton> b(newObject<txButton>());
    // Transparent sets both fill and stroke to None; switching it off restores only a solid fill.
    b->SetTransParant(true);
    EXPECT_TRUE(b->GetTransparant());
    EXPECT_EQ(b->FMXFill().kind, TBrushKind::None);
    EXPECT_EQ(b->FMXStroke().kind, TBrushKind::None);
    b->SetTransParant(false);
    EXPECT_FALSE(b->GetTransparant());
    EXPECT_EQ(b->FMXFill().kind, TBrushKind::Solid);
    EXPECT_EQ(b->FMXStroke().kind, TBrushKind::None) << "the outline does not come back";

    // Flat changes only the fill kind.
    b->SetFlat(true);
    EXPECT_EQ(b->Fill()->getKind(), TBrushKind::None);
    b->SetFlat(false);
    EXPECT_EQ(b->Fill()->getKind(), TBrushKind::Solid);

    // Rounded sets a 9-pixel radius on all four corners, and switching it off puts the radius back
    // to 0.
    b->SetRounded(true);
    EXPECT_EQ(b->getXRadius(), 9.f);
    EXPECT_EQ(b->getCorners(), allCorners());
    b->SetRounded(false);
    EXPECT_EQ(b->getXRadius(), 0.f);
}

TEST(SvgText, NaturalSize)
{
    struct Case {
        const char* name;
        QByteArray svg;
        QSizeF size;
    };
    // Explicit width and height win over the view box, and a px suffix is accepted. The view box
    // may be separated by commas and is used when the size is missing or relative. Markup with no
    // readable size, or text that is not XML, gives an empty QSizeF.
    const std::vector<Case> cases = {
        {"width and height", "<svg width='24.7' height='12' viewBox='0 0 10 10'/>", {24.7, 12}},
        {"pixels", "<svg width='30px' height='20px'/>", {30, 20}},
        {"view box when no size", "<svg viewBox='0,0,48,16'/>", {48, 16}},
        {"relative size falls back to the view box", "<svg width='100%' height='100%' viewBox='0 0 8 4'/>", {8, 4}},
        {"nothing readable", "<svg/>", {}},
        {"not XML", "%%%", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(svgNaturalSize(c.svg), c.size);
    }
}

} // namespace
