#pragma once
// Generic lists the persistence engine writes and reads as JSON arrays. Their registered class
// names carry the element type's qualified name between "<" and ">" (TObjectList<unit.TItem>),
// which is how a reader finds the class of the elements to create.
#include "core/reflection/reflect.h"

#include <QByteArray>
#include <QList>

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
const ClassInfo* buildGenericClass(const QString& name, const ClassInfo& parent)
{
    auto* c = new ClassInfo(name, QStringLiteral("System.Generics.Collections"), &parent);
    c->setFactory([] { return static_cast<TObject*>(new Self()); });
    c->finish();
    registerClass(*c);
    return c;
}
} // namespace reflect_detail

// A list of T objects; owns them unless OwnsObjects is switched off.
template<class T>
class TObjectList : public TObject, public IObjectContainer {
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
};

template<class T>
const ClassInfo& TObjectList<T>::staticClass()
{
    static const ClassInfo* ci = reflect_detail::buildGenericClass<TObjectList<T>>(
        QStringLiteral("TObjectList<") + T::staticClass().qualifiedName() + u'>', TObject::staticClass());
    return *ci;
}

// A list of texts (QString), integers (int) or floats (double), registered as
// TList<System.string>, TList<System.Integer> and TList<System.Double>.
template<class T>
class TValueList : public TObject, public IValueContainer {
    ZR_OBJECT(TValueList, TObject)
public:
    QList<T> items;

    int Count() const override { return int(items.size()); }
    TValue ValueAt(int i) const override { return TValue::from(items[i]); }
    void Clear() override { items.clear(); }
    void AddValue(const TValue& v) override { items.append(v.to<T>()); }
};

template<class T>
const ClassInfo& TValueList<T>::staticClass()
{
    static const ClassInfo* ci = reflect_detail::buildGenericClass<TValueList<T>>(
        QStringLiteral("TList<System.") + typeOf<T>()->name + u'>', TObject::staticClass());
    return *ci;
}
