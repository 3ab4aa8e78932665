/*
 * Finds the running program's file and folder once per process from /proc/self/exe, using the
 * canonical path when the link target is empty. It keeps them in a function-local static, so later
 * calls return what the first call found, and captureExecutablePath() lets a caller make that
 * first call early. baseFolder() prefers ZELVO_HOME, made absolute without trailing slashes, and
 * otherwise uses that folder.
 */
#include "core/io/basefolder.h"

#include <QDir>
#include <QFileInfo>

namespace {
struct ExecutablePath {
    QString path;
    QString folder;
};

const ExecutablePath& captured()
{
    // The kernel's link names the file that was started, whatever argv[0] says and whichever
    // folder the process runs in now.
    static const ExecutablePath p = [] {
        ExecutablePath r;
        const QFileInfo exe(QStringLiteral("/proc/self/exe"));
        r.path = QDir::fromNativeSeparators(exe.symLinkTarget());
        if (r.path.isEmpty())
            r.path = QDir::fromNativeSeparators(exe.canonicalFilePath());
        r.folder = QFileInfo(r.path).absolutePath();
        return r;
    }();
    return p;
}

QString withoutTrailingSlash(QString p)
{
    // A lone "/" stays, so the root folder keeps its name.
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}
} // namespace

void captureExecutablePath()
{
    captured();
}

QString executablePath()
{
    return captured().path;
}

QString executableFolder()
{
    return captured().folder;
}

QString baseFolder()
{
    const QString home = qEnvironmentVariable("ZELVO_HOME");
    if (!home.isEmpty())
        return withoutTrailingSlash(QDir::fromNativeSeparators(QDir(home).absolutePath()));
    return executableFolder();
}
