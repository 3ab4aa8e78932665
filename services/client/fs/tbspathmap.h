#pragma once
// tbsPathMap: the file service's published folders, address and server path.
// Lines of an address, "=" and a server path, in the server's order, each with its entry.
#include "core/reflection/object.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class tbsPathMapItem : public TObject {
    ZR_OBJECT(tbsPathMapItem, TObject)
public:
    // create() with a line: the line's parts when it is not empty.
    void create(const QString& aURLPath);
    using TObject::create;

    // URL := the text before the first "=", Path := the rest; nothing without "=".
    void SetFromString(const QString& s);

    QString URL;
    QString Path;
    QString LocalPath; // where copies of files below Path go; nothing sets it but the owner
};

class tbsPathMap : public TObject {
    ZR_OBJECT(tbsPathMap, TObject)
public:
    void create() override;

    // The lines; each line's entry is pm(index).
    QStringList Pathmap;
    QString getPathMapS() const;
    void setPathMapS(const QString& v);
    int getcount() const { return int(Pathmap.size()); }
    QString delim = QStringLiteral("\\");
    QString fn;

    // The entry of line aIndex (from 0); nullptr out of range.
    tbsPathMapItem* pm(int aIndex) const;
    // Gives every line without an entry one made from the line.
    void UpdatePathMap();
    QString toPath(const QString& aURL) const;
    QString toURL(const QString& aPath) const;
    QString RemoveRoot(const QString& aPath) const;
    bool Load(const QString& afn = QString());
    // Writes the lines to fn in one step; false (and logged, with the system's reason) when
    // they could not be written, the old file then left as it was.
    bool save(const QString& afn = QString()) const;

private:
    std::vector<std::unique_ptr<tbsPathMapItem>> m_items; // parallel to Pathmap
};
