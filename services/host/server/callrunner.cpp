#include "services/host/server/callrunner.h"

#include "core/exceptiontext.h"
#include "core/logger.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>

struct CallRunner::Worker {
    std::condition_variable wake;
    std::optional<Call> call; // handed over while it was free
    bool ended = false; // left for want of calls
    std::unique_ptr<QThread> thread;
};

CallRunner::CallRunner(int maxThreads, int idleExpiryMs)
    : m_maxThreads(std::max(1, maxThreads)), m_idleExpiryMs(std::max(1, idleExpiryMs)),
      m_waitingShare(m_maxThreads == 1 ? 1 : m_maxThreads - std::max(1, m_maxThreads / 4))
{}

CallRunner::~CallRunner()
{
    waitForDone();
    std::vector<std::unique_ptr<Worker>> all;
    {
        std::lock_guard g(m_lock);
        m_stopping = true;
        for (Worker* w : m_free)
            w->wake.notify_one();
        all = std::move(m_workers);
        m_free.clear();
    }
    for (const auto& w : all)
        w->thread->wait();
    // Each thread's last step was under the lock: taken once more, it orders their ends before
    // the deletes below for ThreadSanitizer, which does not see QThread::wait.
    std::lock_guard g(m_lock);
    all.clear();
}

int CallRunner::start(std::function<void()> call, bool mayWait)
{
    return start(std::move(call), nullptr, mayWait);
}

int CallRunner::start(std::function<void()> call, std::function<void()> then, bool mayWait)
{
    std::vector<std::unique_ptr<Worker>> ended;
    Worker* woken = nullptr;
    int calls = 0;
    {
        std::lock_guard g(m_lock);
        calls = ++m_calls;
        // Threads that ended for want of calls go now, when they are done with their ending.
        const auto gone = std::stable_partition(m_workers.begin(), m_workers.end(),
                                                [](const auto& w) { return !(w->ended && w->thread->isFinished()); });
        std::move(gone, m_workers.end(), std::back_inserter(ended));
        m_workers.erase(gone, m_workers.end());

        Call c {std::move(call), std::move(then), mayWait};
        if (mayWait && m_holdingMayWait >= m_waitingShare) {
            m_queuedMayWait.push_back(std::move(c));
        } else if (!m_free.empty()) {
            woken = m_free.back();
            m_free.pop_back();
            handTo(woken, std::move(c));
        } else if (int(m_workers.size()) < m_maxThreads) {
            auto w = std::make_unique<Worker>();
            Worker* raw = w.get();
            handTo(raw, std::move(c));
            raw->thread.reset(QThread::create([this, raw] { serve(raw); }));
            raw->thread->setObjectName(QStringLiteral("xdcall"));
            m_workers.push_back(std::move(w));
            raw->thread->start();
        } else {
            (mayWait ? m_queuedMayWait : m_queued).push_back(std::move(c));
        }
    }
    // Woken after the lock is given up, so that it does not wake only to wait for the lock; it
    // lives until the runner goes.
    if (woken)
        woken->wake.notify_one();
    reap(ended);
    return calls;
}

void CallRunner::handTo(Worker* w, Call c)
{
    if (c.mayWait)
        ++m_holdingMayWait;
    w->call = std::move(c);
}

std::optional<CallRunner::Call> CallRunner::nextCall()
{
    std::deque<Call>* from = nullptr;
    if (!m_queued.empty())
        from = &m_queued;
    else if (!m_queuedMayWait.empty() && m_holdingMayWait < m_waitingShare)
        from = &m_queuedMayWait;
    if (!from)
        return std::nullopt;
    Call c = std::move(from->front());
    from->pop_front();
    return c;
}

void CallRunner::reap(std::vector<std::unique_ptr<Worker>>& ended)
{
    for (const auto& w : ended)
        w->thread->wait();
    ended.clear();
}

namespace {
// A call's own failures are its caller's to answer and log; one that escapes must not end the
// thread that every later call may need.
void runGuarded(const std::function<void()>& f)
{
    try {
        f();
    } catch (...) {
        vyrnFor(QStringLiteral("CallRunner")).error(QStringLiteral("CallRunner"), currentExceptionText());
    }
}
} // namespace

void CallRunner::serve(Worker* w)
{
    std::unique_lock g(m_lock);
    for (;;) {
        if (w->call) {
            Call c = std::move(*w->call);
            w->call.reset();
            g.unlock();
            runGuarded(c.run);
            c.run = nullptr; // what the call holds goes before the thread is free again
            g.lock();
            if (c.mayWait)
                --m_holdingMayWait;
            // The thread is free again before the hand-back, so that a call that comes in answer
            // to it finds this thread rather than starting another.
            if (std::optional<Call> next = nextCall())
                handTo(w, std::move(*next));
            else
                m_free.push_back(w);
            if (c.then) {
                g.unlock();
                runGuarded(c.then);
                c.then = nullptr;
                g.lock();
            }
            if (--m_calls == 0)
                m_allDone.notify_all();
            continue;
        }
        if (m_stopping)
            return;
        if (!w->wake.wait_for(g, std::chrono::milliseconds(m_idleExpiryMs),
                              [&] { return w->call.has_value() || m_stopping; })) {
            m_free.erase(std::remove(m_free.begin(), m_free.end(), w), m_free.end());
            w->ended = true;
            return;
        }
    }
}

void CallRunner::waitForDone()
{
    std::unique_lock g(m_lock);
    m_allDone.wait(g, [&] { return m_calls == 0; });
}

int CallRunner::threadCount() const
{
    std::lock_guard g(m_lock);
    return int(std::count_if(m_workers.begin(), m_workers.end(), [](const auto& w) { return !w->ended; }));
}
