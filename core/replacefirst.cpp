/*
 * Replaces one case-insensitive match of the length of what: "ABC" with "b" and "xx" gives "AxxC".
 */
#include "core/replacefirst.h"

QString replaceFirst(const QString& s, const QString& what, const QString& with)
{
    if (what.isEmpty())
        return s;
    const qsizetype at = s.indexOf(what, 0, Qt::CaseInsensitive);
    if (at < 0)
        return s;
    QString r = s;
    r.replace(at, what.size(), with);
    return r;
}
