/*
 * Gives a file and text front end over TJsonSerializer. Every load, save or print call builds a
 * fresh facade through GetSz, so the options passed to a call, or else those held in so, apply
 * only to that call's facade. Loads read the file and remove the whitespace outside strings before
 * filling the given object. Saves print plain-form text and write it atomically, readable by the
 * owner only when holdsSecrets says the object carries a secret. downloadfile confines its target
 * to the base folder before fetching anything, and GSZ holds the one shared instance.
 */
#include "core/serializer/tjserial.h"

#include "core/exceptiontext.h"
#include "core/io/basefolder.h"
#include "core/io/confinedpath.h"
#include "core/io/httptransfer.h"
#include "core/io/textfile.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/reflection/secrets.h"
#include "core/serializer/jsonstrip.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

ZR_REGISTER(TJSerial, "x.json.serializer")
{
    c.prop("WebRoot", &TJSerial::WebRoot).isPublic();
    c.prop("UseWebLoad", &TJSerial::UseWebLoad).isPublic();
}

namespace {
// Falls back to the logger named MASTER when no provider is installed or the provider has no
// master logger, so StringtoFile always has somewhere to report.
TLogger& masterLog()
{
    TLogProvider* p = logProvider();
    if (TLogger* m = p ? p->masterLogger() : nullptr)
        return *m;
    return vyrnFor(QStringLiteral("MASTER"));
}

// The address as it may be logged: a query string can carry a key or a token.
QString loggableUrl(const QString& url)
{
    const qsizetype q = url.indexOf(u'?');
    return q < 0 ? url : url.left(q);
}
} // namespace

int StringtoFile(const QString& text, const QString& fn, bool ownerOnly)
{
    QString error;
    const QString folder = QFileInfo(fn).path();
    // mkpath also succeeds when the folder already exists. When it fails, the message names the
    // folder rather than the file, and no write is tried.
    if (!QDir().mkpath(folder))
        error = QStringLiteral("Cannot create the folder \"%1\"").arg(folder);
    else if (TextFile::writeAtomic(fn, text.toUtf8(), &error, ownerOnly))
        return 0;
    // An empty error from writeAtomic falls back to a generic message that names the file.
    masterLog().error(QStringLiteral("Stringtofile"),
                      error.isEmpty() ? QStringLiteral("Cannot write \"%1\"").arg(fn) : error);
    return -1;
}

int StringFromFile(QString& text, const QString& fn)
{
    // A directory or a missing path gives -1 before any read. text is left untouched on every
    // non-zero return.
    if (!QFileInfo(fn).isFile())
        return -1;
    QString read;
    if (!TextFile::read(fn, &read))
        return 2;
    text = read;
    return 0;
}

void TJSerial::create()
{
    inherited::create();
    soLevel = TSerializeLevel::slPublishedProperty;
}

std::unique_ptr<TJsonSerializer> TJSerial::GetSz(tSerializeroptions* aSerialOptions) const
{
    // Options passed to the call decide the level by their LevelPublic flag alone and ignore
    // soLevel. For example, LevelPublic false gives slPublishedProperty even when soLevel is
    // slPublicProperty. Only without options does soLevel apply.
    const TSerializeLevel level = aSerialOptions
        ? (aSerialOptions->LevelPublic ? TSerializeLevel::slPublicProperty : TSerializeLevel::slPublishedProperty)
        : soLevel;
    auto sz = std::make_unique<TJsonSerializer>(level, true);
    // With neither options given nor so set, the facade keeps the options it made for itself in
    // its constructor.
    if (aSerialOptions)
        sz->setO(aSerialOptions);
    else if (so)
        sz->setO(so);
    return sz;
}

QString TJSerial::LoadJSFile(const QString& fn) const
{
    QString text;
    // A missing file and an unreadable file both become empty text, the same as an empty file, so
    // callers cannot tell these cases apart.
    if (StringFromFile(text, fn) != 0)
        return QString();
    QString stripped, error;
    // A failure to remove whitespace is logged and gives empty text, as a missing file does, so
    // Loadobject then also reports "Could not load".
    if (!stripJsonWhitespace(text, &stripped, &error)) {
        vyrn().error(QStringLiteral("Strip"), error);
        return QString();
    }
    return stripped;
}

QString TJSerial::Loadobject(TObject* aobject, const QString& fn, tSerializeroptions* aSerialOptions)
{
    const QString text = LoadJSFile(fn);
    if (text.isEmpty()) {
        vyrn().error(QStringLiteral("Could not load"), fn);
        return QString();
    }
    // The facade lives only for this statement. Exceptions from JsonToObject pass to the caller.
    // The stripped text is returned, not the file's own text.
    GetSz(aSerialOptions)->JsonToObject(aobject, text);
    return text;
}

