/*
 * Registers the icon types' properties and holds the process-wide settings, then loads icon sets.
 * A txIcons takes a root path and lists the server folder's files (GetList). Each requested name
 * becomes a txIcon whose cache file under localFolder is downloaded by HTTP or the file service,
 * then read as a bitmap, SVG text, Lottie bytes and an image-list entry. Icons are kept by
 * lower-cased name in m_icons and point into the current listing. A pass (beginPass, GetAllIcons,
 * endPass) bounds a load of many icons by count, bytes, decoded bytes and time, and one shared
 * "xlib" set is made lazily under a mutex.
 */
#include "services/client/icons/txicons.h"
#include "core/guardedvalue.h"
#include "core/exceptiontext.h"

#include "core/io/basefolder.h"
#include "core/io/confinedpath.h"
#include "core/io/httptransfer.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/io/tdl.h"
#include "core/io/textfile.h"
#include "core/replacefirst.h"
#include "services/client/icons/xpi.h"
#include "services/client/fs/fspath.h"
#include "services/client/icons/icondecoder.h"
#include "services/client/icons/iconnames.h"
#include "services/client/base/txinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <mutex>
#include <stdexcept>

ZR_REGISTER(txIcon, "x.icons")
{
    c.prop("bn", &txIcon::getBN);
    c.prop("url", &txIcon::url);
    c.prop("name", &txIcon::name);
    c.prop("bsFile", &txIcon::bsFile);
    c.prop("AppName", &txIcon::getAppName);
    c.prop("icons", &txIcon::icons);
    c.prop("imgList", &txIcon::imgList);
    c.prop("DidDownload", &txIcon::DidDownload);
    c.prop("DataObject", &txIcon::DataObject);
    c.prop("DataString", &txIcon::DataString);
    c.prop("cxSmall", &txIcon::cxSmall);
    c.prop("cxMedium", &txIcon::cxMedium);
    c.prop("cxLarge", &txIcon::cxLarge);
    c.prop("isLottie", &txIcon::getisLottie);
    c.prop("SVG", &txIcon::SVG);
    c.prop("width", &txIcon::width);
    c.prop("height", &txIcon::height);
    c.prop("fn", &txIcon::fn);
    c.prop("ServerFN", &txIcon::ServerFN);
    c.prop("isSVG", &txIcon::getisSVG);
}

ZR_REGISTER(txIcons, "x.icons")
{
    // RootPath, RootHost, bc and ImgList are read-only here; RootPath changes only through
    // SetRootPath, which derives RootURL and RootHost from it.
    c.prop("RootPath", &txIcons::RootPath).readOnly();
    c.prop("RootURL", &txIcons::RootURL);
    c.prop("RootHost", &txIcons::RootHost).readOnly();
    c.prop("RootDir", &txIcons::GetRootDir);
    c.prop("bc", &txIcons::bc).readOnly();
    c.prop("EnableBC", &txIcons::EnableBC);
    c.prop("EnableLottie", &txIcons::EnableLottie);
    c.prop("EnableCX", &txIcons::EnableCX);
    c.prop("EnableDL", &txIcons::EnableDL);
    c.prop("EnableFMXImgList", &txIcons::EnableFMXImgList);
    c.prop("EnableSVG", &txIcons::EnableSVG);
    c.prop("useFS", &txIcons::useFS);
    c.prop("FIles", &txIcons::getFIles);
    c.prop("localFolder", &txIcons::localFolder);
    c.prop("DLTextMode", &txIcons::DLTextMode);
    c.prop("ImgList", &txIcons::ImgList).readOnly();
}

// When true, GetIcon downloads nothing, whatever a set's EnableDL says.
bool xIconsDisableDL = false;

namespace {
// Process-wide settings behind the getters and setters below; create stores the service URI in
// m_presetUri, so a later change reaches only sets made afterwards.
GuardedValue<QString> g_frameworkUri {QStringLiteral("https://files.zelvo.example:90/api")};
GuardedValue<QString> g_iconRoot {QStringLiteral("S:\\zelvo\\icons")};
// Read by resetPass at the start of each pass, so new limits apply from the next pass on.
GuardedValue<IconPassLimits> g_passLimits;

} // namespace

