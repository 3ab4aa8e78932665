#pragma once
// Icon names: text helpers of the icon cache's name conversions.
// Server paths take "\", addresses "/".
// Removing or replacing a first occurrence always ignores case.
#include <QString>

namespace iconnames {
// 1-based position of the last occurrence of subS in s; 0 when none.
int PosLast(const QString& s, const QString& subS);
// p without one trailing "\".
QString delR(const QString& p);
// The last step of a folder path ("a\b\c\" gives "c"); p itself without a "\".
QString GetFolderLastBit(const QString& p);
// With "\" every "/" becomes "\"; with another delimiter every "\" becomes it.
QString NormalizePathDelim(const QString& s, const QString& delim);
// The two paths joined by exactly one delimiter.
QString CombinePaths(const QString& a, const QString& b, const QString& delim);
// The lower-case extension, dot included; empty without one.
QString ext(const QString& afn);
bool isBitmap(const QString& afn);
bool isURL(const QString& s);
// s without its first "http://" and then its first "https://".
QString withoutScheme(const QString& s);
// An identifier's path: its last "-" becomes `dot`, every other "-" (and every "/") `sep`.
QString identifierPath(const QString& id, QChar sep);
} // namespace iconnames
