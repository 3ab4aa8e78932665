#pragma once
// DatabaseGate: the limit on the table-service calls that use the database at once, and their queue.
// Calls beyond the limit wait their turn in arrival order, each for at most its wait (the read
// limit), so that a crowd of callers is served rather than refused while a stalled database still
// answers every call within its limits. A database found unreachable (a connection lost or timed
// out, a connect that failed) lets one call at a time try it until one succeeds; the others, and
// those waiting, are refused at once instead of each waiting out the limit on it. Refusals are
// logged as a count per interval, never a record each.
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

class DatabaseGate {
public:
    // A place under the limit for one call, given back (to the next in the queue) when it goes;
    // empty (false) when none came within the wait, or the database is unreachable and another
    // call is trying it.
    class Pass {
    public:
        Pass(DatabaseGate& gate, int waitMs);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return m_held; }

    private:
        DatabaseGate& m_gate;
        bool m_held = false;
        bool m_trying = false; // the one call trying an unreachable database
    };

    void setLimit(int calls);
    int limit() const;
    int inUse() const;
    int waiting() const;

    // What the connections found: a statement or a connect that could not reach the database,
    // and one that it answered.
    void unreachable();
    void reached()
    {
        if (m_unreachable.load(std::memory_order_relaxed))
            clearUnreachable();
    }
    bool isUnreachable() const { return m_unreachable.load(std::memory_order_relaxed); }

    // A call refused for want of a place: counted, and the count logged under `operation` at
    // most once per interval (the first refusal after a quiet interval at once).
    void refused(const char* operation);
    // Calls refused so far.
    quint64 refusals() const { return m_refusals.load(); }
    // How often refusals are logged at most (10 s unless set).
    void setReportIntervalMs(int ms) { m_reportMs.store(ms < 1 ? 1 : ms); }

private:
    struct Waiter {
        std::condition_variable turn;
        bool granted = false;
        bool refused = false;
    };
    // A place when one is free: the call's own path while nobody waits, no lock taken.
    bool tryTake();
    void release(bool trying);
    // Hands free places to the first in the queue; under the lock.
    void grantWaiting();
    void clearUnreachable();
    // Logs the refusals not logged yet when the interval has passed.
    void report(const char* operation);

    mutable std::mutex m_lock; // the queue and the trying call
    std::atomic<int> m_limit {24};
    std::atomic<int> m_inUse {0};
    std::atomic<int> m_waiting {0}; // the queue's length, read without the lock
    std::deque<Waiter*> m_queue;
    std::atomic<bool> m_unreachable {false};
    bool m_trying = false;

    std::atomic<quint64> m_refusals {0};
    std::atomic<quint64> m_unreported {0};
    std::atomic<qint64> m_reportedAtMs {0};
    std::atomic<int> m_reportMs {10000};
};

// The table service's gate (its limit comes from the service's settings).
DatabaseGate& databaseGate();