QString frameworkServiceURI()
{
    return g_frameworkUri.get();
}

void setFrameworkServiceURI(const QString& uri)
{
    g_frameworkUri.set(uri);
}

QString iconServerRoot()
{
    return g_iconRoot.get();
}

void setIconServerRoot(const QString& path)
{
    g_iconRoot.set(path);
}

IconPassLimits iconPassLimits()
{
    return g_passLimits.get();
}

void setIconPassLimits(const IconPassLimits& limits)
{
    g_passLimits.set(limits);
}

// ---- txIcon ---------------------------------------------------------------------------------

QString txIcon::getAppName() const
{
    // Empty for an icon that belongs to no set.
    return icons ? icons->urltoAppName(url) : QString();
}

bool txIcon::getisLottie() const
{
    // Told by the listing entry's extension, so an icon without an entry is neither Lottie nor
    // SVG.
    return bsFile && iconnames::ext(bsFile->FullFN) == QLatin1String(".json");
}

bool txIcon::getisSVG() const
{
    return bsFile && iconnames::ext(bsFile->FullFN) == QLatin1String(".svg");
}

// ---- construction ---------------------------------------------------------------------------

txIcons::~txIcons()
{
    // Icons hold bsFile pointers into the listing, so they are destroyed before it.
    m_icons.clear();
    m_files.reset();
    delete bc;
    delete ImgList;
    delete dl;
}

void txIcons::create()
{
    // Everything init uses exists before the base may connect.
    localFolder = baseFolder() + QStringLiteral("/xicons");
    // mkpath creates the folder and any missing parents; its result is not checked.
    QDir().mkpath(localFolder);
    m_files.reset(newObject<tbsFileList>());
    m_icons.clear();
    EnableBC = true;
    bc = newObject<BitmapCollection>();
    useFS = false;
    EnableDL = true;
    EnableSVG = true;
    EnableLottie = true;
    dl = newObject<tDL>();
    // DownloadIcon narrows this to iconByteLimit for each icon, and resetPass sets it back.
    dl->maxBytes = MaxIconBytes;
    // A set fetches its icons anew each time it loads: the cache need not wait for the disk.
    dl->cacheFiles = true;
    dl->setRoot(localFolder);
    Lotties.clear();
    // SetRootPath falls back on this URI while the set has none of its own.
    m_presetUri = frameworkServiceURI();
    // Called last, once every member that init uses is set.
    inherited::create();
}

txIcons* txIcons::CreateAndLoadAll(const QString& aURI, const QString& aRootPath)
{
    // Owned by unique_ptr until returned, so a throw during setup frees the set. doLoadAll is set
    // before the root and URI, because GetList reads it to load every icon and then clears it.
    std::unique_ptr<txIcons> s(new txIcons());
    s->create(QString());
    s->AfterConstruction();
    s->doLoadAll = true;
    s->SetRootPath(aRootPath);
    s->SetURI(aURI);
    return s.release();
}

txIcons* txIcons::CreateAndLoadAll(const QString& aRootPath)
{
    return CreateAndLoadAll(frameworkServiceURI(), aRootPath);
}

void txIcons::Load(const QString& aURI, const QString& aRootPath, bool ALoadAll)
{
    doLoadAll = ALoadAll;
    SetRootPath(aRootPath);
    SetURI(aURI);
}

void txIcons::SetRoot(bool, const QString& aroot)
{
    // The flag is not used.
    SetRootPath(aroot);
}

