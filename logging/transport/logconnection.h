#pragma once
// TLogConnection: the transport's connection object as the log front end sees it.
#include "core/guardedvalue.h"
#include "core/reflection/method.h"
#include "core/reflection/object.h"
#include "logging/transport/logrecord.h"

#include <QString>

#include <mutex>

// A viewer's text command: sender, command text, reply text (preset by the connection).
using tgoCommandInEvent = TEvent<TObject*, const QString&, QString&>;

// The transport's connection object as the front end sees it: made by the first record that
// leaves the process, it carries the client id, the state and the viewer's text commands back
// to the front end. This in-process form connects nowhere; a network transport gives its own
// connection (or an adapter to it) by overriding the virtuals.
class TLogConnection : public TObject {
    ZR_OBJECT(TLogConnection, TObject)
public:
    TLogConnection();

    virtual double clientID() const { return m_clientID; }
    virtual QString Broker() const { return m_broker.get(); }
    // Moves the connection to another broker address; nothing happens when it is the same.
    virtual void SetBroker(const QString& value) { m_broker.set(value); }
    // Points a connection that has carried nothing yet at its first broker. Nothing is there to
    // move away from, so it need not wait for the network: what is sent meanwhile waits in the
    // connection's queue and leaves once the connection is there.
    virtual void StartAt(const QString& broker) { SetBroker(broker); }
    // The connection's state as the front end shows it.
    virtual QString StateText() const;
    // Puts a made record on its way, on the sending thread; never waits for the network. The
    // in-process form sends nowhere.
    virtual void deliver(const TLogRecord&) {}

    virtual void setOnZq9Cmd(const tgoCommandInEvent& h) { m_onZq9Cmd.set(h); }
    virtual tgoCommandInEvent onZq9Cmd() const { return m_onZq9Cmd.get(); }
    // Runs a viewer's text command through onZq9Cmd; the result is the reply text, "All Good"
    // unless the handler changed it.
    QString CommandIn(const QString& cmd);

private:
    const double m_clientID;
    GuardedValue<QString> m_broker;
    GuardedValue<tgoCommandInEvent> m_onZq9Cmd;
};
