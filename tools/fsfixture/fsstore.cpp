/*
 * Carries out the file service's operations over two local folders, the writable files area and
 * the read-only icon store, and turns each result into an FsAnswer holding JSON, raw bytes or a
 * file to stream. call is the one entry point: address operations are rewritten to their path
 * counterparts and dispatched again, simple queries answer at once, and the rest go to listCall,
 * readCall or writeCall. Each of these first maps the server path through resolve, which yields
 * the local path, the canonical server path and whether it may be written. entry and listing then
 * build the reflected objects that xj serialises. setHugeIcons and setGeneratedIcons make
 * icon-folder listings name extra icons, which generatedIcon produces from the name alone.
 */
#include "tools/fsfixture/fsstore.h"

#include "core/reflection/reflect.h"
#include "core/persistence/xj.h"
#include "services/client/fs/fstime.h"
#include "services/client/fs/tbsfile.h"
#include "services/client/fs/tbsfilelist.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <memory>

// Wraps any JSON value as {"value": v} in compact form, keeping the default status 200 and the
// JSON content type.
FsAnswer FsAnswer::value(const QJsonValue& v)
{
    FsAnswer a;
    a.body = QJsonDocument(QJsonObject {{QStringLiteral("value"), v}}).toJson(QJsonDocument::Compact);
    return a;
}

