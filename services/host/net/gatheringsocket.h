#pragma once
// GatheringSocket: a plain TCP socket that can gather the writes of one answer and send them with one system call.
// Qt writes through a buffer and turns the socket's write notifier on and off around every
// write; with the GLib event loop each turn also wakes the loop, several system calls for an
// answer that the kernel would have taken at once. Gathered bytes go straight to the kernel
// when nothing is queued before them; what it does not take is queued as Qt queues it.
#include <QByteArray>
#include <QTcpSocket>

class GatheringSocket : public QTcpSocket {
public:
    using QTcpSocket::QTcpSocket;

    // Writes from now on are held until sendGathered().
    void gather() { m_gathering = true; }
    // Sends what was held (bytesWritten follows for what the kernel took) and stops holding.
    void sendGathered();

protected:
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool m_gathering = false;
    QByteArray m_gathered;
};
