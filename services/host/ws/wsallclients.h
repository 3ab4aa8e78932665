#pragma once
// wsAllClients: the WebSocket server's optional list of the peers it has made.
// Kept for diagnostics only while its switch is on, which nothing in the program turns on.
#include <QList>

#include <atomic>

class tWSSClient;

extern std::atomic<bool> wsEnableAllClients;

// The peers made while the switch was on and not destroyed since, in the order they were made
// (not owned).
QList<tWSSClient*> wsAllClients();

// Called by the peer itself: made (listed once, only while the switch is on) and destroyed
// (always forgotten, so the list never names a peer that is gone).
void wsClientMade(tWSSClient* c);
void wsClientGone(tWSSClient* c);