// Builds {"error": {"code", "message"}} with the given status; the content type stays JSON.
FsAnswer FsAnswer::error(int status, const QString& code, const QString& message)
{
    FsAnswer a;
    a.status = status;
    a.body = QJsonDocument(
                 QJsonObject {{QStringLiteral("error"),
                               QJsonObject {{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}})
                 .toJson(QJsonDocument::Compact);
    return a;
}

// The unique_ptr deletes f once it has been serialised, so callers hand over ownership and must
// not touch f afterwards.
FsAnswer FsAnswer::object(tbsFile* f)
{
    std::unique_ptr<tbsFile> own(f);
    FsAnswer a;
    a.body = xj(f, true).toUtf8();
    return a;
}

// The list is likewise serialised and then deleted with all it holds.
FsAnswer FsAnswer::object(tbsFileList* l)
{
    std::unique_ptr<tbsFileList> own(l);
    FsAnswer a;
    a.body = xj(l, true).toUtf8();
    return a;
}

FsStore::FsStore(QString filesRoot, QString iconsRoot) : m_files(std::move(filesRoot)), m_icons(std::move(iconsRoot))
{}

// The count is stored on every call, but the two PNGs are encoded only on the first call with a
// positive count, which finds the first buffer empty; later calls reuse them. A count of zero or
// less just hides the icons from listings.
void FsStore::setHugeIcons(int count)
{
    m_huge = count;
    if (count <= 0 || !m_hugePng[0].isEmpty())
        return;
    // Small on the wire, large once decoded; made once.
    const QRgb colour = qRgb(0x22, 0xAA, 0x66);
    // An indexed image whose one-colour table every pixel points at compresses to a small PNG; it
    // fills m_hugePng[0].
    QImage palette(HugeIconSide, HugeIconSide, QImage::Format_Indexed8);
    palette.setColorTable({colour});
    palette.fill(0);
    QBuffer a(&m_hugePng[0]);
    a.open(QIODevice::WriteOnly);
    palette.save(&a, "PNG");
    // Frees the indexed image before the RGB one of the same side is allocated, so the two
    // full-size pixel buffers never exist at once.
    palette = QImage();
    // The RGB version fills m_hugePng[1], which odd icon numbers are served from.
    QImage rgb(HugeIconSide, HugeIconSide, QImage::Format_RGB888);
    rgb.fill(QColor(colour));
    QBuffer b(&m_hugePng[1]);
    b.open(QIODevice::WriteOnly);
    rgb.save(&b, "PNG");
}

// Width and height declare HugeIconSide while the view box stays 56 by 56, so the text stays about
// 200 bytes whatever size it announces.
QByteArray FsStore::hugeSvg() const
{
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" viewBox=\"0 0 56 56\">"
                      "<rect width=\"56\" height=\"56\" fill=\"#22aa66\"/></svg>\n")
        .replace("%1", QByteArray::number(HugeIconSide));
}

QByteArray FsStore::withGenerated(const QByteArray& listingJson, const QString& folder) const
{
    // Made from one entry's JSON by text, not object by object: a listing of thousands must
    // still leave at once.
    std::unique_ptr<tbsFile> model(newObject<tbsFile>());
    model->Exists = true;
    model->svWriteTime = fstime::now();
    model->WriteTimeS = fstime::toText(model->svWriteTime);
    const QJsonObject entry = QJsonDocument::fromJson(xj(model.get(), true).toUtf8()).object();
    QJsonObject doc = QJsonDocument::fromJson(listingJson).object();
    QJsonArray files = doc.value(QLatin1String("files")).toArray();
    // Each generated entry gets its own AOG, counting up from this starting value in the order the
    // entries are added.
    qint64 aog = 4000000000LL;
    // For the folder "<icon root>\IOT", sub "many" and name "i00042.svg", Parent becomes "<icon
    // root>\IOT\many", ext ".svg", FullFN the parent plus "\i00042.svg", and URL whatever toURL
    // makes of that.
    const auto add = [&](const QString& sub, const QString& name, qint64 size) {
        QJsonObject e = entry;
        const QString parent = folder + u'\\' + sub;
        const QString full = parent + u'\\' + name;
        e.insert(QStringLiteral("Parent"), parent);
        e.insert(QStringLiteral("Size"), size);
        e.insert(QStringLiteral("ext"), u'.' + name.section(u'.', -1));
        e.insert(QStringLiteral("Justfn"), name);
        e.insert(QStringLiteral("FullFN"), full);
        e.insert(QStringLiteral("URL"), toURL(full));
        e.insert(QStringLiteral("AOG"), QString::number(aog++));
        files.append(e);
    };
    // Numbers are zero-padded to five digits, the form generatedIcon's pattern expects, so the
    // names listed and the names served agree; i = 42 gives "i00042.svg".
    for (int i = 0; i < m_generated; ++i)
        add(QStringLiteral("many"), QStringLiteral("i%1.svg").arg(i, 5, 10, QLatin1Char('0')), GeneratedIconBytes);
    // Each huge index adds two entries; the PNG's listed size comes from the palette image for
    // even i and the RGB one for odd i, the same choice generatedIcon makes.
    for (int i = 0; i < m_huge; ++i) {
        add(QStringLiteral("huge"), QStringLiteral("s%1.svg").arg(i, 5, 10, QLatin1Char('0')), hugeSvg().size());
        add(QStringLiteral("huge"), QStringLiteral("p%1.png").arg(i, 5, 10, QLatin1Char('0')), m_hugePng[i % 2].size());
    }
    doc.insert(QStringLiteral("files"), files);
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

QByteArray FsStore::generatedIcon(const QString& rel) const
{
    // The name uses "/" and needs at least one folder before the kind part; the match yields the
    // kind, a five-digit number and the extension.
    static const QRegularExpression name(QStringLiteral("^[^/]+(/[^/]+)*/(many/i|huge/s|huge/p)(\\d{5})\\.(svg|png)$"));
    const QRegularExpressionMatch m = name.match(rel);
    if (!m.hasMatch())
        return {};
    const QString kind = m.captured(2);
    const int i = m.captured(3).toInt();
    const bool png = m.captured(4) == QLatin1String("png");
    // The number must also be below the configured count; "IOT/huge/p00003.png" with a huge count
    // of 5 returns m_hugePng[1].
    if (kind == QLatin1String("huge/s") && !png && i < m_huge)
        return hugeSvg();
    if (kind == QLatin1String("huge/p") && png && i < m_huge)
        return m_hugePng[i % 2];
    // A "many" name must be an SVG below the generated count; anything else, such as an SVG asked
    // for under huge/p, gives an empty array.
    if (kind != QLatin1String("many/i") || png || i >= m_generated)
        return {};
    // The padding of 'x' sits inside an XML comment, so the icon is exactly GeneratedIconBytes
    // long and still draws one circle.
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\"><!-- ";
    const QByteArray tail = " --><circle cx=\"32\" cy=\"32\" r=\"20\" fill=\"#3a7\"/></svg>\n";
    svg += QByteArray(GeneratedIconBytes - svg.size() - tail.size(), 'x');
    return svg + tail;
}

QString FsStore::pathMap() const
{
    // Two CRLF-ended lines, "<base>/files=<files root>" and "<base>/icons=<icon root>".
    return m_base + QStringLiteral("/files=") + filesServerRoot() + QStringLiteral("\r\n") + m_base +
        QStringLiteral("/icons=") + iconsServerRoot() + QStringLiteral("\r\n");
}

bool FsStore::resolve(const QString& serverPath, Resolved* out, QString* error) const
{
    // Slashes become backslashes and trailing ones are dropped before the roots are compared; the
    // files area is tried before the icons area, each root matching case-insensitively on its own
    // or followed by a backslash.
    QString p = serverPath;
    p.replace(u'/', u'\\');
    while (p.endsWith(u'\\'))
        p.chop(1);
    const struct {
        QString root;
        QString local;
        bool writable;
    } areas[] = {{filesServerRoot(), m_files, true}, {iconsServerRoot(), m_icons, false}};
    for (const auto& a : areas) {
        QString rest;
        if (p.compare(a.root, Qt::CaseInsensitive) == 0) {
            rest.clear();
        } else if (p.startsWith(a.root + u'\\', Qt::CaseInsensitive)) {
            // For "<files root>/a/b.txt/" the rest is "a\b.txt", giving the local path "<files
            // folder>/a/b.txt" and a server path spelled with the canonical root.
            rest = p.mid(a.root.size() + 1);
        } else {
            continue;
        }
        QStringList parts;
        if (!rest.isEmpty()) {
            parts = rest.split(u'\\');
            // Any empty part (a doubled backslash), "." or "..", a colon or a NUL refuses the
            // whole path, so no part can climb to a parent folder or name a drive.
            for (const QString& part : parts) {
                if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
                    part.contains(u':') || part.contains(QChar(0))) {
                    *error = QStringLiteral("Invalid path");
                    return false;
                }
            }
        }
        // With no parts the path is the area root itself, mapped to the area's folder and marked
        // isAreaRoot, which writeCall refuses as a target.
        out->local = parts.isEmpty() ? a.local : a.local + u'/' + parts.join(u'/');
        out->server = parts.isEmpty() ? a.root : a.root + u'\\' + parts.join(u'\\');
        out->writable = a.writable;
        out->isAreaRoot = parts.isEmpty();
        return true;
    }
    *error = QStringLiteral("Path is not published");
    return false;
}

QString FsStore::toURL(const QString& serverPath) const
{
    // The first root prefixing serverPath, case-insensitively, is replaced by "<base>/files" or
    // "<base>/icons" and the rest gets forward slashes: "<files root>\a\b.txt" gives
    // "<base>/files/a/b.txt". A path under neither root gives an empty string.
    for (const auto& [root, name] : {std::pair {filesServerRoot(), QStringLiteral("files")},
                                     std::pair {iconsServerRoot(), QStringLiteral("icons")}}) {
        if (serverPath.startsWith(root, Qt::CaseInsensitive)) {
            QString rest = serverPath.mid(root.size());
            rest.replace(u'\\', u'/');
            return m_base + u'/' + name + rest;
        }
    }
    return QString();
}

QString FsStore::toPath(const QString& url) const
{
    // The reverse of toURL: the address prefix becomes the server root and the rest gets
    // backslashes; an address with neither prefix gives an empty string, which call reports as not
    // published.
    for (const auto& [root, name] : {std::pair {filesServerRoot(), QStringLiteral("files")},
                                     std::pair {iconsServerRoot(), QStringLiteral("icons")}}) {
        const QString prefix = m_base + u'/' + name;
        if (url.startsWith(prefix, Qt::CaseInsensitive)) {
            QString rest = url.mid(prefix.size());
            rest.replace(u'/', u'\\');
            return root + rest;
        }
    }
    return QString();
}

tbsFile* FsStore::entry(const Resolved& r, bool isRoot) const
{
    // The name fields come from the server path alone, so a missing path still gets FullFN,
    // Justfn, Parent, URL and ext, and returns before Exists is set. The caller owns the returned
    // object.
    tbsFile* f = newObject<tbsFile>();
    const QFileInfo fi(r.local);
    f->FullFN = r.server;
    f->Justfn = r.server.mid(r.server.lastIndexOf(u'\\') + 1);
    // For "A\B\c.txt", Justfn is "c.txt" and Parent "A\B"; ext keeps the dot, ".txt", and is empty
    // when the name has none.
    f->Parent = r.server.left(r.server.lastIndexOf(u'\\'));
    f->isRoot = isRoot;
    f->URL = toURL(r.server);
    const qsizetype dot = f->Justfn.lastIndexOf(u'.');
    f->ext = dot < 0 ? QString() : f->Justfn.mid(dot);
    f->svCheckTime = fstime::now();
    f->CheckTimeS = fstime::toText(f->svCheckTime);
    if (!fi.exists())
        return f;
    f->Exists = true;
    f->IsDir = fi.isDir();
    // Folders report no extension even when their name holds a dot, and a size of zero.
    if (f->IsDir)
        f->ext.clear();
    f->Size = fi.isDir() ? 0 : fi.size();
    f->attr = int(fi.permissions());
    f->svWriteTime = fstime::fromQDateTime(fi.lastModified());
    f->svAccessTime = fstime::fromQDateTime(fi.lastRead());
    // Where the file system gives no birth time, the metadata change time is used instead.
    f->svCreateTime = fstime::fromQDateTime(fi.birthTime().isValid() ? fi.birthTime() : fi.metadataChangeTime());
    f->WriteTimeS = fstime::toText(f->svWriteTime);
    f->AccessTimeS = fstime::toText(f->svAccessTime);
    f->CreateTimeS = fstime::toText(f->svCreateTime);
    return f;
}

tbsFileList* FsStore::listing(const Resolved& r, const QString& mask, bool dirs, bool files, bool recurse) const
{
    // A path that is not a folder yields a list with Exists false and no entries. Otherwise the
    // folder itself comes first, flagged isRoot, then the walk's matches, folders before files and
    // by name within each directory, hidden entries included.
    tbsFileList* list = newObject<tbsFileList>();
    list->root = r.server;
    list->URL = toURL(r.server);
    list->Checktime = fstime::now();
    const QFileInfo fi(r.local);
    list->Exists = fi.isDir();
    if (!list->Exists)
        return list;
    // The mask is a case-insensitive wildcard on names only; an empty mask, "*" or "*.*" skips the
    // regular expression.
    const bool all = mask.isEmpty() || mask == QLatin1String("*") || mask == QLatin1String("*.*");
    const QRegularExpression re(
        QRegularExpression::wildcardToRegularExpression(mask.isEmpty() ? QStringLiteral("*") : mask),
        QRegularExpression::CaseInsensitiveOption);
    list->getfiles()->Add(entry(r, true));
    // A std::function rather than a plain lambda, because the walk calls itself for each
    // subfolder.
    std::function<void(const Resolved&)> walk = [&](const Resolved& dir) {
        const QFileInfoList items = QDir(dir.local).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::DirsFirst);
        for (const QFileInfo& item : items) {
            Resolved child {dir.local + u'/' + item.fileName(), dir.server + u'\\' + item.fileName(), dir.writable,
                            false};
            // The mask decides what is listed, not what is entered: with recurse set, a folder is
            // walked even when its own name does not match.
            const bool match = all || re.match(item.fileName()).hasMatch();
            if (item.isDir()) {
                if (dirs && match)
                    list->getfiles()->Add(entry(child, false));
                if (recurse)
                    walk(child);
            } else if (files && match) {
                list->getfiles()->Add(entry(child, false));
            }
        }
    };
    walk(r);
    return list;
}

