/*
 * Thins the listener's refusal log: refused() writes the first refusal of each kind and peer to
 * the sink at once and counts the rest, and flush() turns each count whose interval has passed
 * into one summary record. Both share the map under one mutex and call the sink outside it.
 */
#include "services/host/http/refusallog.h"

#include <vector>

namespace {
// Peers counted apart in one interval; the refusals of any more are counted together.
constexpr std::size_t MostPeers = 256;
const QString OtherPeers = QStringLiteral("other peers");
} // namespace

RefusalLog::RefusalLog(Sink sink, int intervalMs) : m_sink(std::move(sink)), m_intervalMs(intervalMs)
{
    m_clock.start();
}

void RefusalLog::refused(const QString& why, const QString& peer, const QString& what)
{
    {
        std::lock_guard g(m_lock);
        auto key = std::make_pair(why, peer);
        auto it = m_counts.find(key);
        // At MostPeers entries, counted as kind and peer pairs, an unseen pair is counted under
        // OtherPeers for its kind; if that entry is missing too, it is added below and this
        // refusal is written at once.
        if (it == m_counts.end() && m_counts.size() >= MostPeers) {
            key.second = OtherPeers;
            it = m_counts.find(key);
        }
        if (it != m_counts.end()) {
            ++it->second.more;
            it->second.last = what;
            return;
        }
        m_counts.emplace(key, Counted {m_clock.elapsed(), 0, {}});
    }
    // Written outside the lock: a sink may take its time.
    if (m_sink)
        m_sink(why, what);
}

void RefusalLog::flush()
{
    std::vector<std::pair<QString, QString>> records;
    {
        std::lock_guard g(m_lock);
        const qint64 now = m_clock.elapsed();
        for (auto it = m_counts.begin(); it != m_counts.end();) {
            Counted& c = it->second;
            // With 1000 ms intervals, an entry started at 200 ms is left alone at 900 ms.
            if (now - c.since < m_intervalMs) {
                ++it;
                continue;
            }
            if (c.more == 0) {
                // Quiet for a whole interval: the next refusal is written at once again.
                it = m_counts.erase(it);
                continue;
            }
            const QString& peer = it->first.second;
            records.emplace_back(it->first.first,
                                 QStringLiteral("%1 more%2 in the last %3 ms; the last: %4")
                                     .arg(c.more)
                                     .arg(peer.isEmpty() ? QString() : QStringLiteral(" from ") + peer)
                                     .arg(now - c.since)
                                     .arg(c.last));
            // A new interval starts now with nothing counted; the entry goes once a whole interval
            // passes with no refusal.
            c = Counted {now, 0, {}};
            ++it;
        }
    }
    if (m_sink)
        for (const auto& [why, what] : records)
            m_sink(why, what);
}
