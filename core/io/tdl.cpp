#include "core/io/tdl.h"
#include "core/exceptiontext.h"

#include "core/io/basefolder.h"
#include "core/io/confinedpath.h"
#include "core/io/httptransfer.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/io/textfile.h"

#include <QDir>
#include <QFileInfo>

namespace {
// The file is a regular one of exactly these bytes.
bool holdsExactly(const QString& path, const QByteArray& bytes)
{
    const QFileInfo fi(path);
    if (!fi.isFile() || fi.isSymLink() || fi.size() != bytes.size())
        return false;
    QByteArray held;
    return TextFile::readBytes(path, bytes.size(), &held) && held == bytes;
}
} // namespace

ZR_REGISTER(tDL, "x.dl")
{
    c.prop("lastfile", &tDL::lastfile);
}

void tDL::create()
{
    inherited::create();
    connectTimeoutMs = 2000;
    inactivityTimeoutMs = 2000;
}

int tDL::dl(const QString& aurl, const QString& localfn)
{
    transferFailed = false;
    try {
        QString target;
        QString rootUsed;
        if (!localfn.isEmpty()) {
            // Refused before anything is fetched: a name that would lead outside the root is
            // a failure whatever the server says.
            QString why;
            const QString root = m_root.isEmpty() ? baseFolder() : m_root;
            target = confinedPath(root, localfn, &why);
            if (target.isEmpty()) {
                vyrn().error(why);
                return -2;
            }
            if (reachesThroughLink(root, target, &why)) {
                vyrn().error(why);
                return -2;
            }
            rootUsed = root;
        }

        HttpRequest request;
        request.url = aurl;
        request.connectTimeoutMs = connectTimeoutMs;
        request.inactivityTimeoutMs = inactivityTimeoutMs;
        request.maxBodyBytes = maxBytes;
        request.deadline = deadline;
        const HttpResponse response = httpTransfer(request);
        if (!response.ok()) {
            transferFailed = !response.tooLarge;
            vyrn().error(response.error);
            return -2;
        }
        if (response.status != 200) {
            vyrn().error(aurl + QStringLiteral(" - ") + response.reason, response.status);
            return response.status;
        }
        if (target.isEmpty())
            return 200;
        // Only a body that would be written fails on a name without a folder: the status of
        // any other answer is still the caller's to see.
        QString rel = localfn;
        rel.replace(u'\\', u'/');
        if (rel.lastIndexOf(u'/') <= 0) {
            vyrn().error(QStringLiteral("No folder in the local name \"%1\"").arg(localfn));
            return -2;
        }

        const QString folder = QFileInfo(target).path();
        if (!QDir().mkpath(folder)) {
            vyrn().error(QStringLiteral("Cannot create the folder \"%1\"").arg(folder));
            return -2;
        }
        QString error;
        // Again just before writing: the folder may have changed while the body came.
        if (reachesThroughLink(rootUsed, target, &error)) {
            vyrn().error(error);
            return -2;
        }
        if (cacheFiles && holdsExactly(target, response.body)) {
            lastfile = target;
            return 200;
        }
        const bool written = cacheFiles ? TextFile::writeAtomicUnsynced(target, response.body, &error)
                                        : TextFile::writeAtomic(target, response.body, &error);
        if (!written) {
            vyrn().error(error.isEmpty() ? QStringLiteral("Cannot write \"%1\"").arg(target) : error);
            return -2;
        }
        lastfile = target;
        return 200;
    } catch (const std::exception&) {
        vyrn().error(currentExceptionText());
        return -2;
    } catch (...) {
        vyrn().error(QStringLiteral("Download failed"));
        return -2;
    }
}

tDL& dl()
{
    // Never freed: it may be used until the very end of the process.
    static tDL* const downloader = newObject<tDL>();
    return *downloader;
}
