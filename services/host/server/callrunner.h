#pragma once
// CallRunner: the host's service calls on threads of their own, each call on a free thread.
// A thread with nothing to do sleeps on a condition until a call comes; the thread that was free
// last takes the next call, so that few threads (and the database connections they keep) stay
// warm, and the others end after a while without calls. Calls that may wait on something outside
// the host (a database) hold at most a share of the threads, and a call that waits on nothing is
// handed a thread before any of them: however many of them queue, it never waits behind them.

#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CallRunner {
public:
    // Calls that may wait hold at most maxThreads less a quarter of them (the rest is kept for
    // calls that do not; a runner of one thread keeps none).
    explicit CallRunner(int maxThreads, int idleExpiryMs = 5 * 60 * 1000);
    ~CallRunner();
    CallRunner(const CallRunner&) = delete;
    CallRunner& operator=(const CallRunner&) = delete;

    // Runs call on a free thread (never behind another call while threads remain; one that
    // `mayWait` never beyond its share); the number of calls running or waiting, this one
    // included.
    int start(std::function<void()> call, bool mayWait = false);
    // As above, then runs `then` on the same thread once that thread counts as free again: the
    // next call may already be handed to it, and starts as soon as `then` returns. For the
    // quick hand-back of a call's answer, which must never wait on anything.
    int start(std::function<void()> call, std::function<void()> then, bool mayWait = false);
    // Returns once every call started (and its `then`) has ended.
    void waitForDone();
    // Threads that exist now, busy or free.
    int threadCount() const;
    // How many threads calls that may wait hold at most.
    int waitingShare() const { return m_waitingShare; }

private:
    struct Worker;
    struct Call {
        std::function<void()> run;
        std::function<void()> then;
        bool mayWait = false;
    };
    void serve(Worker* w);
    // Gives a thread its call; under the lock.
    void handTo(Worker* w, Call c);
    // The call a thread that has just become free takes next, if any; under the lock.
    std::optional<Call> nextCall();
    // Joins the threads that ended for want of calls; outside the lock.
    void reap(std::vector<std::unique_ptr<Worker>>& ended);

    const int m_maxThreads;
    const int m_idleExpiryMs;
    const int m_waitingShare;
    mutable std::mutex m_lock;
    std::condition_variable m_allDone;
    std::vector<std::unique_ptr<Worker>> m_workers;
    // Free threads, the one free last at the back: it takes the next call.
    std::vector<Worker*> m_free;
    // Calls waiting while every thread is busy, and calls that may wait while their share is
    // held (or every thread is busy): the first are handed out first.
    std::deque<Call> m_queued;
    std::deque<Call> m_queuedMayWait;
    int m_holdingMayWait = 0; // threads running a call that may wait
    int m_calls = 0; // started and not ended, `then` included
    bool m_stopping = false;
};