void txIcons::SetRootPath(const QString& Value)
{
    // The root path names folders on the server and in the cache.
    QString rel = Value;
    // Backslashes read as slashes, so "a\\b" is checked as the parts "a" and "b". A part that
    // fails isSafePart is reported and leaves every root field as it was.
    rel.replace(u'\\', u'/');
    // An empty value is taken without checking, which clears the root.
    if (!Value.isEmpty()) {
        for (const QString& part : rel.split(u'/')) {
            QString why;
            if (!fspath::isSafePart(part, &why)) {
                vyrn().error(QStringLiteral("SetRootPath"), why, xError);
                return;
            }
        }
    }
    RootPath = Value;
    RootURL = xpi(Value);
    // The host of RootURL, lower-cased and without a scheme; URLtoFN files cached icons of
    // relative names under it.
    RootHost = iconnames::withoutScheme(QUrl(RootURL).host().toLower());
    // The set's own URI, or the one preset at create while it has none.
    const QString uri = getURI().isEmpty() ? m_presetUri : getURI();
    vyrn().Send(uri, xNormal);
    vyrn().Send(RootPath, xNormal);
    vyrn().Send(RootURL, xNormal);
    if (!uri.isEmpty())
        SetURI(uri);
}

void txIcons::init()
{
    inherited::init();
    // When the base reports an error there is no connection to list from, so no listing is read.
    if (!geterror().isEmpty()) {
        vyrn().error(QStringLiteral("Icons cannot connect to server"), xError);
        return;
    }
    GetList();
}

QString txIcons::GetRootDir() const
{
    const QString root = iconServerRoot();
    // Server folders are joined with '\\': root R and RootPath "xlib" give R\\xlib.
    return RootPath.isEmpty() ? root : root + u'\\' + RootPath;
}

void txIcons::GetList()
{
    try {
        AddClientInfo(QStringLiteral("xIcons - ") + RootPath);
        std::unique_ptr<tbsFileList> list(GetItems(GetRootDir(), QStringLiteral("*.*"), true, true, true, false));
        // Icons made before keep an entry of the listing that is current.
        for (auto& [key, icon] : m_icons)
            icon->bsFile = list->lookup(icon->ServerFN);
        // The new listing replaces the old one only after every icon points into it, so no icon is
        // left pointing into the freed listing.
        m_files = std::move(list);
        if (doLoadAll)
            GetAllIcons(QString());
        doLoadAll = false;
    } catch (const std::exception&) {
        vyrn().error(QStringLiteral("txIcons.getlist"), currentExceptionText(), xError);
    } catch (...) {
        vyrn().error(QStringLiteral("txIcons.getlist"), QStringLiteral("unknown failure"), xError);
    }
}

void txIcons::resetPass(bool open, QDeadlineTimer deadline)
{
    const IconPassLimits limits = iconPassLimits();
    m_pass = Pass();
    m_pass.open = open;
    m_pass.counting = open;
    m_pass.deadline = deadline;
    // Negative limits become 0, which stops a pass before its first icon: passStop finds taken 0
    // >= maxCount 0.
    m_pass.maxCount = qMax(0, limits.maxCount);
    m_pass.maxBytes = qMax<qint64>(0, limits.maxBytes);
    m_pass.maxDecoded = qMax<qint64>(0, limits.maxDecodedBytes);
    // Connection and dl are given the pass's deadline as well.
    Connection->deadline = deadline;
    dl->deadline = deadline;
    dl->maxBytes = MaxIconBytes;
}

void txIcons::beginPass(int budgetMs)
{
    // A negative budget counts as 0: the deadline has already expired, so passStop stops at the
    // first icon.
    resetPass(true, QDeadlineTimer(qMax(0, budgetMs)));
}

void txIcons::endPass()
{
    // The reason a pass stopped outlives it; everything else returns to no pass and no deadline.
    const QString skipped = m_pass.skipped;
    resetPass(false, QDeadlineTimer(QDeadlineTimer::Forever));
    m_pass.skipped = skipped;
}

