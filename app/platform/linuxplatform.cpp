/*
 * Implements the Linux side of Platform: the executable's path and command line, the administrator
 * probe, starting a program without a shell, and the XDG autostart entry that runs the program at
 * log-in. platform() hands out one LinuxPlatform. Writing, reading, testing and removing the
 * startup entry all take their file from startupEntryPath(), so they always meet the same file.
 * writeStartupEntry() creates the autostart folder first and quotes the executable's path through
 * desktopExecArgument().
 */
#include "app/platform/linuxplatform.h"

#include "core/io/basefolder.h"
#include "core/io/textfile.h"
#include "core/logger.h"
#include "logging/frontend/probes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

Platform::~Platform() = default;

Platform& platform()
{
    // A function-local static: it is built on the first call, and every later call returns the
    // same object.
    static LinuxPlatform p;
    return p;
}

namespace {
QString autostartFolder()
{
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}
} // namespace

// Two passes, first the quoting inside the double quotes, then the Exec key's own escapes. The
// order matters, because the second pass doubles the backslashes the first one added. Example:
// /opt/a b/x$ becomes /opt/a b/x\$, then "/opt/a b/x\\$"; 50% becomes "50%%".
QString desktopExecArgument(const QString& arg)
{
    QString quoted;
    for (QChar c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    QString value;
    for (QChar c : u'"' + quoted + u'"') {
        switch (c.unicode()) {
        case '\\':
            value += QStringLiteral("\\\\");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        case '%':
            value += QStringLiteral("%%");
            break;
        default:
            value += c;
        }
    }
    return value;
}

QString LinuxPlatform::executablePath() const
{
    return ::executablePath();
}

QString LinuxPlatform::executableFolder() const
{
    return ::executableFolder();
}

QString LinuxPlatform::commandLine() const
{
    QFile f(QStringLiteral("/proc/self/cmdline"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QByteArray raw = f.readAll();
    // In /proc/self/cmdline each argument ends with a NUL byte, the last one too. Chopping that
    // byte keeps split() from adding an empty last word, which would then show as "".
    if (raw.endsWith('\0'))
        raw.chop(1);
    QStringList words;
    for (const QByteArray& a : raw.split('\0')) {
        QString w = QString::fromLocal8Bit(a);
        // An empty argument is shown as "" so that it can still be seen. For example, the words
        // prog, a b and x"y give prog "a b" "x\"y".
        if (w.isEmpty() || w.contains(u' ') || w.contains(u'\t') || w.contains(u'"'))
            w = u'"' + QString(w).replace(u'"', QStringLiteral("\\\"")) + u'"';
        words << w;
    }
    return words.join(u' ');
}

bool LinuxPlatform::isAdmin(const QString& host) const
{
    // The log front end's probe: one administrator test for the whole program.
    return ::IsAdmin(host);
}

int LinuxPlatform::shellExecute(const QString& verb, const QString& file, const QString& params, const QString& dir)
{
    if (verb.compare(QStringLiteral("open"), Qt::CaseInsensitive) != 0)
        return ShellNotSupported;
    if (!dir.isEmpty() && !QFileInfo(dir).isDir())
        return ShellPathNotFound;
    // A name without a slash is searched for on PATH. Any other name is resolved against dir, or
    // against the current folder when dir is empty; an absolute path stays as it is.
    const bool byPath = !file.contains(u'/');
    const QString found = byPath ? QStandardPaths::findExecutable(file)
                                 : QFileInfo(QDir(dir.isEmpty() ? QDir::currentPath() : dir), file).absoluteFilePath();
    if (found.isEmpty() || !QFileInfo(found).isFile())
        return ShellFileNotFound;

    QProcess p;
    p.setProgram(found);
    // Arguments are split on blanks only and quotes in params are not understood, so no single
    // argument can hold a blank.
    p.setArguments(params.split(u' ', Qt::SkipEmptyParts));
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    // The detached program reads from the null device instead of this process's standard input.
    p.setStandardInputFile(QProcess::nullDevice());
    return p.startDetached() ? ShellStarted : ShellFailed;
}

QString LinuxPlatform::startupEntryPath() const
{
    return autostartFolder() + u'/' + QFileInfo(executablePath()).fileName() + QStringLiteral(".desktop");
}

bool LinuxPlatform::startupEntryExists() const
{
    return QFileInfo(startupEntryPath()).isFile();
}

bool LinuxPlatform::writeStartupEntry()
{
    if (!QDir().mkpath(autostartFolder()))
        return false;
    const QString exe = executablePath();
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n")
                       .arg(QFileInfo(exe).fileName(), desktopExecArgument(exe));
    QString why;
    if (!TextFile::writeAtomic(startupEntryPath(), text.toUtf8(), &why)) {
        vyrnFor(QStringLiteral("LinuxPlatform")).error(QStringLiteral("Startup entry"), why);
        return false;
    }
    return true;
}

QString LinuxPlatform::readStartupEntry() const
{
    QFile f(startupEntryPath());
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    bool inEntry = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        // Each group header decides whether the lines after it belong to [Desktop Entry]; an Exec
        // key in any other group is ignored. The value comes back as written, with the desktop
        // escapes still in it.
        if (line.startsWith(u'['))
            inEntry = line == QStringLiteral("[Desktop Entry]");
        else if (inEntry && line.startsWith(QStringLiteral("Exec=")))
            return line.mid(5).trimmed();
    }
    return QString();
}

bool LinuxPlatform::removeStartupEntry()
{
    return QFile::remove(startupEntryPath());
}
