/*
 * Holds the state shared by side-channel clients: the connection id, mirrored process-wide each
 * time any client's setGuid runs; the watcher list; and the base send step that may connect and
 * then stamps the id. DoEvent dispatches over a snapshot of the watchers.
 */
#include "services/client/ws/twsclientbase.h"

#include "core/guardedvalue.h"
#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "services/client/ws/twsmessage.h"

#include <mutex>

ZR_REGISTER(twsClientBase, "x.ws")
{
    c.prop("guid", &twsClientBase::getGuid, &twsClientBase::setGuid);
    c.prop("guidShort", &twsClientBase::guidShort);
    c.prop("onMsgIn", &twsClientBase::onMsgIn);
    c.prop("AutoConnect", &twsClientBase::AutoConnect);
    c.prop("AutoDisConnect", &twsClientBase::AutoDisConnect);
}

namespace {
// Whichever client called setGuid last sets the value every REST request reads.
GuardedValue<QString> g_wsCurGuid;
} // namespace

QString WsCurGuid()
{
    return g_wsCurGuid.get();
}

void setWsCurGuid(const QString& v)
{
    g_wsCurGuid.set(v);
}

void twsClientBase::setGuid(const QString& Value)
{
    m_guid = Value;
    setWsCurGuid(Value);
}

void twsClientBase::EventWatch(const twcEvent& aProc)
{
    // An unassigned handler is ignored; an equal one already present is not added twice.
    if (aProc.assigned() && !EventBus.contains(aProc))
        EventBus.append(aProc);
}

void twsClientBase::EventRemove(const twcEvent& aProc)
{
    // Removes every equal entry, though EventWatch keeps at most one.
    EventBus.removeAll(aProc);
}

void twsClientBase::DoEvent(twcEventType aEvent, twsMessage* aMsg, const QString& aString)
{
    // Because of the copy, a watcher removed during dispatch still receives this event, and one
    // added during dispatch does not.
    const QList<twcEvent> watchers = EventBus; // a watcher may add or remove watchers
    for (const twcEvent& w : watchers) {
        try {
            w(aEvent, aMsg, aString);
        } catch (...) {
            vyrn().error(QStringLiteral("DoEvent"), currentExceptionText());
        }
    }
}

void twsClientBase::sendText(const QString& atext)
{
    const std::unique_ptr<twsMessage> m = twsMessage::newText(atext, nullptr);
    Send(m.get());
}

void twsClientBase::Send(twsMessage* aMsg)
{
    // Runs connect on every send while AutoConnect is set; tWSClient::connect returns early when
    // already connected.
    if (AutoConnect)
        connect();
    if (aMsg)
        aMsg->guid = m_guid;
}