QString txIcons::passStop(qint64 nextBytes) const
{
    // The limits are checked in this order, so the first one hit gives the reason.
    if (m_pass.deadline.hasExpired())
        return QStringLiteral("the time for the set is spent");
    if (m_pass.hostSilent)
        return QStringLiteral("the icon host does not answer (or its answer broke off)");
    // taken counts icons asked for, failed ones too. The byte check below compares nextBytes with
    // what is left instead of adding the two: with maxBytes 1000 and bytes 900, an icon of 200
    // (more than the 100 left) stops the set.
    if (m_pass.taken >= m_pass.maxCount)
        return QStringLiteral("the set holds more than %1 icons").arg(m_pass.maxCount);
    // The listing tells the size: an icon that would go over the bytes is not asked for.
    if (m_pass.bytes >= m_pass.maxBytes || nextBytes > m_pass.maxBytes - m_pass.bytes)
        return QStringLiteral("the set's icons reached %1 bytes").arg(m_pass.maxBytes);
    if (m_pass.decoded >= m_pass.maxDecoded)
        return QStringLiteral("the set's pictures reached %1 bytes decoded").arg(m_pass.maxDecoded);
    return QString();
}

int txIcons::GetAllIcons(const QString& aext)
{
    int count = 0;
    if (!m_files || !m_files->getfiles())
        return 0;
    // Outside a pass, this call counts on its own with no deadline; at the end counting goes back
    // to open, which turns it off.
    if (!m_pass.open)
        resetPass(false, QDeadlineTimer(QDeadlineTimer::Forever));
    m_pass.counting = true;
    // A copy: loading may not change the listing, but nothing here should depend on it.
    const QList<tbsFile*> entries = m_files->getfiles()->items;
    for (tbsFile* f : entries) {
        const QString name = f->FullFN;
        const QString e = iconnames::ext(name);
        // With no extension asked for, .png and .svg files are loaded; otherwise the extension is
        // matched without case, so ".PNG" matches ".png".
        const bool match = aext.isEmpty() ? (e == QLatin1String(".png") || e == QLatin1String(".svg"))
                                          : aext.compare(e, Qt::CaseInsensitive) == 0;
        if (!match)
            continue;
        // The size comes from the listing. The first stop skips the rest of the set and is logged
        // as a warning.
        if (const QString why = passStop(f->Size); !why.isEmpty()) {
            m_pass.skipped = why;
            vyrn().error(QStringLiteral("Icon set ") + RootPath,
                         why + QStringLiteral(": the rest of the set is skipped, its own pictures stay"), xWarn);
            break;
        }
        // Counted before the fetch, so an icon that fails still uses up the count.
        ++m_pass.taken;
        // An icon already made is returned from m_icons and counts here again.
        if (GetIcon(ServerFNtoName(name)))
            ++count;
    }
    m_pass.counting = m_pass.open;
    return count;
}

// In a counting pass, the bytes the pass has left, at least 1 and at most MaxIconBytes (maxBytes
// 1000 and bytes 900 give 100); otherwise MaxIconBytes.
qint64 txIcons::iconByteLimit() const
{
    // What a pass may still fetch bounds each icon too.
    return m_pass.counting ? qBound<qint64>(1, m_pass.maxBytes - m_pass.bytes, MaxIconBytes) : MaxIconBytes;
}

int txIcons::loadedCount() const
{
    // An icon counts as loaded when it has a bitmap name, SVG text or Lottie bytes; one whose
    // loading failed stays in m_icons but does not count.
    int n = 0;
    for (const auto& [key, icon] : m_icons)
        n += (!icon->bn.isEmpty() || !icon->SVG.isEmpty() || !icon->Lottie.isEmpty()) ? 1 : 0;
    return n;
}

bool txIcons::GotIcon(const QString& aName) const
{
    // Names are kept lower-cased, so "A" and "a" are one icon; this is true also for an icon whose
    // loading failed.
    return m_icons.count(aName.toLower()) > 0;
}

// ---- names ----------------------------------------------------------------------------------

QString txIcons::NametoURL(const QString& aname) const
{
    const QString s = iconnames::identifierPath(aname, u'/');
    // Exactly one slash goes between the root and the path, whether or not RootURL ends with one.
    return RootURL + (RootURL.endsWith(u'/') ? QString() : QStringLiteral("/")) + s;
}

