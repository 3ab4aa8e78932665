#include "services/host/server/callpace.h"

#include <bit>

#include <sys/resource.h>

CallPace::CallPace(const std::vector<const void*>& operations)
{
    for (const void* op : operations)
        m_pace.emplace(op, std::make_unique<Pace>());
}

bool CallPace::quick(const void* operation, qint64 nowMs) const
{
    const auto it = m_pace.find(operation);
    if (it == m_pace.end())
        return false;
    const Pace& p = *it->second;
    if (p.calls.load(std::memory_order_relaxed) < QuickRun)
        return false;
    if (std::popcount(p.recent.load(std::memory_order_relaxed)) >= LongInWindow)
        return false;
    return !p.everBlocked.load(std::memory_order_relaxed) ||
        nowMs - p.blockedAtMs.load(std::memory_order_relaxed) > SlowForMs;
}

long CallPace::waitsSoFar()
{
    rusage r {};
    if (::getrusage(RUSAGE_THREAD, &r) != 0)
        return -1;
    return r.ru_nvcsw;
}

bool CallPace::waitedSince(long before)
{
    const long now = waitsSoFar();
    return before < 0 || now < 0 || now != before;
}

void CallPace::ran(const void* operation, qint64 micros, qint64 nowMs, bool waited)
{
    const auto it = m_pace.find(operation);
    if (it == m_pace.end())
        return;
    Pace& p = *it->second;
    // Calls on several threads may end at once: a lost update shifts one bit in or out of the
    // window, which the next calls put right.
    const unsigned mask = (1u << Window) - 1;
    const bool long_ = waited && micros > QuickMicros;
    p.recent.store(((p.recent.load(std::memory_order_relaxed) << 1) | (long_ ? 1u : 0u)) & mask,
                   std::memory_order_relaxed);
    if (waited && micros > BlockedMicros) {
        p.blockedAtMs.store(nowMs, std::memory_order_relaxed);
        p.everBlocked.store(true, std::memory_order_relaxed);
    }
    if (p.calls.load(std::memory_order_relaxed) < QuickRun)
        p.calls.fetch_add(1, std::memory_order_relaxed);
}
