/*
 * Keeps the process-wide list of registered txthread objects and, on its own thread, runs a census
 * every 500 ms. Add names and lists threads under m_lock. Each cycle, census counts the listed
 * threads by state and queues the ones to free into ToFree; freeStep then frees them one at a
 * time, outside the lock. forget and linkGuard let a thread destroyed elsewhere leave the list
 * safely while the manager is running or going away. The single manager is made and freed under
 * managerLifeLock and read through the atomic g_manager.
 */
#include "core/thread/ttm.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

ZR_REGISTER(TTM, "x.threads")
{
    c.prop("Threads", &TTM::getThreads, nullptr);
    c.prop("ToFree", &TTM::getToFree, nullptr);
    c.prop("OnNew", &TTM::OnNew);
    c.prop("OnFree", &TTM::OnFree);
    c.prop("ThreadCount", &TTM::getThreadCount, nullptr);
    c.prop("ThreadsFinished", &TTM::getThreadsFinished, nullptr);
    c.prop("ThreadsCanFree", &TTM::getThreadsCanFree, nullptr);
    c.prop("ThreadsTerminated", &TTM::getThreadsTerminated, nullptr);
    c.prop("ThreadsDOA", &TTM::getThreadsDOA, nullptr);
    c.prop("LastKill", &TTM::getLastKill, nullptr);
    c.method("doterminate", &TTM::doterminate, {"sender"});
}

namespace {
std::atomic<TTM*> g_manager {nullptr};

std::mutex& managerLifeLock()
{
    static std::mutex m;
    return m;
}

// Removes every copy of t, not only the first, so no stale pointer to a freed or forgotten thread
// stays listed.
void eraseAll(std::vector<txthread*>& list, txthread* t)
{
    list.erase(std::remove(list.begin(), list.end(), t), list.end());
}
} // namespace

std::mutex& TTM::linkGuard()
{
    static std::mutex m;
    return m;
}

TTM::~TTM()
{
    Terminate();
    WaitFor();

    // Holding the guard keeps every listed thread alive (its destructor waits for the guard)
    // while it is stopped here.
    std::lock_guard guard(linkGuard());
    // A copy, so that each Stop runs without m_lock held.
    std::vector<txthread*> left = getThreads();
    for (txthread* t : left)
        if (t)
            t->Stop();
    std::lock_guard l(m_lock);
    // With the link cleared, a thread destroyed later finds no manager in forget and returns at
    // once, never touching this freed object.
    for (txthread* t : Threads)
        if (t)
            t->m_manager.store(nullptr);
    Threads.clear();
    ToFree.clear();
}

void TTM::Add(txthread* athread)
{
    QString name;
    try {
        if (!athread)
            throw std::invalid_argument("no thread");
        TTM* previous = athread->m_manager.load();
        // A thread moving from another manager first leaves that manager's lists.
        if (previous && previous != this)
            forget(athread);
        {
            std::lock_guard l(m_lock);
            Threads.push_back(athread);
            // Counts every registration, also of threads gone since, so no two threads share a name.
            ++m_registrations;
            // The counter only grows: the third registration, of a thread of class X, is named "X
            // - 3" even if the first two threads are gone.
            athread->name = athread->ClassName() + QStringLiteral(" - ") + QString::number(m_registrations);
            name = athread->name;
            athread->m_manager.store(this);
        }
        // doterminate is not hooked up as the thread's on-terminate event: it does nothing, and
        // an on-terminate event runs on the main thread, so every thread's end would wait for a
        // main thread that may itself be waiting for the thread's owner.
        if (OnNew.assigned())
            OnNew(athread);
    } catch (const std::exception&) {
        // name is still empty when the failure came before naming, as for a null thread.
        vyrn().error(QStringLiteral("TTM.Add"), name, xError);
    } catch (...) {
        vyrn().error(QStringLiteral("TTM.Add"), name, xError);
    }
}

void TTM::CanKillAll()
{
    m_killAll.store(true);
}

void TTM::doterminate(TObject*)
{}

std::vector<txthread*> TTM::getThreads() const
{
    std::lock_guard l(m_lock);
    return Threads;
}

std::vector<txthread*> TTM::getToFree() const
{
    std::lock_guard l(m_lock);
    return ToFree;
}

void TTM::forget(txthread* athread)
{
    // An unlocked early exit for unlinked threads. The exchange under linkGuard then lets only one
    // caller take a given link, so the lists are cleaned once.
    if (!athread || !athread->m_manager.load())
        return;
    std::lock_guard guard(linkGuard());
    TTM* m = athread->m_manager.exchange(nullptr);
    if (!m)
        return;
    std::lock_guard l(m->m_lock);
    eraseAll(m->Threads, athread);
    eraseAll(m->ToFree, athread);
}

