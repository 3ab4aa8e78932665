/*
 * Answers colour requests from the style StyleManager reports as active, for three kinds of
 * request: the application's roles (txColor), the platform's colour kinds and its font-colour
 * kinds. Each request finds the style's tStyleInfo through xStyles().FindStyle and writes the
 * outcome into that info's txStyleDetail. Role lookups go through roleColor, which obeys
 * StyleServicesEnabled and treats 0 as missing; platform lookups go through elementColor, which
 * records the status on the detail. Button fills come from the probe pictures held in tStyleInfo,
 * and button text from the style's button text object. xStyler builds the one styler and hooks new
 * buttons to the current style.
 */
#include "ui/styler/txstyler.h"

#include "core/exceptiontext.h"
#include "ui/controls/txbutton.h"
#include "ui/controls/txfont.h"
#include "ui/styler/tstyles.h"
#include "ui/styler/txappstyle.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <stdexcept>

// ActiveStyleName always reads as an empty string. Reading xAppStyle makes the app style if it
// does not exist yet.
ZR_REGISTER(txStyler, "ui")
{
    c.prop("ActiveStyleName", &txStyler::getActiveStyleName);
    c.prop("Color2", &txStyler::Color2);
    c.prop("xAppStyle", &txStyler::getxAppStyle);
    c.prop("StyleServicesEnabled", &txStyler::StyleServicesEnabled).isPublic();
}

txStyler::txStyler() = default;
txStyler::~txStyler() = default;

// Made on the first call, even from const code through the mutable pointer, and owned by the
// styler from then on, so callers must not delete it.
txAppStyle* txStyler::getxAppStyle() const
{
    if (!m_appStyle)
        m_appStyle.reset(newObject<txAppStyle>());
    return m_appStyle.get();
}

quint32 txStyler::TC(quint32 AColor)
{
    return alphaColorToRGB(AColor);
}

// Any std::exception from the active-style query is logged and turned into nullptr, so callers
// only have to test for null.
StyleBook* txStyler::StyleObject(TObject*)
{
    try {
        return StyleManager::activeStyle();
    } catch (const std::exception&) {
        vyrn().error(QStringLiteral("StyleObject"), currentExceptionText());
        return nullptr;
    }
}

// With no style in force the answer is absent rather than an exception.
std::optional<StyleBook::Resource> txStyler::GS(const QString& aname)
{
    const StyleBook* so = StyleObject();
    return so ? so->resource(aname) : std::nullopt;
}

namespace {
// Looks the role's name up by its integer value in the reflected enum, so it depends on ZR_ENUM
// listing txColor in declaration order. Used only for log text.
QString roleName(txColor c)
{
    return zrEnumInfo(static_cast<txColor*>(nullptr)).nameOf(int(c));
}

// Only the four button text roles reach here; any other role would come out as Normal.
ButtonLook lookOfTextRole(txColor c)
{
    switch (c) {
    case txColor::xctButtonDown:
        return ButtonLook::Pressed;
    case txColor::xctButtonHot:
        return ButtonLook::Hot;
    case txColor::xctButtonFocused:
        return ButtonLook::Focused;
    default:
        return ButtonLook::Normal;
    }
}
} // namespace

