#pragma once
// The second generic list of persistent objects, which fills itself from the table service.
// Core cannot reach the service: the service's client plugs a loader in at start-up
// (setTableListLoader); without one a load only works out the table name and logs that no
// service is there.
#include "core/reflection/objectlist.h"

#include <functional>

// The text between the first "<" and the next ">" of a generic class name, without what comes
// before its first ".": "taObjectList<x.fs.types.tbsFile>" gives "fs.types.tbsFile". A name
// without "<" gives an empty text.
QString GetGenericListType(const QString& name);

// Fills `list` from the hot table `table` of the table service; with `annotated` the table's
// text first goes through the annotated-JSON pass. Failures are the loader's to log.
using TableListLoader = std::function<void(const QString& table, TObject* list, bool annotated)>;
// Safe from any thread; an empty loader unplugs it.
void setTableListLoader(TableListLoader loader);
// The list loads `table` through the loader, or logs that there is none.
void loadTableList(TObject& list, const QString& table, bool annotated);

template<class T> class taObjectList : public TObjectList<T> {
    ZR_OBJECT(taObjectList, TObjectList<T>)
public:
    // Load the list from the table service's hot table `aName` (the element class's table when
    // empty, see tableName), as it is or through the annotated-JSON pass. Both always return an
    // empty text.
    QString LoadFromServer(const QString& aName) { return loadFromServer(aName, false); }
    QString LoadFromServerAJO(const QString& aName) { return loadFromServer(aName, true); }

    // The table the loaders would ask for.
    QString tableName(const QString& aName) const
    {
        return aName.isEmpty() ? GetGenericListType(this->ClassName()) : aName;
    }

private:
    QString loadFromServer(const QString& aName, bool annotated)
    {
        loadTableList(*this, tableName(aName), annotated);
        return QString();
    }
};

template<class T> const ClassInfo& taObjectList<T>::staticClass()
{
    static const ClassInfo* ci = reflect_detail::buildGenericClass<taObjectList<T>>(
        QStringLiteral("taObjectList<") + T::staticClass().qualifiedName() + u'>', TObjectList<T>::staticClass());
    return *ci;
}
