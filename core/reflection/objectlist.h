#pragma once
// Object lists: generic lists the persistence engine writes and reads as JSON arrays.
// Their registered class names carry the element type's qualified name between "<" and ">"
// (TObjectList<unit.TItem>), which is how a reader finds the class of the elements to create.
#include "core/reflection/reflect.h"

#include <QByteArray>
#include <QList>

#include <stdexcept>

// Element access for containers of objects the engine recognises by class name (generic object
// lists, lists, collections, dictionaries).
class IObjectContainer {
public:
    virtual ~IObjectContainer() = default;
    virtual int Count() const = 0;
    virtual TObject* ObjectAt(int i) const = 0;
    // Dictionaries: the key of entry i; other containers have none.
    virtual QString KeyAt(int) const { return QString(); }
    // Removes every element, freeing those the container owns.
    virtual void Clear() = 0;
    // Appends an element and takes it over; false, and the caller keeps it, when it is not of
    // the element class.
    virtual bool AddObject(TObject* o, const QString& key = QString()) = 0;
    virtual const ClassInfo& ElementClass() const = 0;
    // Takes the element out, freeing it when the container owns it; its former position, or -1
    // when it is not there or the container cannot remove.
    virtual int RemoveObject(TObject*) { return -1; }
};

// Element access for generic lists of texts, integers and floats.
class IValueContainer {
public:
    virtual ~IValueContainer() = default;
    virtual int Count() const = 0;
    virtual TValue ValueAt(int i) const = 0;
    virtual void Clear() = 0;
    virtual void AddValue(const TValue& v) = 0;
};

// Pictures, kept in a file as the bytes of their own format.
class IPictureData {
public:
    virtual ~IPictureData() = default;
    virtual bool IsEmpty() const = 0;
    virtual QByteArray SaveToBytes() const = 0;
    virtual bool LoadFromBytes(const QByteArray& bytes) = 0;
};

namespace reflect_detail {
// A generic class registered on first use under "<Generic><<element's qualified name>>".
template<class Self>
const ClassInfo* buildGenericClass(const QString& name, const ClassInfo& parent, void (*describe)(ClassInfo&) = nullptr)
{
    auto* c = new ClassInfo(name, QStringLiteral("System.Generics.Collections"), &parent);
    c->setFactory([] { return static_cast<TObject*>(new Self()); });
    if (describe)
        describe(*c);
    c->finish();
    registerClass(*c);
    return c;
}

// The published "Add(Value)" and "Remove(Value): Integer" of a generic list of T objects, as a
// caller that knows only the class (the inspector) finds them. They go through the container
// interface, so every list class below this one (txList<T> too) shares them.
template<class T> void describeObjectListMethods(ClassInfo& c)
{
    MethodInfo add;
    add.name = QStringLiteral("Add");
    add.params.push_back({QStringLiteral("Value"), ReflectTraits<T*>::type()});
    add.invoker = [](TObject* o, const QList<TValue>& args) -> TValue {
        auto* list = dynamic_cast<IObjectContainer*>(o);
        TObject* v = args.value(0).toObject();
        if (!list || !v || !list->AddObject(v))
            throw std::invalid_argument("the list does not take this element");
        return TValue();
    };
    c.addMethod(std::move(add));
    MethodInfo remove;
    remove.name = QStringLiteral("Remove");
    remove.params.push_back({QStringLiteral("Value"), ReflectTraits<T*>::type()});
    remove.result = ReflectTraits<int>::type();
    remove.invoker = [](TObject* o, const QList<TValue>& args) -> TValue {
        auto* list = dynamic_cast<IObjectContainer*>(o);
        return ReflectTraits<int>::toValue(list ? list->RemoveObject(args.value(0).toObject()) : -1);
    };
    c.addMethod(std::move(remove));
}
} // namespace reflect_detail

// A list of T objects; owns them unless OwnsObjects is switched off.
template<class T> class TObjectList : public TObject, public IObjectContainer {
    ZR_OBJECT(TObjectList, TObject)
public:
    TObjectList() = default;
    ~TObjectList() override { Clear(); }

    bool OwnsObjects = true;
    QList<T*> items;

    int Count() const override { return int(items.size()); }
    T* operator[](int i) const { return items[i]; }
    TObject* ObjectAt(int i) const override { return items[i]; }
    void Add(T* o) { items.append(o); }
    bool AddObject(TObject* o, const QString& = QString()) override
    {
        if (!o) { // a list may hold an empty entry, as the original's lists do
            items.append(nullptr);
            return true;
        }
        T* t = dynamic_cast<T*>(o);
        if (!t)
            return false;
        items.append(t);
        return true;
    }
    void Clear() override
    {
        QList<T*> old;
        old.swap(items);
        if (OwnsObjects)
            qDeleteAll(old);
    }
    const ClassInfo& ElementClass() const override { return T::staticClass(); }
    int RemoveObject(TObject* o) override
    {
        const int i = o ? int(items.indexOf(dynamic_cast<T*>(o))) : -1;
        if (i < 0)
            return -1;
        T* gone = items.takeAt(i);
        if (OwnsObjects)
            delete gone;
        return i;
    }
};

template<class T> const ClassInfo& TObjectList<T>::staticClass()
{
    static const ClassInfo* ci = reflect_detail::buildGenericClass<TObjectList<T>>(
        QStringLiteral("TObjectList<") + T::staticClass().qualifiedName() + u'>', TObject::staticClass(),
        &reflect_detail::describeObjectListMethods<T>);
    return *ci;
}

// A list of texts (QString), integers (int) or floats (double), registered as
// TList<System.string>, TList<System.Integer> and TList<System.Double>.
template<class T> class TValueList : public TObject, public IValueContainer {
    ZR_OBJECT(TValueList, TObject)
public:
    QList<T> items;

    int Count() const override { return int(items.size()); }
    TValue ValueAt(int i) const override { return TValue::from(items[i]); }
    void Clear() override { items.clear(); }
    void AddValue(const TValue& v) override { items.append(v.to<T>()); }
};

template<class T> const ClassInfo& TValueList<T>::staticClass()
{
    static const ClassInfo* ci = reflect_detail::buildGenericClass<TValueList<T>>(
        QStringLiteral("TList<System.") + typeOf<T>()->name + u'>', TObject::staticClass());
    return *ci;
}