bool txStyler::GetColor(txColor xCol, quint32& ResultColor, TObject*)
{
    // Taken before the try so the catch can name the role in its log line.
    const QString name = roleName(xCol);
    try {
        StyleBook* so = StyleObject();
        // Each of the three checks logs and answers false before ResultColor is touched, so on
        // these paths the caller's colour is kept.
        if (!so) {
            vyrn().error(QVariant(QStringLiteral("SO NOT ASSIGNED")), xError);
            return false;
        }
        tStyleInfo* si = xStyles().FindStyle(so);
        if (!si) {
            vyrn().error(QVariant(QStringLiteral("SI NOT ASSIGNED")), xError);
            return false;
        }
        txStyleDetail* detail = si->Info(xCol);
        if (!detail) {
            vyrn().error(QVariant(QStringLiteral("SD NOT ASSIGNED")), xError);
            return false;
        }
        // Marked Checked before the switch. The getters may overwrite it, and the end of the
        // method replaces it with Found or NotFound.
        detail->Status = txStyleStatus::Checked;
        bool ok = false;
        // Both helpers always write ResultColor (0 on failure) and report success by whether the
        // getter left the detail at NotFound.
        auto probe = [&](const QImage& bitmap) {
            ResultColor = GetButtonColor(bitmap, detail);
            return detail->Status != txStyleStatus::NotFound;
        };
        auto text = [&](ButtonLook look) {
            ResultColor = GetButtonTextColor(so, look, detail);
            return detail->Status != txStyleStatus::NotFound;
        };
        // Every txColor value has a case; a value without one would leave ok false and so end
        // NotFound.
        switch (xCol) {
        case txColor::xcBorder:
            ok = xGetStyleLineFillColor(ResultColor, so);
            break;
        case txColor::xcLine:
            ok = xGetStyleHeaderStrokeColor(ResultColor, so);
            break;
        case txColor::xcButtonNormal:
            ok = probe(si->bmpNormal);
            break;
        case txColor::xcButtonDown:
            ok = probe(si->bmpPressed);
            break;
        // Hot and focused fills share the hot probe picture, so they always agree.
        case txColor::xcButtonHot:
        case txColor::xcButtonFocused:
            ok = probe(si->bmpHot);
            break;
        case txColor::xctButtonNormal:
        case txColor::xctButtonDown:
        case txColor::xctButtonHot:
        case txColor::xctButtonFocused:
            ok = text(lookOfTextRole(xCol));
            break;
        case txColor::xcButtonStroke:
            ok = xGetStyleDefaultButtonStrokeColor(ResultColor, so);
            break;
        case txColor::XcSelected:
            ok = xGetStyleSelectionFillColor(ResultColor, so);
            break;
        case txColor::xcSelectedTo:
            ok = xGetStyleSelectionFillColor2(ResultColor, so);
            break;
        case txColor::xcHL:
            ok = xGetStyleHotFillColor(ResultColor, so);
            break;
        case txColor::xctSelected:
            ok = xGetStyleAltTextColor(ResultColor, so);
            break;
        case txColor::xctHL:
            ok = xGetStyleHotTextColor(ResultColor, so);
            break;
        case txColor::xcBG:
            ok = xGetStyleBackgroundFillColor(ResultColor, so);
            break;
        case txColor::xcBGTo:
            ok = xGetStyleBackgroundFillColor2(ResultColor, so);
            break;
        case txColor::xcAltBG:
            ok = xGetStyleAltBackgroundFillColor(ResultColor, so);
            break;
        case txColor::xcAltBGTo:
            ok = xGetStyleAltBackgroundFillColor2(ResultColor, so);
            break;
        // Panel and header both take the header fill.
        case txColor::xcPanel:
        case txColor::xcHeader:
            ok = xGetStyleHeaderFillColor(ResultColor, so);
            break;
        case txColor::xctText:
            ok = xGetStyleTextColor(ResultColor, so);
            break;
        case txColor::xcHeaderTo:
            ok = xGetStyleHeaderFillColor2(ResultColor, so);
            break;
        }
        // The final status follows ok, not the getter's own marking. For example, xcBG on a style
        // whose background fill is 0 gets false from roleColor, so it ends NotFound and is logged.
        detail->Status = ok ? txStyleStatus::Found : txStyleStatus::NotFound;
        if (!ok)
            vyrn().error(QStringLiteral("Cannot get color"), name);
        return ok;
    } catch (const std::exception&) {
        vyrn().error(QStringLiteral("GetColor (xColor)  ") + name, currentExceptionText());
        return false;
    }
}

