#pragma once
// Property listings for the option-driven serializer's exclusion lists.
#include "core/reflection/strings.h"

#include <QStringList>

#include <stdexcept>

// Raised by GetPropVal for a name the object's class does not have.
class EPropertyNotFound : public std::runtime_error {
public:
    EPropertyNotFound(const QString& className, const QString& name);
};

class TaRTTI : public TPersistent {
    ZR_OBJECT(TaRTTI, TPersistent)
public:
    // Every property of the object's class and its ancestors (published and listed public
    // ones, any kind), own declarations first, each name once. Empty for no object or the
    // lister itself.
    QStringList GetProps(const TObject* CheckObject) const;
    // The published, readable properties, descending into class-typed properties with dotted
    // names ("Font", "Font.Size") right after the property itself. The descent follows declared
    // types, lists only what each visited type declares itself, and does not enter a type that
    // is already on the current path.
    QStringList GetPropsR(const TObject* CheckObject) const;
    // The property's value as text. Empty for no object or the lister itself; raises
    // EPropertyNotFound for an unknown name.
    QString GetPropVal(const TObject* aobject, const QString& aPropname) const;
};

// The process-wide lister, made on first use.
TaRTTI& aRTTI();