QString txIcons::URLtoFN(const QString& aURL) const
{
    QString rel;
    // A full URL is cached by its lower-cased host and its path: host H and path /a/b.png go to
    // "h/a/b.png" under localFolder.
    if (iconnames::isURL(aURL)) {
        const QUrl u(aURL);
        rel = u.host().toLower() + u.path();
    } else {
        // A name is cached under RootHost and RootPath: host h, root p and identifier path a/b.png
        // give h/p/a/b.png.
        QString prefix = RootHost;
        if (!RootPath.isEmpty())
            prefix += (prefix.isEmpty() ? QString() : QStringLiteral("/")) + RootPath;
        const QString s = iconnames::identifierPath(aURL, u'/');
        // The identifier is checked on its own, so that a leading "-" reads as an absolute path.
        QString why;
        if (fspath::confined(localFolder, s, &why).isEmpty())
            throw std::runtime_error(QStringLiteral("Icon \"%1\" refused: %2").arg(aURL, why).toStdString());
        rel = prefix.isEmpty() ? s : prefix + u'/' + s;
    }
    QString why;
    // The whole path is confined too; a refusal throws, so GetIcon makes no icon.
    const QString fn = fspath::confined(localFolder, rel, &why);
    if (fn.isEmpty())
        throw std::runtime_error(QStringLiteral("Icon \"%1\" refused: %2").arg(aURL, why).toStdString());
    return fn;
}

QString txIcons::URLtoServerFN(const QString& aurl) const
{
    // The identifier, without its scheme, is joined to GetRootDir with backslashes.
    return iconnames::CombinePaths(GetRootDir(), iconnames::identifierPath(iconnames::withoutScheme(aurl), u'\\'),
                                   QStringLiteral("\\"));
}

QString txIcons::ServerFNtoName(const QString& afn) const
{
    // What follows the root directory, with its backslashes and dots made '-': "a\\b.png" becomes
    // "a-b-png".
    QString s = replaceFirst(afn, GetRootDir() + u'\\');
    s.replace(u'\\', u'-');
    s.replace(u'.', u'-');
    return s;
}

QString txIcons::fntobn(const QString& afn, bool isLocal) const
{
    QString s;
    // A cache file is named by its path below localFolder; a local one by its folder's last part
    // and its file name.
    if (!isLocal) {
        s = replaceFirst(afn, localFolder);
    } else {
        QString p = afn;
        p.replace(u'/', u'\\');
        // Up to and including the last backslash: "x\\y\\i.png" gives the folder "x\\y\\" and the
        // name "i.png".
        const QString folder = p.left(p.lastIndexOf(u'\\') + 1);
        s = iconnames::GetFolderLastBit(folder) + u'-' + p.mid(folder.size());
    }
    s.replace(u'/', u'-');
    s.replace(u'\\', u'-');
    s.replace(u'.', u'-');
    return s;
}

QString txIcons::Nametobn(const QString& aurl) const
{
    // The address without its scheme, with its slashes and dots made '-'.
    QString s = iconnames::withoutScheme(aurl);
    s.replace(u'/', u'-');
    s.replace(u'.', u'-');
    return s;
}

QString txIcons::urltoAppName(const QString& aURL) const
{
    QString s = replaceFirst(aURL.toLower(), RootURL);
    s.replace(u'/', u'-');
    s.replace(u'.', u'-');
    // The separator left where RootURL was cut off goes too: "/app.png" becomes "-app-png", then
    // "app-png".
    if (s.startsWith(u'-'))
        s.remove(0, 1);
    return s;
}

// ---- icons ----------------------------------------------------------------------------------

