#pragma once
// tZVCFG: the amplifier link's settings, where the amplifier is and the names of its inputs.
// Saved as "CFG/(tZVCFG).json" below the base folder; the main window makes and loads the one
// instance (createCfg), the settings window writes it back.
#include "core/reflection/strings.h"
#include "core/objects/tao.h"

#include <QString>

class tZVCFG : public TAO {
    ZR_OBJECT(tZVCFG, TAO)
public:
    // A private LAN address: until the user sets the real one, the link reaches nothing
    // outside the home network.
    static constexpr const char* kDefaultHost = "192.168.1.50";
    static constexpr int kDefaultPort = 50001;

    tZVCFG();
    void create() override;

    QString host;
    int port = 0;
    QString name;
    bool EnablePolling = false;
    int PollMS = 0;
    // The input table as text (each name and CR LF), for the user to read in the file; it is
    // never read back into inputList.
    QString inputs;

    // The amplifier's inputs in its own order; SetInput sends a name's index here, and lookups
    // ignore case. Not stored.
    TStringList inputList;
};

// The one settings object of the process; nullptr before createCfg and after destroyCfg.
// Made and used on the UI thread only.
tZVCFG* cfg();
// Makes the settings with their defaults and loads their file when there is one (a missing
// file leaves the defaults). Later calls return the same object.
tZVCFG& createCfg();
void destroyCfg();