QString TJSerial::LoadobjectJS(TObject* aobject, const QString& J, tSerializeroptions* aSerialOptions)
{
    // An empty J returns at once without touching aobject. Unlike LoadJSFile, a failure to remove
    // whitespace raises instead of being logged.
    if (J.isEmpty())
        return QString();
    QString stripped, error;
    if (!stripJsonWhitespace(J, &stripped, &error))
        throw EJsonDeserializeError(error);
    GetSz(aSerialOptions)->JsonToObject(aobject, stripped);
    return stripped;
}

bool TJSerial::SaveObject(const TObject* aobject, const QString& fn, tSerializeroptions* aSerialOptions)
{
    // Saves use the plain form, which keeps UTF-8 as it is, in compact text. SaveObjectGetJS
    // indents instead and hands back the exact text it wrote.
    const QString text = GetSz(aSerialOptions)->ObjectToJsonString(aobject, false);
    return StringtoFile(text, fn, holdsSecrets(aobject)) == 0;
}

bool TJSerial::SaveObjectGetJS(const TObject* aobject, const QString& fn, QString& aJS,
                               tSerializeroptions* aSerialOptions)
{
    aJS = GetSz(aSerialOptions)->ObjectToJsonString(aobject, true);
    return StringtoFile(aJS, fn, holdsSecrets(aobject)) == 0;
}

QString TJSerial::GetJS(const TObject* aobject, tSerializeroptions* aSerialOptions)
{
    // GetJS prints in the escaped form through ObjectToJson, which also stores the compact text in
    // the options' JS. Any failure, including a missing object, becomes empty text.
    try {
        return GetSz(aSerialOptions)->ObjectToJson(aobject, true);
    } catch (...) {
        return QString();
    }
}

QString TJSerial::GetJSRaw(const TObject* aobject, tSerializeroptions* aSerialOptions)
{
    try {
        return GetSz(aSerialOptions)->ObjectToJsonString(aobject, false);
    } catch (...) {
        return QString();
    }
}

tSerializeroptions* TJSerial::makeso(TObject* aobject) const
{
    // Each call makes new options; this object keeps no pointer to them.
    tSerializeroptions* o = newObject<tSerializeroptions>();
    o->aObject = aobject;
    return o;
}

QString TJSerial::Clean(const QString& s)
{
    QString r = s;
    r.remove(u'"');
    return r;
}

bool TJSerial::downloadfile(const QString& aURL, const QString& afn)
{
    const QString shown = loggableUrl(aURL);
    try {
        const QString base = baseFolder();
        QString target, error;
        // An absolute name is cleaned, which resolves "..", and must then start with the base
        // folder plus "/". The separator stops "/base2/x" from passing as lying below "/base". A
        // name holding a NUL is refused. A relative name goes through confinedPath, and an empty
        // result counts as refused.
        if (QDir::isAbsolutePath(afn)) {
            const QString clean = QDir::cleanPath(afn);
            if (clean.startsWith(base + u'/') && !clean.contains(QChar(0)))
                target = clean;
            else
                error = QStringLiteral("\"%1\" is not below the base folder").arg(afn);
        } else {
            target = confinedPath(base, afn, &error);
        }
        if (target.isEmpty()) {
            vyrn().Send(QStringLiteral("Error downloading ") + error);
            return false;
        }
        HttpRequest request;
        request.url = aURL;
        request.inactivityTimeoutMs = downloadInactivityMs;
        request.maxBodyBytes = downloadMaxBytes;
        // Transport failures are logged with the transfer's own error text. Any status other than
        // 200, such as a redirect or 204, counts as a failure and writes nothing.
        const HttpResponse response = httpTransfer(request);
        if (!response.ok()) {
            vyrn().Send(QStringLiteral("Error downloading ") + response.error);
            return false;
        }
        if (response.status != 200) {
            vyrn().error(QStringLiteral("Failed to download ") + shown);
            return false;
        }
        // The target's folder is checked only after the body has arrived. No folder is created
        // here, unlike in StringtoFile.
        if (!QFileInfo(QFileInfo(target).path()).isDir()) {
            vyrn().Send(QStringLiteral("Error downloading ") + QStringLiteral("no folder for \"%1\"").arg(target));
            return false;
        }
        // The body is written atomically, as StringtoFile writes its text, but without the
        // owner-only option.
        if (!TextFile::writeAtomic(target, response.body, &error)) {
            vyrn().Send(QStringLiteral("Error downloading ") + error);
            return false;
        }
        vyrn().Send(QStringLiteral("Downloaded ") + shown);
        return true;
    } catch (...) {
        vyrn().Send(QStringLiteral("Error downloading ") + currentExceptionText());
        return false;
    }
}

TJSerial& GSZ()
{
    // C++ initialises the static once, on the first call; the instance is never deleted.
    static TJSerial* const shared = newObject<TJSerial>();
    return *shared;
}
