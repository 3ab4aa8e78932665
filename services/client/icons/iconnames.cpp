/*
 * Text helpers for names in the icon cache: folder paths split on "\", paths joined with a chosen
 * delimiter, lower-case extensions, web addresses with their scheme taken off, and identifiers
 * turned into paths.
 */
#include "services/client/icons/iconnames.h"

#include "core/replacefirst.h"

namespace iconnames {

int PosLast(const QString& s, const QString& subS)
{
    if (subS.isEmpty())
        return 0;
    // lastIndexOf gives -1 when subS is absent, so adding 1 yields 0; "a\b" with "\" gives 2.
    return int(s.lastIndexOf(subS)) + 1;
}

QString delR(const QString& p)
{
    return p.endsWith(u'\\') ? p.left(p.size() - 1) : p;
}

QString GetFolderLastBit(const QString& p)
{
    if (p.isEmpty())
        return QString();
    const QString s = delR(p);
    const qsizetype at = s.lastIndexOf(u'\\');
    // "a\b\c\" drops its "\" to "a\b\c", the last "\" is at 3, giving "c"; with no "\" at all, p
    // is returned as given.
    return at < 0 ? p : s.mid(at + 1);
}

QString NormalizePathDelim(const QString& s, const QString& delim)
{
    QString r = s;
    if (delim == QLatin1String("\\"))
        r.replace(u'/', u'\\');
    else
        r.replace(QStringLiteral("\\"), delim);
    return r;
}

QString CombinePaths(const QString& a, const QString& b, const QString& delim)
{
    const QString x = NormalizePathDelim(a, delim);
    const QString y = NormalizePathDelim(b, delim);
    const bool xEnds = x.endsWith(delim);
    const bool yStarts = y.startsWith(delim);
    // "a/" and "/b" joined with "/" give "a/b", not "a//b".
    if (xEnds && yStarts)
        return x + y.mid(delim.size());
    if (xEnds || yStarts)
        return x + y;
    return x + delim + y;
}

QString ext(const QString& afn)
{
    const qsizetype dot = afn.lastIndexOf(u'.');
    const qsizetype sep = std::max(afn.lastIndexOf(u'\\'), afn.lastIndexOf(u'/'));
    // A dot before the last separator belongs to a folder: "d.x\file" has no extension.
    if (dot < 0 || dot < sep)
        return QString();
    return afn.mid(dot).toLower();
}

bool isBitmap(const QString& afn)
{
    const QString e = ext(afn);
    return e == QLatin1String(".bmp") || e == QLatin1String(".png") || e == QLatin1String(".jpg");
}

bool isURL(const QString& s)
{
    return s.contains(QLatin1String("http://"), Qt::CaseInsensitive) ||
        s.contains(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString withoutScheme(const QString& s)
{
    return replaceFirst(replaceFirst(s, QStringLiteral("http://")), QStringLiteral("https://"));
}

QString identifierPath(const QString& id, QChar sep)
{
    QString s = id;
    const qsizetype last = s.lastIndexOf(u'-');
    for (qsizetype i = 0; i < s.size(); ++i)
        if ((s[i] == u'-' && i != last) || s[i] == u'/')
            s[i] = sep;
    // "a-b/c-d" with sep "\" gives "a\b\c.d": only the last "-" becomes ".".
    if (last >= 0)
        s[last] = u'.';
    return s;
}

} // namespace iconnames
