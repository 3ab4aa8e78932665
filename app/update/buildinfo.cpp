#include "app/update/buildinfo.h"

#include <QFile>

#include <sys/stat.h>

extern "C" const char zelvoVersionBlock[];

namespace {
// The marker is put together here so that this file's own text is not a block.
QByteArray marker()
{
    return QByteArray("ZELVO-VERSION") + QByteArray("-BLOCK:");
}

// A number of 1 to `maxDigits` digits at `at`, followed by `end`; moves `at` past `end`.
bool readNumber(QByteArrayView text, qsizetype& at, int maxDigits, char end, int* value)
{
    qint64 v = 0;
    int digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (++digits > maxDigits)
            return false;
        v = v * 10 + (text[at++] - '0');
    }
    if (digits == 0 || at >= text.size() || text[at] != end)
        return false;
    ++at;
    *value = int(v);
    return true;
}

// "major.minor.release.build;debug;" at the start of `text`, debug being 0 or 1.
bool readBlockText(QByteArrayView text, VersionBlock* v)
{
    qsizetype at = 0;
    int debug = 0;
    if (!readNumber(text, at, 5, '.', &v->major) || !readNumber(text, at, 5, '.', &v->minor) ||
        !readNumber(text, at, 5, '.', &v->release) || !readNumber(text, at, 9, ';', &v->build) ||
        !readNumber(text, at, 1, ';', &debug) || debug > 1)
        return false;
    v->debug = debug == 1;
    v->available = true;
    return true;
}

// The file the running program was started from, while it still has this name: an update that
// swapped the file since puts another file there.
bool isRunningProgram(const QString& path)
{
    struct stat file = {};
    struct stat running = {};
    return ::stat(QFile::encodeName(path).constData(), &file) == 0 && ::stat("/proc/self/exe", &running) == 0 &&
        file.st_dev == running.st_dev && file.st_ino == running.st_ino;
}
} // namespace

QString VersionBlock::text() const
{
    if (!available)
        return QString();
    return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
}

VersionBlock parseVersionBlock(QByteArrayView data)
{
    const QByteArray m = marker();
    for (qsizetype at = data.indexOf(m); at >= 0; at = data.indexOf(m, at + 1)) {
        const qsizetype from = at + m.size();
        VersionBlock v;
        if (readBlockText(data.sliced(from, qMin<qsizetype>(40, data.size() - from)), &v))
            return v;
    }
    return VersionBlock();
}

VersionBlock thisBuild()
{
    static const VersionBlock own =
        parseVersionBlock(QByteArrayView(zelvoVersionBlock, qsizetype(qstrlen(zelvoVersionBlock))));
    return own;
}

VersionBlock readVersionBlock(const QString& path)
{
    // The running program's block is compiled in; its file need not be searched (tens of
    // megabytes with the debug information, read at every start by the update check).
    if (isRunningProgram(path))
        return thisBuild();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return VersionBlock();
    // Mapped rather than read: an executable with its debug information is tens of megabytes.
    const qint64 size = f.size();
    if (size <= 0)
        return VersionBlock();
    uchar* mem = f.map(0, size);
    if (!mem)
        return parseVersionBlock(f.readAll());
    const VersionBlock v = parseVersionBlock(QByteArrayView(reinterpret_cast<const char*>(mem), size));
    f.unmap(mem);
    return v;
}
