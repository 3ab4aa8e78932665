/*
 * Talks to the file service through an iFSProxy that init builds over the connection; before init,
 * or after it failed, every call that needs the proxy throws. init also fetches the path map and
 * keeps a copy of its first entry as the active root. doroot prefixes that root to relative paths,
 * and GetLocalFn maps paths below it to a local folder. Listings and entries from the server are
 * marked with this client so an entry can later download itself. Downloads check the local copy's
 * time, refuse symbolic links and replace the file only when it is whole; uploads and downloads
 * are capped at maxTransferBytes.
 */
#include "services/client/fs/txfs.h"
#include "core/exceptiontext.h"

#include "core/files/atomicfile.h"
#include "core/io/confinedpath.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/io/textfile.h"
#include "services/client/fs/fspath.h"
#include "services/client/fs/fstime.h"
#include "services/client/ws/twsclient.h"
#include "services/client/fs/txfsinfo.h"
#include "services/client/ws/txwsconnectinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

ZR_REGISTER(txFSOPtions, "fs.client")
{
    c.prop("AutoURI", &txFSOPtions::AutoURI);
    c.prop("PreferHTTPS", &txFSOPtions::PreferHTTPS);
    c.prop("DefaultURL", &txFSOPtions::DefaultURL);
    c.prop("URLStart", &txFSOPtions::getURLStart);
    c.prop("AutoCreateLookup", &txFSOPtions::AutoCreateLookup);
    c.prop("AutoIncludeRoot", &txFSOPtions::AutoIncludeRoot);
}

ZR_REGISTER(txFS, "fs.client")
{
    c.prop("Options", &txFS::Options).readOnly();
    c.prop("PathMap", &txFS::getPathMap);
    c.prop("ServerURI", &txFS::ServerURI);
    c.prop("RootDir", &txFS::RootDir);
    c.prop("ActiveRoot", &txFS::getActiveRoot);
    c.prop("Ready", &txFS::Ready);
}

namespace {
// Reads a whole local file, refusing one larger than `cap`.
QByteArray readCapped(const QString& path, qint64 cap)
{
    // The reason from TextFile::readBytes travels in the exception, so Upload's catch can log it.
    QByteArray bytes;
    QString why;
    if (!TextFile::readBytes(path, cap, &bytes, &why))
        throw std::runtime_error(why.toStdString());
    return bytes;
}
} // namespace

txFS::~txFS()
{
    delete Options;
}

void txFS::create()
{
    // The options exist before the base connects, since connecting runs init.
    delete Options;
    Options = newObject<txFSOPtions>();
    Ready = false;
    inherited::create();
}

void txFS::InternalStatus(txDataStatus* aStatus)
{
    inherited::InternalStatus(aStatus);
}

// Each connect builds a fresh path map and proxy. Any std::exception on the way leaves Ready false
// with its text as the error, and the active root from an earlier connect stays.
void txFS::init()
{
    inherited::init();
    setTimeout(100);
    try {
        AddInfo();
        m_pathMap.reset(newObject<tbsPathMap>());
        // The proxy is built before GetPathMap, which reaches the server through it. The cap is
        // copied here and again before each download.
        svc.emplace(Connection);
        svc->maxStreamBytes = maxTransferBytes;
        GetPathMap();
        // The root is copied rather than pointed to, because setPathMapS clears and rebuilds the
        // map's entries and would leave a pointer to pm(0) dangling. With no lines, the previous
        // root is kept.
        if (m_pathMap->getcount() > 0) {
            const tbsPathMapItem* first = m_pathMap->pm(0);
            std::unique_ptr<tbsPathMapItem> root(newObject<tbsPathMapItem>());
            root->URL = first->URL;
            root->Path = first->Path;
            root->LocalPath = first->LocalPath;
            m_activeRoot = std::move(root);
        }
        // Through the override below, the empty text clears the base's error and is passed to the
        // registry as well.
        SetError(QString());
        Ready = true;
    } catch (const std::exception&) {
        SetError(currentExceptionText());
        Ready = false;
    }
}

