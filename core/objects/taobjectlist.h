#pragma once
// The second generic list of persistent objects, meant to fill itself from the table service.
// That service's client does not exist yet, so the two loaders only work out the table name.
#include "core/reflection/objectlist.h"

// The text between the first "<" and the next ">" of a generic class name, without what comes
// before its first ".": "taObjectList<x.fs.types.tbsFile>" gives "fs.types.tbsFile". A name
// without "<" gives an empty text.
QString GetGenericListType(const QString& name);

template<class T> class taObjectList : public TObjectList<T> {
    ZR_OBJECT(taObjectList, TObjectList<T>)
public:
    // Both always return an empty text.
    QString LoadFromServer(const QString& aName) { return loadFromServer(aName, false); }
    QString LoadFromServerAJO(const QString& aName) { return loadFromServer(aName, true); }

    // The table the loaders would ask for.
    QString tableName(const QString& aName) const
    {
        return aName.isEmpty() ? GetGenericListType(this->ClassName()) : aName;
    }

private:
    QString loadFromServer(const QString& aName, bool /*asObjects*/)
    {
        [[maybe_unused]] const QString table = tableName(aName);
        // The table service's hot-table call goes here once its client exists.
        return QString();
    }
};

template<class T> const ClassInfo& taObjectList<T>::staticClass()
{
    static const ClassInfo* ci = reflect_detail::buildGenericClass<taObjectList<T>>(
        QStringLiteral("taObjectList<") + T::staticClass().qualifiedName() + u'>', TObjectList<T>::staticClass());
    return *ci;
}
