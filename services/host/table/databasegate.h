#pragma once
// DatabaseGate: the limit on the host's threads that table-service calls hold on the database.
// The count of threads that calls hold while they use the database, kept under a limit so that a
// stalled database never holds every thread.
#include <atomic>

class DatabaseGate {
public:
    // A place under the limit for one call, given back when it goes; empty (false) when the
    // limit is reached.
    class Pass {
    public:
        explicit Pass(DatabaseGate& gate);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return m_held; }

    private:
        DatabaseGate& m_gate;
        bool m_held = false;
    };

    void setLimit(int calls) { m_limit.store(calls < 1 ? 1 : calls); }
    int limit() const { return m_limit.load(); }
    int inUse() const { return m_inUse.load(); }

private:
    std::atomic<int> m_limit {24};
    std::atomic<int> m_inUse {0};
};

// The table service's gate (its limit comes from the service's settings).
DatabaseGate& databaseGate();
