#include "services/host/server/callpace.h"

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
    if (p.quickCalls.load(std::memory_order_relaxed) < QuickRun)
        return false;
    return !p.everSlow.load(std::memory_order_relaxed) ||
        nowMs - p.slowAtMs.load(std::memory_order_relaxed) > SlowForMs;
}

void CallPace::ran(const void* operation, qint64 micros, qint64 nowMs)
{
    const auto it = m_pace.find(operation);
    if (it == m_pace.end())
        return;
    Pace& p = *it->second;
    if (micros > QuickMicros) {
        if (p.longCalls.fetch_add(1, std::memory_order_relaxed) + 1 >= 2 || micros > BlockedMicros) {
            p.longCalls.store(0, std::memory_order_relaxed);
            p.quickCalls.store(0, std::memory_order_relaxed);
            p.slowAtMs.store(nowMs, std::memory_order_relaxed);
            p.everSlow.store(true, std::memory_order_relaxed);
        }
        return;
    }
    p.longCalls.store(0, std::memory_order_relaxed);
    if (p.quickCalls.load(std::memory_order_relaxed) < QuickRun)
        p.quickCalls.fetch_add(1, std::memory_order_relaxed);
}
