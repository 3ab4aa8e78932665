#pragma once
// Where the maker's web services are: the file service (which the icon sets list and the
// framework set connects to), the icon host's base address, the icon store's folder on the
// file server, and the CA file that TLS peers are verified against. Saved as
// "CFG/(tServicesCFG).json" below the base folder. The built-in hosts are names of ours; tests
// and the demo write settings that point at a local peer.
#include "core/objects/tao.h"

#include <QString>

class tServicesCFG : public TAO {
    ZR_OBJECT(tServicesCFG, TAO)
public:
    static constexpr const char* kDefaultFileService = "https://files.zelvo.example:90/api";
    static constexpr const char* kDefaultIconBase = "https://icons.zelvo.example/icons/";
    static constexpr const char* kDefaultIconRoot = "S:\\zelvo\\icons";

    void create() override;

    QString fileService;
    QString iconBase;
    QString iconRoot;
    // Empty: the system's store of trusted CAs.
    QString caFile;
    // The connect limit of service calls (name look-up, TCP, TLS), apart from their response
    // limit.
    int connectLimitMs = 2000;
    // The icon set's pass at window creation, on the UI thread: its total time, and how many
    // icons and bytes it takes; the rest of a larger set is skipped.
    int iconBudgetMs = 3000;
    int iconMaxCount = 200;
    int iconMaxBytes = 8 * 1024 * 1024;

    // Hands the values to the clients that use them (file and icon service, TLS).
    void apply() const;
};

// The one settings object of the process; nullptr until start-up applied it. The main window
// connects its icon set only once these settings are in force, so a window made without them
// sends nothing to the built-in hosts. UI thread only.
tServicesCFG* servicesCfg();
// Makes the settings with their defaults, loads their file when there is one and applies
// them. Later calls load and apply again.
tServicesCFG& applyServicesCfg();
void destroyServicesCfg();