namespace {
QString argText(const QJsonObject& args, const char* name)
{
    return args.value(QLatin1String(name)).toString();
}

FsAnswer pathRefused(const QString& why)
{
    return FsAnswer::error(500, QStringLiteral("PathRefused"), why);
}
} // namespace

FsAnswer FsStore::call(const QString& op, const QJsonObject& args, const QByteArray& stream)
{
    auto text = [&](const char* n) { return argText(args, n); };

    // Operations on addresses are the path operations on the address's server path.
    static const QHash<QString, QString> urlOps {
        {QStringLiteral("UploadURLText"), QStringLiteral("UploadFileText")},
        {QStringLiteral("UploadURL"), QStringLiteral("Uploadfile")},
        {QStringLiteral("DownloadURL"), QStringLiteral("DownloadFile")},
        {QStringLiteral("DownloadURLText"), QStringLiteral("DownloadFileText")},
        {QStringLiteral("DeleteURL"), QStringLiteral("DeleteFile")},
        {QStringLiteral("GetURL"), QStringLiteral("GetFile")},
        {QStringLiteral("getURLDir"), QStringLiteral("getFileDir")},
        {QStringLiteral("Createurl"), QStringLiteral("CreateDir")}};
    // The address becomes a server path and the operation re-enters call under its path name, with
    // aURL replaced by afile for UploadURL and by apath otherwise; DownloadURL with
    // "<base>/files/x.bin" becomes DownloadFile with "<files root>\x.bin".
    if (urlOps.contains(op)) {
        QJsonObject a = args;
        const QString path = toPath(args.value(QLatin1String("aURL")).toString());
        if (path.isEmpty())
            return pathRefused(QStringLiteral("Address is not published"));
        a.remove(QStringLiteral("aURL"));
        a.insert(op == QLatin1String("Uploadfile") || op == QLatin1String("UploadURL") ? QStringLiteral("afile")
                                                                                       : QStringLiteral("apath"),
                 path);
        return call(urlOps.value(op), a, stream);
    }

    // These answers need no path; GetDate returns the raw value of the current fstime.
    if (op == QLatin1String("GetPathMap"))
        return FsAnswer::value(pathMap());
    if (op == QLatin1String("GetServerDir"))
        return FsAnswer::value(QString::fromLatin1(ServerRoot));
    if (op == QLatin1String("GetDelim"))
        return FsAnswer::value(QStringLiteral("\\"));
    if (op == QLatin1String("ToURL"))
        return FsAnswer::value(toURL(text("apath")));
    if (op == QLatin1String("ToPath"))
        return FsAnswer::value(toPath(text("aURL")));
    if (op == QLatin1String("GetBoolean"))
        return FsAnswer::value(true);
    if (op == QLatin1String("GetInteger"))
        return FsAnswer::value(0);
    if (op == QLatin1String("GetDate"))
        return FsAnswer::value(fstime::now().value);
    if (op == QLatin1String("MyIP"))
        return FsAnswer::value(QStringLiteral("127.0.0.1"));

    if (op == QLatin1String("GetItems") || op == QLatin1String("GetFiles") || op == QLatin1String("GetFolders") ||
        op == QLatin1String("getFileDir") || op == QLatin1String("GetAll") || op == QLatin1String("GetNames"))
        return listCall(op, args);
    if (op == QLatin1String("GetFile") || op == QLatin1String("DownloadFile") ||
        op == QLatin1String("DownloadFileText"))
        return readCall(op, args);
    // Every name not matched above, known or not, goes to writeCall, which answers NotSupported
    // for the ones it does not handle.
    return writeCall(op, args, stream);
}

