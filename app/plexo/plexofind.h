#pragma once
// firstWhere(), firstWithID() and indexByID(): look-ups of records in a Plexo list.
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

// The records by ID, the first of each ID as firstWithID() finds it: one pass over the list, so
// that linking one table to another stays linear in their rows.
template<class T> QHash<int, std::shared_ptr<T>> indexByID(const txList<T>& list)
{
    QHash<int, std::shared_ptr<T>> index;
    index.reserve(list.Count());
    for (int i = 0; i < list.Count(); ++i)
        if (!index.contains(list[i]->ID))
            index.insert(list[i]->ID, list.at(i));
    return index;
}
