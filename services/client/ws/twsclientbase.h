#pragma once
// twsClientBase: what the side channel's client and the host's per-peer connection share.
// The id the host gave the connection, the watchers and the sending protocol.
#include "core/reflection/method.h"
#include "core/reflection/object.h"
#include "core/reflection/typeinfo.h"

#include <QList>
#include <QString>

class twsMessage;

enum class twcEventType { CeCon, ceDisCon, ceError, ceMsg, ceGotGuid };
ZR_ENUM(twcEventType, CeCon, ceDisCon, ceError, ceMsg, ceGotGuid)

// handler(event, message or nullptr, text)
using twcEvent = TEvent<twcEventType, twsMessage*, QString>;
using twsClientMessageEvent = TEvent<twsMessage*>;

class twsClientBase : public TObject {
    ZR_OBJECT(twsClientBase, TObject)
public:
    QString getGuid() const { return m_guid; }
    // Sets guid and the process-wide WsCurGuid.
    void setGuid(const QString& Value);
    // The first 4 characters of guid (all of it when shorter).
    QString guidShort() const { return m_guid.left(4); }

    // Appends a watcher unless the same one (method and object) is already there.
    void EventWatch(const twcEvent& aProc);
    void EventRemove(const twcEvent& aProc);
    // Calls every watcher in the order of adding, on the calling thread. A watcher that throws
    // is logged; the others still run.
    void DoEvent(twcEventType aEvent, twsMessage* aMsg, const QString& aString);

    void sendText(const QString& atext);

    virtual void doInit() {}
    // Connects first when AutoConnect is set; stamps the message with guid. Descendants call it
    // first and then write the frame. The message stays the caller's.
    virtual void Send(twsMessage* aMsg);
    virtual void connect() {}
    virtual void disConnect() {}

    twsClientMessageEvent onMsgIn;
    bool AutoConnect = false;
    bool AutoDisConnect = false; // nothing reads it
    QList<twcEvent> EventBus;

private:
    QString m_guid;
};

// The id of the current side channel, sent by every REST request as the header "wsg".
QString WsCurGuid();
void setWsCurGuid(const QString& v);
