/*
 * Registers TXListString's three switches as properties and implements its look-up and insertion.
 * Indexof compares texts after cs folds only ASCII A to Z; Add uses Indexof to refuse repeats
 * unless duplicates are accepted, then re-sorts the whole list when Sorted is on.
 */
#include "core/serializer/txliststring.h"

#include <algorithm>

ZR_REGISTER(TXListString, "x.json.serializer")
{
    c.prop("Sorted", &TXListString::Sorted);
    c.prop("CaseInsensitive", &TXListString::CaseInsensitive);
    c.prop("Duplicates", &TXListString::Duplicates);
}

QString TXListString::cs(const QString& s) const
{
    if (!CaseInsensitive)
        return s;
    QString r = s;
    for (QChar& c : r)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return r;
}

int TXListString::Indexof(const QString& s) const
{
    const QString key = cs(s);
    for (int i = 0; i < items.size(); ++i)
        if (cs(items[i]) == key)
            return i;
    return -1;
}

int TXListString::Add(const QString& s)
{
    if (Duplicates != TDuplicates::dupAccept && Indexof(s) >= 0)
        return -1;
    items.append(s);
    if (Sorted)
        std::sort(items.begin(), items.end()); // ordinal, with case
    return Indexof(s);
}
