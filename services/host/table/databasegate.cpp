#include "services/host/table/databasegate.h"

#include "core/logger.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {
qint64 gateNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// A record of failures of one kind: why, and how many in how long.
QString failureText(const QString& why, quint64 count, qint64 ms)
{
    return QStringLiteral("%1 (%2 times in %3 s)").arg(why).arg(count).arg(double(ms) / 1000.0, 0, 'f', 1);
}
} // namespace

DatabaseGate::~DatabaseGate()
{
    // Still writing at exit: ended without a last record, as the log may be gone already.
    std::thread ending;
    {
        std::lock_guard g(m_reportLock);
        m_stopReporter = true;
        ending = std::move(m_reporter);
    }
    m_reportWake.notify_all();
    if (ending.joinable())
        ending.join();
}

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
    if (gate.m_pending.load(std::memory_order_relaxed) != 0 ||
        gate.m_failuresPending.load(std::memory_order_relaxed) != 0)
        gate.report();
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

void DatabaseGate::refused(const char* operation, const QString& peer)
{
    m_refusals.fetch_add(1);
    {
        std::lock_guard g(m_reportLock);
        Unreported& u = m_unreported;
        if (u.count++ == 0)
            u.operation = QString::fromLatin1(operation);
        const QString from = peer.left(64);
        if (const auto it = u.peers.find(from); it != u.peers.end()) {
            ++it->second;
        } else if (from.isEmpty()) {
            // A caller without an address: in the count only.
        } else if (u.peers.size() < ReportedPeers) {
            u.peers.emplace(from, 1);
        } else {
            // Addresses beyond the first few: their calls are counted together.
            ++u.othersCalls;
        }
        m_pending.store(u.count, std::memory_order_relaxed);
    }
    m_reportWake.notify_one();
    report();
}

void DatabaseGate::failure(const QString& what, const QString& why)
{
    const QString key = what + QChar(0) + why;
    QString text = why;
    {
        std::lock_guard g(m_reportLock);
        const qint64 now = gateNowMs();
        auto it = m_failures.find(key);
        if (it == m_failures.end() && m_failures.size() < FailureKinds)
            it = m_failures.emplace(key, Failures {what, why, 0, 0}).first;
        if (it != m_failures.end() && it->second.writtenAtMs != 0 && now - it->second.writtenAtMs < m_reportMs) {
            // Written within the interval: counted, and written with the count when it ends.
            ++it->second.count;
            m_failuresPending.fetch_add(1, std::memory_order_relaxed);
            m_reportWake.notify_one();
            return;
        }
        if (it != m_failures.end()) {
            Failures& f = it->second;
            if (f.count > 0) {
                // Those counted since the last record go with this one.
                text = failureText(why, f.count + 1, now - f.writtenAtMs);
                m_failuresPending.fetch_sub(f.count, std::memory_order_relaxed);
                f.count = 0;
            }
            f.writtenAtMs = now;
        }
    }
    m_failureRecords.fetch_add(1);
    vyrnFor(QStringLiteral("txdb")).error(what, text);
}

qint64 DatabaseGate::reportFailures(std::unique_lock<std::mutex>& g, bool now)
{
    qint64 next = -1;
    std::vector<std::pair<QString, QString>> due;
    const qint64 t = gateNowMs();
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        Failures& f = it->second;
        const qint64 left = f.writtenAtMs + m_reportMs - t;
        if (f.count > 0 && (now || left <= 0)) {
            due.emplace_back(f.what, failureText(f.why, f.count, t - f.writtenAtMs));
            m_failuresPending.fetch_sub(f.count, std::memory_order_relaxed);
            f.count = 0;
            f.writtenAtMs = t;
            next = next < 0 ? m_reportMs : std::min<qint64>(next, m_reportMs);
            ++it;
        } else if (f.count == 0 && left <= 0) {
            // Quiet for a whole interval: its next failure is written at once.
            it = m_failures.erase(it);
        } else {
            if (f.count > 0)
                next = next < 0 ? left : std::min(next, left);
            ++it;
        }
    }
    if (due.empty())
        return next;
    g.unlock();
    for (const auto& [what, why] : due) {
        m_failureRecords.fetch_add(1);
        vyrnFor(QStringLiteral("txdb")).error(what, why);
    }
    g.lock();
    return next;
}

