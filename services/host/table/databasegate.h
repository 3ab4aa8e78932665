#pragma once
// DatabaseGate: the limit on the table-service calls that use the database at once, and their queue.
// Calls beyond the limit wait their turn in arrival order, each for at most its wait (the read
// limit), so that a crowd of callers is served rather than refused while a stalled database still
// answers every call within its limits. A database found unreachable (a connection lost or timed
// out, a connect that failed) lets one call at a time try it until one succeeds; the others, and
// those waiting, are refused at once instead of each waiting out the limit on it. Refusals are
// logged as a count per interval with the callers' addresses, never a record each.
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

class DatabaseGate {
public:
    DatabaseGate() = default;
    ~DatabaseGate();
    DatabaseGate(const DatabaseGate&) = delete;
    DatabaseGate& operator=(const DatabaseGate&) = delete;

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
    // and one that it answered (every statement says so: only a change takes the lock).
    void unreachable();
    void reached()
    {
        if (m_unreachable.load(std::memory_order_relaxed))
            clearUnreachable();
    }
    bool isUnreachable() const { return m_unreachable.load(std::memory_order_relaxed); }

    // A call from `peer` (its address; empty when not known) refused for want of a place:
    // counted, and the count logged under `operation` at most once per interval (the first
    // refusal after a quiet interval at once), with the addresses the refused calls came from.
    void refused(const char* operation, const QString& peer = QString());
    // Calls refused so far.
    quint64 refusals() const { return m_refusals.load(); }

    // A failure to reach or use the database (a connect, a lost connection, a statement without
    // a connection) for the log, under `what` with `why`: the first of that kind in an interval
    // is written at once, the others counted and written as one record with their count when
    // the interval ends, so that a database that is down costs a few records, not one a call.
    void failure(const QString& what, const QString& why);
    // Failures written so far, each record once, and those counted into a later record.
    quint64 failureRecords() const { return m_failureRecords.load(); }
    // How often refusals are logged at most (10 s unless set).
    void setReportIntervalMs(int ms);

    // While reporting, the refusals not logged yet are written when their interval ends, whether
    // or not another call comes (without it, the next call writes them). Each start is matched
    // by a stop; the last stop writes what is left and ends the writer's thread.
    void startReporting();
    void stopReporting();

private:
    struct Waiter {
        std::condition_variable turn;
        bool granted = false;
        bool refused = false;
    };
    // The refusals not logged yet.
    struct Unreported {
        quint64 count = 0;
        QString operation;
        // By address, the first few; the calls of any other address counted together.
        std::map<QString, quint64> peers;
        quint64 othersCalls = 0;
    };
    static constexpr std::size_t ReportedPeers = 8;
    // Failures of one kind (what and why) since its last record.
    struct Failures {
        QString what;
        QString why;
        quint64 count = 0; // not written yet
        qint64 writtenAtMs = 0;
    };
    // Kinds kept at most; past them a kind's failures are written as they come.
    static constexpr std::size_t FailureKinds = 64;

    // A place when one is free: the call's own path while nobody waits, no lock taken.
    bool tryTake();
    void release(bool trying);
    // Hands free places to the first in the queue; under m_lock.
    void grantWaiting();
    void clearUnreachable();
    // Logs the refusals not logged yet when their interval has passed (or at once with `now`).
    void report(bool now = false);
    // Writes the failures counted whose interval has passed (or all with `now`); the time until
    // the next is due (in ms), or -1 when none is waiting. Under m_reportLock, which it lets go
    // while writing.
    qint64 reportFailures(std::unique_lock<std::mutex>& g, bool now);
    void reporterLoop();

    mutable std::mutex m_lock; // the queue and the trying call
    std::atomic<int> m_limit {24};
    std::atomic<int> m_inUse {0};
    std::atomic<int> m_waiting {0}; // the queue's length, read without the lock
    std::deque<Waiter*> m_queue;
    std::atomic<bool> m_unreachable {false};
    bool m_trying = false;

    std::atomic<quint64> m_refusals {0};
    std::atomic<quint64> m_pending {0}; // refusals not logged yet, read without a lock
    std::mutex m_reportLock; // what follows
    Unreported m_unreported;
    std::map<QString, Failures> m_failures;
    std::atomic<quint64> m_failureRecords {0};
    std::atomic<quint64> m_failuresPending {0}; // counted and not written yet, read without a lock
    qint64 m_reportedAtMs = 0;
    int m_reportMs = 10000;
    int m_reporters = 0;
    std::mutex m_reporterControl; // a start or a stop of the writer at a time
    bool m_stopReporter = false;
    std::condition_variable m_reportWake;
    std::thread m_reporter;
};

// The table service's gate (its limit comes from the service's settings).
DatabaseGate& databaseGate();

// The time a call of the service has on the database, counted from its arrival: its wait for a
// place and its statements share the read limit, so that no call waits past it. Set on the
// calling thread while it lives; the connections take each statement's read limit from it.
class CallDeadline {
public:
    explicit CallDeadline(int ms);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;
    // The time the calling thread's call has left in ms (0 when it is over); -1 outside a call.
    static qint64 remainingMs();

private:
    qint64 m_endMs;
    CallDeadline* m_outer;
};
