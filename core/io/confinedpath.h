#pragma once
// confinedPath(): a local path built from outside input, kept below its root.
#include <QString>

// A local path built from outside input (a server's file name, an icon identifier, a listing
// entry), kept below its root. `relative` uses "/" or "\" between its parts; it is refused when
// it is empty, holds a NUL, is absolute (a leading separator or a drive such as "C:") or has a
// ".." part. "." parts and doubled separators are dropped. Returns root + "/" + the cleaned
// parts, or an empty text with the reason in `error`.
QString confinedPath(const QString& root, const QString& relative, QString* error = nullptr);

// Whether a write to `path` would reach through a symbolic link: true when the path's final
// component, or any folder between `root` (not included) and it, exists as a link. A path that
// is not below `root` is checked on its final component only. The reason goes to `error`.
// Writers of confined files ask this before they write, atomically or not, so a link placed
// inside their folder never carries a write outside it.
bool reachesThroughLink(const QString& root, const QString& path, QString* error = nullptr);
