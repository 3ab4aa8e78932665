/*
 * Checks relative paths part by part before joining them to a root. confined normalises the
 * separators, refuses empty and absolute input, checks each part with isSafePart, then hands the
 * result to the shared confinedPath with the root in localForm.
 */
#include "services/client/fs/fspath.h"

#include "core/io/confinedpath.h"

#include <QStringList>

namespace fspath {

namespace {
// Stores the reason only when the caller asked for one, and always returns false so callers can
// return it directly.
bool refuse(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}
} // namespace

bool isSafePart(const QString& part, QString* error)
{
    static const QString extra = QStringLiteral(" ._-+()@,~=#&[]!'");
    if (part.isEmpty())
        return refuse(error, QStringLiteral("Empty part in a path"));
    bool onlyDots = true;
    for (const QChar ch : part) {
        if (!ch.isLetterOrNumber() && !extra.contains(ch))
            return refuse(error,
                          QStringLiteral("\"%1\" holds a character that is not allowed in a file name").arg(part));
        if (ch != u'.')
            onlyDots = false;
    }
    // A part made only of dots, such as ".", ".." or "...", passes the character check but is
    // refused here.
    if (onlyDots)
        return refuse(error, QStringLiteral("\"%1\" is not a file name").arg(part));
    return true;
}

QString confined(const QString& root, const QString& relative, QString* error)
{
    QString rel = relative;
    rel.replace(u'\\', u'/');
    if (rel.isEmpty()) {
        refuse(error, QStringLiteral("Empty local path"));
        return {};
    }
    // rel[1] == ':' catches a drive such as "C:x" even without a separator after it.
    if (rel.startsWith(u'/') || (rel.size() >= 2 && rel[1] == u':')) {
        refuse(error, QStringLiteral("Local path \"%1\" is absolute").arg(relative));
        return {};
    }
    // Splitting keeps empty parts, so "a//b" or a trailing "/" gives an empty part that isSafePart
    // refuses.
    const QStringList parts = rel.split(u'/');
    for (const QString& p : parts) {
        QString why;
        if (!isSafePart(p, &why)) {
            refuse(error, QStringLiteral("Local path \"%1\" refused: %2").arg(relative, why));
            return {};
        }
    }
    // The shared check as well, so both agree on what leaves a folder.
    return confinedPath(localForm(root), rel, error);
}

QString localForm(const QString& path)
{
    QString s = path;
    s.replace(u'\\', u'/');
    // The size test leaves "/" itself untouched; only one slash is removed, so "a//" becomes "a/".
    if (s.size() > 1 && s.endsWith(u'/'))
        s.chop(1);
    return s;
}

} // namespace fspath
