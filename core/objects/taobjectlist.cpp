/*
 * Holds the table-list loader that the service's client plugs in, hands each list load to it or
 * logs that none is plugged, and cuts the element type out of a generic list class name.
 */
#include "core/objects/taobjectlist.h"

#include "core/guardedvalue.h"
#include "core/logger.h"

namespace {
GuardedValue<TableListLoader>& tableListLoaderSlot()
{
    static GuardedValue<TableListLoader> loader;
    return loader;
}
} // namespace

void setTableListLoader(TableListLoader loader)
{
    tableListLoaderSlot().set(std::move(loader));
}

void loadTableList(TObject& list, const QString& table, bool annotated)
{
    // The loader is copied into a local, so this call runs on its own copy even if another thread
    // replaces the loader meanwhile.
    const TableListLoader load = tableListLoaderSlot().get();
    if (!load) {
        list.vyrn().error(QStringLiteral("LoadFromServer"),
                          QStringLiteral("no table service to load %1 from").arg(table));
        return;
    }
    load(table, &list, annotated);
}

QString GetGenericListType(const QString& name)
{
    const qsizetype open = name.indexOf(u'<');
    if (open < 0)
        return QString();
    // Without a closing ">", everything after "<" is kept: "a<b.c" gives "b.c", then "c".
    const qsizetype close = name.indexOf(u'>', open + 1);
    QString inner = close < 0 ? name.mid(open + 1) : name.mid(open + 1, close - open - 1);
    const qsizetype dot = inner.indexOf(u'.');
    if (dot >= 0)
        inner = inner.mid(dot + 1);
    return inner;
}
