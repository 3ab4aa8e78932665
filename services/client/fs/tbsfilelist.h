#pragma once
// tbsFileList: a folder listing of the file service, with a lookup of its entries by lower-case path
// that links each entry to its parent and children.
#include "core/objects/tao.h"
#include "core/objects/taobjectlist.h"
#include "services/client/fs/tbsfile.h"

#include <QHash>
#include <QString>

using tbsFiles = taObjectList<tbsFile>;

class tbsFileList : public TAO {
    ZR_OBJECT(tbsFileList, TAO)
public:
    ~tbsFileList() override;
    void create() override;

    tbsFiles* getfiles() const { return m_files; } // owned; owns its entries
    QString root;
    QString delim = QStringLiteral("\\");
    bool Exists = false;
    TDateTime Checktime;
    QString URL;

    tbsFile* RootItem = nullptr;

    // Adds the entries not yet in the lookup (an existing key keeps its first entry), then
    // links every entry to its parent. Entries without a path are left out.
    void UpdateLookup();
    // nullptr for an empty path or one not listed.
    tbsFile* lookup(const QString& aFullPath) const;
    void SetLocalPathsRelative(const QString& aLocalDir);
    void log();

    int count() const { return m_files ? m_files->Count() : 0; }
    tbsFile* operator[](int i) const { return (*m_files)[i]; }

private:
    tbsFiles* m_files = nullptr;
    QHash<QString, tbsFile*> m_lookup;
};
