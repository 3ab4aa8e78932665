/*
 * A process-wide list of live peers, guarded by a function-local mutex and filled only while
 * wsEnableAllClients is set. Removal ignores the switch, so a peer listed before the switch went
 * off is still removed.
 */
#include "services/host/ws/wsallclients.h"

#include <mutex>

std::atomic<bool> wsEnableAllClients {false};

namespace {

// Peers are made and destroyed on the server's thread and read anywhere.
std::mutex& lock()
{
    static std::mutex m;
    return m;
}

QList<tWSSClient*>& clients()
{
    static QList<tWSSClient*> l;
    return l;
}

} // namespace

QList<tWSSClient*> wsAllClients()
{
    std::lock_guard guard(lock());
    // Returns a copy, so callers iterate without holding the lock.
    return clients();
}

void wsClientMade(tWSSClient* c)
{
    if (!c || !wsEnableAllClients.load())
        return;
    std::lock_guard guard(lock());
    if (!clients().contains(c))
        clients().append(c);
}

void wsClientGone(tWSSClient* c)
{
    std::lock_guard guard(lock());
    clients().removeAll(c);
}
