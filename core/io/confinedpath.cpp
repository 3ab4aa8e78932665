/*
 * Builds paths from outside input that stay below a root, and checks whether a write to a path
 * would pass through a symbolic link between that root and the file. confinedPath cleans the name
 * part by part and refuses any part that would escape the root. reachesThroughLink walks the same
 * kind of path one part at a time against the disk. Both give their reason through the optional
 * error text.
 */
#include "core/io/confinedpath.h"

#include <QFileInfo>
#include <QStringList>

namespace {
QString refuse(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return {};
}

bool isDriveSpec(const QString& part)
{
    // Only the first kept part is tested, so a leading "C:" or "c:x" counts as a drive, while
    // "a/C:" passes as a plain name.
    return part.size() >= 2 && part[1] == u':' && part[0].isLetter();
}
} // namespace

QString confinedPath(const QString& root, const QString& relative, QString* error)
{
    if (root.isEmpty())
        return refuse(error, QStringLiteral("No root folder for \"%1\"").arg(relative));
    if (relative.contains(QChar(0)))
        return refuse(error, QStringLiteral("Local path holds a NUL character"));
    QString rel = relative;
    rel.replace(u'\\', u'/');
    if (rel.startsWith(u'/'))
        return refuse(error, QStringLiteral("Local path \"%1\" is absolute").arg(relative));
    QStringList kept;
    const QStringList parts = rel.split(u'/');
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return refuse(error, QStringLiteral("Local path \"%1\" leaves its folder").arg(relative));
        if (kept.isEmpty() && isDriveSpec(part))
            return refuse(error, QStringLiteral("Local path \"%1\" is absolute").arg(relative));
        kept << part;
    }
    if (kept.isEmpty())
        return refuse(error, QStringLiteral("Local path \"%1\" names no file").arg(relative));
    QString base = root;
    // Trailing separators are dropped first, so a root of "/data//" still gives "/data/x".
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    return base + u'/' + kept.join(u'/');
}

bool reachesThroughLink(const QString& root, const QString& path, QString* error)
{
    auto linked = [error](const QString& p) {
        // A fresh look at the disk each time: QFileInfo caches what it saw.
        if (!QFileInfo(p).isSymLink())
            return false;
        if (error)
            *error = QStringLiteral("\"%1\" is a symbolic link; nothing is written through it").arg(p);
        return true;
    };
    QString base = root;
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    if (base.isEmpty() || !path.startsWith(base + u'/'))
        return linked(path);
    QString at = base;
    // Folders are tested from the top down, so for "a/b/f" a link at "a" is found before "a/b" is
    // looked at.
    const QStringList parts = path.mid(base.size() + 1).split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        at += u'/' + part;
        if (linked(at))
            return true;
    }
    return false;
}
