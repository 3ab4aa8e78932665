/*
 * Builds a clickable rectangle that owns a text label and, once an icon is set, an image child.
 * Both children let mouse events through, so presses reach IntMouseDown and IntMouseUp. Colours
 * come from the installed style source when create() runs. create() must run before SetText or
 * DoAutoSize, because both use lbl. Changes to text, icon, margin or size all end in
 * layoutChildren, which places the label and icon. Hot and Down changes swap the icon's colour.
 */
#include "ui/controls/txbutton.h"

#include "ui/controls/txlabel.h"
#include "ui/controls/txlayout.h"
#include "ui/controls/tximage.h"

#include "services/client/icons/txicons.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <cmath>

// IconHotColor and IconDownColor are bound as plain fields, so setting them recolours nothing
// until the next SetHot or SetDown.
ZR_REGISTER(txButton, "ui")
{
    c.prop("text", &txButton::gettext, &txButton::SetText).isPublic();
    c.prop("AutoSize", &txButton::getAutoSize, &txButton::SetAutoSize).isPublic();
    c.prop("Rounded", &txButton::getRounded, &txButton::SetRounded).isPublic();
    c.prop("Flat", &txButton::getFlat, &txButton::SetFlat).isPublic();
    c.prop("BorderSize", &txButton::getBorderSize, &txButton::SetBorderSize).isPublic();
    c.prop("IconMargin", &txButton::getIconMargin, &txButton::SetIconMargin).isPublic();
    c.prop("Icon", &txButton::getIcon, &txButton::setIcon).isPublic();
    c.prop("IconColor", &txButton::getIconColor, &txButton::SetIconColor).isPublic();
    c.prop("IconHotColor", &txButton::IconHotColor).isPublic();
    c.prop("IconDownColor", &txButton::IconDownColor).isPublic();
    c.prop("Transparant", &txButton::GetTransparant, &txButton::SetTransParant).isPublic();
    c.method("lblClick", &txButton::lblClick, {"sender"});
}

namespace {
txButtonStyleSource& styleSource()
{
    // A function-local static gives one source for the whole process, made on first use.
    static txButtonStyleSource s;
    return s;
}

constexpr int kLabelMarginX = 12;
constexpr int kLabelMarginY = 3;
} // namespace

void setButtonStyleSource(txButtonStyleSource source)
{
    // Only buttons created after this call see the new source, because create() reads it once.
    styleSource() = std::move(source);
}

txButton::txButton(QWidget* parent) : txRectangle(parent)
{}

txButton::~txButton() = default;

void txButton::create()
{
    txRectangle::create();
    lbl = newObject<txlabel>(this);
    // Clicks go to the button itself.
    lbl->setAttribute(Qt::WA_TransparentForMouseEvents);
    lbl->setEnabled(false);

    // An empty source function, or one that answers nullopt, leads to the black-on-white branch;
    // there the hot and down fills keep whatever txRectangle gave them.
    std::optional<txButtonStyleColors> styled;
    if (styleSource())
        styled = styleSource()();
    if (styled) {
        Stroke()->SetColor(styled->stroke);
        Fill()->SetColor(styled->fill);
        HotFill()->SetColor(styled->hotFill);
        DownFIll()->SetColor(styled->downFill);
        lbl->SetFontColor(styled->text);
    } else {
        lbl->SetFontColor(0xFF000000);
        Stroke()->SetColor(0xFF000000);
        Fill()->SetColor(0xFFFFFFFF);
    }
    Stroke()->SetKind(TBrushKind::Solid);
    Fill()->SetKind(TBrushKind::Solid);

    // This routes a label click into the same fireClick path the button uses.
    lbl->OnClick = TNotifyEvent(this, &txButton::lblClick);
    lbl->setAutoSize(true);
    // The sides get 12 px and the top and bottom 3 px. DoAutoSize adds these, so a 40×16 label
    // gives a 64×22 button.
    setControlMargins(lbl, QMargins(kLabelMarginX, kLabelMarginY, kLabelMarginX, kLabelMarginY));
    // Calling the setter, not just the field initialiser, also gives the stroke its thickness of
    // 1.
    SetBorderSize(1);
    DoAutoSize();
}

void txButton::SetText(const QString& v)
{
    text = v;
    lbl->setxText(v);
    if (AutoSize)
        DoAutoSize();
    // The label moves to its new place even when the size stays (an icon keeps it); the icon
    // fills a button without text.
    layoutChildren();
}

void txButton::SetBorderSize(int v)
{
    BorderSize = v;
    Stroke()->SetThickness(float(v));
}

void txButton::SetFlat(bool v)
{
    Flat = v;
    // Flat hides only the fill; the stroke is still drawn.
    Fill()->SetKind(v ? TBrushKind::None : TBrushKind::Solid);
}

void txButton::SetRounded(bool v)
{
    Rounded = v;
    if (v) {
        // Rounding uses radius 9 on all corners. Turning it off only zeroes the radius and leaves
        // the corner set as it was.
        xBorder()->SetRadius(9);
        xBorder()->SetCorners(allCorners());
    } else {
        xBorder()->SetRadius(0);
    }
}

