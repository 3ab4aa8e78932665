/*
 * Takes the name after the last "/", "\" or ":", then passes it and its extension to replaceFirst.
 * "a.b/c" has no extension, since its dot lies before the separator.
 */
#include "core/io/rext.h"

#include "core/replacefirst.h"

namespace {
qsizetype lastSeparator(const QString& fn)
{
    for (qsizetype i = fn.size() - 1; i >= 0; --i)
        if (fn[i] == u'/' || fn[i] == u'\\' || fn[i] == u':')
            return i;
    return -1;
}
} // namespace

QString rEXT(const QString& fn)
{
    const qsizetype sep = lastSeparator(fn);
    const qsizetype dot = fn.lastIndexOf(u'.');
    const QString ext = dot > sep ? fn.mid(dot) : QString();
    return replaceFirst(fn.mid(sep + 1), ext);
}
