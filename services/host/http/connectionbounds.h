#pragma once
// ConnectionLimits and SharedBounds: the bounds each of the host's connections keeps, and those its listeners share.
#include <QByteArray>
#include <QHostAddress>
#include <QHash>
#include <QtGlobal>

#include <atomic>
#include <mutex>

struct ConnectionLimits {
    qint64 maxBody = 16 * 1024 * 1024; // 0: none
    int headMs = 10000; // from a head's first byte to its end
    // Since its last request (blank lines are none) and its last answer's bytes moved, no call
    // running; or unsent answers that do not move.
    int idleMs = 60000;
    int bodyMs = 30000; // from the end of a head to the end of its body
    qint64 maxUnsent = 1024 * 1024; // answers waiting to be sent before the next request is read
    int maxConnections = 10000; // open at once, kept below the descriptor limit
    // Body bytes of all requests being read or answered, counted as they come; 0: none.
    qint64 bodyBudget = 24 * 1024 * 1024;
    // The part of the connection cap one client address may hold, in percent (0 or 100: all).
    int addressSharePercent = 25;
};

// What the listeners of one host share: the open connections, by client address too, and the
// body bytes held.
struct SharedBounds {
    std::atomic<int> connections {0};
    std::atomic<qint64> bodyBytes {0};
    std::atomic<bool> full {false}; // the listener stopped accepting at the connection cap

    // More body bytes for a connection that holds `held` of them already; false when the budget
    // (0: none) cannot take them.
    bool reserveBody(qint64 held, qint64 bytes, qint64 budget);
    void releaseBody(qint64 bytes, qint64 budget);

    // One more connection of a client (see clientOf); false when it holds `most` (0: no bound)
    // already.
    bool takeClient(const QByteArray& client, int most);
    void leaveClient(const QByteArray& client);

private:
    std::mutex m_clientLock;
    QHash<QByteArray, int> m_byClient;
};

// The client a peer address stands for, as a share of places is counted: its IPv4 address (also
// when reached over an IPv6 socket), or the /64 network of its IPv6 address (one host there may
// take any address of it).
QByteArray clientKey(const QHostAddress& peer);
// The client an accepted connection comes from; empty when the descriptor has no peer.
QByteArray clientOf(qintptr descriptor);
