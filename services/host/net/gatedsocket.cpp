#include "services/host/net/gatedsocket.h"

#include <cstring>

GatedSocket::GatedSocket(QTcpSocket* wire) : m_wire(wire)
{
    setPeerAddress(wire->peerAddress());
    setPeerPort(wire->peerPort());
    setLocalAddress(wire->localAddress());
    setLocalPort(wire->localPort());
    setSocketState(QAbstractSocket::ConnectedState);
    setOpenMode(QIODevice::ReadWrite);
    connect(wire, &QTcpSocket::bytesWritten, this, [this](qint64 n) { emit bytesWritten(n); });
    connect(wire, &QTcpSocket::disconnected, this, [this] { wireGone(); });
    connect(wire, &QObject::destroyed, this, [this] { wireGone(); });
}

GatedSocket::~GatedSocket()
{
    // The base class would end the connection through its own socket, which this one never had.
    setSocketState(QAbstractSocket::UnconnectedState);
    if (m_wire)
        m_wire->disconnectFromHost();
}

void GatedSocket::pass(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (m_at > 0 && m_at == m_in.size()) {
        m_in.clear();
        m_at = 0;
    }
    m_in.append(bytes);
    emit readyRead();
}

bool GatedSocket::passFrames(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return true;
    const ClientFrameCheck::Verdict v = m_frames.feed(bytes.constData(), bytes.size());
    if (v == ClientFrameCheck::Verdict::Go) {
        pass(bytes);
        return true;
    }
    pass(bytes.left(m_frames.badAt()));
    if (m_wire) {
        // Once the handshake has been answered the peer hears why (1002, a protocol error);
        // before, the connection just ends.
        if (m_wrote)
            m_wire->write(QByteArray::fromHex("880203ea"));
        m_wire->disconnectFromHost();
    }
    return false;
}

qint64 GatedSocket::bytesAvailable() const
{
    // Closed, nothing can be read: a reader that loops while bytes are available must stop.
    return isReadable() ? QTcpSocket::bytesAvailable() + (m_in.size() - m_at) : 0;
}

qint64 GatedSocket::bytesToWrite() const
{
    return m_wire ? m_wire->bytesToWrite() : 0;
}

bool GatedSocket::canReadLine() const
{
    return QTcpSocket::canReadLine() || (isReadable() && m_in.indexOf('\n', m_at) >= 0);
}

void GatedSocket::disconnectFromHost()
{
    if (m_wire)
        m_wire->disconnectFromHost();
    else
        wireGone();
}

qint64 GatedSocket::readData(char* data, qint64 maxSize)
{
    const qint64 n = qMin<qint64>(maxSize, m_in.size() - m_at);
    if (n == 0 && state() != QAbstractSocket::ConnectedState)
        return -1;
    std::memcpy(data, m_in.constData() + m_at, size_t(n));
    m_at += n;
    // Read whole: its memory goes now, not when the next request comes (a body may be large).
    if (m_at == m_in.size()) {
        m_in = QByteArray();
        m_at = 0;
    }
    return n;
}

qint64 GatedSocket::writeData(const char* data, qint64 size)
{
    if (!m_wire || m_wire->state() != QAbstractSocket::ConnectedState)
        return -1;
    m_wrote = true;
    return m_wire->write(data, size);
}

void GatedSocket::wireGone()
{
    if (state() == QAbstractSocket::UnconnectedState)
        return;
    // What was not read yet is dropped: nothing is answered on an ended connection.
    m_in.clear();
    m_at = 0;
    setSocketState(QAbstractSocket::UnconnectedState);
    emit stateChanged(QAbstractSocket::UnconnectedState);
    emit readChannelFinished();
    emit disconnected();
}
