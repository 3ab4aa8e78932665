/*
 * Registers the reflected properties of the file types and implements both sides of a file.
 * tbsLocalFile reads live file-system data for FullFN on each access and compares its write time
 * with its ServerFile's svWriteTime. tbsFile creates its tbsLocalFile on first use, parses its
 * text times, finds its parent through its owner and forwards downloads to fsx. Both path setters
 * build FullFN through fspath::confined, so FullFN stays empty, with error set, when a server name
 * is refused.
 */
#include "services/client/fs/tbsfile.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/replacefirst.h"
#include "services/client/fs/fspath.h"
#include "services/client/fs/fstime.h"
#include "services/client/fs/tbsfilelist.h"
#include "services/client/fs/txfs.h"

#include <QFileInfo>

// Properties registered with a getter alone, such as JustFN, Exists, isOlder, isNewer and isSame,
// are computed each time they are read.
ZR_REGISTER(tbsLocalFile, "fs.types")
{
    c.prop("FullFN", &tbsLocalFile::FullFN);
    c.prop("JustFN", &tbsLocalFile::getJustFN);
    c.prop("CheckTime", &tbsLocalFile::CheckTime);
    c.prop("WriteTime", &tbsLocalFile::getWriteTime, &tbsLocalFile::setWriteTime);
    c.prop("CreateTime", &tbsLocalFile::getCreateTime, &tbsLocalFile::setCreateTime);
    c.prop("AccessTime", &tbsLocalFile::getAccessTime, &tbsLocalFile::setAccessTime);
    c.prop("Downloaded", &tbsLocalFile::Downloaded);
    c.prop("Skipped", &tbsLocalFile::Skipped);
    c.prop("Checked", &tbsLocalFile::Checked);
    c.prop("size", &tbsLocalFile::getsize, &tbsLocalFile::setsize);
    c.prop("Attr", &tbsLocalFile::getAttr, &tbsLocalFile::setAttr);
    c.prop("Exists", &tbsLocalFile::getExists);
    c.prop("error", &tbsLocalFile::error);
    c.prop("isOlder", &tbsLocalFile::getisOlder);
    c.prop("isNewer", &tbsLocalFile::getisNewer);
    c.prop("isSame", &tbsLocalFile::getisSame);
}

ZR_REGISTER(tbsFile, "fs.types")
{
    c.prop("svWriteTime", &tbsFile::svWriteTime);
    c.prop("svAccessTime", &tbsFile::svAccessTime);
    c.prop("svCreateTime", &tbsFile::svCreateTime);
    c.prop("svCheckTime", &tbsFile::svCheckTime);
    c.prop("FullFN", &tbsFile::FullFN);
    c.prop("WriteTimeS", &tbsFile::WriteTimeS);
    c.prop("AccessTimeS", &tbsFile::AccessTimeS);
    c.prop("CreateTimeS", &tbsFile::CreateTimeS);
    c.prop("CheckTimeS", &tbsFile::CheckTimeS);
    c.prop("Size", &tbsFile::Size);
    c.prop("attr", &tbsFile::attr);
    c.prop("Exists", &tbsFile::Exists);
    c.prop("IsDir", &tbsFile::IsDir);
    c.prop("onClient", &tbsFile::onClient);
    c.prop("downloaded", &tbsFile::downloaded);
    c.prop("dlskipped", &tbsFile::dlskipped);
    c.prop("Error", &tbsFile::Error);
    c.prop("URL", &tbsFile::URL);
    c.prop("ext", &tbsFile::ext);
    c.prop("Parent", &tbsFile::Parent);
    c.prop("Justfn", &tbsFile::Justfn);
    c.prop("isRoot", &tbsFile::isRoot);
    c.prop("delim", &tbsFile::delim);
}

ZR_REGISTER(TBsFilePath, "fs.types")
{
    c.prop("FullFN", &TBsFilePath::FullFN);
    c.prop("URL", &TBsFilePath::URL);
    c.prop("Error", &TBsFilePath::Error);
}

// ---- tbsLocalFile ----------------------------------------------------------------------------

QString tbsLocalFile::getJustFN() const
{
    return QFileInfo(FullFN).fileName();
}

TDateTime tbsLocalFile::getWriteTime() const
{
    // An empty FullFN gives 0 ("no time") without touching the file system; a missing file also
    // gives 0 through fileWriteTime.
    return FullFN.isEmpty() ? TDateTime(0) : fstime::fileWriteTime(FullFN);
}

TDateTime tbsLocalFile::getCreateTime() const
{
    const QFileInfo fi(FullFN);
    if (FullFN.isEmpty() || !fi.exists())
        return TDateTime(0);
    // birthTime is invalid where the platform or file system does not record it; the metadata
    // change time is used in that case.
    const QDateTime born = fi.birthTime();
    return fstime::fromQDateTime(born.isValid() ? born : fi.metadataChangeTime());
}

TDateTime tbsLocalFile::getAccessTime() const
{
    const QFileInfo fi(FullFN);
    if (FullFN.isEmpty() || !fi.exists())
        return TDateTime(0);
    return fstime::fromQDateTime(fi.lastRead());
}

qint64 tbsLocalFile::getsize() const
{
    const QFileInfo fi(FullFN);
    return !FullFN.isEmpty() && fi.exists() ? fi.size() : 0;
}

int tbsLocalFile::getAttr() const
{
    const QFileInfo fi(FullFN);
    return !FullFN.isEmpty() && fi.exists() ? int(fi.permissions()) : 0;
}

bool tbsLocalFile::getExists() const
{
    // isFile, so a folder at FullFN does not count as existing, although the other getters accept
    // anything that exists().
    return !FullFN.isEmpty() && QFileInfo(FullFN).isFile();
}

