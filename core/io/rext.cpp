#include "core/io/rext.h"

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
    QString name = fn.mid(sep + 1);
    const qsizetype dot = fn.lastIndexOf(u'.');
    const QString ext = dot > sep ? fn.mid(dot) : QString();
    if (!ext.isEmpty()) {
        const qsizetype at = name.indexOf(ext, 0, Qt::CaseInsensitive);
        if (at >= 0)
            name.remove(at, ext.size());
    }
    return name;
}