void DatabaseGate::setReportIntervalMs(int ms)
{
    {
        std::lock_guard g(m_reportLock);
        m_reportMs = std::max(1, ms);
    }
    m_reportWake.notify_one();
}

void DatabaseGate::report(bool now)
{
    if (now || m_failuresPending.load(std::memory_order_relaxed) != 0) {
        std::unique_lock g(m_reportLock);
        reportFailures(g, now);
    }
    QString operation;
    QString text;
    {
        std::lock_guard g(m_reportLock);
        Unreported& u = m_unreported;
        const qint64 t = gateNowMs();
        if (u.count == 0 || (!now && m_reportedAtMs != 0 && t - m_reportedAtMs < m_reportMs))
            return;
        m_reportedAtMs = t;
        operation = u.operation;
        text = QStringLiteral("%1 database calls refused: every place on the database was taken for the whole wait, "
                              "or the database could not be reached")
                   .arg(u.count);
        QStringList from;
        for (const auto& [peer, calls] : u.peers)
            from << QStringLiteral("%1 (%2)").arg(peer).arg(calls);
        if (u.othersCalls > 0)
            from << QStringLiteral("other addresses (%1)").arg(u.othersCalls);
        if (!from.isEmpty())
            text += QStringLiteral("; from ") + from.join(QStringLiteral(", "));
        u = Unreported {};
        m_pending.store(0, std::memory_order_relaxed);
    }
    vyrnFor(QStringLiteral("TDBService")).error(operation, text);
}

void DatabaseGate::startReporting()
{
    // After a stop has seen its writer end: a writer still ending would see the flag cleared.
    const std::lock_guard control(m_reporterControl);
    std::lock_guard g(m_reportLock);
    if (m_reporters++ > 0)
        return;
    m_stopReporter = false;
    m_reporter = std::thread([this] { reporterLoop(); });
}

void DatabaseGate::stopReporting()
{
    const std::lock_guard control(m_reporterControl);
    std::thread ending;
    {
        std::lock_guard g(m_reportLock);
        if (m_reporters == 0 || --m_reporters > 0)
            return;
        m_stopReporter = true;
        ending = std::move(m_reporter);
    }
    m_reportWake.notify_all();
    if (ending.joinable())
        ending.join();
    report(true);
}

void DatabaseGate::reporterLoop()
{
    std::unique_lock g(m_reportLock);
    while (!m_stopReporter) {
        // The failures due are written here; the time until the next one's interval ends.
        const qint64 failuresLeft = reportFailures(g, false);
        if (m_stopReporter)
            break;
        qint64 left = -1;
        if (m_unreported.count != 0) {
            left = m_reportedAtMs + m_reportMs - gateNowMs();
            if (left <= 0) {
                g.unlock();
                report();
                g.lock();
                continue;
            }
        }
        if (failuresLeft >= 0)
            left = left < 0 ? failuresLeft : std::min(left, failuresLeft);
        if (left < 0)
            m_reportWake.wait(g);
        else
            m_reportWake.wait_for(g, std::chrono::milliseconds(std::max<qint64>(left, 1)));
    }
}

DatabaseGate& databaseGate()
{
    static DatabaseGate gate;
    return gate;
}

namespace {
thread_local CallDeadline* t_callDeadline = nullptr;
} // namespace

CallDeadline::CallDeadline(int ms) : m_endMs(gateNowMs() + std::max(0, ms)), m_outer(t_callDeadline)
{
    // A call within a call keeps the outer one's end when that comes first.
    if (m_outer)
        m_endMs = std::min(m_endMs, m_outer->m_endMs);
    t_callDeadline = this;
}

CallDeadline::~CallDeadline()
{
    t_callDeadline = m_outer;
}

qint64 CallDeadline::remainingMs()
{
    if (!t_callDeadline)
        return -1;
    return std::max<qint64>(0, t_callDeadline->m_endMs - gateNowMs());
}
