#include "services/host/net/gatheringsocket.h"

#include <cerrno>
#include <sys/socket.h>

qint64 GatheringSocket::writeData(const char* data, qint64 size)
{
    if (!m_gathering)
        return QTcpSocket::writeData(data, size);
    m_gathered.append(data, size);
    return size;
}

void GatheringSocket::sendGathered()
{
    m_gathering = false;
    if (m_gathered.isEmpty())
        return;
    qint64 sent = 0;
    // Bytes queued before these go first: then all of them wait their turn in the queue.
    if (bytesToWrite() == 0 && state() == ConnectedState) {
        ssize_t n = 0;
        do {
            n = ::send(int(socketDescriptor()), m_gathered.constData(), size_t(m_gathered.size()), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        // A full buffer or a failure: Qt's own write meets the same and reports it as it does.
        sent = n > 0 ? qint64(n) : 0;
    }
    if (sent < m_gathered.size())
        QTcpSocket::writeData(m_gathered.constData() + sent, m_gathered.size() - sent);
    // Kept for the next answer without a new allocation.
    m_gathered.resize(0);
    if (sent > 0)
        emit bytesWritten(sent);
}
