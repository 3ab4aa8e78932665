#pragma once
// firstWhere(), firstWithID() and positionsByID(): look-ups of records in a Plexo list.
// The caller holds the Plexo lock; the first match wins, as the tables may hold a key twice.
#include "core/objects/txlist.h"

#include <QHash>

#include <memory>

// The first record of `list` that `accepts` takes, or none.
template<class T, class Accepts> std::shared_ptr<T> firstWhere(const txList<T>& list, Accepts accepts)
{
    for (int i = 0; i < list.Count(); ++i)
        if (accepts(*list[i]))
            return list.at(i);
    return nullptr;
}

// The first record of that ID, or none.
template<class T> std::shared_ptr<T> firstWithID(const txList<T>& list, int id)
{
    return firstWhere(list, [id](const T& record) { return record.ID == id; });
}

// The position in `list` of the first record of each ID, as firstWithID() finds it: one pass
// over the list, so that linking one table to another stays linear in their rows.
template<class T> QHash<int, int> positionsByID(const txList<T>& list)
{
    QHash<int, int> index;
    index.reserve(list.Count());
    // From the back: the first record of an ID is the last to be written.
    for (int i = list.Count() - 1; i >= 0; --i)
        index.insert(list[i]->ID, i);
    return index;
}