txIcon* txIcons::GetIcon(const QString& aname, const std::function<void(txIcon*)>&)
{
    vyrn().Send(QStringLiteral("GetIcon"), aname, xNormal);
    // Icons are kept under the lower-cased name; one already made is returned at once, whether it
    // loaded or not.
    const QString key = aname.toLower();
    if (auto it = m_icons.find(key); it != m_icons.end())
        return it->second.get();
    // doBC compares its address with this, so only a failure of this icon's own download is
    // remembered.
    m_failedUrl.clear();
    try {
        // The cache file first: an identifier that would lead out of the cache makes no icon.
        const QString fn = URLtoFN(key);
        auto made = std::unique_ptr<txIcon>(newObject<txIcon>());
        txIcon* icon = made.get();
        icon->url = NametoURL(key);
        icon->icons = this;
        icon->fn = fn;
        icon->name = fntobn(fn, false);
        icon->ServerFN = URLtoServerFN(key);
        icon->bsFile = m_files ? m_files->lookup(icon->ServerFN) : nullptr;
        // Stored before loading, so an icon whose loading throws stays in the set and is not
        // loaded again.
        m_icons[key] = std::move(made);

        if (DLTextMode && icon->getisSVG()) {
            vyrn().Send(QStringLiteral("DLTextMode"), icon->name, xNormal);
            // getisSVG implies a listing entry, so bsFile is set. The size is checked before the
            // text is fetched and again after.
            if (icon->bsFile->Size > MaxIconBytes)
                throw std::runtime_error("The SVG text is larger than an icon may be");
            icon->SVG = DownloadText(icon->bsFile);
            if (icon->SVG.size() > MaxIconBytes)
                throw std::runtime_error("The SVG text is larger than an icon may be");
        }
        // The download comes first, because the steps after it read the cache file it writes.
        if (EnableDL && !xIconsDisableDL)
            DoDownload(icon);
        if (EnableLottie)
            doLottie(icon);
        // A throw from doBC ends the loading of this icon, and the steps after it do not run.
        if (EnableBC && !icon->getisLottie())
            doBC(icon);
        if (EnableSVG && !icon->getisLottie())
            doSVG(icon);
        if (EnableFMXImgList)
            doImgList(icon);
        return icon;
    } catch (const std::exception&) {
        vyrn().error(QStringLiteral("Could not get icon"), key, xError);
        vyrn().error(QStringLiteral("Could not get icon ") + key, currentExceptionText(), xError);
        return nullptr;
    } catch (...) {
        vyrn().error(QStringLiteral("Could not get icon"), key, xError);
        return nullptr;
    }
}

void txIcons::DoDownload(txIcon* aIcon)
{
    // DidDownload prevents a second fetch of one icon; useFS takes the file service instead of
    // HTTP.
    if (!aIcon || aIcon->DidDownload || !EnableDL)
        return;
    if (useFS)
        DownloadIconFS(aIcon);
    else
        DownloadIcon(aIcon);
}

QString txIcons::DownloadIcon(txIcon* aIcon)
{
    // Into the icon's own cache file, the one every later step reads.
    QString result = aIcon->fn;
    try {
        vyrn().Send(QStringLiteral("DownloadIcon"), aIcon->url, xNormal);
        QString url = aIcon->url;
        // A name rather than an address is turned into one by bntoURL.
        if (!iconnames::isURL(url))
            url = bntoURL(url);
        dl->setRoot(localFolder);
        dl->maxBytes = iconByteLimit();
        // The target is relative to localFolder, the root just set.
        const int r = dl->dl(url, QDir(localFolder).relativeFilePath(aIcon->fn));
        // A failed transfer marks the host silent, and passStop ends the set at its next icon.
        if (dl->transferFailed)
            m_pass.hostSilent = true;
        if (r != 200)
            m_failedUrl = aIcon->url;
        // Any status other than a transport failure marks the icon downloaded. Only 200 counts its
        // bytes, and any other status leaves m_failedUrl set, so doBC does not ask again.
        if (r >= 0) {
            aIcon->DidDownload = true;
            if (r == 200)
                noteTransferred(QFileInfo(aIcon->fn).size());
        } else {
            vyrn().error(QStringLiteral("DownloadIcon"), url, xError);
            result.clear();
            aIcon->DidDownload = false;
        }
    } catch (const std::exception&) {
        vyrn().error(QStringLiteral("DownloadIcon Exception"), currentExceptionText(), xError);
        result.clear();
        aIcon->DidDownload = false;
    }
    return result;
}

