#pragma once
// A host name and the address it points at, as a zone links them.
#include "core/objects/tao.h"
#include "core/reflection/objectlist.h"

#include <QString>

class tHostIP : public TAO {
    ZR_OBJECT(tHostIP, TAO)
public:
    QString Hostname;
    QString ip;
};

// Owns its entries; travels as a JSON array of tHostIP objects.
using tHostIPList = TObjectList<tHostIP>;