// A listing operation: entries, or (GetNames) their server paths one a line.
FsAnswer FsStore::listCall(const QString& op, const QJsonObject& args)
{
    auto text = [&](const char* n) { return argText(args, n); };
    auto flag = [&](const char* n) { return args.value(QLatin1String(n)).toBool(); };
    QString why;
    Resolved r;
    // GetAll reads its path from aPath and every other listing from apath; the mask comes from
    // amask when that key is present, else from aMask.
    const QString path = op == QLatin1String("GetAll") ? text("aPath") : text("apath");
    if (!resolve(path, &r, &why))
        return pathRefused(why);
    QString mask = args.contains(QLatin1String("amask")) ? text("amask") : text("aMask");
    // GetAll keeps all three defaults; the other operations read the flags they use from the
    // arguments, a missing flag reading as false.
    bool dirs = true, files = true, recurse = true;
    if (op == QLatin1String("GetItems") || op == QLatin1String("GetNames")) {
        dirs = flag("doDirs");
        files = flag("doFiles");
        recurse = flag("doRecurse");
    } else if (op == QLatin1String("GetFiles")) {
        dirs = false;
        recurse = flag("recurse");
    } else if (op == QLatin1String("GetFolders")) {
        files = false;
        recurse = flag("recurse");
    } else if (op == QLatin1String("getFileDir")) {
        recurse = flag("recurse");
    }
    tbsFileList* list = listing(r, mask, dirs, files, recurse);
    if (op != QLatin1String("GetNames")) {
        FsAnswer a = FsAnswer::object(list);
        // Generated entries are added only when some are configured, the listing includes files
        // and the folder lies strictly below the icon root.
        if ((m_generated > 0 || m_huge > 0) && files &&
            r.server.startsWith(iconsServerRoot() + u'\\', Qt::CaseInsensitive))
            a.body = withGenerated(a.body, r.server);
        return a;
    }
    // GetNames serialises no list, so it deletes it itself; the folder's own entry is skipped and
    // the other full names are joined with CRLF.
    std::unique_ptr<tbsFileList> own(list);
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        if (!(*list)[i]->isRoot)
            names << (*list)[i]->FullFN;
    return FsAnswer::value(names.join(QStringLiteral("\r\n")));
}

