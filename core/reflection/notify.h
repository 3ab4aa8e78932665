#pragma once
// txNotify: an ordered list of handlers called one after the other.
#include "core/reflection/method.h"
#include "core/reflection/object.h"

#include <QList>

using txNotifyEvent = TEvent<TObject*>;

// Ordered handlers called one after the other on the caller's thread. The list is not locked;
// its owner uses it from one thread at a time. Handlers may add or remove handlers while a
// notification runs: the notification goes over the list as it was when it started.
class txNotify : public TObject {
    ZR_OBJECT(txNotify, TObject)
public:
    explicit txNotify(TObject* aowner = nullptr) : Owner(aowner) {}

    void Add(const txNotifyEvent& aProc);
    void Remove(const txNotifyEvent& aProc);
    void reset() { Subs.clear(); }
    // Calls every handler with aOwner, or with Owner when aOwner is not given. A handler that
    // throws a std::exception is logged ("txnotify.notify") and the rest still run.
    void Notify(TObject* aOwner = nullptr) const;

    int count() const { return int(Subs.size()); }

    QList<txNotifyEvent> Subs;
    TObject* Owner = nullptr;
};
