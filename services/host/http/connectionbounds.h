#pragma once
// ConnectionLimits and SharedBounds: the bounds each of the host's connections keeps, and those its listeners share.
#include <QtGlobal>

#include <atomic>

struct ConnectionLimits {
    qint64 maxBody = 16 * 1024 * 1024; // 0: none
    int headMs = 10000; // from a head's first byte to its end
    int idleMs = 60000; // no byte either way, no call running; or unsent answers that do not move
    int bodyMs = 30000; // from the end of a head to the end of its body
    qint64 maxUnsent = 1024 * 1024; // answers waiting to be sent before the next request is read
    int maxConnections = 10000; // open at once, kept below the descriptor limit
    // Body bytes of all requests being read or answered, counted as they come; 0: none.
    qint64 bodyBudget = 24 * 1024 * 1024;
};

// What the listeners of one host share: the open connections and the body bytes held.
struct SharedBounds {
    std::atomic<int> connections {0};
    std::atomic<qint64> bodyBytes {0};
    std::atomic<bool> full {false}; // the listener stopped accepting at the connection cap

    // More body bytes for a connection that holds `held` of them already; false when the budget
    // (0: none) cannot take them.
    bool reserveBody(qint64 held, qint64 bytes, qint64 budget);
    void releaseBody(qint64 bytes, qint64 budget);
};