void txFS::SetError(const QString& Value)
{
    inherited::SetError(Value);
    AddError(Value);
}

void txFS::AddError(const QString& aError)
{
    xfsInfo().AddError(getURI(), aError);
}

void txFS::AddInfo()
{
    xfsInfo().AddConnection(getURI())->setIP(GetIP());
}

void txFS::AddInfoIP()
{
    xfsInfo().GetServer(getURI())->setIP(GetIP());
}

void txFS::AddClientInfo(const QString& s)
{
    xfsInfo().GetServer(getURI())->AddService(s);
}

const iFSProxy& txFS::proxy() const
{
    // Every server call goes through here, so each one throws until init has built the proxy.
    if (!svc)
        throw std::runtime_error("The file service is not connected");
    return *svc;
}

// Example: root Path "D:\share" and apath "docs\a.txt" give "D:\share\docs\a.txt". A Path already
// ending in "\" gets no second one, and an empty apath returns the root path unchanged.
QString txFS::doroot(const QString& apath) const
{
    if (!m_activeRoot || m_activeRoot->Path.isEmpty())
        throw std::runtime_error("The file service has no active root");
    QString r = m_activeRoot->Path;
    if (!apath.isEmpty()) {
        if (!r.endsWith(u'\\'))
            r += u'\\';
        r += apath;
    }
    return r;
}

QString txFS::GetLocalFn(const QString& aServerFN, const QString& alocalroot, QString* error) const
{
    auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    if (!m_activeRoot || m_activeRoot->Path.isEmpty())
        return refuse(QStringLiteral("The file service has no active root"));
    QString root = m_activeRoot->Path.toLower();
    root.replace(u'/', u'\\');
    const QString localroot = alocalroot.isEmpty() ? m_activeRoot->LocalPath : alocalroot;
    if (localroot.isEmpty())
        return refuse(QStringLiteral("No filename specified and no local folder for pathmap"));
    // The separator keeps a sibling such as "d:\shared\x" from counting as below the root
    // "d:\share".
    if (!root.endsWith(u'\\'))
        root += u'\\';
    QString s = aServerFN.toLower();
    s.replace(u'/', u'\\');
    // Example: root "D:\Share" and "d:/share/Docs/A.txt" compare as "d:\share\" and
    // "d:\share\docs\a.txt". The rest, "docs\a.txt", still in lower case, is handed to
    // fspath::confined with the caller's error.
    if (!s.startsWith(root))
        return refuse(QStringLiteral("\"%1\" is not below the active root \"%2\"").arg(aServerFN, m_activeRoot->Path));
    return fspath::confined(localroot, s.mid(root.size()), error);
}

void txFS::GetPathMap()
{
    // The lines are fetched first, so a failed call throws before the current map is touched.
    const QString lines = proxy().GetPathMap();
    if (!m_pathMap)
        m_pathMap.reset(newObject<tbsPathMap>());
    m_pathMap->setPathMapS(lines);
}

QString txFS::GetServerDir()
{
    return proxy().GetServerDir();
}
QString txFS::GetDelim()
{
    return proxy().GetDelim();
}

void txFS::mark(tbsFile* afile)
{
    // This back link is what tbsFile::download uses to reach this client.
    if (afile)
        afile->fsx = this;
}

void txFS::mark(tbsFileList* alist)
{
    if (!alist || !alist->getfiles())
        return;
    for (tbsFile* f : std::as_const(alist->getfiles()->items))
        f->fsx = this;
}

