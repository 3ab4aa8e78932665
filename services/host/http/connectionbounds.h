#pragma once
// ConnectionLimits and SharedBounds: the bounds each of the host's connections keeps, and those its listeners share.
#include <QByteArray>
#include <QHash>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The host's listener limits, with their defaults: tXDServer publishes them as its settings (the
// name of each in the settings in parentheses); 0 turns a limit off unless it says otherwise.
struct ConnectionLimits {
    // (maxRequestBytes) A request body above this many bytes is refused with 413 (and logged)
    // before it is read.
    qint64 maxBody = 16 * 1024 * 1024;
    // (requestHeadLimitMs) A request head not complete this long after its first byte is answered
    // 408 and its connection closed.
    int headMs = 10000;
    // (idleLimitMs) A connection with no call running and no answer moving this long after its
    // last request (blank lines between requests are none) is closed; so is one whose unsent
    // answers do not move for this long, also one that is closing already (plain or TLS): the
    // time an answer has to move.
    int idleMs = 60000;
    // (requestBodyLimitMs) A request body not complete this long after its head ended is answered
    // 408 and its connection closed.
    int bodyMs = 30000;
    // (maxUnsentBytes) A connection's next request is read only once the answers before it have
    // been written and at most this many bytes of them wait unsent.
    qint64 maxUnsent = 1024 * 1024;
    // (maxConnections) Connections open at once (WebSocket peers on this listener included), kept
    // a quarter below the process's descriptor limit (0: only that limit). At the cap an idle
    // connection of the client holding the most gives its place to a new one; with none idle the
    // host accepts again once one has gone.
    int maxConnections = 10000;
    // (requestBodyBudget) The body bytes of all requests being read, counted as they come (a head
    // that announces a body holds none of it, and a body's bytes are given back once its call has
    // it); a body whose bytes would pass it, beside others, is answered 503. One body alone is
    // bounded by maxBody; a page or a preflight reads none.
    qint64 bodyBudget = 24 * 1024 * 1024;
    // (maxConnectionsPerAddressPercent) The part of maxConnections one client address may hold, in
    // percent (an IPv6 address counts by its /64 network): past it, its next connection is
    // answered 503 at once and closed (0 or 100: no share).
    int addressSharePercent = 25;
};

// One open connection's place, which the listener may take back from it while it is idle (no
// request in progress, nothing unsent, no call running).
class ConnectionPlace {
public:
    explicit ConnectionPlace(QByteArray client) : m_client(std::move(client)) {}
    const QByteArray& client() const { return m_client; }

    // On the connection's thread: whether it is idle now. False once its place was taken: it
    // reads nothing more and goes.
    bool setIdle(bool idle);
    bool taken() const { return m_state.load() == Taken; }
    // Set on the connection's thread before it can be idle: what ends it once its place is taken
    // (from the listener's thread).
    void onTaken(std::function<void()> end) { m_end = std::move(end); }

private:
    friend struct SharedBounds;
    enum State { Busy, Idle, Taken };
    // From Idle to Taken: true when it was idle, and then its end has been asked for.
    bool take();

    QByteArray m_client;
    std::atomic<int> m_state {Busy};
    std::function<void()> m_end;
};

// What the listeners of one host share: the open connections, by client address too, and the
// body bytes held.
struct SharedBounds {
    std::atomic<int> connections {0};
    std::atomic<qint64> bodyBytes {0};
    std::atomic<bool> full {false}; // the listener stopped accepting at the connection cap
    // A large body or answer has gone since the allocator was last asked to give back what it
    // keeps free.
    std::atomic<bool> memoryFreed {false};

    // More body bytes for a connection that holds `held` of them already; false when the budget
    // (0: none) cannot take them.
    bool reserveBody(qint64 held, qint64 bytes, qint64 budget);
    void releaseBody(qint64 bytes, qint64 budget);

    // A place for one more connection of a client (see clientkey.h); none when it holds `most`
    // (0: no bound) already.
    std::shared_ptr<ConnectionPlace> takeClient(const QByteArray& client, int most);
    void leaveClient(const std::shared_ptr<ConnectionPlace>& place);
    // Ends an idle connection of the client holding the most places, so that a new one takes its
    // place; false when none is idle.
    bool takeIdlePlace();

private:
    std::mutex m_clientLock;
    QHash<QByteArray, std::vector<std::shared_ptr<ConnectionPlace>>> m_byClient;
};