// A null style is passed to FindStyle as it is; only a null info stops the lookup, answering 0
// without touching any detail.
quint32 txStyler::GetColor(TXStyleColor aStyle, TObject*)
{
    StyleBook* so = StyleObject();
    tStyleInfo* si = xStyles().FindStyle(so);
    if (!si)
        return 0;
    txStyleDetail* d = si->Info(aStyle);
    // The styler's Color2 is copied onto the detail so the fill getters read the second gradient
    // colour when it is set. The status is reset so the detail shows only this lookup. An answer
    // of 0 is ambiguous; the detail's status tells a missing colour from a real 0.
    d->Color2 = Color2;
    d->Status = txStyleStatus::NotChecked;
    switch (aStyle) {
    case TXStyleColor::scBorder:
    case TXStyleColor::scListBox:
    case TXStyleColor::scListBoxDisabled:
        return GetLineFill(so, d);
    case TXStyleColor::scButtonFocused:
    case TXStyleColor::scButtonHot:
        return GetFocusFill(so, d);
    case TXStyleColor::scButtonPressed:
        return GetSelectionFill(so, d);
    case TXStyleColor::scComboBox:
    case TXStyleColor::scComboBoxDisabled:
    case TXStyleColor::scEdit:
    case TXStyleColor::scEditDisabled:
        return GetEditFill(so, d);
    case TXStyleColor::scGrid:
    case TXStyleColor::scGenericBackground:
    case TXStyleColor::scGenericGradientBase:
    case TXStyleColor::scGenericGradientEnd:
    case TXStyleColor::scListView:
    case TXStyleColor::scPanel:
    case TXStyleColor::scPanelDisabled:
    case TXStyleColor::scToolBarGradientBase:
    case TXStyleColor::scToolBarGradientEnd:
        return GetBackgroundFill(so, d);
    case TXStyleColor::scWindow:
        return GetAlternateBackgroundFill(so, d);
    case TXStyleColor::scButtonNormal:
    case TXStyleColor::scCategoryButtons:
    case TXStyleColor::scCategoryButtonsGradientBase:
    case TXStyleColor::scCategoryButtonsGradientEnd:
    case TXStyleColor::scCategoryPanelGroup:
    case TXStyleColor::scHintGradientBase:
    case TXStyleColor::scHintGradientEnd:
    case TXStyleColor::scSplitter:
    case TXStyleColor::scTreeView:
        return GetDefaultButtonFill(so, d);
    // Disabled buttons always answer 0 and leave the detail at NotChecked.
    case TXStyleColor::scButtonDisabled:
        return 0;
    }
    // Reached only for a value outside the enumeration, since every TXStyleColor has a case.
    return 0;
}

// The four button text kinds pick a look; every other kind is decided by its position in
// TxStyleFont.
quint32 txStyler::GetColor(TxStyleFont aStyle, TObject*)
{
    StyleBook* so = StyleObject();
    tStyleInfo* si = xStyles().FindStyle(so);
    if (!si)
        return 0;
    txStyleDetail* d = si->Info(aStyle);
    d->Color2 = Color2;
    d->Status = txStyleStatus::NotChecked;
    switch (aStyle) {
    case TxStyleFont::sfButtonTextFocused:
        return GetButtonTextColor(so, ButtonLook::Focused, d);
    case TxStyleFont::sfButtonTextHot:
        return GetButtonTextColor(so, ButtonLook::Hot, d);
    case TxStyleFont::sfButtonTextNormal:
        return GetButtonTextColor(so, ButtonLook::Normal, d);
    case TxStyleFont::sfButtonTextPressed:
        return GetButtonTextColor(so, ButtonLook::Pressed, d);
    default:
        break;
    }
    // For example, sfButtonTextDisabled is position 0, below sfCaptionTextInactive, and
    // sfTreeItemTextNormal comes after sfToolItemTextSelected, so both answer 0 with the detail
    // left NotChecked.
    const int k = int(aStyle);
    if (k >= int(TxStyleFont::sfCaptionTextInactive) && k <= int(TxStyleFont::sfToolItemTextSelected))
        return GetTextColor(so, d);
    return 0;
}

// Serves the role getters only. c is written as soon as the style has the element, before the zero
// test, so a colour of 0 leaves c at 0 while still answering false. When services are off, or the
// style or element is missing, c is untouched.
bool txStyler::roleColor(const StyleBook* so, const char* element, const char* part, bool second, quint32& c)
{
    if (!StyleServicesEnabled || !so)
        return false;
    const std::optional<quint32> v = so->color(QLatin1String(element), QLatin1String(part), second);
    if (!v)
        return false;
    c = *v;
    return c != 0;
}

