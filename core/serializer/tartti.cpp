/*
 * Lists and reads an object's properties through the reflection class records, for the
 * serializer's exclusion lists. allProperties flattens a class and its ancestors into one list,
 * with names compared case-insensitively so each appears once. GetProps names all of them.
 * GetPropsR keeps the published, readable properties that are not code, and descends into
 * class-typed ones by their declared types. GetPropVal reads one value as text. Each public call
 * gives nothing back for a null object or for the lister itself. aRTTI hands out one lister, made
 * on the first call.
 */
#include "core/serializer/tartti.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <QList>
#include <QSet>

#include <functional>

ZR_REGISTER(TaRTTI, "x.rtti")
{}

EPropertyNotFound::EPropertyNotFound(const QString& className, const QString& name)
    : std::runtime_error(QStringLiteral("%1 has no property \"%2\"").arg(className, name).toStdString())
{}

namespace {
// Own declarations first, then each ancestor's; a name redeclared further down is listed once.
QList<const PropInfo*> allProperties(const ClassInfo& cls)
{
    QList<const PropInfo*> r;
    QSet<QString> seen;
    for (const ClassInfo* c = &cls; c; c = c->parent())
        for (const PropInfo& p : c->ownProperties()) {
            // Names are compared lower-cased, so a "name" declared in a child hides a "Name" in
            // its parent; the child's entry wins because the walk starts at cls.
            const QString key = p.name.toLower();
            if (seen.contains(key))
                continue;
            seen.insert(key);
            r << &p;
        }
    return r;
}

bool isCode(const PropInfo& p)
{
    return p.kind() == TypeKind::Method || p.kind() == TypeKind::Procedure;
}
} // namespace

QStringList TaRTTI::GetProps(const TObject* CheckObject) const
{
    QStringList r;
    if (!CheckObject || CheckObject == this)
        return r;
    for (const PropInfo* p : allProperties(CheckObject->classInfo()))
        r << p->name;
    return r;
}

QStringList TaRTTI::GetPropsR(const TObject* CheckObject) const
{
    QStringList r;
    if (!CheckObject || CheckObject == this)
        return r;
    QList<const ClassInfo*> path {&CheckObject->classInfo()};

    // The lambda is held in a std::function so that it can call itself. path works as a stack of
    // the classes from the object's class down to the type in hand: a type is pushed on entry and
    // popped on exit. So a cycle such as A.Owner of type B with B.Item of type A stops when it
    // reaches the repeat, while the same type on a separate branch is still visited.
    std::function<void(const ClassInfo&, const QString&)> DoType = [&](const ClassInfo& type, const QString& prefix) {
        vyrn().Send(QStringLiteral("DoType ") + prefix, type.qualifiedName());
        path << &type;
        for (const PropInfo& p : type.ownProperties()) {
            if (!p.published || !p.hasGetter())
                continue;
            const QString name = prefix + u'.' + p.name;
            if (!isCode(p))
                r << name;
            if (p.kind() == TypeKind::Class)
                if (const ClassInfo* c = p.propertyClass(); c && !path.contains(c))
                    DoType(*c, name);
        }
        path.removeLast();
    };

    for (const PropInfo* p : allProperties(CheckObject->classInfo())) {
        if (!p->published || !p->hasGetter())
            continue;
        if (!isCode(*p))
            r << p->name;
        if (p->kind() == TypeKind::Class)
            if (const ClassInfo* c = p->propertyClass(); c && !path.contains(c))
                DoType(*c, p->name);
    }
    return r;
}

QString TaRTTI::GetPropVal(const TObject* aobject, const QString& aPropname) const
{
    if (!aobject || aobject == this)
        return {};
    const PropInfo* p = aobject->classInfo().property(aPropname, true);
    if (!p)
        throw EPropertyNotFound(aobject->ClassName(), aPropname);
    return p->get(aobject).toString();
}

TaRTTI& aRTTI()
{
    // C++ initialises the static once, on the first call; the lister is never deleted.
    static TaRTTI* const lister = newObject<TaRTTI>();
    return *lister;
}
