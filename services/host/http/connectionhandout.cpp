#include "services/host/http/connectionhandout.h"

#include <unistd.h>

bool ThreadSeat::take()
{
    // Counted before the hold is looked at, as hold() sets the hold before it counts: one of the
    // two sees the other.
    m_connections.fetch_add(1);
    if (!m_held.load())
        return true;
    m_connections.fetch_sub(1);
    return false;
}

bool ThreadSeat::hold()
{
    m_held.store(true);
    if (m_connections.load() == 1)
        return true;
    m_held.store(false);
    return false;
}

std::optional<std::size_t> handOut(const std::vector<ThreadSeat*>& seats, std::size_t turn)
{
    const std::size_t n = seats.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (turn + k) % n;
        if (seats[i]->connections() == 0 && seats[i]->take())
            return i;
    }
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (turn + k) % n;
        if (seats[i]->take())
            return i;
    }
    return std::nullopt;
}

HeldDescriptor::~HeldDescriptor()
{
    if (m_fd >= 0)
        ::close(int(m_fd));
}
