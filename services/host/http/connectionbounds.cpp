/*
 * Implements connection places and the bounds the listeners share. A place moves between Busy and
 * Idle on its connection's thread, and from Idle to Taken on the listener's, by compare-exchange,
 * so a busy connection is never taken. Body bytes are added by compare-exchange, and one mutex
 * guards the client table.
 */
#include "services/host/http/connectionbounds.h"

#include <algorithm>

bool ConnectionPlace::setIdle(bool idle)
{
    // On a failed swap `from` holds the real state: asking for the state already held returns
    // true, and only Taken returns false.
    int from = idle ? Busy : Idle;
    if (m_state.compare_exchange_strong(from, idle ? Idle : Busy, std::memory_order_acq_rel))
        return true;
    return from != Taken;
}

bool ConnectionPlace::take()
{
    int from = Idle;
    if (!m_state.compare_exchange_strong(from, Taken, std::memory_order_acq_rel))
        return false;
    // Runs only after winning the exchange, so at most once per place.
    if (m_end)
        m_end();
    return true;
}

bool SharedBounds::reserveBody(qint64 held, qint64 bytes, qint64 budget)
{
    // A zero budget counts nothing, as releaseBody also skips it.
    if (bytes <= 0 || budget <= 0)
        return true;
    qint64 all = bodyBytes.load();
    do {
        // One body alone always fits (the cap bounds it); beside others, only within the budget.
        if (all > 0 && all + bytes > budget && held != all)
            return false;
    } while (!bodyBytes.compare_exchange_weak(all, all + bytes));
    return true;
}

void SharedBounds::releaseBody(qint64 bytes, qint64 budget)
{
    if (bytes > 0 && budget > 0)
        bodyBytes.fetch_sub(bytes);
}

std::shared_ptr<ConnectionPlace> SharedBounds::takeClient(const QByteArray& client, int most)
{
    std::lock_guard g(m_clientLock);
    auto& places = m_byClient[client];
    if (most > 0 && int(places.size()) >= most)
        return nullptr;
    places.push_back(std::make_shared<ConnectionPlace>(client));
    return places.back();
}

void SharedBounds::leaveClient(const std::shared_ptr<ConnectionPlace>& place)
{
    std::lock_guard g(m_clientLock);
    const auto it = m_byClient.find(place->client());
    if (it == m_byClient.end())
        return;
    std::erase(it.value(), place);
    if (it.value().empty())
        m_byClient.erase(it);
}

bool SharedBounds::takeIdlePlace()
{
    std::lock_guard g(m_clientLock);
    std::vector<std::pair<std::size_t, const std::vector<std::shared_ptr<ConnectionPlace>>*>> clients;
    clients.reserve(std::size_t(m_byClient.size()));
    for (auto it = m_byClient.cbegin(); it != m_byClient.cend(); ++it)
        clients.emplace_back(it.value().size(), &it.value());
    // Clients holding the most places are tried first; the stable sort keeps hash order among
    // ties, and each client's places are tried in arrival order.
    std::stable_sort(clients.begin(), clients.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [n, places] : clients)
        for (const auto& place : *places)
            if (place->take())
                return true;
    return false;
}