tbsFileList* txFS::GetItems(const QString& apath, const QString& amask, bool doDirs, bool doFiles, bool doRecurse,
                            bool fromRoot)
{
    // Only this function applies fromRoot. The wrappers below pass an already rooted path and
    // false, so the root is never prefixed twice.
    const QString path = fromRoot ? doroot(apath) : apath;
    tbsFileList* list = proxy().GetItems(path, amask, doDirs, doFiles, doRecurse);
    mark(list);
    // With the option off, the list has no lookup, RootItem or parent links until UpdateLookup is
    // called.
    if (Options->AutoCreateLookup)
        list->UpdateLookup();
    return list;
}

tbsFileList* txFS::GetFiles(const QString& apath, bool recurse, bool fromRoot)
{
    return GetItems(fromRoot ? doroot(apath) : apath, QStringLiteral("*"), false, true, recurse, false);
}

tbsFileList* txFS::GetFiles()
{
    // Lists every file, recursively, below the active root, and throws when there is no active
    // root.
    return GetItems(doroot(QString()), QStringLiteral("*"), false, true, true, false);
}

tbsFileList* txFS::GetFolders(const QString& apath, bool recurse, bool fromRoot)
{
    return GetItems(fromRoot ? doroot(apath) : apath, QStringLiteral("*"), true, false, recurse, false);
}

tbsFileList* txFS::getall(const QString& apath, bool FromRoot, bool aNoInfo)
{
    // Unlike GetItems, this never builds the lookup, whatever AutoCreateLookup says.
    tbsFileList* list = proxy().GetAll(FromRoot ? doroot(apath) : apath, aNoInfo);
    mark(list);
    return list;
}

QString txFS::GetNames(const QString& apath, const QString& amask, bool doDirs, bool doFiles, bool doRecurse,
                       bool fromRoot)
{
    return proxy().GetNames(fromRoot ? doroot(apath) : apath, amask, doDirs, doFiles, doRecurse);
}

QString txFS::GetAllNames(const QString& apath, bool fromroot)
{
    return GetNames(apath, QStringLiteral("*"), true, true, true, fromroot);
}

tbsFile* txFS::GetFile(const QString& afile, bool fromRoot)
{
    tbsFile* f = proxy().GetFile(fromRoot ? doroot(afile) : afile);
    mark(f);
    return f;
}

tbsFile* txFS::GetLocal(const QString& afile)
{
    // An entry is always returned. For a missing file only CheckTimeS is set, with Exists false
    // and no client mark.
    tbsFile* f = newObject<tbsFile>();
    f->CheckTimeS = fstime::toText(fstime::now());
    const QFileInfo fi(afile);
    if (!fi.exists())
        return f;
    // File systems without a creation time report an invalid birthTime, and the metadata change
    // time is used then.
    const QDateTime born = fi.birthTime().isValid() ? fi.birthTime() : fi.metadataChangeTime();
    // attr holds QFile::Permissions bits, and Size stays 0 for a folder.
    f->attr = int(fi.permissions());
    f->IsDir = fi.isDir();
    f->WriteTimeS = fstime::toText(fstime::fromQDateTime(fi.lastModified()));
    f->AccessTimeS = fstime::toText(fstime::fromQDateTime(fi.lastRead()));
    f->CreateTimeS = fstime::toText(fstime::fromQDateTime(born));
    if (!fi.isDir())
        f->Size = fi.size();
    f->FullFN = afile;
    f->Exists = true;
    f->fsx = this;
    return f;
}

tbsFile* txFS::Download(tbsFile* aServerFile, bool ifNewer)
{
    if (!aServerFile)
        return nullptr;
    // A local name already set on the entry, for example by tbsFileList::SetLocalPathsRelative,
    // wins over one derived from the active root.
    QString local = aServerFile->getLocal()->FullFN;
    if (local.isEmpty()) {
        QString why;
        local = GetLocalFn(aServerFile->FullFN, QString(), &why);
        // A name that cannot be derived is reported on the entry and in the log, and the entry is
        // returned rather than nullptr.
        if (local.isEmpty()) {
            aServerFile->Error = why;
            vyrn().error(QStringLiteral("Download"), why, xError);
            return aServerFile;
        }
    }
    return Download(aServerFile, local, ifNewer);
}

