#pragma once
// tZVStatus: the amplifier's last known state, as the link's state query read it.
// Owned by the link and never saved; all zero, empty or false until the first query.
#include "core/objects/tao.h"
#include "core/reflection/typeinfo.h"

#include <QString>

class tZVStatus : public TAO {
    ZR_OBJECT(tZVStatus, TAO)
public:
    // The record's fields by the query that fills them.
    enum Field : unsigned {
        NoField = 0,
        VolumeField = 1, // MasterVolume, VolumeDisplay
        InputField = 2, // Input, InputDisplay
        MuteField = 4,
        PowerField = 8,
        AllFields = 15,
    };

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

    // The Fields the last state query had answers for; the others hold what an earlier query
    // read, or their zero when none did. Not published. A record filled in by other code than
    // the query counts as whole.
    unsigned answered = AllFields;
    bool has(Field f) const { return (answered & f) != 0; }
};
