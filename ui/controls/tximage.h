#pragma once
// tximage: an SVG picture from the icon cache, stretched over its control in one colour.
// The picture's own colours). The SVG text is refused, and nothing is drawn, when it is longer than
// the icon cache takes. UI thread only.
#include "ui/controls/svgsymbol.h"

#include "core/reflection/object.h"
#include "core/reflection/typeinfo.h"

class txIcon;

class tximage : public SvgSymbol, public TObject {
    Q_OBJECT
    ZR_OBJECT(tximage, TObject)
public:
    explicit tximage(QWidget* parent = nullptr);
    void create() override {}

    txIcon* getIcon() const { return Icon; }
    void setIcon(txIcon* v);
    TAlphaColor getIconColor() const { return IconColor; }
    void SetIconColor(TAlphaColor v);

private:
    txIcon* Icon = nullptr;
    TAlphaColor IconColor = 0;
};
