#pragma once
// txDataServiceCFG: the settings of one hosted service, and the process's list of them.
// Each service's settings live in a JSON file of their own, with its enabled flag and its
// WebSocket side channel; the host starts and looks up the services of the list.
#include "core/reflection/object.h"
#include "services/host/server/txwsservice.h"
#include "services/host/ws/twss.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class txDataServiceCFG : public TObject {
    ZR_OBJECT(txDataServiceCFG, TObject)
public:
    ~txDataServiceCFG() override;
    // Logs "Create <class>" and joins ServiceCFGs.
    void create() override;

    bool enabled = false;
    bool EnableWS = false;
    // The side channel's bounds (WSLimits), read by its server when it is made.
    int wsMaxPeers = WSLimits().maxPeers;
    int wsMaxPeersPerAddress = WSLimits().maxPeersPerAddress;
    int wsIdleMs = WSLimits().idleMs;
    int wsMaxInfoLines = WSLimits().maxInfoLines;
    int wsMaxInfoBytes = WSLimits().maxInfoBytes;
    QString getServiceURL() const { return {}; }

    // The service's name: the host's lookup key (its route segment, "DBService").
    QString name;
    QString description;
    // The file: fn when set, else "<class name>.json" in CFG below the base folder.
    QString fn;
    bool initDOne = false;

    QString fileName() const;
    // The whole file into the published settings; false when it is missing or unreadable.
    bool load();
    // Only the enabled flag (the member "enabled", in any case); true when the file gave a JSON
    // object, whether or not it holds the flag.
    bool loadEnabled();
    bool save();
    // The side channel: nullptr unless EnableWS; made and started on the first call, once even
    // when requests ask at the same time.
    virtual txWSService* GetWSS();
    // The side channel's watcher, on the main thread; nothing in the base.
    virtual void WSEvent(twsEventType aEvent, tWSSClient* ac, int acode, twsMessage* aMsg) {}
    // Marks the service started and loads its settings whole; with EnableWS, starts the side
    // channel.
    virtual void Init();

private:
    std::mutex m_wssLock;
    std::unique_ptr<txWSService> m_wss;
};

// Every configuration made in this process, in order of creation; one leaves it when it is
// destroyed. Guarded.
std::vector<txDataServiceCFG*> ServiceCFGs();
// The first configuration of that name, without regard to case; nullptr when none.
txDataServiceCFG* FindServiceCFG(const QString& name);
// For a service object: its class name without its first character ("TDBService": "DBService").
txDataServiceCFG* FindServiceCFG(const TObject* object);
