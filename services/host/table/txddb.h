#pragma once
// tXDDB: a small accessor of the table service for the program's own use.
// A hot table's text from the service, optionally put through the annotated-JSON pass, optionally
// loaded into an object.
#include "core/reflection/object.h"

#include <QString>

#include <memory>

class txDBService;

class tXDDB : public TObject {
    ZR_OBJECT(tXDDB, TObject)
public:
    ~tXDDB() override;

    // The client it asks; not owned.
    txDBService* client = nullptr;

    // The table's text (empty when the service had none, logged as an error). With doAJO the
    // text is the annotated-JSON result in escaped compact form; a text that does not parse is
    // kept as it came. With aobject the text is loaded into it (the JSON file object's
    // LoadobjectJS) and that result is answered.
    QString GetHotTable(const QString& atable, TObject* aobject = nullptr, bool doAJO = false);
};

// The process's accessor; nothing sets it.
extern tXDDB* xddb;
