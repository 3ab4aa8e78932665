#pragma once
// txStyler: the styler, a colour for each of the application's colour roles and for the platform's
// colour and font-colour kinds, taken from the style in force (its elements, and the probe pictures of
// a button drawn in it). Each lookup is recorded per role in the style's info and a failed one is
// logged; the caller then keeps its own colour. UI thread only.
#include "ui/styler/stylebook.h"
#include "ui/styler/txstyledetail.h"
#include "ui/styler/txstyletypes.h"

#include "core/reflection/object.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

class txAppStyle;

class txStyler : public TObject {
    ZR_OBJECT(txStyler, TObject)
public:
    txStyler();
    ~txStyler() override;

    // The colour of a role into ResultColor; false (ResultColor kept, except for the button
    // roles, which always write it) when no style is in force or the style has none. AppStyle
    // is not used.
    bool GetColor(txColor xCol, quint32& ResultColor, TObject* AppStyle = nullptr);
    // The colour of a platform kind; 0 when the style has none.
    quint32 GetColor(TXStyleColor aStyle, TObject* AppStyle = nullptr);
    quint32 GetColor(TxStyleFont aStyle, TObject* AppStyle = nullptr);

    // The application's style in force; nullptr when there is none. `aso` is not used.
    StyleBook* StyleObject(TObject* aso = nullptr);

    // The element of that name of the style in force; absent when no style is in force or the
    // style has no such element.
    std::optional<StyleBook::Resource> GS(const QString& aname);

    // An ARGB colour in the operating system's 24-bit form (red in the low byte).
    static quint32 TC(quint32 AColor);

    QString getActiveStyleName() const { return QString(); }
    txAppStyle* getxAppStyle() const;

    bool Color2 = false;
    bool StyleServicesEnabled = true;

    // Role getters: false when style services are off, the style lacks the element, or the
    // colour is 0.
    bool xGetStyleBackgroundFillColor(quint32& c, const StyleBook* so);
    bool xGetStyleBackgroundFillColor2(quint32& c, const StyleBook* so);
    bool xGetStyleAltBackgroundFillColor(quint32& c, const StyleBook* so);
    bool xGetStyleAltBackgroundFillColor2(quint32& c, const StyleBook* so);
    bool xGetStyleDefaultButtonStrokeColor(quint32& c, const StyleBook* so);
    bool xGetStyleHeaderFillColor(quint32& c, const StyleBook* so);
    bool xGetStyleHeaderFillColor2(quint32& c, const StyleBook* so);
    bool xGetStyleHeaderStrokeColor(quint32& c, const StyleBook* so);
    bool xGetStyleLineFillColor(quint32& c, const StyleBook* so);
    bool xGetStyleSelectionFillColor(quint32& c, const StyleBook* so);
    bool xGetStyleSelectionFillColor2(quint32& c, const StyleBook* so);
    bool xGetStyleTextColor(quint32& c, const StyleBook* so);
    bool xGetStyleAltTextColor(quint32& c, const StyleBook* so);
    bool xGetStyleHotFillColor(quint32& c, const StyleBook* so);
    bool xGetStyleHotTextColor(quint32& c, const StyleBook* so);

    // Element getters: the detail is Checked, or NotFound (answer 0) when the style lacks the
    // element; a fill is read with the detail's Color2 switch.
    quint32 GetBackgroundFill(const StyleBook* so, txStyleDetail* d);
    quint32 GetBackgroundStroke(const StyleBook* so, txStyleDetail* d);
    quint32 GetDefaultButtonFill(const StyleBook* so, txStyleDetail* d);
    quint32 GetDefaultButtonStroke(const StyleBook* so, txStyleDetail* d);
    quint32 GetEditTextColor(const StyleBook* so, txStyleDetail* d);
    quint32 GetEditFill(const StyleBook* so, txStyleDetail* d);
    quint32 GetEditStroke(const StyleBook* so, txStyleDetail* d);
    quint32 GetHeaderFill(const StyleBook* so, txStyleDetail* d);
    quint32 GetHeaderStroke(const StyleBook* so, txStyleDetail* d);
    quint32 GetSelectionFill(const StyleBook* so, txStyleDetail* d);
    quint32 GetAltSelectionFill(const StyleBook* so, txStyleDetail* d);
    quint32 GetAltBackgroundFill(const StyleBook* so, txStyleDetail* d);
    quint32 GetAltBackgroundStroke(const StyleBook* so, txStyleDetail* d);
    quint32 GetFocusFill(const StyleBook* so, txStyleDetail* d);
    quint32 GetLineFill(const StyleBook* so, txStyleDetail* d);
    quint32 GetTextColor(const StyleBook* so, txStyleDetail* d);
    quint32 GetAlternateBackgroundFill(const StyleBook* so, txStyleDetail* d);
    // The colour of a probe picture (its middle); the detail is NotFound without a picture.
    quint32 GetButtonColor(const QImage& probe, txStyleDetail* d);
    // The button text colour of a look; the detail starts NotFound and becomes Checked, with
    // the text object's class as Source, when the style has one.
    quint32 GetButtonTextColor(const StyleBook* so, ButtonLook look, txStyleDetail* d);

private:
    bool roleColor(const StyleBook* so, const char* element, const char* part, bool second, quint32& c);
    quint32 elementColor(const StyleBook* so, const char* element, const char* part, txStyleDetail* d);

    mutable std::unique_ptr<txAppStyle> m_appStyle; // made on first read
};

// The process-wide styler (style services on), made on first use; it also lets new buttons
// take their colours from the current style.
txStyler& xStyler();
// The application's text styles: the styler's.
txAppStyle* AppStyle();
