#include "services/host/net/refusallog.h"

#include "services/host/net/clientkey.h"

#include <QHostAddress>

#include <algorithm>

namespace {
// Clients counted apart in one interval; the refusals of any more are counted together.
constexpr std::size_t MostClients = 256;
} // namespace

RefusalLog::RefusalLog(Sink sink, int intervalMs) : m_sink(std::move(sink)), m_intervalMs(intervalMs)
{
    m_clock.start();
}

void RefusalLog::refused(const QString& why, const QString& peer, const QString& what)
{
    Records records;
    bool atOnce = false;
    {
        std::lock_guard g(m_lock);
        const qint64 now = m_clock.elapsed();
        endIntervalLocked(now, records);
        const std::pair<QString, QByteArray> key {why, peer.isEmpty() ? QByteArray() : clientKey(QHostAddress(peer))};
        auto it = m_counts.find(key);
        if (it == m_counts.end() && m_counts.size() >= MostClients) {
            Counted& c = m_untracked[why];
            ++c.more;
            c.lastAt = now;
            c.last = what;
        } else if (it != m_counts.end()) {
            ++it->second.more;
            it->second.lastAt = now;
            it->second.last = what;
        } else if (m_writtenAtOnce < AtOnce) {
            ++m_writtenAtOnce;
            m_counts.emplace(key, Counted {peer, 0, now, {}});
            atOnce = true;
        } else {
            m_counts.emplace(key, Counted {peer, 1, now, what});
        }
    }
    // Written outside the lock: a sink may take its time.
    write(records);
    if (atOnce && m_sink)
        m_sink(why, what);
}

void RefusalLog::flush()
{
    Records records;
    {
        std::lock_guard g(m_lock);
        endIntervalLocked(m_clock.elapsed(), records);
    }
    write(records);
}

void RefusalLog::endIntervalLocked(qint64 now, Records& records)
{
    if (now - m_since < m_intervalMs)
        return;
    const qint64 span = now - m_since;
    std::map<QString, std::vector<Counted*>> byKind;
    for (auto it = m_counts.begin(); it != m_counts.end();) {
        if (it->second.more == 0) {
            // Quiet for a whole interval: its next refusal is written at once again.
            it = m_counts.erase(it);
            continue;
        }
        byKind[it->first.first].push_back(&it->second);
        ++it;
    }
    for (auto& [why, counts] : byKind) {
        std::stable_sort(counts.begin(), counts.end(),
                         [](const Counted* a, const Counted* b) { return a->more > b->more; });
        Counted rest;
        int restClients = 0;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const Counted& c = *counts[i];
            if (i < std::size_t(NamedPerKind)) {
                records.emplace_back(why,
                                     QStringLiteral("%1 more%2 in the last %3 ms; the last: %4")
                                         .arg(c.more)
                                         .arg(c.peer.isEmpty() ? QString() : QStringLiteral(" from ") + c.peer)
                                         .arg(span)
                                         .arg(c.last));
                continue;
            }
            ++restClients;
            rest.more += c.more;
            if (c.lastAt >= rest.lastAt) {
                rest.lastAt = c.lastAt;
                rest.last = c.last;
            }
        }
        const auto untracked = m_untracked.find(why);
        if (untracked != m_untracked.end()) {
            rest.more += untracked->second.more;
            if (untracked->second.lastAt >= rest.lastAt)
                rest.last = untracked->second.last;
        }
        if (rest.more > 0)
            records.emplace_back(why,
                                 QStringLiteral("%1 more from other peers (%2%3 clients) in the last %4 ms; the "
                                                "last: %5")
                                     .arg(rest.more)
                                     .arg(restClients)
                                     .arg(untracked != m_untracked.end() ? QStringLiteral(" or more") : QString())
                                     .arg(span)
                                     .arg(rest.last));
    }
    // Clients with counts stay, so that their next refusal is counted again.
    for (auto& [key, c] : m_counts)
        c = Counted {c.peer, 0, now, {}};
    for (const auto& [why, c] : m_untracked)
        if (!byKind.contains(why) && c.more > 0)
            records.emplace_back(why,
                                 QStringLiteral("%1 more from other peers in the last %2 ms; the last: %3")
                                     .arg(c.more)
                                     .arg(span)
                                     .arg(c.last));
    m_untracked.clear();
    m_since = now;
    m_writtenAtOnce = 0;
}

void RefusalLog::write(const Records& records) const
{
    if (m_sink)
        for (const auto& [why, what] : records)
            m_sink(why, what);
}