tbsFile* txFS::Download(tbsFile* aServerFile, const QString& alocalfile, bool ifnewer)
{
    if (!aServerFile)
        return nullptr;
    tbsLocalFile* local = aServerFile->getLocal();
    try {
        if (!aServerFile->Exists) {
            aServerFile->Error = QStringLiteral("ServerFile is marked as does not exist");
            return aServerFile;
        }
        // Example: a local copy written at 10:00:00.500 and a server time of 10:00:00.400 compare
        // through fstime::wallMs with the local one not older. Nothing is fetched, and the entry
        // counts as downloaded but skipped.
        if (ifnewer && QFileInfo(alocalfile).isFile() &&
            fstime::wallMs(fstime::fileWriteTime(alocalfile)) >= fstime::wallMs(aServerFile->svWriteTime)) {
            local->FullFN = alocalfile;
            local->CheckTime = fstime::now();
            local->Skipped = true;
            local->error.clear();
            aServerFile->downloaded = true;
            aServerFile->dlskipped = true;
            aServerFile->Error.clear();
            return aServerFile;
        }
        // maxTransferBytes may have changed since init.
        if (svc)
            svc->maxStreamBytes = maxTransferBytes;
        // Below the active root's local folder no folder may be a link; elsewhere the file
        // itself may not be one.
        const QString linkRoot = m_activeRoot ? fspath::localForm(m_activeRoot->LocalPath) : QString();
        QString why;
        if (reachesThroughLink(linkRoot, alocalfile, &why))
            throw std::runtime_error(why.toStdString());
        const QString folder = QFileInfo(alocalfile).path();
        // mkpath creates every missing folder on the way and succeeds when the folder already
        // exists.
        if (!QDir().mkpath(folder))
            throw std::runtime_error(QStringLiteral("Cannot create the folder \"%1\"").arg(folder).toStdString());
        // The bytes go to disk as they arrive, each write checked (a full disk fails the call
        // with the system's reason); the file is replaced only once all of them came, and a
        // failed or cancelled transfer leaves the old file and no temporary one.
        AtomicFile out(alocalfile);
        if (!out.open(QIODevice::WriteOnly))
            throw std::runtime_error(out.failure().toStdString());
        proxy().DownloadFile(aServerFile->FullFN, &out);
        if (!out.commit())
            throw std::runtime_error(out.failure().toStdString());
        // The file is whole and in place: its time stamp cannot undo that. Without a time from
        // the server, or one the file system cannot hold, it keeps the time it was written.
        if (fstime::wallMs(aServerFile->svWriteTime) != 0 &&
            !fstime::setFileWriteTime(alocalfile, aServerFile->svWriteTime, &why))
            vyrn().Send(QStringLiteral("xfs.download ") + alocalfile, why, xWarn);
        // The flags are set only after the copy is in place, so a failure leaves downloaded as it
        // was.
        aServerFile->dlskipped = false;
        aServerFile->downloaded = true;
        aServerFile->Error.clear();
        local->FullFN = alocalfile;
        local->Downloaded = fstime::now();
        local->Skipped = false;
        local->CheckTime = fstime::now();
    } catch (const std::exception&) {
        const QString name = QStringLiteral("xfs.download ") + alocalfile;
        vyrn().error(name, currentExceptionText(), xError);
        aServerFile->Error = name + u' ' + currentExceptionText();
        local->error = aServerFile->Error;
    }
    return aServerFile;
}

tbsFile* txFS::Download(const QString& aServerFile, bool ifNewer, bool FromRoot)
{
    try {
        const QString path = FromRoot ? doroot(aServerFile) : aServerFile;
        // No reason is asked for here, so a file outside the active root or without a local folder
        // just yields nullptr, as does any exception.
        const QString local = GetLocalFn(path, QString());
        if (local.isEmpty())
            return nullptr;
        return Download(path, local, ifNewer, false);
    } catch (...) {
        return nullptr;
    }
}

