#include "core/serializer/tajc.h"

#include "core/reflection/reflect.h"

#include <QHash>

#include <mutex>

ZR_REGISTER(tAJC, "x.json.ajo")
{
    c.prop("name", &tAJC::getname, &tAJC::setname);
}

namespace {
struct AjcList {
    std::mutex lock;
    QHash<QString, tAJC*> byName;
};

AjcList& ajcList()
{
    static AjcList* list = new AjcList; // used by converters destroyed at exit
    return *list;
}
} // namespace

tAJC::~tAJC()
{
    // A converter that goes away takes its registration with it, so no lookup finds a freed one.
    AjcList& l = ajcList();
    std::lock_guard g(l.lock);
    for (auto it = l.byName.begin(); it != l.byName.end();)
        it = it.value() == this ? l.byName.erase(it) : std::next(it);
}

void tAJC::setname(const QString& aname)
{
    m_name = aname;
    AjcList& l = ajcList();
    std::lock_guard g(l.lock);
    l.byName.insert(aname, this);
}

tAJC* ajcFind(const QString& aname)
{
    AjcList& l = ajcList();
    std::lock_guard g(l.lock);
    return l.byName.value(aname, nullptr);
}
