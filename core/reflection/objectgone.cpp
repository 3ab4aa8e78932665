#include "core/reflection/objectgone.h"

#include <QMultiHash>

#include <atomic>
#include <mutex>

namespace {
std::mutex& registryLock()
{
    static std::mutex m;
    return m;
}

// Never freed: objects are destroyed while the process ends.
QMultiHash<const TObject*, TObjectGoneListener*>& followed()
{
    static auto* h = new QMultiHash<const TObject*, TObjectGoneListener*>;
    return *h;
}

std::atomic<qsizetype> g_followedCount {0};
} // namespace

TObjectGoneListener::~TObjectGoneListener()
{
    unfollowAll(this);
}

void followObject(const TObject* o, TObjectGoneListener* l)
{
    if (!o || !l)
        return;
    std::lock_guard lock(registryLock());
    if (followed().contains(o, l))
        return;
    followed().insert(o, l);
    g_followedCount.store(followed().size());
}

void unfollowObject(const TObject* o, TObjectGoneListener* l)
{
    std::lock_guard lock(registryLock());
    followed().remove(o, l);
    g_followedCount.store(followed().size());
}

void unfollowAll(TObjectGoneListener* l)
{
    std::lock_guard lock(registryLock());
    QMultiHash<const TObject*, TObjectGoneListener*>& h = followed();
    for (auto it = h.begin(); it != h.end();) {
        if (it.value() == l)
            it = h.erase(it);
        else
            ++it;
    }
    g_followedCount.store(h.size());
}

void objectDestroyed(const TObject* o)
{
    if (g_followedCount.load() == 0)
        return;
    std::lock_guard lock(registryLock());
    const QList<TObjectGoneListener*> listeners = followed().values(o);
    if (listeners.isEmpty())
        return;
    followed().remove(o);
    g_followedCount.store(followed().size());
    // Under the lock: a listener that stops following (its own destructor) waits for this call
    // to end, so none is called once it is gone.
    for (TObjectGoneListener* l : listeners)
        l->objectGone(o);
}
