#pragma once
// txFS: the client of the maker's file service.
// Connecting reads the server's path map and takes its first entry as the active root, below which
// paths can be given relative. Listings come back as tbsFileList; a download writes a server file
// into a local file only when the server copy is newer and gives the copy the server's write time,
// so the next check finds them equal. (The side-channel headers are here because making any
// service, newService<txFS>, destroys the base's side-channel members and needs their complete
// types.)
#include "services/client/fs/ifs.h"
#include "services/client/fs/tbsfile.h"
#include "services/client/fs/tbsfilelist.h"
#include "services/client/fs/tbspathmap.h"
#include "services/client/ws/twsclient.h"
#include "services/client/base/txdataservice.h"
#include "services/client/ws/txwsconnectinfo.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class txfsServerInfo;

class txFSOPtions : public TObject {
    ZR_OBJECT(txFSOPtions, TObject)
public:
    bool AutoURI = true;
    bool PreferHTTPS = true;
    QString DefaultURL = QStringLiteral("/api");
    QString getURLStart() const { return PreferHTTPS ? QStringLiteral("https://") : QStringLiteral("http://"); }
    bool AutoCreateLookup = true;
    bool AutoIncludeRoot = true;
};

class txFS : public txDataService {
    ZR_OBJECT(txFS, txDataService)
public:
    ~txFS() override;
    using txDataService::create;
    // The options, then the base (create(aURI) connects after this).
    void create() override;
    void init() override;
    void SetError(const QString& Value) override;
    void InternalStatus(txDataStatus* aStatus) override;
    // The address is used as given.
    void CheckURI(QString&) override {}

    txFSOPtions* Options = nullptr; // owned
    tbsPathMap* getPathMap() const { return m_pathMap.get(); }
    QString ServerURI; // nothing sets it
    QString RootDir; // nothing sets it
    // A copy of the path map's first entry, kept when a later connect fails.
    tbsPathMapItem* getActiveRoot() const { return m_activeRoot.get(); }
    bool Ready = false;
    // The typed proxy of iFS, made by init.
    std::optional<iFSProxy> svc;

    // The largest file a download or an upload moves.
    qint64 maxTransferBytes = 64LL * 1024 * 1024;

    void AddError(const QString& aError);
    void AddInfo();
    void AddInfoIP();
    void AddClientInfo(const QString& s);
    QString GetIP() const { return QString(); }
    void CheckReady() {}

    // Paths.
    QString doroot(const QString& apath) const;
    // The local name of a server file below the active root: the path below the root, in lower
    // case, below alocalroot (or the root's LocalPath) with "/". Empty, with the reason in
    // `error`, when there is no local root, the file is not below the active root or its path
    // would leave the local root.
    QString GetLocalFn(const QString& aServerFN, const QString& alocalroot, QString* error = nullptr) const;
    void GetPathMap();
    QString GetServerDir();
    QString GetDelim();

    // Listings: new lists the caller owns, each entry marked with this client.
    tbsFileList* GetItems(const QString& apath, const QString& amask, bool doDirs, bool doFiles, bool doRecurse,
                          bool fromRoot);
    tbsFileList* GetFiles(const QString& apath, bool recurse, bool fromRoot);
    tbsFileList* GetFiles();
    tbsFileList* GetFolders(const QString& apath, bool recurse, bool fromRoot);
    tbsFileList* getall(const QString& apath, bool FromRoot, bool aNoInfo);
    QString GetNames(const QString& apath, const QString& amask, bool doDirs, bool doFiles, bool doRecurse,
                     bool fromRoot);
    QString GetAllNames(const QString& apath, bool fromroot);
    tbsFile* GetFile(const QString& afile, bool fromRoot);
    tbsFile* GetLocal(const QString& afile);

    // Transfers. A download never writes through a symbolic link: below the active root's
    // local folder no folder on the way may be one, and the file itself never.
    tbsFile* Download(tbsFile* aServerFile, bool ifNewer);
    tbsFile* Download(tbsFile* aServerFile, const QString& alocalfile, bool ifnewer);
    tbsFile* Download(const QString& aServerFile, bool ifNewer, bool FromRoot);
    tbsFile* Download(const QString& aserverfile, const QString& alocalfile, bool ifnewer, bool FromRoot);
    // A text literal must not slip into the Boolean of the path form.
    tbsFile* Download(const QString&, const char*, bool) = delete;
    QByteArray DownloadStream(tbsFile* afile, bool fromRoot);
    QString DownloadText(tbsFile* aFile);
    QString DownloadText(const QString& afile, bool FromRoot);
    bool Upload(const QString& alocalfile, const QString& aserverfile, bool FromRoot);
    bool Upload(const QByteArray& alocalfile, const QString& aserverfile, bool FromRoot);
    bool UploadText(const QString& afn, const QString& aContent, bool FromRoot);
    TBsFilePath* UploadfileAUtoName(const QByteArray& astream, const QString& aExt);
    bool NewFile(const QString& afn, const QString& atext);
    bool DeleteFile(const QString& afn);
    tbsFile* RenameFile(const QString& afn, const QString& aNewfn);
    bool IsNewer(tbsFile* aRemoteFile, tbsFile* aLocalFile) const;
    void mark(tbsFile* afile);
    void mark(tbsFileList* alist);

private:
    const iFSProxy& proxy() const;
    std::unique_ptr<tbsPathMap> m_pathMap;
    std::unique_ptr<tbsPathMapItem> m_activeRoot;
};
