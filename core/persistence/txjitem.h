#pragma once
// tXJItem: one object's record in a JSON operation (text, object, class, what the engine reported).
#include "core/reflection/strings.h"
#include "core/persistence/xpersistence.h"

class tXJOps;

class tXJItem : public TPersistent {
    ZR_OBJECT(tXJItem, TPersistent)
public:
    QString json;
    QString name;
    bool IsComp = false; // the object is a control
    QString classname;
    QString ownerName;
    QString ParentName;
    QStringList ParseLog; // the engine's check log
    XPropList proplist; // the handled paths
    QString UIName;
    TObject* aObject = nullptr;
    tXJOps* XJO = nullptr; // the operation that recorded the item

    // The item's own published properties (without json and ParseLog) as JSON, and back.
    QString getMetaJson() const;
    void setMetaJson(const QString& text);
    // The JSON text indented for reading.
    QString getniceJson() const;
};
