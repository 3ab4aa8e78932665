#pragma once
// txList: the list of persistent objects the cloud-record managers keep, synchronised from JSON arrays
// by AOG (see txListBase). Its class is registered as "txList<unit.T>" below the generic object list
// of T, so the engine writes and reads it as an array of T.
#include "core/objects/txlistbase.h"

#include <memory>

template<class T> class txList : public txListBase {
    static_assert(std::is_base_of_v<TAO, T>, "txList holds persistent objects");
    ZR_OBJECT(txList, txListBase)
public:
    txList() = default;

    std::shared_ptr<T> Item(const QString& aG) const { return std::static_pointer_cast<T>(ItemAO(aG)); }
    std::shared_ptr<T> at(int i) const { return std::static_pointer_cast<T>(sharedAt(i)); }
    T* operator[](int i) const { return static_cast<T*>(AOAt(i)); }
    void Add(std::shared_ptr<T> item) { AddShared(std::move(item)); }

    const ClassInfo& ElementClass() const override { return T::staticClass(); }

protected:
    std::shared_ptr<TAO> NewItem() const override
    {
        auto item = std::make_shared<T>(); // the object and its count in one allocation
        item->create();
        item->AfterConstruction();
        return item;
    }
    bool accepts(const TObject* o) const override { return dynamic_cast<const T*>(o) != nullptr; }
};

template<class T> const ClassInfo& txList<T>::staticClass()
{
    static const ClassInfo* ci = reflect_detail::buildGenericClass<txList<T>>(
        QStringLiteral("txList<") + T::staticClass().qualifiedName() + u'>', TObjectList<T>::staticClass());
    return *ci;
}