bool txStyler::xGetStyleBackgroundFillColor(quint32& c, const StyleBook* so)
{
    return roleColor(so, "background", "fill", false, c);
}
bool txStyler::xGetStyleBackgroundFillColor2(quint32& c, const StyleBook* so)
{
    // second = true reads the gradient's second colour; each ...Color2 getter differs from its
    // pair only in this argument.
    return roleColor(so, "background", "fill", true, c);
}
bool txStyler::xGetStyleAltBackgroundFillColor(quint32& c, const StyleBook* so)
{
    return roleColor(so, "altbackground", "fill", false, c);
}
bool txStyler::xGetStyleAltBackgroundFillColor2(quint32& c, const StyleBook* so)
{
    return roleColor(so, "altbackground", "fill", true, c);
}
bool txStyler::xGetStyleDefaultButtonStrokeColor(quint32& c, const StyleBook* so)
{
    return roleColor(so, "defaultbutton", "stroke", false, c);
}
bool txStyler::xGetStyleHeaderFillColor(quint32& c, const StyleBook* so)
{
    return roleColor(so, "header", "fill", false, c);
}
bool txStyler::xGetStyleHeaderFillColor2(quint32& c, const StyleBook* so)
{
    return roleColor(so, "header", "fill", true, c);
}
bool txStyler::xGetStyleHeaderStrokeColor(quint32& c, const StyleBook* so)
{
    return roleColor(so, "header", "stroke", false, c);
}
bool txStyler::xGetStyleLineFillColor(quint32& c, const StyleBook* so)
{
    return roleColor(so, "line", "fill", false, c);
}
bool txStyler::xGetStyleSelectionFillColor(quint32& c, const StyleBook* so)
{
    return roleColor(so, "selection", "fill", false, c);
}
bool txStyler::xGetStyleSelectionFillColor2(quint32& c, const StyleBook* so)
{
    return roleColor(so, "selection", "fill", true, c);
}
bool txStyler::xGetStyleTextColor(quint32& c, const StyleBook* so)
{
    return roleColor(so, "text", "color", false, c);
}
// The alternative text and the hot text are both the style's edit text.
bool txStyler::xGetStyleAltTextColor(quint32& c, const StyleBook* so)
{
    return roleColor(so, "edit", "color", false, c);
}
bool txStyler::xGetStyleHotTextColor(quint32& c, const StyleBook* so)
{
    return roleColor(so, "edit", "color", false, c);
}
// The hot fill is the style's alternative selection.
bool txStyler::xGetStyleHotFillColor(quint32& c, const StyleBook* so)
{
    return roleColor(so, "altselection", "fill", false, c);
}

// Serves the element getters. Unlike roleColor, it ignores StyleServicesEnabled and accepts a
// colour of 0 as found; the gradient choice comes from the detail's Color2, not from an argument.
quint32 txStyler::elementColor(const StyleBook* so, const char* element, const char* part, txStyleDetail* d)
{
    d->Status = txStyleStatus::Checked;
    const std::optional<quint32> v =
        so ? so->color(QLatin1String(element), QLatin1String(part), d->Color2) : std::nullopt;
    // A missing style and a missing element both end here with NotFound and 0.
    if (!v) {
        d->Status = txStyleStatus::NotFound;
        return 0;
    }
    return *v;
}

quint32 txStyler::GetBackgroundFill(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "background", "fill", d);
}
quint32 txStyler::GetBackgroundStroke(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "background", "stroke", d);
}
quint32 txStyler::GetDefaultButtonFill(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "defaultbutton", "fill", d);
}
quint32 txStyler::GetDefaultButtonStroke(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "defaultbutton", "stroke", d);
}
quint32 txStyler::GetEditTextColor(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "edit", "color", d);
}
quint32 txStyler::GetEditFill(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "edit", "fill", d);
}
quint32 txStyler::GetEditStroke(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "edit", "stroke", d);
}
quint32 txStyler::GetHeaderFill(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "header", "fill", d);
}
quint32 txStyler::GetHeaderStroke(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "header", "stroke", d);
}
quint32 txStyler::GetSelectionFill(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "selection", "fill", d);
}
quint32 txStyler::GetAltSelectionFill(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "altselection", "fill", d);
}
quint32 txStyler::GetAltBackgroundFill(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "altbackground", "fill", d);
}
quint32 txStyler::GetAltBackgroundStroke(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "altbackground", "stroke", d);
}
quint32 txStyler::GetFocusFill(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "focus", "fill", d);
}
quint32 txStyler::GetLineFill(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "line", "fill", d);
}
// Reads the element "alternatebackground", a different name from the "altbackground" read by
// GetAltBackgroundFill and GetAltBackgroundStroke.
quint32 txStyler::GetAlternateBackgroundFill(const StyleBook* so, txStyleDetail* d)
{
    return elementColor(so, "alternatebackground", "fill", d);
}

