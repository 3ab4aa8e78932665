/*
 * Holds font family, size, style and colour. The family, size and style setters fire OnChanged
 * only on a real change, and txlabel relies on that to refresh. SetColor keeps the ARGB and 24-bit
 * forms in step, while setVCLColor sets only the 24-bit one.
 */
#include "ui/controls/txfont.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <QFont>

ZR_REGISTER(txFont, "ui")
{
    c.prop("Family", &txFont::getFamily, &txFont::setFamily);
    c.prop("Size", &txFont::getSize, &txFont::setSize);
    c.prop("Style", &txFont::getStyle, &txFont::setStyle);
    c.prop("color", &txFont::getcolor, &txFont::SetColor);
    c.prop("VCLcolor", &txFont::getVCLcolor, &txFont::setVCLColor);
}

quint32 alphaColorToRGB(quint32 argb)
{
    const quint32 r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    // Example: 0xFF112233 gives 0x332211; the alpha byte is dropped.
    return r | (g << 8) | (b << 16);
}

quint32 rgbToAlphaColor(quint32 rgb)
{
    const quint32 r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    // The alpha byte is always 0xFF, so 0x332211 gives 0xFF112233.
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

void txFont::create()
{
    // create() assigns the fields directly, so no OnChanged fires during set-up.
    Family = QFont().family();
    Size = 12;
    vyrn().Send(QStringLiteral("txfont.create"), xNormal);
    SetColor(0xFF000000);
}

void txFont::setFamily(const QString& v)
{
    if (v == Family)
        return;
    Family = v;
    changed();
}

void txFont::setSize(float v)
{
    // The comparison is exact, so any float difference counts as a change.
    if (v == Size)
        return;
    Size = v;
    changed();
}

void txFont::setStyle(TFontStyles v)
{
    if (v == Style)
        return;
    Style = v;
    changed();
}

void txFont::SetColor(TAlphaColor v)
{
    color = v;
    VCLcolor = alphaColorToRGB(v);
}

void txFont::changed()
{
    OnChanged(this);
}
