#pragma once
// txFont: the toolkit's font object (family, pixel size, style, colour).
// Family, pixel size and style, which fire a change event when they change, and a colour (ARGB,
// with its 24-bit red-green-blue form) which does not.
#include "core/reflection/method.h"
#include "core/reflection/object.h"
#include "core/reflection/typeinfo.h"

#include <QString>

enum class TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
ZR_ENUM(TFontStyle, fsBold, fsItalic, fsUnderline, fsStrikeOut)
using TFontStyles = TSet<TFontStyle>;

// ARGB 0xAARRGGBB to the 24-bit form 0x00BBGGRR (red in the low byte), and back (opaque).
quint32 alphaColorToRGB(quint32 argb);
quint32 rgbToAlphaColor(quint32 rgb);

class txFont : public TObject {
    ZR_OBJECT(txFont, TObject)
public:
    // The platform's default family, 12 pixels, no style; logs its making.
    void create() override;

    QString getFamily() const { return Family; }
    void setFamily(const QString& v);
    float getSize() const { return Size; }
    void setSize(float v);
    TFontStyles getStyle() const { return Style; }
    void setStyle(TFontStyles v);

    TAlphaColor getcolor() const { return color; }
    void SetColor(TAlphaColor v);
    quint32 getVCLcolor() const { return VCLcolor; }
    void setVCLColor(quint32 v) { VCLcolor = v; }

    // Fired after the family, size or style changed.
    TNotifyEvent OnChanged;

private:
    void changed();

    QString Family;
    float Size = 12;
    TFontStyles Style;
    TAlphaColor color = 0xFF000000;
    quint32 VCLcolor = 0;
};