bool tbsLocalFile::getisOlder() const
{
    // Both sides go through wallMs, so a zero time counts as 0. Without an existing local file or
    // a ServerFile, all three comparisons are false.
    return getExists() && ServerFile && fstime::wallMs(getWriteTime()) < fstime::wallMs(ServerFile->svWriteTime);
}

bool tbsLocalFile::getisNewer() const
{
    return getExists() && ServerFile && fstime::wallMs(getWriteTime()) > fstime::wallMs(ServerFile->svWriteTime);
}

bool tbsLocalFile::getisSame() const
{
    // Whole milliseconds: two times less than a millisecond apart are the same time.
    return getExists() && ServerFile && fstime::wallMs(getWriteTime()) == fstime::wallMs(ServerFile->svWriteTime);
}

QString tbsLocalFile::SetPathExplicit(const QString& aLocalDir)
{
    QString why;
    // Without a ServerFile the name is empty, and confined refuses it with "Empty local path".
    const QString name = ServerFile ? ServerFile->Justfn : QString();
    FullFN = fspath::confined(aLocalDir, name, &why);
    if (FullFN.isEmpty())
        error = why;
    return FullFN;
}

QString tbsLocalFile::SetPathRelative(const QString& aLocalRoot, const QString& aServerRoot)
{
    FullFN.clear();
    if (!ServerFile)
        return FullFN;
    // Example: FullFN "/Data/Img/a.jpg" with delim "/" and server root "/data" gives s
    // "\data\img\a.jpg" and sr "\data\", so confined gets "img\a.jpg" and joins "img/a.jpg" below
    // aLocalRoot. The remainder keeps the lowered case.
    QString s = ServerFile->FullFN.toLower();
    QString sr = aServerRoot;
    if (ServerFile->delim != QLatin1String("\\") && !ServerFile->delim.isEmpty()) {
        s.replace(ServerFile->delim, QStringLiteral("\\"));
        sr.replace(ServerFile->delim, QStringLiteral("\\"));
    }
    // The trailing separator keeps root "\data" from matching "\database\x".
    if (!sr.endsWith(u'\\'))
        sr += u'\\';
    if (!s.startsWith(sr, Qt::CaseInsensitive)) {
        error = QStringLiteral("\"%1\" is not below \"%2\"").arg(ServerFile->FullFN, aServerRoot);
        return FullFN;
    }
    QString why;
    FullFN = fspath::confined(aLocalRoot, s.mid(sr.size()), &why);
    if (FullFN.isEmpty())
        error = why;
    return FullFN;
}

// ---- tbsFile --------------------------------------------------------------------------------

tbsFile::~tbsFile() = default;

void tbsFile::create()
{
    inherited::create();
    m_children.clear();
    // "\" is the default separator, which SetPathRelative converts to and Strip splits on.
    delim = QStringLiteral("\\");
    m_local.reset();
}

tbsLocalFile* tbsFile::getLocal()
{
    // Created on first use, with a back-pointer so its comparisons can reach this file's server
    // times.
    if (!m_local) {
        m_local.reset(newObject<tbsLocalFile>());
        m_local->ServerFile = this;
    }
    return m_local.get();
}

TDateTime tbsFile::getWriteTime() const
{
    // An empty text gives 0; a malformed one makes fromText raise std::runtime_error.
    return fstime::fromText(WriteTimeS);
}
TDateTime tbsFile::getAccessTime() const
{
    return fstime::fromText(AccessTimeS);
}
TDateTime tbsFile::getCreateTime() const
{
    return fstime::fromText(CreateTimeS);
}
TDateTime tbsFile::getChecktime() const
{
    return fstime::fromText(CheckTimeS);
}

tbsFile* tbsFile::getparentItem() const
{
    // Parent is resolved through the owning list's lookup; without an owner there is no parent.
    return m_owner ? m_owner->lookup(Parent) : nullptr;
}

tbsFile* tbsFile::download(bool ifNewer)
{
    // Without fsx, a message is sent and nullptr is returned; otherwise fsx does the transfer and
    // gives the result.
    if (!fsx) {
        vyrn().Send(QStringLiteral("nofsx"), xNormal);
        return nullptr;
    }
    return fsx->Download(this, ifNewer);
}

tbsFile* tbsFile::download(const QString& lfn, bool ifNewer)
{
    if (!fsx) {
        vyrn().Send(QStringLiteral("nosfx"), xNormal);
        return nullptr;
    }
    return fsx->Download(this, lfn, ifNewer);
}

// Example with no RemoveRoot: FullFN "a\b\c.txt" gives "a\=a", "a\b\=b" and "a\b\c.txt=c.txt". The
// last name always comes from FullFN, not from the stripped text.
void tbsFile::Strip(QStringList& alist, const QString& RemoveRoot) const
{
    alist.clear();
    QString s = FullFN;
    if (!RemoveRoot.isEmpty()) {
        s = replaceFirst(s, RemoveRoot);
        if (s.startsWith(u'\\'))
            s.remove(0, 1);
    }
    QString prefix;
    QString name;
    for (const QChar ch : s) {
        prefix += ch;
        if (ch == u'\\') {
            alist << prefix + u'=' + name;
            name.clear();
        } else {
            name += ch;
        }
    }
    alist << prefix + u'=' + FullFN.mid(FullFN.lastIndexOf(u'\\') + 1);
}

void tbsFile::AddChild(tbsFile* aChild)
{
    // Null and a child already in the list are ignored, so each child appears once.
    if (aChild && !m_children.contains(aChild))
        m_children.append(aChild);
}
