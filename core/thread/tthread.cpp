#include "core/thread/tthread.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <deque>
#include <exception>
#include <stdexcept>

ZR_REGISTER(TThread, "System.Classes")
{}

namespace {
// Calls handed to the main thread. One queue and one condition for the process: the main
// thread waits on it both for new calls and for a thread it joins to end.
struct SyncCall {
    std::function<void()> proc;
    std::exception_ptr failure;
    bool done = false;
};

std::mutex& syncLock()
{
    static std::mutex m;
    return m;
}

std::condition_variable& syncCond()
{
    static std::condition_variable c;
    return c;
}

std::deque<SyncCall*>& syncQueue()
{
    static std::deque<SyncCall*> q;
    return q;
}

// Runs every waiting call; the lock is released around each call.
bool drainLocked(std::unique_lock<std::mutex>& l)
{
    bool any = false;
    while (!syncQueue().empty()) {
        SyncCall* c = syncQueue().front();
        syncQueue().pop_front();
        l.unlock();
        try {
            c->proc();
        } catch (...) {
            c->failure = std::current_exception();
        }
        l.lock();
        c->done = true;
        any = true;
        syncCond().notify_all();
    }
    return any;
}
} // namespace

TThread::~TThread()
{
    if (m_started.load() && !onOwnThread()) {
        Terminate();
        WaitFor();
    }
    std::lock_guard l(m_joinLock);
    if (m_thread.joinable())
        m_thread.detach(); // freed by its own thread on terminate: the thread is on its way out
}

void TThread::AfterConstruction()
{
    TObject::AfterConstruction();
    if (!m_createSuspended)
        Start();
}

void TThread::Start()
{
    std::lock_guard l(m_joinLock);
    if (m_started.load())
        throw std::logic_error("Cannot call Start on a running or terminated thread");
    m_className = ClassName();
    m_started.store(true);
    try {
        m_thread = std::thread(&TThread::run, this);
    } catch (...) {
        m_started.store(false); // no thread to wait for
        throw;
    }
}

void TThread::Terminate()
{
    m_terminated.store(true);
    wake();
}

void TThread::WaitFor()
{
    if (!m_started.load() || onOwnThread())
        return;
    if (isMainThread()) {
        std::unique_lock l(syncLock());
        while (!m_exited.load()) {
            drainLocked(l);
            syncCond().wait(l, [this] { return m_exited.load() || !syncQueue().empty(); });
        }
    }
    std::lock_guard l(m_joinLock);
    if (m_thread.joinable())
        m_thread.join();
}

void TThread::Synchronize(const std::function<void()>& proc)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || isMainThread()) {
        proc();
        return;
    }
    SyncCall call {proc, nullptr, false};
    {
        std::lock_guard l(syncLock());
        syncQueue().push_back(&call);
    }
    syncCond().notify_all();
    // The event loop picks it up when the main thread runs one; a main thread that waits in
    // WaitFor or CheckSynchronize runs it from there.
    QMetaObject::invokeMethod(
        app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    {
        std::unique_lock l(syncLock());
        syncCond().wait(l, [&call] { return call.done; });
    }
    if (call.failure)
        std::rethrow_exception(call.failure);
}

bool TThread::SynchronizeWithin(const std::function<void()>& proc, int timeoutMs, const std::function<bool()>& giveUp)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || isMainThread()) {
        proc();
        return true;
    }
    SyncCall call {proc, nullptr, false};
    {
        std::lock_guard l(syncLock());
        syncQueue().push_back(&call);
    }
    syncCond().notify_all();
    QMetaObject::invokeMethod(
        app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(0, timeoutMs));
    {
        std::unique_lock l(syncLock());
        while (!call.done) {
            syncCond().wait_for(l, std::chrono::milliseconds(10), [&call] { return call.done; });
            if (call.done)
                break;
            if (std::chrono::steady_clock::now() < deadline && !(giveUp && giveUp()))
                continue;
            // Still waiting in the queue: taken back. Taken by the main thread: it is running,
            // and it refers to the caller's state, so it is waited for.
            auto& q = syncQueue();
            for (auto it = q.begin(); it != q.end(); ++it) {
                if (*it == &call) {
                    q.erase(it);
                    return false;
                }
            }
            syncCond().wait(l, [&call] { return call.done; });
        }
    }
    if (call.failure)
        std::rethrow_exception(call.failure);
    return true;
}

bool TThread::CheckSynchronize(int timeoutMs)
{
    if (!isMainThread())
        return false;
    std::unique_lock l(syncLock());
    if (timeoutMs > 0)
        syncCond().wait_for(l, std::chrono::milliseconds(timeoutMs), [] { return !syncQueue().empty(); });
    return drainLocked(l);
}

bool TThread::isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void TThread::Sleep(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TThread::sleepUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop)
{
    std::unique_lock l(m_wakeLock);
    return m_wakeCond.wait_until(l, deadline, stop);
}

void TThread::wake()
{
    // Taking the lock orders the flag that was just set before the sleeper's next check.
    {
        std::lock_guard l(m_wakeLock);
    }
    m_wakeCond.notify_all();
}

bool TThread::onOwnThread() const
{
    return m_osId.load() == std::this_thread::get_id();
}

void TThread::run()
{
    m_osId.store(std::this_thread::get_id());
    m_threadId.store(qint64(quintptr(QThread::currentThreadId())));
    try {
        if (!Terminated())
            Execute();
    } catch (const std::exception&) {
        setFatal(currentExceptionText());
    } catch (...) {
        setFatal(QStringLiteral("unknown exception"));
    }
    const QString fatal = FatalException();
    if (!fatal.isEmpty())
        vyrnFor(m_className).error(m_className + QStringLiteral(".Execute"), fatal);

    const bool freeIt = FreeOnTerminate.load();
    m_finished.store(true);
    if (OnTerminate.assigned()) {
        try {
            Synchronize([this] { OnTerminate(this); });
        } catch (const std::exception&) {
            vyrnFor(m_className).error(m_className + QStringLiteral(".OnTerminate"), currentExceptionText());
        } catch (...) {
            vyrnFor(m_className)
                .error(m_className + QStringLiteral(".OnTerminate"), QStringLiteral("unknown exception"));
        }
    }
    {
        std::lock_guard l(syncLock());
        m_exited.store(true);
    }
    syncCond().notify_all();
    if (freeIt)
        delete this;
}
