#pragma once
// The texts the property inspector shows for property values, and their conversion back.
#include "core/reflection/classinfo.h"

#include <QString>

// What a secret property shows instead of its value.
QString maskedText();
// The value of `p` on `o` as the inspector shows it; secrets masked, date-times readable.
QString propertyText(const PropInfo& p, const TObject* o);
QString valueText(const PropInfo& p, const TValue& v);
// The text typed for `p` as a value of its type; false when the text does not convert.
bool textToValue(const PropInfo& p, const QString& text, TValue* out);
// The date-time texts shown and accepted.
inline constexpr const char* kDateTimeFormat = "yyyy-MM-dd hh:mm:ss";
