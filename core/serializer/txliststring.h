#pragma once
// TXListString: a list of texts with switches for sorting, case and duplicates; the serializer refills
// lists of this kind through Add.
#include "core/reflection/objectlist.h"

#include <QStringList>

enum class TDuplicates { dupIgnore, dupAccept, dupError };
ZR_ENUM(TDuplicates, dupIgnore, dupAccept, dupError)

class TXListString : public TObject, public IValueContainer {
    ZR_OBJECT(TXListString, TObject)
public:
    bool Sorted = false;
    bool CaseInsensitive = false;
    TDuplicates Duplicates = TDuplicates::dupIgnore;
    QStringList items;

    // s with A to Z lower-cased when CaseInsensitive is on.
    QString cs(const QString& s) const;
    // The lowest index whose item equals s after both pass through cs; -1 when none does.
    int Indexof(const QString& s) const;
    // -1 (nothing added) for a text already present unless Duplicates is dupAccept; otherwise
    // appends s, sorts the whole list (ordinal, with case) when Sorted is on, and returns the
    // index of the first equal item.
    int Add(const QString& s);

    int Count() const override { return int(items.size()); }
    TValue ValueAt(int i) const override { return TValue(items[i]); }
    void Clear() override { items.clear(); }
    void AddValue(const TValue& v) override { Add(v.toString()); }
};