bool txIcons::DownloadIconFS(txIcon* aIcon)
{
    try {
        // Without a listing entry there is nothing to fetch from the file service.
        if (!aIcon->bsFile) {
            aIcon->DidDownload = false;
            return false;
        }
        // The file service's download knows its own local root, not the cache's.
        QString why;
        // The cache path is refused, with reachesThroughLink's reason, before the file service
        // writes to it.
        if (reachesThroughLink(localFolder, aIcon->fn, &why))
            throw std::runtime_error(why.toStdString());
        tbsFile* r = aIcon->bsFile->download(aIcon->fn, true);
        if (!r || !r->downloaded) {
            // An icon whose download failed is not fetched another way at once.
            m_failedUrl = aIcon->url;
            aIcon->DidDownload = false;
            return false;
        }
        // A skipped file counts as downloaded too.
        aIcon->DidDownload = true;
        vyrn().Send(r->dlskipped ? QStringLiteral("Skipped file FS") : QStringLiteral("Downloaded file FS"), aIcon->fn,
                    xNormal);
        return true;
    } catch (const std::exception&) {
        m_failedUrl = aIcon->url;
        vyrn().error(QStringLiteral("txIcons.DownloadIconFS"), currentExceptionText(), xError);
        return false;
    }
}

QByteArray txIcons::LoadBytesFromFile(const QString& afn) const
{
    QByteArray bytes;
    QString why;
    // Reading stops at MaxIconBytes; a failure throws with its reason.
    if (!TextFile::readBytes(afn, MaxIconBytes, &bytes, &why))
        throw std::runtime_error(why.toStdString());
    return bytes;
}

void txIcons::doLottie(txIcon* aicon)
{
    try {
        // Only icons listed as .json are read; any failure leaves Lottie as it was.
        if (!EnableLottie || !aicon->bsFile || iconnames::ext(aicon->bsFile->FullFN) != QLatin1String(".json"))
            return;
        vyrn().Send(QStringLiteral("Doing lottie"), aicon->fn, xNormal);
        aicon->Lottie = LoadBytesFromFile(aicon->fn);
        vyrn().Send(QStringLiteral("DOne Lottie"), xNormal);
    } catch (...) {
        // An animation that cannot be read leaves the icon without one.
    }
}

void txIcons::doBC(txIcon* aIcon)
{
    vyrn().Send(QStringLiteral("doing bc"), aIcon->url, xNormal);
    QByteArray data;
    // The cache file is used when there is one; otherwise the icon is fetched directly with dl's
    // timeouts and deadline and the pass's byte bound.
    if (QFileInfo(aIcon->fn).isFile()) {
        data = LoadBytesFromFile(aIcon->fn);
    } else {
        // An address whose download just failed is not asked a second time.
        if (aIcon->url == m_failedUrl)
            throw std::runtime_error(QStringLiteral("%1 could not be fetched").arg(aIcon->url).toStdString());
        HttpRequest request;
        request.url = aIcon->url;
        request.connectTimeoutMs = dl->connectTimeoutMs;
        request.inactivityTimeoutMs = dl->inactivityTimeoutMs;
        request.maxBodyBytes = iconByteLimit();
        request.deadline = dl->deadline;
        const HttpResponse response = httpTransfer(request);
        if (!response.ok()) {
            // A body over the bound does not make the host silent; any other failure does.
            m_pass.hostSilent = m_pass.hostSilent || !response.tooLarge;
            throw std::runtime_error(response.error.toStdString());
        }
        // Bytes are counted before the status is checked, so an error page counts too.
        noteTransferred(response.body.size());
        if (response.status != 200)
            throw std::runtime_error(
                QStringLiteral("%1 - %2 %3").arg(aIcon->url).arg(response.status).arg(response.reason).toStdString());
        data = response.body;
    }
    // Each picture is decoded where it is drawn, at most kMaxIconSide a side; a pass also bounds
    // what all of them can take together.
    const qint64 decodedLeft = m_pass.counting ? qMax<qint64>(0, m_pass.maxDecoded - m_pass.decoded) : -1;
    // decodedLeft is what the pass may still decode, or -1 when no pass counts.
    const BitmapItem* item = nullptr;
    try {
        item = bc->add(aIcon->name, data, aIcon->fn, decodedLeft, m_pass.deadline);
    } catch (const IconDecodeLimit&) {
        // A decode over the limit uses up the whole decoded budget, so passStop ends the set.
        m_pass.decoded = m_pass.maxDecoded;
        throw;
    }
    m_pass.decoded += item->pictureBytes();
    // bn is set only after bc->add returned, so loadedCount counts only icons that were added.
    aIcon->bn = aIcon->name;
    vyrn().Send(QStringLiteral("done bc"), aIcon->name, xNormal);
}