// GetFile's entry, or a file's content (sent from the file when it is large).
FsAnswer FsStore::readCall(const QString& op, const QJsonObject& args)
{
    QString why;
    Resolved r;
    if (!resolve(argText(args, "apath"), &r, &why))
        return pathRefused(why);
    // GetFile answers an entry even for a missing path; the downloads need a regular file that
    // opens.
    if (op == QLatin1String("GetFile"))
        return FsAnswer::object(entry(r, false));
    QFile f(r.local);
    if (!QFileInfo(r.local).isFile() || !f.open(QIODevice::ReadOnly))
        return FsAnswer::error(500, QStringLiteral("NotFound"), QStringLiteral("File not found"));
    // Only DownloadFile above StreamFromBytes leaves the body empty and names the file instead;
    // DownloadFileText of any size is read whole and returned as UTF-8 text in a value.
    if (op == QLatin1String("DownloadFile") && f.size() > StreamFromBytes) {
        FsAnswer a;
        a.file = r.local;
        a.contentType = "application/octet-stream";
        return a;
    }
    const QByteArray data = f.readAll();
    if (op == QLatin1String("DownloadFileText"))
        return FsAnswer::value(QString::fromUtf8(data));
    FsAnswer a;
    a.body = data;
    a.contentType = "application/octet-stream";
    return a;
}

