#pragma once
// txStylerButton: the probe button whose pictures tell the styler a style's button colours.
// A plain button of the toolkit drawn in a style's button looks, whose pictures tell the styler the
// style's button colours.
#include "ui/controls/txbutton.h"

class StyleBook;

class txStylerButton : public txButton {
    Q_OBJECT
    ZR_OBJECT(txStylerButton, txButton)
public:
    explicit txStylerButton(QWidget* parent = nullptr);

    // Takes the fills and the outline the style gives a button; looks the style leaves out keep
    // the button's own.
    void takeLooks(const StyleBook& book);
};