void txIcons::doSVG(txIcon* aIcon)
{
    if (!EnableSVG)
        return;
    vyrn().Send(QStringLiteral("Doing SVG"), aIcon->fn, xNormal);
    // SVG text is read only from a cache file with the .svg extension; when that file exists, it
    // replaces text taken in DLTextMode.
    if (QFileInfo(aIcon->fn).isFile() && iconnames::ext(aIcon->fn) == QLatin1String(".svg"))
        aIcon->SVG = QString::fromUtf8(LoadBytesFromFile(aIcon->fn));
    vyrn().Send(QStringLiteral("Done svg"), aIcon->fn, xNormal);
}

void txIcons::doImgList(txIcon* aIcon)
{
    // Only files that iconnames::isBitmap accepts are added; width and height are set only when
    // the add succeeds.
    if (!iconnames::isBitmap(aIcon->fn))
        return;
    aIcon->imgList = ImgListAdd(aIcon->fn);
    if (aIcon->imgList >= 0) {
        aIcon->width = ImgList->entry(aIcon->imgList).layer.width();
        aIcon->height = ImgList->entry(aIcon->imgList).layer.height();
    }
}

int txIcons::ImgListAdd(const QString& afn)
{
    try {
        // The image list is made on first use.
        if (!ImgList)
            ImgList = newObject<ImageList>();
        // The kind told by the content, as the bitmap's own load from a file tells it.
        const DecodedIcon decoded =
            decodeIcon(LoadBytesFromFile(afn), QByteArray(), QSize(kMaxIconSide, kMaxIconSide), -1, afn);
        // A picture with no width or no height is not added.
        if (decoded.image.width() == 0 || decoded.image.height() == 0)
            return -1;
        return ImgList->add(QFileInfo(afn).fileName(), decoded.image);
    } catch (const std::exception&) {
        vyrn().error(QStringLiteral("txIconsDL.ImgListAdd("), currentExceptionText(), xError);
        return -1;
    }
}

// ---- the framework set ----------------------------------------------------------------------

namespace {
// Guards only the making of the shared set, not its use.
std::mutex g_xlLock;
txIcons* g_xlIcons = nullptr; // kept for the life of the process
} // namespace

txIcons* GetXlibIcons()
{
    try {
        // Any throw during setup gives null, and unique_ptr frees the half-made set.
        std::unique_ptr<txIcons> s(new txIcons());
        s->create(QString());
        s->AfterConstruction();
        s->SetRootPath(QStringLiteral("xlib"));
        s->SetURI(frameworkServiceURI());
        return s.release();
    } catch (...) {
        return nullptr;
    }
}

txIcons* xlIcons()
{
    std::lock_guard g(g_xlLock);
    // A null result is not kept, so the next call tries again.
    if (!g_xlIcons)
        g_xlIcons = GetXlibIcons();
    return g_xlIcons;
}

void initIconCache()
{
    // The lookup makes or finds the icon in the shared set; the loader loads all of that set's
    // .png and .svg icons and returns how many it got.
    setInfoIconLookup([](const QString& aIcon) {
        txIcons* x = xlIcons();
        return x && x->GetIcon(aIcon) != nullptr;
    });
    setInfoIconLoader([] {
        txIcons* x = xlIcons();
        return x ? x->GetAllIcons(QString()) : 0;
    });
}
