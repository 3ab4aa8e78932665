#pragma once
// What the table service asks of the hot-table readers, behind one source that the readers'
// module installs; until one is installed there are no readers (the hot operations answer as
// for a table without one, and starting a reader fails).
#include <QByteArray>
#include <QString>

struct HotTableView {
    bool found = false;    // a reader for the table exists
    bool hasArray = false; // it has an array (its first pass is done)
    int count = 0;         // the array's elements
    QByteArray tableText;  // the array as compact ASCII text
    QByteArray firstRow;   // its first element as compact ASCII text; empty without one
};

enum class HotStart { Started, Changed, Failed };

class HotTableSource {
public:
    virtual ~HotTableSource();
    virtual HotTableView view(const QString& table) = 0;
    // Makes and starts the table's reader, or changes a running one's pause and JSON switch
    // (Changed); with doKill a running one is stopped and replaced. With notify, the reader
    // calls hotTableChanged (tdbservicecfg.h) whenever its text changes.
    virtual HotStart start(const QString& table, int waitMs, bool allFields, bool doJson, bool doKill, bool notify) = 0;
};

// Installs the readers' source (nullptr: none). Not owned; it must outlive every request.
void setHotTableSource(HotTableSource* source);
HotTableSource* hotTableSource();