void txButton::SetTransParant(bool v)
{
    // Turning transparency off makes the three fill states solid again but leaves the stroke kinds
    // as they are.
    const TBrushKind fillKind = v ? TBrushKind::None : TBrushKind::Solid;
    for (txBrushState* s : {Fill()->Normal(), Fill()->Hot(), Fill()->Down()})
        s->SetKind(fillKind);
    if (v)
        for (txStrokeState* s : {Stroke()->Normal(), Stroke()->Hot(), Stroke()->Down()})
            s->SetKind(TBrushKind::None);
}

bool txButton::GetTransparant() const
{
    // The button counts as transparent only when all six states (three fill, three stroke) have
    // kind None.
    for (const txBrushState* s : {Fill()->Normal(), Fill()->Hot(), Fill()->Down()})
        if (s->Kind != TBrushKind::None)
            return false;
    for (const txStrokeState* s : {Stroke()->Normal(), Stroke()->Hot(), Stroke()->Down()})
        if (s->Kind != TBrushKind::None)
            return false;
    return true;
}

void txButton::setIcon(txIcon* v)
{
    Icon = v;
    if (!v)
        return;
    // The image is made once, with the first non-null icon, and takes the margin and colour
    // current then. Later changes reach it through SetIconMargin and SetIconColor.
    if (!Image) {
        Image = newObject<tximage>(this);
        Image->setEnabled(false);
        Image->setAttribute(Qt::WA_TransparentForMouseEvents);
        Mar(Image, IconMargin);
        fillParent(Image);
        Image->SetIconColor(IconColor);
        Image->show();
    }
    Image->setIcon(v);
    const QSizeF natural = Image->naturalSize();
    // The button takes the icon's natural size, truncated, so 24.7×24.2 gives 24×24. DoAutoSize
    // backs off while an icon is set, so later text does not undo this size.
    resize(int(std::trunc(natural.width())), int(std::trunc(natural.height())));
    layoutChildren();
}

void txButton::SetIconColor(TAlphaColor v)
{
    IconColor = v;
    if (Image)
        Image->SetIconColor(v);
}

void txButton::SetIconMargin(int v)
{
    IconMargin = v;
    if (Image) {
        Mar(Image, v);
        layoutChildren();
    }
}

void txButton::DoAutoSize()
{
    if (Icon)
        return;
    const QMargins m = controlMargins(lbl);
    // The width is the label width plus 24 and the height the label height plus 6, from the
    // margins set in create().
    resize(lbl->width() + m.left() + m.right(), lbl->height() + m.bottom() + m.top());
    layoutChildren();
}

void txButton::SetHot(bool v)
{
    txRectangle::SetHot(v);
    // While the button is pressed the down colour stays; hovering changes the icon only when not
    // down.
    if (!Down && Image)
        Image->SetIconColor(v ? IconHotColor : IconColor);
}

void txButton::SetDown(bool v)
{
    txRectangle::SetDown(v);
    if (Image)
        Image->SetIconColor(v ? IconDownColor : (Hot ? IconHotColor : IconColor));
}

void txButton::IntMouseDown()
{
    // Any mouse button toggles Down, but only a left press is remembered as the start of a click.
    if (mButton == TMouseButton::mbLeft)
        m_leftPressed = true;
    SetDown(!Down);
}

void txButton::IntMouseUp()
{
    // A StaysDown button keeps its toggled state after release, so the next press toggles it back.
    if (!StaysDown)
        SetDown(!Down);
    // A click needs a left release, a left press before it, and a release point inside the button.
    // A release at (-3, 5) fires nothing.
    const bool click = mButton == TMouseButton::mbLeft && m_leftPressed && QRectF(rect()).contains(QPointF(mx, my));
    if (mButton == TMouseButton::mbLeft)
        m_leftPressed = false;
    if (click)
        fireClick();
}

void txButton::IntResize()
{
    layoutChildren();
}

void txButton::lblClick(TObject*)
{
    fireClick();
}

void txButton::fireClick()
{
    // OnClick fires first, then the clicked signal.
    OnClick(this);
    emit clicked();
}

void txButton::layoutChildren()
{
    // This returns before create() has made lbl. fResizing stops a nested call, such as one from
    // IntResize, while the children are being placed.
    if (!lbl || fResizing)
        return;
    fResizing = true;
    if (!text.isEmpty()) {
        int space = width();
        int shift = 0;
        if (Image) {
            // The icon sits 2 px from the left edge, centred vertically, and the label is centred
            // in the remaining width, shifted right by the icon width. With width 100, icon 20 and
            // label 40, the label lands at x = (80 − 40) / 2 + 20 = 40.
            Image->move(2, (height() - Image->height()) / 2);
            space = width() - Image->width();
            shift = Image->width();
        }
        lbl->move((space - lbl->width()) / 2 + shift, (height() - lbl->height()) / 2);
    } else if (Image) {
        // Without text the icon fills the whole button.
        fillParent(Image);
    }
    fResizing = false;
}
