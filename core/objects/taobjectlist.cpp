#include "core/objects/taobjectlist.h"

QString GetGenericListType(const QString& name)
{
    const qsizetype open = name.indexOf(u'<');
    if (open < 0)
        return QString();
    const qsizetype close = name.indexOf(u'>', open + 1);
    QString inner = close < 0 ? name.mid(open + 1) : name.mid(open + 1, close - open - 1);
    const qsizetype dot = inner.indexOf(u'.');
    if (dot >= 0)
        inner = inner.mid(dot + 1);
    return inner;
}