// Everything that writes: a text or a stream into a file (at a given name or one made up), a
// delete, a folder, a rename; in the files area only.
FsAnswer FsStore::writeCall(const QString& op, const QJsonObject& args, const QByteArray& stream)
{
    auto text = [&](const char* n) { return argText(args, n); };
    QString why;
    Resolved r;
    const bool upload = op == QLatin1String("Uploadfile") || op == QLatin1String("UploadfileAUtoName");
    QString target = upload ? text("afile") : text("apath");
    if (op == QLatin1String("CreateTextFile"))
        target = text("afile");
    if (op == QLatin1String("UploadfileAUtoName")) {
        QString ext = text("aExt");
        // The extension gains a leading dot when it lacks one and must then be empty or a dot and
        // one to eight ASCII letters or digits.
        if (!ext.isEmpty() && !ext.startsWith(u'.'))
            ext.prepend(u'.');
        if (!QRegularExpression(QStringLiteral("^(\\.[A-Za-z0-9]{1,8})?$")).match(ext).hasMatch())
            return FsAnswer::error(400, QStringLiteral("BadArgument"), QStringLiteral("Invalid extension"));
        target = filesServerRoot() +
            QStringLiteral("\\uploads\\upload%1-%2%3")
                .arg(QDateTime::currentMSecsSinceEpoch())
                .arg(++m_autoName)
                .arg(ext);
    }
    if (!resolve(target, &r, &why))
        return pathRefused(why);
    // Every writing operation needs the writable area and a path below its root, so the icon store
    // and the area root are refused.
    if (!r.writable || r.isAreaRoot)
        return pathRefused(QStringLiteral("Path is read-only"));

    // Parent folders are made first; QSaveFile writes to a temporary file and replaces the target
    // only on commit, so a failed write leaves an earlier file as it was.
    auto writeFile = [&](const QByteArray& data) -> bool {
        if (!QDir().mkpath(QFileInfo(r.local).path()))
            return false;
        QSaveFile f(r.local);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit();
    };
    if (op == QLatin1String("UploadFileText") || op == QLatin1String("CreateTextFile")) {
        if (!writeFile(text("acontent").toUtf8()))
            return FsAnswer::error(500, QStringLiteral("WriteFailed"), QStringLiteral("The file could not be written"));
        return op == QLatin1String("CreateTextFile") ? FsAnswer::object(entry(r, false)) : FsAnswer::value(true);
    }
    if (upload) {
        // An upload over MaxUploadBytes is refused before anything is written.
        if (stream.size() > MaxUploadBytes)
            return FsAnswer::error(500, QStringLiteral("TooLarge"), QStringLiteral("The upload is too large"));
        if (!writeFile(stream))
            return FsAnswer::error(500, QStringLiteral("WriteFailed"), QStringLiteral("The file could not be written"));
        if (op == QLatin1String("Uploadfile"))
            return FsAnswer::value(true);
        // The made-up name is only known here, so UploadfileAUtoName answers with it and its
        // address.
        TBsFilePath* p = newObject<TBsFilePath>();
        p->FullFN = r.server;
        p->URL = toURL(r.server);
        FsAnswer a;
        a.body = xj(p, true).toUtf8();
        delete p;
        return a;
    }
    if (op == QLatin1String("DeleteFile")) {
        // A missing file or a folder answers false, not an error.
        if (!QFileInfo(r.local).isFile())
            return FsAnswer::value(false);
        return FsAnswer::value(QFile::remove(r.local));
    }
    if (op == QLatin1String("CreateDir")) {
        QDir().mkpath(r.local);
        return FsAnswer::object(entry(r, false));
    }
    if (op == QLatin1String("renameFile")) {
        Resolved to;
        // The new path must also be writable and below the area root; its parent folders are made
        // first, and QFile::rename fails when the target already exists.
        if (!resolve(text("aNewPath"), &to, &why))
            return pathRefused(why);
        if (!to.writable || to.isAreaRoot)
            return pathRefused(QStringLiteral("Path is read-only"));
        QDir().mkpath(QFileInfo(to.local).path());
        if (!QFile::rename(r.local, to.local))
            return FsAnswer::error(500, QStringLiteral("RenameFailed"),
                                   QStringLiteral("The file could not be renamed"));
        return FsAnswer::object(entry(to, false));
    }
    return FsAnswer::error(500, QStringLiteral("NotSupported"), QStringLiteral("%1 is not supported").arg(op));
}
