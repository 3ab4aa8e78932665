#include "core/reflection/registry.h"

#include "core/reflection/classinfo.h"
#include "core/reflection/object.h"

#include <QHash>

#include <deque>
#include <mutex>

namespace {
// A class is registered by name when the program starts and described when it is first looked
// up: describing all of them (their properties, methods and orders) at start cost more than
// anything else before main, for classes most runs never look up.
struct Entry {
    const ClassInfo* info = nullptr;
    const ClassInfo& (*describe)() = nullptr;
};

struct Registry {
    std::mutex lock;
    std::deque<Entry> entries;
    QHash<QString, Entry*> byName; // lower-case name and lower-case qualified name
    QStringList names;
};

Registry& registry()
{
    static Registry r;
    return r;
}

// Under the registry's lock: the entry for `name`, added when it is new.
Entry* add(Registry& r, const QString& name, const QString& qualifiedName, bool* added)
{
    const QString key = name.toLower();
    if (Entry* e = r.byName.value(key)) {
        *added = false;
        return e;
    }
    Entry* e = &r.entries.emplace_back();
    r.byName.insert(key, e);
    r.byName.insert(qualifiedName.toLower(), e);
    r.names << name;
    *added = true;
    return e;
}
} // namespace

EClassNotFound::EClassNotFound(const QString& name)
    : std::runtime_error(QStringLiteral("Class %1 not found").arg(name).toStdString())
{}

bool registerClass(const ClassInfo& c)
{
    Registry& r = registry();
    std::lock_guard g(r.lock);
    bool added = false;
    Entry* e = add(r, c.name(), c.qualifiedName(), &added);
    if (added) // the first registration of a name holds
        e->info = &c;
    return true;
}

bool registerClassLazily(const char* name, const char* unit, const ClassInfo& (*describe)())
{
    const QString n = QString::fromUtf8(name);
    const QString u = QString::fromUtf8(unit);
    Registry& r = registry();
    std::lock_guard g(r.lock);
    bool added = false;
    Entry* e = add(r, n, u.isEmpty() ? n : u + u'.' + n, &added);
    if (added)
        e->describe = describe;
    return true;
}

const ClassInfo* findClass(QStringView name)
{
    Registry& r = registry();
    Entry* e = nullptr;
    {
        std::lock_guard g(r.lock);
        e = r.byName.value(name.toString().toLower(), nullptr);
        if (!e)
            return nullptr;
        if (e->info)
            return e->info;
    }
    // Described outside the lock: a description may look up other classes. Two threads asking
    // at once get the one description (a function's static).
    const ClassInfo* info = &e->describe();
    std::lock_guard g(r.lock);
    e->info = info;
    return info;
}

const ClassInfo& getClass(QStringView name)
{
    if (const ClassInfo* c = findClass(name))
        return *c;
    throw EClassNotFound(name.toString());
}

QStringList registeredClassNames()
{
    Registry& r = registry();
    std::lock_guard g(r.lock);
    return r.names;
}

TObject* createObjectByName(QStringView name, bool bare)
{
    const ClassInfo* c = findClass(name);
    return c ? c->create(bare) : nullptr;
}
