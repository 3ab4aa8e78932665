#pragma once
// tbsFile: a file or folder on the file service as a listing describes it, and its local copy's state.
// Times come from the server as local date-times and as texts (fstime.h).
#include "core/objects/tao.h"
#include "core/reflection/typeinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class tbsFile;
class tbsFileList;
class txFS;

// The local copy of one entry. The file's times, size and attributes are read from disk on
// every read; what is written to them is kept but never read back.
class tbsLocalFile : public TObject {
    ZR_OBJECT(tbsLocalFile, TObject)
public:
    tbsFile* ServerFile = nullptr; // not owned

    QString FullFN;
    QString getJustFN() const;
    TDateTime CheckTime;
    TDateTime getWriteTime() const;
    TDateTime getCreateTime() const;
    TDateTime getAccessTime() const;
    void setWriteTime(TDateTime v) { m_writeTime = v; }
    void setCreateTime(TDateTime v) { m_createTime = v; }
    void setAccessTime(TDateTime v) { m_accessTime = v; }
    TDateTime Downloaded;
    bool Skipped = false;
    TDateTime Checked;
    qint64 getsize() const;
    void setsize(qint64 v) { m_size = v; }
    int getAttr() const;
    void setAttr(int v) { m_attr = v; }
    bool getExists() const;
    QString error;
    // Against the server's write time, at whole milliseconds; all false without a file.
    bool getisOlder() const;
    bool getisNewer() const;
    bool getisSame() const;

    // FullFN := aLocalDir joined with the entry's file name.
    QString SetPathExplicit(const QString& aLocalDir);
    // FullFN := the entry's server path with aServerRoot replaced by aLocalRoot, kept below
    // aLocalRoot with "/" between its parts; an entry outside aServerRoot, or one whose path
    // would leave aLocalRoot, gets an empty FullFN and the reason in `error`.
    QString SetPathRelative(const QString& aLocalRoot, const QString& aServerRoot);

private:
    TDateTime m_writeTime, m_createTime, m_accessTime;
    qint64 m_size = 0;
    int m_attr = 0;
};

class tbsFile : public TAO {
    ZR_OBJECT(tbsFile, TAO)
public:
    ~tbsFile() override;
    void create() override;

    TDateTime svWriteTime, svAccessTime, svCreateTime, svCheckTime;
    QString FullFN;
    QString WriteTimeS, AccessTimeS, CreateTimeS, CheckTimeS;
    qint64 Size = 0;
    int attr = 0;
    bool Exists = false;
    bool IsDir = false;
    bool onClient = false;
    bool downloaded = false;
    bool dlskipped = false;
    QString Error;
    QString URL;
    QString ext;
    QString Parent;
    QString Justfn;
    bool isRoot = false;
    QString delim = QStringLiteral("\\");

    // Made on first use, linked back to this entry.
    tbsLocalFile* getLocal();
    // The time texts parsed; raise std::runtime_error for a text that does not parse.
    TDateTime getWriteTime() const;
    TDateTime getAccessTime() const;
    TDateTime getCreateTime() const;
    TDateTime getChecktime() const;
    // The entry of Parent in the owning listing's lookup.
    tbsFile* getparentItem() const;
    tbsFileList* getowner() const { return m_owner; }
    const QList<tbsFile*>& children() const { return m_children; }

    TObject* UIObject = nullptr; // free for a user interface
    TObject* ThreadObject = nullptr; // free for a thread
    txFS* fsx = nullptr; // the client that listed it

    // Through the client that listed it (txFS::Download); nullptr without one.
    tbsFile* download(bool ifNewer);
    tbsFile* download(const QString& lfn, bool ifNewer);
    // The folder steps of the path as "prefix=name" lines.
    void Strip(QStringList& alist, const QString& RemoveRoot) const;
    void AddChild(tbsFile* aChild);

private:
    friend class tbsFileList;
    std::unique_ptr<tbsLocalFile> m_local;
    tbsFileList* m_owner = nullptr;
    QList<tbsFile*> m_children;
};

// An upload under a name the server chose.
class TBsFilePath : public TAO {
    ZR_OBJECT(TBsFilePath, TAO)
public:
    QString FullFN;
    QString URL;
    QString Error;
};
