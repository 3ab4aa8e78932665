#pragma once
// GatedSocket: the socket the host's HTTP and WebSocket sides read when the listener checks the bytes first.
// It stands for a connection whose bytes the listener reads itself (the wire) and passes on once
// it has checked them: its readers see only what was passed, and what they write goes to the
// wire. The wire's end is its end. Lives on the wire's thread.
#include "services/host/net/clientframecheck.h"

#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>

class GatedSocket : public QTcpSocket {
public:
    explicit GatedSocket(QTcpSocket* wire);
    ~GatedSocket() override;

    // Bytes for the readers; readyRead follows.
    void pass(const QByteArray& bytes);
    // WebSocket frames from the client, after its upgrade request: what comes before an
    // unmasked frame is passed, and then the wire is closed (false; nothing more is passed).
    bool passFrames(const QByteArray& bytes);

    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    bool canReadLine() const override;
    void disconnectFromHost() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    void wireGone();

    QPointer<QTcpSocket> m_wire;
    QByteArray m_in; // passed and not read yet, from m_at
    qsizetype m_at = 0;
    bool m_wrote = false; // something was written through this socket: the upgrade was answered
    ClientFrameCheck m_frames;
};
