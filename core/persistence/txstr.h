#pragma once
// txStr: delimited texts as the path-list code splits and joins them.
// Dotted property paths are cut into segments, and the parent paths of an include entry are built
// from its segments.
#include <QChar>
#include <QString>
#include <QStringList>

class TLogger;

// A list of texts together with the delimiter it is joined with.
struct txDelimitedList {
    QStringList items;
    QChar delimiter = u',';
};

class txStr {
public:
    // Splits by the original class library's delimited-text rules: blanks and control
    // characters separate entries too, and a text between double quotes (a doubled quote
    // inside it stands for one) is one entry whatever it holds.
    static txDelimitedList sep(const QString& text, QChar delimiter);
    // Joins by the same rules: an entry holding a blank, a control character, the delimiter or
    // a quote is written quoted.
    static QString join(const txDelimitedList& list);
    // Removes the entry at index (-1: the last) and joins the rest. An index outside the list
    // removes nothing.
    static QString chop(txDelimitedList list, int index);
    static QString chop(const QString& text, QChar delimiter, int index);
    // Every shorter form of every entry, cut at the delimiter from the end: "root.a.b" gives
    // "root.a" and "root". Duplicates stay.
    static txDelimitedList Spider(const txDelimitedList& list);

    static TLogger& vyrn();
};
