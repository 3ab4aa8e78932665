#pragma once
// ClassInfo, PropInfo and MethodInfo: what the reflection registry knows of a class, its properties
// and methods.
#include "core/reflection/method.h"
#include "core/reflection/typeinfo.h"
#include "core/reflection/value.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TObject;
class ClassInfo;

enum class PropFlag : unsigned {
    None = 0,
    NotStored = 1, // not written by persistence
    Hidden = 2, // not shown in the inspector
    ReadOnly = 4, // no setter, even where the member could be written
    Secret = 8, // never logged, shown or written in clear
};
constexpr PropFlag operator|(PropFlag a, PropFlag b)
{
    return PropFlag(unsigned(a) | unsigned(b));
}
constexpr bool hasFlag(PropFlag set, PropFlag f)
{
    return (unsigned(set) & unsigned(f)) != 0;
}

class PropInfo {
public:
    QString name;
    const TypeInfo* type = nullptr;
    const ClassInfo* declaredIn = nullptr; // the class whose declaration this is
    int index = 0; // position among its class's own declarations
    bool published = true; // false: a listed public property
    PropFlag flags = PropFlag::None;
    QStringList attributes;
    std::function<TValue(const TObject*)> getter;
    // The getter reads a data member and runs no code of the class: two reads give one value.
    bool plainMember = false;
    // Where a data member of a plain type (not an object) lies in the object, for a reader that
    // knows the type and needs no TValue; empty for every other property.
    std::function<const void*(const TObject*)> field;
    std::function<bool(TObject*, const TValue&)> setter;
    std::shared_ptr<TypeInfo> ownType; // when the declaration renames its type

    TypeKind kind() const { return type ? type->kind : TypeKind::Unknown; }
    QString typeName() const { return type ? type->typeName() : QString(); }
    const ClassInfo* propertyClass() const { return type ? type->declaredClass() : nullptr; }
    bool hasGetter() const { return bool(getter); }
    bool hasSetter() const { return bool(setter) && !hasFlag(flags, PropFlag::ReadOnly); }
    bool isStored() const { return !hasFlag(flags, PropFlag::NotStored); }
    bool isSecret() const { return hasFlag(flags, PropFlag::Secret); }
    bool isShown() const { return !hasFlag(flags, PropFlag::Hidden); }
    bool hasAttribute(QStringView a) const;

    // Reading runs the getter and writing the setter; both refuse a missing accessor.
    TValue get(const TObject* o) const;
    bool set(TObject* o, const TValue& v) const;
};

struct ParamInfo {
    QString name;
    const TypeInfo* type = nullptr;
};

class MethodInfo {
public:
    QString name;
    const ClassInfo* declaredIn = nullptr;
    std::vector<ParamInfo> params;
    const TypeInfo* result = nullptr; // nullptr: a procedure
    bool isConstructor = false; // makes a new object of declaredIn; see ClassInfo::construct
    MethodKey code;
    std::function<TValue(TObject*, const QList<TValue>&)> invoker;
    std::function<MethodRef(TObject*)> binder; // the method bound to an object, as an event value
};

enum class PropOrder {
    ByName, // ASCII letters without regard to case, a prefix before the longer name
    Declaration, // declaration order, ancestors first
    OwnFirst, // own declarations first, then the ancestors'
};

class ClassInfo {
public:
    ClassInfo(QString name, QString unit, const ClassInfo* parent);

    QString name() const { return m_name; }
    QString unitName() const { return m_unit; }
    QString qualifiedName() const { return m_unit.isEmpty() ? m_name : m_unit + u'.' + m_name; }
    const ClassInfo* parent() const { return m_parent; }
    bool isPublicType() const { return m_public; }
    bool isAbstract() const { return !m_factory; }

    bool inheritsFrom(const ClassInfo& c) const;
    bool inheritsFrom(QStringView className) const; // exact class name, this class or an ancestor
    QStringList ancestry() const; // this class first

    // Published properties, inherited ones included, each name once (the most derived wins).
    const QList<const PropInfo*>& properties(PropOrder order = PropOrder::ByName) const;
    // Listed public properties (not published), inherited ones included.
    QList<const PropInfo*> publicProperties() const;
    // Case-insensitive; the most derived declaration wins. Public ones only when asked.
    const PropInfo* property(QStringView name, bool includePublic = false) const;
    bool isPublishedProperty(QStringView name) const { return property(name) != nullptr; }
    const QList<PropInfo>& ownProperties() const { return m_ownProps; }

    QList<const MethodInfo*> methods() const; // own first, then the ancestors'
    const MethodInfo* method(QStringView name) const;
    const MethodInfo* methodByCode(const MethodKey& code) const;
    // Calls a published method by name; false when it is missing or the arguments do not fit
    // (their count, an object of another class, an object where a value belongs), and for a
    // constructor (construct makes objects).
    bool invoke(TObject* obj, QStringView name, const QList<TValue>& args, TValue* result = nullptr) const;

    // The class's own declared constructors (inherited ones would make the ancestor), and the
    // one without parameters, if declared.
    QList<const MethodInfo*> constructors() const;
    const MethodInfo* defaultConstructor() const;
    // A new instance through a declared constructor of this class, fully made (create() and
    // AfterConstruction() have run); nullptr when `m` is not one of them or the arguments do
    // not fit as for invoke. The caller owns the object.
    TObject* construct(const MethodInfo& m, const QList<TValue>& args = {}) const;

    // A new instance as the class says it is made: through its declared constructor without
    // parameters when it has one, else as create() makes it. What readers and editors use.
    TObject* newInstance() const;

    // A new instance: the C++ constructor, then create() unless bare, then AfterConstruction().
    // nullptr for an abstract class. The caller owns the object.
    TObject* create(bool bare = false) const;

    // Used while the class is described (reflect.h).
    void setFactory(std::function<TObject*()> f) { m_factory = std::move(f); }
    void setPublicType(bool p) { m_public = p; }
    PropInfo& addProperty(PropInfo p);
    MethodInfo& addMethod(MethodInfo m);
    void finish(); // computes the property orders

private:
    QString m_name;
    QString m_unit;
    const ClassInfo* m_parent = nullptr;
    bool m_public = true;
    std::function<TObject*()> m_factory;
    QList<PropInfo> m_ownProps;
    std::vector<std::unique_ptr<MethodInfo>> m_ownMethods;
    QList<const PropInfo*> m_byName, m_declared, m_ownFirst;
    // Case-folded name to the most derived declaration, built once by finish(): readers look
    // every member up here. m_anyByKey counts listed public properties too.
    QHash<QString, const PropInfo*> m_publishedByKey, m_anyByKey;
};

// Property-name order of the persistence: bytes of the UTF-8 text with bit 5 cleared, a prefix
// first; names with characters beyond ASCII compare as Unicode without regard to case.
int comparePropNames(const QString& a, const QString& b);
