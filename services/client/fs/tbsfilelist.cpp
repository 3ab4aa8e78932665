#include "services/client/fs/tbsfilelist.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"

ZR_REGISTER(tbsFileList, "fs.types")
{
    c.prop("files", &tbsFileList::getfiles);
    c.prop("root", &tbsFileList::root);
    c.prop("delim", &tbsFileList::delim);
    c.prop("Exists", &tbsFileList::Exists);
    c.prop("Checktime", &tbsFileList::Checktime);
    c.prop("URL", &tbsFileList::URL);
}

tbsFileList::~tbsFileList()
{
    delete m_files;
}

void tbsFileList::create()
{
    inherited::create();
    RootItem = nullptr;
    m_lookup.clear();
    delete m_files;
    m_files = newObject<tbsFiles>();
    delim = QStringLiteral("\\");
}

namespace {
// The key of a path in the lookup, for the entries and the look-ups alike: lower case, without
// one trailing "\" and then one trailing "/".
QString fileListKey(const QString& path)
{
    QString key = path.toLower();
    if (key.endsWith(u'\\'))
        key.chop(1);
    if (key.endsWith(u'/'))
        key.chop(1);
    return key;
}
} // namespace

void tbsFileList::UpdateLookup()
{
    if (!m_files)
        return;
    for (tbsFile* f : std::as_const(m_files->items)) {
        f->m_owner = this;
        if (f->isRoot)
            RootItem = f;
        const QString key = fileListKey(f->FullFN);
        // An entry without a path cannot be looked up, and must not become everyone's parent.
        if (key.isEmpty())
            continue;
        if (!m_lookup.contains(key))
            m_lookup.insert(key, f);
    }
    for (tbsFile* f : std::as_const(m_files->items))
        if (tbsFile* p = f->getparentItem(); p && p != f)
            p->AddChild(f);
}

tbsFile* tbsFileList::lookup(const QString& aFullPath) const
{
    if (aFullPath.isEmpty() || m_lookup.isEmpty())
        return nullptr;
    return m_lookup.value(fileListKey(aFullPath), nullptr);
}

void tbsFileList::SetLocalPathsRelative(const QString& aLocalDir)
{
    // Without a root entry there is nothing to make the paths relative to.
    if (!RootItem || !m_files)
        return;
    for (tbsFile* f : std::as_const(m_files->items))
        f->getLocal()->SetPathRelative(aLocalDir, RootItem->FullFN);
}

void tbsFileList::log()
{
    vyrn().Send(QStringLiteral("FileList (%1) %2").arg(count()).arg(root), this);
    if (!m_files)
        return;
    for (tbsFile* f : std::as_const(m_files->items))
        vyrn().Send(f->FullFN, f);
}
