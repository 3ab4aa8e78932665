#pragma once
// TThread: the platform thread every background thread of the framework derives from.
// A std::thread behind the familiar thread-object surface (Execute, Terminate, Terminated,
// Finished, create suspended, free on terminate, an on-terminate event, Synchronize).
//
// The OS thread is made only by Start(): an object created suspended that is never started
// never runs Execute, not even when it is destroyed. The amplifier link relies on that: it is a
// thread object only by descent and does its work on the caller's thread.
//
// Destroying a started thread terminates it and waits for Execute to end. A descendant whose
// Execute uses the descendant's own members stops the thread at the top of its own destructor
// (as TXLoopThread and TTM do), because by the time this base destructor runs those members are
// gone.
#include "core/guardedvalue.h"
#include "core/reflection/method.h"
#include "core/reflection/object.h"
#include "core/reflection/typeinfo.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Kept as a published setting only: threads of ordinary processes on Linux all run at one
// scheduling priority, so the value is not applied.
enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
ZR_ENUM(TThreadPriority, tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical)

class TThread : public TObject {
    ZR_OBJECT(TThread, TObject)
public:
    explicit TThread(bool createSuspended = false) : m_createSuspended(createSuspended) {}
    ~TThread() override;

    // Starts the thread unless it was created suspended.
    void AfterConstruction() override;

    // Makes the OS thread and runs Execute on it. Raises std::logic_error when already started.
    void Start();
    // Asks Execute to end; Execute reads Terminated() when it suits it.
    void Terminate();
    // Blocks until Execute has ended (and the on-terminate event has run). Returns at once for a
    // thread never started, and when called on the thread itself. On the main thread it keeps
    // running Synchronize calls meanwhile, so a thread that hands work to the main thread on its
    // way out cannot deadlock the wait.
    void WaitFor();

    bool Terminated() const { return m_terminated.load(); }
    bool Finished() const { return m_finished.load(); }
    bool Started() const { return m_started.load(); }
    bool Suspended() const { return !m_started.load(); }
    qint64 ThreadID() const { return m_threadId.load(); }
    TThreadPriority Priority() const { return m_priority.load(); }
    void setPriority(TThreadPriority p) { m_priority.store(p); }
    // The message of a failure that escaped Execute (the thread then ended); empty otherwise.
    QString FatalException() const { return m_fatal.get(); }

    std::atomic<bool> FreeOnTerminate {false};
    // Runs on the main thread (through Synchronize) after Execute has ended.
    TNotifyEvent OnTerminate;

    // Runs proc on the main thread (the thread of the QCoreApplication) and waits for it; runs
    // it directly on the main thread itself, and when there is no application object. A failure
    // inside proc is raised again on the calling thread.
    static void Synchronize(const std::function<void()>& proc);
    // Synchronize with a bound: gives up when the main thread has not started proc within
    // timeoutMs, or as soon as giveUp (checked every few milliseconds) says so; a proc that
    // has started is always waited for. True when proc ran; a failure inside it is raised again.
    static bool SynchronizeWithin(const std::function<void()>& proc, int timeoutMs,
                                  const std::function<bool()>& giveUp = {});
    // Runs the Synchronize calls waiting for the main thread; with a timeout, waits up to that
    // long for one to arrive. For main threads that do not run an event loop. True when any ran.
    static bool CheckSynchronize(int timeoutMs = 0);
    static bool isMainThread();
    static void Sleep(int ms);

protected:
    virtual void Execute() = 0;

    // Sleeps until the deadline or until `stop` holds; `stop` is checked whenever wake() runs.
    // Returns the last result of `stop`.
    bool sleepUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop);
    // Wakes sleepUntil so that it checks its condition again.
    void wake();

private:
    void run();
    bool onOwnThread() const;
    void setFatal(const QString& message) { m_fatal.set(message); }

    const bool m_createSuspended;
    std::atomic<bool> m_started {false};
    std::atomic<bool> m_terminated {false};
    std::atomic<bool> m_finished {false};
    std::atomic<bool> m_exited {false}; // Execute and the on-terminate event are both over
    std::atomic<qint64> m_threadId {0};
    std::atomic<TThreadPriority> m_priority {TThreadPriority::tpNormal};

    std::mutex m_joinLock; // m_thread: started once, joined once
    std::thread m_thread;
    std::atomic<std::thread::id> m_osId {};
    QString m_className; // taken at Start, so that the thread itself never asks the object

    GuardedValue<QString> m_fatal;

    std::mutex m_wakeLock;
    std::condition_variable m_wakeCond;
};