// Source is set whether or not the colour was found.
quint32 txStyler::GetTextColor(const StyleBook* so, txStyleDetail* d)
{
    const quint32 c = elementColor(so, "text", "color", d);
    d->Source = QStringLiteral(" xGetStyleTextColor");
    return c;
}

quint32 txStyler::GetButtonColor(const QImage& probe, txStyleDetail* d)
{
    // The probe's middle: well inside the outline, and the probe button carries no text.
    if (probe.isNull()) {
        d->Status = txStyleStatus::NotFound;
        return 0;
    }
    d->Status = txStyleStatus::Checked;
    // For a 40 by 20 probe this reads pixel (20, 10); QImage::pixel gives the colour as ARGB.
    return probe.pixel(probe.width() / 2, probe.height() / 2);
}

// The detail starts NotFound and becomes Checked only when a colour is found. Source is written
// only then, so a failed lookup keeps the previous Source.
quint32 txStyler::GetButtonTextColor(const StyleBook* so, ButtonLook look, txStyleDetail* d)
{
    d->Status = txStyleStatus::NotFound;
    const std::optional<StyleBook::ButtonText> t = so ? so->buttonText() : std::nullopt;
    if (!t)
        return 0;
    std::optional<quint32> c;
    QString source;
    // For a text shape the Normal look is its font colour and the other looks come from its state
    // table. A button text object takes every look, Normal included, from the table, keyed by
    // int(look): Normal 0, Pressed 1, Hot 2, Focused 3.
    if (t->kind == QLatin1String("text")) {
        // A text shape: its font colour is the normal one.
        if (look == ButtonLook::Normal)
            c = t->fontColor;
        else if (t->states.contains(int(look)))
            c = t->states.value(int(look));
        source = QStringLiteral("TextShape");
    } else if (t->kind == QLatin1String("buttontext")) {
        if (t->states.contains(int(look)))
            c = t->states.value(int(look));
        source = QStringLiteral("ButtonStyleTextObject");
    }
    // Any other kind of text object, or a look absent from the table, ends here with 0 and the
    // detail NotFound.
    if (!c)
        return 0;
    d->Status = txStyleStatus::Checked;
    d->Source = source;
    return *c;
}

namespace {
// What a new button takes while a style is current.
std::optional<txButtonStyleColors> currentButtonColors()
{
    // While no style is current the answer is nullopt, so new buttons keep their own colours.
    // Otherwise every field goes through the role path. If the style has no info, every field
    // keeps txButtonStyleColors' starting value. Past those checks, the fills and text are written
    // even when they fail (as 0), while the stroke is written only when the style has the element.
    if (!xStyles().CurrentStyle)
        return std::nullopt;
    txStyler& s = xStyler();
    txButtonStyleColors c;
    s.GetColor(txColor::xcButtonStroke, c.stroke);
    s.GetColor(txColor::xcButtonNormal, c.fill);
    s.GetColor(txColor::xcButtonHot, c.hotFill);
    s.GetColor(txColor::xcButtonDown, c.downFill);
    s.GetColor(txColor::xctButtonNormal, c.text);
    return c;
}
} // namespace

txStyler& xStyler()
{
    // A function-local static, so it is built once even with concurrent first calls, and never
    // deleted. The button hook is installed here, so new buttons take style colours only after
    // something has called xStyler once.
    static txStyler* s = [] {
        auto* styler = newObject<txStyler>();
        styler->StyleServicesEnabled = true;
        setButtonStyleSource(&currentButtonColors);
        return styler;
    }();
    return *s;
}

// The first call builds the styler, and with it the button hook, before the app style.
txAppStyle* AppStyle()
{
    return xStyler().getxAppStyle();
}
