/*
 * Keeps the service's path map as text lines and, at the same index, one parsed entry per line,
 * with the address before the first "=" and the server path after it. setPathMapS splits a text
 * into lines and rebuilds every entry. toPath, toURL and RemoveRoot then apply the entries in line
 * order, each to the result of the one before, and fix the separators. Load and save move the
 * lines to and from the file named by fn as CRLF-ended text.
 */
#include "services/client/fs/tbspathmap.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/io/textfile.h"
#include "core/replacefirst.h"

#include <QFileInfo>

ZR_REGISTER(tbsPathMapItem, "fs.types")
{
    c.prop("URL", &tbsPathMapItem::URL);
    c.prop("Path", &tbsPathMapItem::Path);
    c.prop("LocalPath", &tbsPathMapItem::LocalPath);
}

ZR_REGISTER(tbsPathMap, "fs.types")
{
    c.prop("PathMapS", &tbsPathMap::getPathMapS, &tbsPathMap::setPathMapS);
    c.prop("count", &tbsPathMap::getcount);
    c.prop("delim", &tbsPathMap::delim);
}

void tbsPathMapItem::create(const QString& aURLPath)
{
    TObject::create();
    if (!aURLPath.isEmpty())
        SetFromString(aURLPath);
}

void tbsPathMapItem::SetFromString(const QString& s)
{
    // Example: "a=b=c" gives URL "a" and Path "b=c". A line without "=" leaves both fields as they
    // were.
    const qsizetype p = s.indexOf(u'=');
    if (p < 0)
        return;
    URL = s.left(p);
    Path = s.mid(p + 1);
}

void tbsPathMap::create()
{
    inherited::create();
    Pathmap.clear();
    m_items.clear();
    delim = QStringLiteral("\\");
}

QString tbsPathMap::getPathMapS() const
{
    QString s;
    // Every line, the last one included, ends with CRLF. setPathMapS drops only one empty last
    // line, so the lines ["a", ""] come back as ["a", ""].
    for (const QString& line : Pathmap)
        s += line + QStringLiteral("\r\n");
    return s;
}

void tbsPathMap::setPathMapS(const QString& v)
{
    QString text = v;
    // Line breaks of any style become "\n", so "a\r\nb\rc" splits into a, b and c.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    // A text that ends with a line break has no empty last line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    Pathmap = lines;
    // Clearing the entries first makes UpdatePathMap build every one anew. It keeps any entry
    // already at an index, and that entry would then belong to an older line.
    m_items.clear();
    UpdatePathMap();
}

tbsPathMapItem* tbsPathMap::pm(int aIndex) const
{
    if (aIndex < 0 || aIndex >= int(m_items.size()))
        return nullptr;
    return m_items[size_t(aIndex)].get();
}

void tbsPathMap::UpdatePathMap()
{
    // Resizing keeps the entries at the indices that remain, drops those past the new count and
    // leaves new slots empty for the loop to fill.
    m_items.resize(size_t(Pathmap.size()));
    for (qsizetype i = 0; i < Pathmap.size(); ++i) {
        if (m_items[size_t(i)])
            continue;
        std::unique_ptr<tbsPathMapItem> item(new tbsPathMapItem());
        item->create(Pathmap[i]);
        item->AfterConstruction();
        m_items[size_t(i)] = std::move(item);
    }
}

QString tbsPathMap::toPath(const QString& aURL) const
{
    QString s = aURL;
    for (const auto& item : m_items)
        if (item)
            s = replaceFirst(s, item->URL, item->Path);
    s.replace(u'/', u'\\');
    return s;
}

QString tbsPathMap::toURL(const QString& aPath) const
{
    QString s = aPath;
    for (const auto& item : m_items)
        if (item)
            s = replaceFirst(s, item->Path, item->URL);
    s.replace(u'\\', u'/');
    return s;
}

QString tbsPathMap::RemoveRoot(const QString& aPath) const
{
    QString s = aPath;
    for (const auto& item : m_items)
        if (item)
            s = replaceFirst(s, item->Path, QString());
    // When nothing is left after the roots are removed, the path stands for the root itself and is
    // given as "\".
    return s.isEmpty() ? QStringLiteral("\\") : s;
}

bool tbsPathMap::Load(const QString&)
{
    try {
        if (fn.isEmpty() || !QFileInfo(fn).isFile())
            return false;
        QString text;
        if (!TextFile::read(fn, &text))
            return false;
        setPathMapS(text);
        return true;
    } catch (...) {
        return false;
    }
}

bool tbsPathMap::save(const QString&) const
{
    if (fn.isEmpty())
        return false;
    QString error;
    if (TextFile::writeAtomic(fn, getPathMapS().toUtf8(), &error))
        return true;
    vyrn().error(QVariant(error));
    return false;
}
