#pragma once
// TPersistent, TStrings and TStringList: the persistent base and the text lists of the class library.
#include "core/reflection/object.h"

#include <QStringList>

// Base of the persistent-able classes of the original class library.
class TPersistent : public TObject {
    ZR_OBJECT(TPersistent, TObject)
};

// The abstract list of texts; persistence writes any TStrings as an array of strings.
class TStrings : public TPersistent {
    ZR_OBJECT(TStrings, TPersistent)
public:
    QStringList list;

    int Count() const { return int(list.size()); }
    // Comma text: entries joined by ","; an entry with a blank, a comma or a quote is quoted.
    QString CommaText() const;
    QString Text() const; // every entry followed by CR LF
};

class TStringList : public TStrings {
    ZR_OBJECT(TStringList, TStrings)
public:
    bool CaseSensitive = false;
    int IndexOf(const QString& s) const;
};
