#include "core/persistence/xj.h"

#include "core/persistence/txjglobalsettings.h"
#include "core/persistence/txjops.h"
#include "core/persistence/txjson.h"

QString xj(TObject* obj, bool noClassType)
{
    if (!obj)
        return QString();
    const std::unique_ptr<tXJOps> ops = xJson().GetOps(obj);
    ops->NoClassType = noClassType;
    tXJItem* item = ops->json(obj, QString());
    return item ? item->json : QString();
}

bool xjtoObject(const QString& text, TObject* obj, bool noClassType)
{
    try {
        const std::unique_ptr<tXJOps> ops = xJson().GetOps();
        ops->NoClassType = noClassType;
        ops->aObject = obj;
        return !ops->LoadFromJson(obj, text).isEmpty();
    } catch (...) {
        return false;
    }
}

QString xjLog(const TObject* obj)
{
    if (!obj)
        return QString();
    try {
        // The writer reads the object only; its interface takes it as modifiable.
        TObject* o = const_cast<TObject*>(obj);
        const std::unique_ptr<tXJOps> ops = xJson().GetOps(o);
        ops->NoClassType = true;
        ops->ForLog = true;
        tXJItem* item = ops->json(o, QString());
        return item ? item->json : QString();
    } catch (...) {
        return QString();
    }
}

void initJsonFacade()
{
    // The settings module: the switch as loaded (on) is applied, then logging goes off.
    newXjGlobals().setlog(false);
    // The facade module: its registry, and settings made with the switch now off.
    xJson();
    newXjGlobals();
}
