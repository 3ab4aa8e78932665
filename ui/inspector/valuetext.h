#pragma once
// The texts the property inspector shows for property values, and their conversion back.
#include "core/reflection/classinfo.h"

#include <QString>

class QTextDocument;

// What a secret property shows instead of its value.
QString maskedText();
// The value of `p` on `o` as the inspector shows it; secrets masked, date-times readable.
QString propertyText(const PropInfo& p, const TObject* o);
QString valueText(const PropInfo& p, const TValue& v);
// The text an editor opens with: the shown text, with a date-time's milliseconds where it has any.
QString editText(const PropInfo& p, const TValue& v);
// The text typed for `p` as a value of its type; false when the text does not convert.
bool textToValue(const PropInfo& p, const QString& text, TValue* out);
// A multi-line editor's text with "\n" between its lines and every other character as it is.
QString documentText(const QTextDocument& doc);
// The date-time texts shown and accepted.
inline constexpr const char* kDateTimeFormat = "yyyy-MM-dd hh:mm:ss";
inline constexpr const char* kDateTimeFormatMs = "yyyy-MM-dd hh:mm:ss.zzz";
