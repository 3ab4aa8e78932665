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

    // The longest texts a settings file may give: a host name as DNS allows it (an address is
    // shorter), the display name, the input table's text.
    static constexpr qsizetype kMaxHostChars = 253;
    static constexpr qsizetype kMaxNameChars = 256;
    static constexpr qsizetype kMaxInputsChars = 4096;

    tZVCFG();
    void create() override;

    // TAO::Load, refusing a file whose text member is longer than its limit: such a file is
    // logged (with the member's length, not its text) and leaves every member as it was.
    bool Load();
    // Why the texts are not acceptable (the first member over its limit); empty when they are.
    QString overlongText() const;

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