void TTM::Execute()
{
    while (!Terminated()) {
        // LastKill counts only the threads freed in the latest cycle.
        m_lastKill.store(0);
        census();
        if (!freeStep())
            return;
        if (m_killAll.load()) {
            vyrn().Send(QVariant(QStringLiteral("Bye")), xNormal);
            return;
        }
        // Terminate wakes this sleep, so the manager stops without waiting out the 500 ms.
        sleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(500), [this] { return Terminated(); });
    }
}

void TTM::census()
{
    int running = 0, finished = 0, canfree = 0, terminated = 0, dead = 0;
    {
        // Under the lock: a thread being destroyed waits here before it leaves the list.
        std::lock_guard l(m_lock);
        const size_t n = Threads.size();
        for (size_t i = 0; i < n; ++i) {
            txthread* t = Threads[i];
            if (!t) {
                ++dead;
                continue;
            }
            // Each thread counts in exactly one state, checked in this order: a finished thread
            // marked canfree counts only as canfree.
            if (t->getcanfree())
                ++canfree;
            else if (t->Finished())
                ++finished;
            else if (t->Terminated())
                ++terminated;
            else
                ++running;
            // Under kill-all, every listed thread is queued, whatever its state.
            if (t->getcanfree() || m_killAll.load())
                ToFree.push_back(t);
        }
    }
    for (int i = 0; i < dead; ++i)
        vyrn().Send(QVariant(QStringLiteral("Nil thread in threadlist")), xNormal);
    m_threadCount.store(running);
    m_threadsFinished.store(finished);
    m_threadsCanFree.store(canfree);
    m_threadsTerminated.store(terminated);
    m_threadsDOA.store(dead);
}

bool TTM::freeStep()
{
    // Starts from the census count; each null entry found in ToFree adds one.
    int dead = m_threadsDOA.load();
    QString before; // the name of the entry handled before, for the log
    for (;;) {
        txthread* t = nullptr;
        QString tname;
        bool qualifies = false;
        {
            std::lock_guard l(m_lock);
            if (ToFree.empty())
                break;
            // A qualifying entry stays at the front until the block below removes it. The lock is
            // dropped between steps, so Add, forget or the thread itself may change the lists
            // meanwhile.
            t = ToFree.front();
            if (t) {
                tname = t->name;
                qualifies = t->getcanfree() || m_killAll.load();
            }
            if (!t || !qualifies)
                ToFree.erase(ToFree.begin()); // a thread no longer asked for stays listed
        }
        if (!t) {
            ++dead;
            vyrn().Send(QVariant(QStringLiteral("Nil thread in FreeList ") + before), xNormal);
        } else if (qualifies) {
            try {
                vyrn().Send(QVariant(QStringLiteral("Killing ") + tname), xNormal);
                if (OnFree.assigned())
                    Synchronize([this] { OnFree(this); });
                bool ours = false;
                {
                    std::lock_guard l(m_lock);
                    // forget may have removed t while OnFree ran; in that case t is not deleted
                    // here.
                    if (std::find(ToFree.begin(), ToFree.end(), t) != ToFree.end()) {
                        eraseAll(Threads, t);
                        eraseAll(ToFree, t);
                        t->m_manager.store(nullptr);
                        ours = true;
                    }
                }
                // Freed outside the lock: the thread may register another on its way out.
                if (ours) {
                    t->setkill(true);
                    if (!t->Terminated())
                        t->Terminate();
                    delete t;
                    m_lastKill.fetch_add(1);
                }
            } catch (const std::exception&) {
                vyrn().Send(QStringLiteral("ToFree EXCEPTION ") + tname, QVariant(currentExceptionText()), xNormal);
                {
                    std::lock_guard l(m_lock);
                    // Without this removal the same entry would come up again and the loop would
                    // not move on. Under kill-all, a failure ends the census.
                    eraseAll(ToFree, t); // tried again at the next census while it is still marked
                }
                if (m_killAll.load())
                    return false;
            }
        }
        if (t)
            before = tname;
        m_threadsDOA.store(dead);
    }
    return true;
}

TTM* TM()
{
    return g_manager.load();
}

TTM* createThreadManager()
{
    // The lock makes two racing start-up calls build one manager.
    std::lock_guard l(managerLifeLock());
    if (TTM* m = g_manager.load())
        return m;
    // It is created suspended and published before Start, so TM() already returns it when the
    // census first runs.
    TTM* m = newObject<TTM>(true);
    g_manager.store(m);
    m->Start();
    return m;
}

void stopThreadManager()
{
    std::lock_guard l(managerLifeLock());
    // TM() returns nullptr before the destructor runs. Deleting nullptr does nothing when no
    // manager was made.
    delete g_manager.exchange(nullptr);
}
