#include "services/host/http/connectionbounds.h"

#include <QHostAddress>

#include <sys/socket.h>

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

bool SharedBounds::takeClient(const QByteArray& client, int most)
{
    std::lock_guard g(m_clientLock);
    int& n = m_byClient[client];
    if (most > 0 && n >= most)
        return false;
    ++n;
    return true;
}

void SharedBounds::leaveClient(const QByteArray& client)
{
    std::lock_guard g(m_clientLock);
    const auto it = m_byClient.find(client);
    if (it != m_byClient.end() && --it.value() <= 0)
        m_byClient.erase(it);
}

QByteArray clientOf(qintptr descriptor)
{
    sockaddr_storage storage {};
    socklen_t size = sizeof storage;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&storage), &size) != 0)
        return {};
    return clientKey(QHostAddress(reinterpret_cast<const sockaddr*>(&storage)));
}

QByteArray clientKey(const QHostAddress& peer)
{
    bool v4 = false;
    const quint32 ip4 = peer.toIPv4Address(&v4);
    if (v4)
        return QByteArray::number(ip4, 16);
    const Q_IPV6ADDR ip6 = peer.toIPv6Address();
    return QByteArray(reinterpret_cast<const char*>(ip6.c), 8).toHex();
}
