#pragma once
// txWSService: the WebSocket side channel of one hosted service.
// A tWSS bound under "<service name>WS" on the process's host listener, and the connect info it
// reports.
#include "core/reflection/object.h"
#include "services/host/ws/twss.h"

#include <QString>

#include <memory>

class txDataServiceCFG;
class txWSConnectInfo;

class txWSService : public TObject {
    ZR_OBJECT(txWSService, TObject)
public:
    ~txWSService() override;
    // Makes the server for the configuration, binds it under Path and starts it, with the
    // configuration's WSEvent as its watcher.
    void create(txDataServiceCFG* acfg);
    using TObject::create;

    txDataServiceCFG* ServiceCFG = nullptr; // not owned
    std::unique_ptr<tWSS> wServer;

    // The process host's (xServer) host name (its listen address when it has none) and port, its
    // listening port once it listens.
    QString getHost() const;
    quint16 getport() const;
    QString getPath() const;
    bool getUseSSL() const;

    QString getSvc() const;
    bool getlive() const;
    int getClientCount() const;
    QString getURL() const;

    // A new connect info each call; the caller owns it.
    std::unique_ptr<txWSConnectInfo> GetConnectInfo() const;

    // Passes the server's events on to the configuration.
    virtual void WSEvent(twsEventType aEvent, tWSSClient* ac, int acode, twsMessage* aMsg);
};

// A service's side channel made for its configuration, both construction phases done.
txWSService* newWSService(txDataServiceCFG* acfg);
