#pragma once
// txDataService: the base of every client of the maker's web services.
// Setting URI connects: the address is parsed, the connection takes it, and the descendant's init
// obtains its proxy, all on the calling thread; connecting sends nothing. A service that reports a
// WebSocket endpoint can be given a side channel (InitWSC).
#include "core/reflection/object.h"
#include "services/client/base/txdataconnection.h"
#include "services/client/base/txdatastatus.h"
#include "services/client/ws/twsclientbase.h"

#include <QString>

#include <memory>

class tWSClient;
class twsMessage;
class txWSConnectInfo;

class txDataService : public TObject {
    ZR_OBJECT(txDataService, TObject)
public:
    ~txDataService() override;

    // Makes the connection and wires its handlers to this service.
    void create() override;
    // create(), then SetURI(aURI) when the address is not empty.
    virtual void create(const QString& aURI);

    virtual void InitWSC();
    virtual void wscIN(twcEventType aEvent, twsMessage* aMsg, QString aString);
    virtual void SetError(const QString& Value);
    virtual void InternalStatus(txDataStatus* aStatus);
    virtual void SetURI(const QString& Value);
    // Logs "Service Connected: <class>"; overrides call it first, then obtain their proxy.
    virtual void init();
    // May rewrite an address before it is used; the base leaves it.
    virtual void CheckURI(QString& aURI);

    void ParseURI(const QString& aURI);
    void InternalConnected(TObject* sender);
    void InternalError(int acode, QString aMsg, TObject* aobject);

    // The typed proxy of a contract over this service's connection.
    template<class P> P GetService() const { return P(Connection); }

    txDataConnection* Connection = nullptr; // owned
    QString getURI() const { return m_uri; }
    QString URIHost;
    QString URIpath;
    QString URIQuery;
    int URIPort = 0;
    bool uriSSL = false;
    // The side channel's endpoint; the service owns it (a new one replaces and frees the old).
    txWSConnectInfo* getWSInfo() const { return m_wsInfo.get(); }
    void setWSInfo(txWSConnectInfo* info);
    TNotifyEvent onReady;
    int gettimeout() const { return m_timeout; }
    void setTimeout(int Value);
    bool noAutoInit = false;
    QString geterror() const { return m_error; }
    txDataEvent onerror;
    txDataStatus* Status = nullptr; // the connection's
    tXDStatusEvent getOnStatus() const { return m_onStatus; }
    void setOnStatus(const tXDStatusEvent& v);

    TObject* xSvc = nullptr; // nothing sets it
    // The side-channel client made by InitWSC; a later InitWSC closes and frees it.
    tWSClient* wsc() const { return m_wsc.get(); }
    // Off: the side channel drops what the service sends unread. On, InitWSC has every frame
    // read, so the service's messages (its id, change notices) reach wscIN.
    bool wscReadsFrames = false;

private:
    QString m_uri;
    QString m_error;
    int m_timeout = 0;
    tXDStatusEvent m_onStatus;
    std::unique_ptr<txWSConnectInfo> m_wsInfo;
    std::unique_ptr<tWSClient> m_wsc;
};

// A service client of class T with both construction phases: connected to aURI when it is not
// empty (T's init runs inside). The NoInit form sets noAutoInit first, so connecting neither
// runs init nor fires onReady.
template<class T> T* newService(const QString& aURI = QString())
{
    std::unique_ptr<T> s(new T());
    s->create(aURI);
    s->AfterConstruction();
    return s.release();
}

template<class T> T* newServiceNoInit(const QString& aURI = QString())
{
    std::unique_ptr<T> s(new T());
    s->noAutoInit = true;
    s->create(aURI);
    s->AfterConstruction();
    return s.release();
}
