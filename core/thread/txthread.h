#pragma once
// txthread: the framework's thread, which the thread manager lists, names and stops.
#include "core/thread/tthread.h"

#include <QString>

#include <atomic>

class TTM;

// The framework's thread: a platform thread the thread manager can list, name and stop.
// A registered thread leaves the manager's list when it is destroyed, so the manager's census
// never reads a thread that is gone.
class txthread : public TThread {
    ZR_OBJECT(txthread, TThread)
public:
    using TThread::TThread;
    ~txthread() override;

    bool getcanfree() const { return m_canfree.load(); }
    // Marking a thread free-able hands it to the thread manager, which then destroys it: its
    // owner must not.
    void setcanfree(bool v) { m_canfree.store(v); }
    bool getkill() const { return m_kill.load(); }
    // The stop request; setting it also cuts short a wait between passes.
    void setkill(bool v);

    // Sets kill, asks the thread to terminate and waits until Execute has ended.
    void Stop();

    // Given by the manager at registration: the class name, " - " and the registration count.
    QString name;

private:
    friend class TTM;
    std::atomic<bool> m_canfree {false};
    std::atomic<bool> m_kill {false};
    std::atomic<TTM*> m_manager {nullptr}; // the manager that lists this thread, if any
};