tbsFile* txFS::Download(const QString& aserverfile, const QString& alocalfile, bool ifnewer, bool FromRoot)
{
    try {
        const QString path = FromRoot ? doroot(aserverfile) : aserverfile;
        // The server's entry supplies the write time that the skip check and the time stamp need.
        // Its path is already rooted, hence false.
        tbsFile* entry = GetFile(path, false);
        return Download(entry, alocalfile, ifnewer);
    } catch (...) {
        return nullptr;
    }
}

QByteArray txFS::DownloadStream(tbsFile* afile, bool)
{
    if (!afile)
        throw std::runtime_error("No file to download");
    if (svc)
        svc->maxStreamBytes = maxTransferBytes;
    // The entry's FullFN is sent as it stands.
    return proxy().DownloadFile(afile->FullFN);
}

QString txFS::DownloadText(tbsFile* aFile)
{
    if (!aFile)
        throw std::runtime_error("No file to download");
    const QString text = proxy().DownloadFileText(aFile->FullFN);
    // Only this form marks the entry; the path form has no entry to mark.
    aFile->downloaded = true;
    return text;
}

QString txFS::DownloadText(const QString& afile, bool FromRoot)
{
    return proxy().DownloadFileText(FromRoot ? doroot(afile) : afile);
}

bool txFS::Upload(const QString& alocalfile, const QString& aserverfile, bool FromRoot)
{
    try {
        const QString path = FromRoot ? doroot(aserverfile) : aserverfile;
        // The file is read whole, up to the cap, before the server is contacted.
        const QByteArray data = readCapped(alocalfile, maxTransferBytes);
        vyrn().Send(QStringLiteral("Upload ") + path, data.size(), xNormal);
        const bool result = proxy().Uploadfile(data, path);
        vyrn().Send(QStringLiteral("Upload"), result, xNormal);
        return result;
    } catch (const std::exception&) {
        vyrn().error(QStringLiteral("txdfiles.Upload ") + aserverfile, currentExceptionText(), xError);
        return false;
    }
}

bool txFS::Upload(const QByteArray& alocalfile, const QString& aserverfile, bool FromRoot)
{
    // Unlike the file form, this one throws for an oversized buffer instead of returning false,
    // and it does so before any server call.
    if (alocalfile.size() > maxTransferBytes)
        throw std::runtime_error(
            QStringLiteral("The upload is larger than %1 bytes").arg(maxTransferBytes).toStdString());
    return proxy().Uploadfile(alocalfile, FromRoot ? doroot(aserverfile) : aserverfile);
}

bool txFS::UploadText(const QString& afn, const QString& aContent, bool FromRoot)
{
    return proxy().UploadFileText(FromRoot ? doroot(afn) : afn, aContent);
}

TBsFilePath* txFS::UploadfileAUtoName(const QByteArray& astream, const QString& aExt)
{
    return proxy().UploadfileAUtoName(astream, aExt);
}

bool txFS::NewFile(const QString& afn, const QString& atext)
{
    // The path is used as given and is never prefixed with the root.
    return proxy().UploadFileText(afn, atext);
}

bool txFS::DeleteFile(const QString& afn)
{
    return proxy().DeleteFile(afn);
}

tbsFile* txFS::RenameFile(const QString& afn, const QString& aNewfn)
{
    tbsFile* f = proxy().renameFile(afn, aNewfn);
    mark(f);
    return f;
}

bool txFS::IsNewer(tbsFile* aRemoteFile, tbsFile* aLocalFile) const
{
    if (!aRemoteFile || !aLocalFile)
        return false;
    // The comparison is strictly greater, so equal times are not newer.
    return fstime::wallMs(aRemoteFile->getWriteTime()) > fstime::wallMs(aLocalFile->getWriteTime());
}
