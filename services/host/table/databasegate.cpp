#include "services/host/table/databasegate.h"

#include "core/logger.h"

#include <algorithm>
#include <chrono>

namespace {
qint64 gateNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

DatabaseGate::Pass::Pass(DatabaseGate& gate, int waitMs) : m_gate(gate)
{
    std::unique_lock g(gate.m_lock);
    if (gate.m_unreachable.load(std::memory_order_relaxed)) {
        // One call finds out whether it is back; the others would each wait out the limit on it.
        if (gate.m_trying || gate.m_inUse >= gate.m_limit)
            return;
        gate.m_trying = m_trying = true;
        ++gate.m_inUse;
        m_held = true;
        return;
    }
    if (gate.m_queue.empty() && gate.m_inUse < gate.m_limit) {
        ++gate.m_inUse;
        m_held = true;
    } else if (waitMs > 0) {
        Waiter w;
        gate.m_queue.push_back(&w);
        w.turn.wait_until(g, std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs),
                          [&] { return w.granted || w.refused; });
        m_held = w.granted;
        if (!w.granted && !w.refused)
            gate.m_queue.erase(std::find(gate.m_queue.begin(), gate.m_queue.end(), &w));
    }
    g.unlock();
    if (m_gate.m_unreported.load(std::memory_order_relaxed) != 0)
        m_gate.report("DatabaseGate", false);
}

DatabaseGate::Pass::~Pass()
{
    if (m_held)
        m_gate.release(m_trying);
}

void DatabaseGate::release(bool trying)
{
    std::lock_guard g(m_lock);
    if (trying)
        m_trying = false;
    // The place goes to the first in the queue as it is; notified under the lock, as the waiter
    // goes (with its condition) as soon as it sees its turn.
    if (!m_queue.empty() && m_inUse <= m_limit) {
        Waiter* next = m_queue.front();
        m_queue.pop_front();
        next->granted = true;
        next->turn.notify_one();
    } else {
        --m_inUse;
    }
}

void DatabaseGate::setLimit(int calls)
{
    std::lock_guard g(m_lock);
    m_limit = std::max(1, calls);
    while (!m_queue.empty() && m_inUse < m_limit) {
        Waiter* next = m_queue.front();
        m_queue.pop_front();
        ++m_inUse;
        next->granted = true;
        next->turn.notify_one();
    }
}

int DatabaseGate::limit() const
{
    std::lock_guard g(m_lock);
    return m_limit;
}

int DatabaseGate::inUse() const
{
    std::lock_guard g(m_lock);
    return m_inUse;
}

int DatabaseGate::waiting() const
{
    std::lock_guard g(m_lock);
    return int(m_queue.size());
}

void DatabaseGate::unreachable()
{
    std::lock_guard g(m_lock);
    m_unreachable.store(true);
    // Those waiting would each get a place only to wait out the limit on the database.
    for (Waiter* w : m_queue) {
        w->refused = true;
        w->turn.notify_one();
    }
    m_queue.clear();
}

void DatabaseGate::clearUnreachable()
{
    std::lock_guard g(m_lock);
    m_unreachable.store(false);
}

void DatabaseGate::refused(const char* operation)
{
    m_refusals.fetch_add(1);
    m_unreported.fetch_add(1);
    report(operation, false);
}

void DatabaseGate::report(const char* operation, bool force)
{
    const qint64 now = gateNowMs();
    qint64 last = m_reportedAtMs.load();
    if (!force && last != 0 && now - last < m_reportMs.load())
        return;
    if (!m_reportedAtMs.compare_exchange_strong(last, now))
        return; // another thread reports
    const quint64 n = m_unreported.exchange(0);
    if (n == 0)
        return;
    vyrnFor(QStringLiteral("TDBService"))
        .error(QString::fromLatin1(operation),
               QStringLiteral("%1 database calls refused: every place on the database was taken for the whole wait, "
                              "or the database could not be reached")
                   .arg(n));
}

DatabaseGate& databaseGate()
{
    static DatabaseGate gate;
    return gate;
}
