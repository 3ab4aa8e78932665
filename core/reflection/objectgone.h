#pragma once
// Lets a holder of object pointers hear that one of them is being destroyed.
#include <QtGlobal>

class TObject;

class TObjectGoneListener {
public:
    virtual ~TObjectGoneListener();
    // Called from TObject's destructor on the destroying thread, once per followed object,
    // after which the object is no longer followed. The derived parts of the object are gone
    // by then: only its address may be used. Runs under the registry's lock, so a listener must
    // not call followObject or unfollowObject from here, nor while holding a lock it takes here.
    virtual void objectGone(const TObject* o) = 0;
};

// Follows (or stops following) one object for one listener; a pair is followed once.
void followObject(const TObject* o, TObjectGoneListener* l);
void unfollowObject(const TObject* o, TObjectGoneListener* l);
// Stops following every object for the listener (its destructor calls this).
void unfollowAll(TObjectGoneListener* l);

// Called by TObject's destructor. Costs one atomic read while nothing is followed.
void objectDestroyed(const TObject* o);
