/*
 * Shows an icon's SVG text through SvgSymbol, stretched over the control, and passes the icon
 * colour down as the tint. setIcon loads and logs the picture; SetIconColor sets the tint.
 */
#include "ui/controls/tximage.h"

#include "core/boundedtext.h"

#include "services/client/icons/txicons.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "ui/controls/svgtext.h"

ZR_REGISTER(tximage, "ui")
{
    c.prop("Icon", &tximage::getIcon, &tximage::setIcon);
    c.prop("IconColor", &tximage::getIconColor, &tximage::SetIconColor);
}

tximage::tximage(QWidget* parent) : SvgSymbol(parent)
{
    setStretch(true);
}

void tximage::setIcon(txIcon* v)
{
    Icon = v;
    if (!v)
        return;
    // The picture comes from the icon service: its text is cut like any text from a peer.
    vyrn().Send(QStringLiteral("SVGtext"), QVariant(boundedText(v->SVG)), xNormal);
    // On refusal this logs an error naming the size limit and the icon.
    if (!setSvg(v->SVG.toUtf8()))
        vyrn().error(QStringLiteral("setIcon"),
                     QStringLiteral("not a drawable SVG of at most %1 bytes: %2").arg(kMaxSvgBytes).arg(v->name));
    setStretch(true);
}

void tximage::SetIconColor(TAlphaColor v)
{
    IconColor = v;
    // Zero means no tint, so an invalid QColor is passed instead of a colour.
    setColor(v.value ? QColor::fromRgba(v.value) : QColor());
}
