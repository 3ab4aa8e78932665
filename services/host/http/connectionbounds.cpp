#include "services/host/http/connectionbounds.h"

bool SharedBounds::reserveBody(qint64 held, qint64 bytes, qint64 budget)
{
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
