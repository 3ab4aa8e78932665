/*
 * Copies a style's button fills for the normal, hot and pressed looks and its outline colour onto
 * the button, each only when the style supplies it. The focused look is not copied.
 */
#include "ui/styler/txstylerbutton.h"

#include "ui/styler/stylebook.h"

#include "core/reflection/reflect.h"

ZR_REGISTER(txStylerButton, "ui")
{}

txStylerButton::txStylerButton(QWidget* parent) : txButton(parent)
{}

void txStylerButton::takeLooks(const StyleBook& book)
{
    if (auto c = book.buttonFill(ButtonLook::Normal))
        Fill()->Normal()->SetColor(*c);
    if (auto c = book.buttonFill(ButtonLook::Hot))
        Fill()->Hot()->SetColor(*c);
    if (auto c = book.buttonFill(ButtonLook::Pressed))
        Fill()->Down()->SetColor(*c);
    if (auto c = book.buttonStroke())
        Stroke()->SetColor(*c);
}
