/*
 * Keeps one process-wide txInfoMan that owns each registered txInfo. create registers an entry,
 * the entry's destructor takes it out again, and the manager's destructor frees whatever is still
 * listed. Icon lookup and loading are plug-in functions held behind their own mutex, so the icon
 * cache can be attached later.
 */
#include "services/client/base/txinfo.h"

#include "core/reflection/reflect.h"
#include "core/thread/unsharedcopy.h"

ZR_REGISTER(txInfo, "xinfo")
{
    c.prop("name", &txInfo::name);
    c.prop("xClass", &txInfo::xClass);
    c.prop("icon", &txInfo::GetIcon, &txInfo::setIcon).isPublic();
    c.prop("DataObjectUI", &txInfo::DataObjectUI).isPublic();
}

ZR_REGISTER(txInfoMan, "xinfo")
{}

namespace {
struct IconSeams {
    std::mutex lock;
    std::function<bool(const QString&)> hasIcon;
    std::function<int()> loadAll;
};

IconSeams& iconSeams()
{
    static IconSeams s;
    return s;
}
} // namespace

void setInfoIconLookup(std::function<bool(const QString&)> hasIcon)
{
    std::lock_guard g(iconSeams().lock);
    iconSeams().hasIcon = std::move(hasIcon);
}

void setInfoIconLoader(std::function<int()> loadAll)
{
    std::lock_guard g(iconSeams().lock);
    iconSeams().loadAll = std::move(loadAll);
}

txInfoMan& xInfo()
{
    // Never freed: entries may be added from any thread until the very end.
    static txInfoMan* const InfoMan = newObject<txInfoMan>();
    return *InfoMan;
}

txInfo::~txInfo()
{
    if (m_owner)
        m_owner->remove(this);
}

void txInfo::create()
{
    inherited::create();
    // Only create registers, so an entry built without it stays unowned and the registry never
    // frees it.
    xInfo().Add(this);
}

QString txInfo::GetIcon() const
{
    if (!m_icon.isEmpty())
        return m_icon;
    const QString candidate = xClass + QStringLiteral("-svg");
    // The function is copied under the lock and called after it is released, so a lookup that
    // itself calls setInfoIconLookup cannot deadlock.
    std::function<bool(const QString&)> hasIcon;
    {
        std::lock_guard g(iconSeams().lock);
        hasIcon = iconSeams().hasIcon;
    }
    if (hasIcon && hasIcon(candidate))
        return candidate;
    return QStringLiteral("x-svg");
}

txInfoMan::~txInfoMan()
{
    // Owners are cleared under the lock before deletion, so each txInfo destructor skips remove()
    // and never takes this lock again.
    QList<txInfo*> owned;
    {
        std::lock_guard g(m_lock);
        owned.swap(m_infos);
        for (txInfo* i : owned)
            i->m_owner = nullptr;
    }
    qDeleteAll(owned);
}

bool txInfoMan::Add(txInfo* aInfo)
{
    if (!aInfo)
        return false;
    std::lock_guard g(m_lock);
    if (aInfo->m_owner)
        return false;
    aInfo->m_owner = this;
    m_infos.append(aInfo);
    return true;
}

QList<txInfo*> txInfoMan::Infos() const
{
    std::lock_guard g(m_lock);
    return unsharedCopy(m_infos);
}

int txInfoMan::GetIcons()
{
    std::function<int()> loadAll;
    {
        std::lock_guard g(iconSeams().lock);
        loadAll = iconSeams().loadAll;
    }
    return loadAll ? loadAll() : 0;
}

void txInfoMan::remove(txInfo* aInfo)
{
    std::lock_guard g(m_lock);
    // removeOne drops the first match, and Add refuses entries that already have an owner, so
    // there is at most one.
    m_infos.removeOne(aInfo);
    aInfo->m_owner = nullptr;
}
