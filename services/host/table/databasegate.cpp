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

bool DatabaseGate::tryTake()
{
    int used = m_inUse.load();
    while (used < m_limit.load())
        if (m_inUse.compare_exchange_weak(used, used + 1))
            return true;
    return false;
}

DatabaseGate::Pass::Pass(DatabaseGate& gate, int waitMs) : m_gate(gate)
{
    // Nobody waiting and a place free: taken without the lock, as nearly every call finds it.
    if (!gate.m_unreachable.load(std::memory_order_relaxed) && gate.m_waiting.load() == 0 && gate.tryTake()) {
        m_held = true;
    } else {
        std::unique_lock g(gate.m_lock);
        if (gate.m_unreachable.load()) {
            // One call finds out whether it is back; the others would each wait out the limit on it.
            if (!gate.m_trying && gate.tryTake()) {
                gate.m_trying = m_trying = true;
                m_held = true;
            }
        } else if (waitMs > 0) {
            Waiter w;
            gate.m_queue.push_back(&w);
            gate.m_waiting.fetch_add(1);
            // A place given back before this call was counted as waiting is taken here.
            gate.grantWaiting();
            w.turn.wait_until(g, std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs),
                              [&] { return w.granted || w.refused; });
            m_held = w.granted;
            if (!w.granted && !w.refused) {
                gate.m_queue.erase(std::find(gate.m_queue.begin(), gate.m_queue.end(), &w));
                gate.m_waiting.fetch_sub(1);
            }
        } else {
            m_held = gate.m_queue.empty() && gate.tryTake();
        }
    }
    if (gate.m_unreported.load(std::memory_order_relaxed) != 0)
        gate.report("DatabaseGate");
}

DatabaseGate::Pass::~Pass()
{
    if (m_held)
        m_gate.release(m_trying);
}

void DatabaseGate::release(bool trying)
{
    if (trying) {
        std::lock_guard g(m_lock);
        m_trying = false;
    }
    m_inUse.fetch_sub(1);
    // Seen after the place was given back: a call that starts to wait meanwhile finds the place
    // itself (grantWaiting when it queues).
    if (m_waiting.load() > 0) {
        std::lock_guard g(m_lock);
        grantWaiting();
    }
}

void DatabaseGate::grantWaiting()
{
    // Notified under the lock: the waiter goes (with its condition) as soon as it sees its turn.
    while (!m_queue.empty() && tryTake()) {
        Waiter* next = m_queue.front();
        m_queue.pop_front();
        m_waiting.fetch_sub(1);
        next->granted = true;
        next->turn.notify_one();
    }
}

void DatabaseGate::setLimit(int calls)
{
    std::lock_guard g(m_lock);
    m_limit.store(std::max(1, calls));
    grantWaiting();
}

int DatabaseGate::limit() const
{
    return m_limit.load();
}

int DatabaseGate::inUse() const
{
    return m_inUse.load();
}

int DatabaseGate::waiting() const
{
    return m_waiting.load();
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
    m_waiting.store(0);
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
    report(operation);
}

void DatabaseGate::report(const char* operation)
{
    const qint64 now = gateNowMs();
    qint64 last = m_reportedAtMs.load();
    if (last != 0 && now - last < m_reportMs.load())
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
