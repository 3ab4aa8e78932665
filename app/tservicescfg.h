#pragma once
// tServicesCFG: where the maker's web services are, and the limits of the calls to them.
// The file service (which the icon sets list and the framework set connects to), the icon host's
// base address, the icon store's folder on the file server, the table service (which the Plexo
// managers read) with the table client's response limit, the DNS service, and the CA file that TLS
// peers are verified against. Saved as "CFG/(tServicesCFG).json" below the base folder. The
// built-in hosts are names of ours; tests and the demo write settings that point at a local peer.
#include "core/objects/tao.h"

#include <QString>

class tServicesCFG : public TAO {
    ZR_OBJECT(tServicesCFG, TAO)
public:
    static constexpr const char* kDefaultFileService = "https://files.zelvo.example:90/api";
    static constexpr const char* kDefaultIconBase = "https://icons.zelvo.example/icons/";
    static constexpr const char* kDefaultIconRoot = "S:\\zelvo\\icons";
    static constexpr const char* kDefaultTableService = "https://tables.zelvo.example/api";
    // The DNS service lives with the framework's file service.
    static constexpr const char* kDefaultDnsService = "https://files.zelvo.example:90/api";

    void create() override;

    QString fileService;
    QString iconBase;
    QString iconRoot;
    QString tableService;
    QString dnsService;
    // The table client's response limit (ms) when a call sets no time-out of its own: the
    // managers call it on the UI thread, so a silent service must not freeze the window (an
    // unreachable one is cut short by connectLimitMs).
    int tableInactivityLimit = 10000;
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

    // A table service that has just started answers empty texts while its reader starts: the
    // Plexo managers ask again every plexoRetryMs for up to plexoEmptyWaitMs.
    int plexoRetryMs = 250;
    int plexoEmptyWaitMs = 3000;
    // The main window reads the Plexo tables and pictures while it is made, on the UI thread:
    // all of that ends within this time, whatever the services do.
    int plexoStartBudgetMs = 4000;
    // Everything the UI thread does while the main window is made (service calls, reading their
    // answers, icons) ends within this time, counted from the window's creation; the Plexo and
    // icon budgets only ever shorten it.
    static constexpr int kDefaultStartBudgetMs = 3000;
    int startBudgetMs = kDefaultStartBudgetMs;

    // The most bytes a service answer may carry, by kind: a table's rows, a file's text, any
    // other answer. A larger one is refused and logged.
    int tableAnswerMaxBytes = 4 * 1024 * 1024;
    int fileAnswerMaxBytes = 64 * 1024 * 1024;
    int answerMaxBytes = 16 * 1024 * 1024;

    // Hands the values to the clients that use them (file and icon service, the table client's
    // limits, TLS). The table and DNS endpoints are read by those who connect to them.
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
