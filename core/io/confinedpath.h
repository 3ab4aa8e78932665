#pragma once
#include <QString>

// A local path built from outside input (a server's file name, an icon identifier, a listing
// entry), kept below its root. `relative` uses "/" or "\" between its parts; it is refused when
// it is empty, holds a NUL, is absolute (a leading separator or a drive such as "C:") or has a
// ".." part. "." parts and doubled separators are dropped. Returns root + "/" + the cleaned
// parts, or an empty text with the reason in `error`.
QString confinedPath(const QString& root, const QString& relative, QString* error = nullptr);
