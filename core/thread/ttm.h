#pragma once
// TTM: the thread manager, which lists, names and counts every registered thread.
// Lists every registered thread, names it, and counts the threads by state every 500 ms. It frees
// threads marked canfree (and all of them once CanKillAll was called); nothing in the program marks
// a thread so, so in practice it registers, names and counts.
//
// The one process-wide manager is made by createThreadManager() during start-up and stopped by
// stopThreadManager() at exit; TM() returns it (nullptr outside that span).
#include "core/reflection/method.h"
#include "core/thread/tthread.h"
#include "core/thread/txthread.h"

#include <atomic>
#include <mutex>
#include <vector>

class TTM : public TThread {
    ZR_OBJECT(TTM, TThread)
public:
    explicit TTM(bool createSuspended = false) : TThread(createSuspended) {}
    // Stops the census, then stops and joins every thread still listed (their owners still
    // free them) and forgets them.
    ~TTM() override;

    // Lists the thread and names it "<class name> - <registrations so far>". Never raises: a
    // failure is logged as "TTM.Add".
    void Add(txthread* athread);
    // From now on every listed thread is freed, and the census ends after that cycle.
    void CanKillAll();
    // An on-terminate handler that does nothing; registered threads are not given it (Add).
    void doterminate(TObject* sender);

    // Copies, taken under the manager's lock; the threads are not owned.
    std::vector<txthread*> getThreads() const;
    std::vector<txthread*> getToFree() const;
    int getThreadCount() const { return m_threadCount.load(); }
    int getThreadsFinished() const { return m_threadsFinished.load(); }
    int getThreadsCanFree() const { return m_threadsCanFree.load(); }
    int getThreadsTerminated() const { return m_threadsTerminated.load(); }
    int getThreadsDOA() const { return m_threadsDOA.load(); }
    int getLastKill() const { return m_lastKill.load(); }

    // Fired by Add with the new thread.
    TNotifyEvent OnNew;
    // Fired on the main thread, with the manager as sender, before each thread is freed.
    TNotifyEvent OnFree;

    // Takes a destroyed (or failed) thread off the list of the manager that lists it.
    static void forget(txthread* athread);

protected:
    void Execute() override;

private:
    void census();
    bool freeStep(); // false: the census is to end at once

    // Guards the threads' links to their manager and the manager's life: a thread that is
    // destroyed while its manager goes away finds either a live manager or none.
    static std::mutex& linkGuard();

    mutable std::recursive_mutex m_lock; // Threads, ToFree, names
    std::vector<txthread*> Threads;
    std::vector<txthread*> ToFree;
    int m_registrations = 0;
    std::atomic<bool> m_killAll {false};

    std::atomic<int> m_threadCount {0};
    std::atomic<int> m_threadsFinished {0};
    std::atomic<int> m_threadsCanFree {0};
    std::atomic<int> m_threadsTerminated {0};
    std::atomic<int> m_threadsDOA {0};
    std::atomic<int> m_lastKill {0};
};

// The process-wide manager; nullptr before createThreadManager() and after stopThreadManager().
TTM* TM();
// Makes and starts the manager (once; later calls return the same one). Part of start-up.
TTM* createThreadManager();
// Stops the census and joins its thread, stops and joins every thread still listed, and frees
// the manager. Part of the exit sequence, after the owners have freed their threads: a listed
// thread that frees another listed thread on its way out would wait here for the stop to end.
void stopThreadManager();
