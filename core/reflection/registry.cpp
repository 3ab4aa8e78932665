#include "core/reflection/registry.h"

#include "core/reflection/classinfo.h"
#include "core/reflection/object.h"

#include <QHash>

#include <mutex>

namespace {
struct Registry {
    std::mutex lock;
    QHash<QString, const ClassInfo*> byName; // lower-case name and lower-case qualified name
    QStringList names;
};

Registry& registry()
{
    static Registry r;
    return r;
}
} // namespace

EClassNotFound::EClassNotFound(const QString& name)
    : std::runtime_error(QStringLiteral("Class %1 not found").arg(name).toStdString())
{}

bool registerClass(const ClassInfo& c)
{
    Registry& r = registry();
    std::lock_guard g(r.lock);
    const QString key = c.name().toLower();
    if (r.byName.contains(key))
        return true;
    r.byName.insert(key, &c);
    r.byName.insert(c.qualifiedName().toLower(), &c);
    r.names << c.name();
    return true;
}

const ClassInfo* findClass(QStringView name)
{
    Registry& r = registry();
    std::lock_guard g(r.lock);
    return r.byName.value(name.toString().toLower(), nullptr);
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
