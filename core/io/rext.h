#pragma once
// rEXT(): a file name without its folder and extension.
#include <QString>

// The file-name part of `fn` without its extension. `fn` may come from either platform's
// paths ("/", "\" and a drive's ":" separate). The extension (from the last dot of the name)
// is removed where it first occurs in the name, compared without regard to case, so
// "a.txt.tx" gives "at.tx".
QString rEXT(const QString& fn);
