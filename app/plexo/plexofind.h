#pragma once
// firstWhere() and firstWithID(): look-ups of one record in a Plexo list.
// The caller holds the Plexo lock; the first match wins, as the tables may hold a key twice.
#include "core/objects/txlist.h"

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
