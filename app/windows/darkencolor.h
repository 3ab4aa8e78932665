#pragma once
// DarkenColor: an ARGB colour with its red, green and blue scaled down by a factor, as the device
// card's button takes its hot and pressed colours.
#include <QtGlobal>

// The factor is held to 0..1; each colour channel is scaled and rounded to the nearest integer
// (ties to even); alpha is kept.
quint32 DarkenColor(quint32 aColor, float aFactor);
