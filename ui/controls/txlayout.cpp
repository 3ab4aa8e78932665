/*
 * Small helpers that move a control along one axis, report the client alignment, keep a control's
 * margins in a dynamic Qt property and lay a child over its parent's rectangle less those margins;
 * each helper that takes a control does nothing for a null one.
 */
#include "ui/controls/txlayout.h"

#include <QVariant>
#include <QWidget>

namespace {
// Name of the dynamic widget property that holds the margins as a QVariant.
constexpr const char* kMarginsProperty = "zelvoMargins";
} // namespace

void SetPosX(QWidget* control, int x)
{
    if (control)
        control->move(x, control->y());
}

void SetPosY(QWidget* control, int y)
{
    if (control)
        control->move(control->x(), y);
}

txAlign AlignClient()
{
    return txAlign::xClient;
}

void Mar(QWidget* control, int a)
{
    setControlMargins(control, QMargins(a, a, a, a));
}

void setControlMargins(QWidget* control, const QMargins& m)
{
    if (control)
        control->setProperty(kMarginsProperty, QVariant::fromValue(m));
}

QMargins controlMargins(const QWidget* control)
{
    if (!control)
        return {};
    // A control whose margins were never set has no such property, and value<QMargins>() of an
    // invalid QVariant gives zero margins.
    return control->property(kMarginsProperty).value<QMargins>();
}

void fillParent(QWidget* child)
{
    if (!child || !child->parentWidget())
        return;
    // Example: a 100x40 parent and margins of 5 on every side give the child the rectangle at 5,5
    // sized 90x30.
    child->setGeometry(child->parentWidget()->rect().marginsRemoved(controlMargins(child)));
}
