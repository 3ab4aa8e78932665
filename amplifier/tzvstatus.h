#pragma once
// The amplifier's last known state, as the link's state query read it. Owned by the link and
// never saved; all zero, empty or false until the first query.
#include "core/objects/tao.h"
#include "core/reflection/typeinfo.h"

#include <QString>

class tZVStatus : public TAO {
    ZR_OBJECT(tZVStatus, TAO)
public:
    bool power = false;
    // The input as the amplifier numbers it: the input table's index plus two.
    int Input = 0;
    // The input table's name for Input, or the reported number when the table has none.
    QString InputDisplay;
    QString VolumeDisplay;
    int MasterVolume = 0;
    bool Mute = false;
    // Local time of the last state query.
    TDateTime updated;
};
