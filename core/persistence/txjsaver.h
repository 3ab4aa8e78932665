#pragma once
// txjSaver: where a JSON operation would keep its items in files or a database.
// The base does nothing and nothing sets one; it is the seam such a store would plug into.
#include <QList>
#include <QString>

class tXJItem;

class txjSaver {
public:
    virtual ~txjSaver() = default;

    QList<tXJItem*> items;

    virtual int SaveItemToFile(tXJItem*, const QString& /*fileName*/, const QString& /*name*/) { return 0; }
    virtual int LoadMeta(const QString& /*fileName*/) { return 0; }
    virtual int SaveAllToFiles() { return 0; }
    virtual int SaveAllToSingleFile(const QString& /*fileName*/) { return 0; }
    virtual int SavetoDB(tXJItem*, const QString& /*name*/) { return 0; }
    virtual QString LoadItemFromFile(const QString& /*fileName*/, const QString& /*name*/) { return QString(); }
};
