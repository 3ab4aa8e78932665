#include "services/host/net/clientkey.h"

#include <QHostAddress>

#include <sys/socket.h>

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
