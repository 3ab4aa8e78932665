#pragma once
// Layout helpers: positions, margins and the client alignment of controls.
#include <QMargins>

class QWidget;

enum class txAlign { xNone, xLeft, xRight, xTop, xBottom, xClient };

void SetPosX(QWidget* control, int x);
void SetPosY(QWidget* control, int y);
txAlign AlignClient();

// A control's outer margins (what keeps it off its parent's edges when aligned); 0 unless set.
void Mar(QWidget* control, int a);
void setControlMargins(QWidget* control, const QMargins& m);
QMargins controlMargins(const QWidget* control);

// Places `child` over all of its parent less the child's margins.
void fillParent(QWidget* child);
