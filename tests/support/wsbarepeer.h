#pragma once
// BarePeer: a WebSocket client on a bare socket, for side channel tests that need what Qt's
// client does not offer: a source address of the test's choice, pings left unanswered, frames
// sent on a timer of its own. Header only: its users link Qt Network, the support library not.
#include "tests/support/wsframes.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

class BarePeer {
public:
    // Connects from `from` (any address when null; on Linux every 127.x.y.z is the loopback's)
    // and asks for the upgrade at once. It reads the server's frames, answers pings when
    // `answersPings`, and sends a text frame every 300 ms when `talks`.
    BarePeer(const QUrl& url, bool answersPings, bool talks, const QHostAddress& from = {}) : m_answers(answersPings)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { read(); });
        if (!from.isNull())
            socket.bind(from);
        socket.connectToHost(url.host(), quint16(url.port()));
        socket.write("GET " + url.path().toUtf8() +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        if (talks) {
            QObject::connect(&talk, &QTimer::timeout,
                             [this] { send(0x1, R"({"Kind":"mktext","DataString":"tick"})"); });
            talk.start(300);
        }
    }
    bool upgraded() const { return m_upgraded; }
    // The status line of the answer to the upgrade; empty until it came.
    const QByteArray& statusLine() const { return m_status; }
    // Its id came (an "mkGuid" message).
    bool greeted() const { return m_greeted; }
    bool open() const { return socket.state() == QAbstractSocket::ConnectedState; }

    int pings = 0;
    int closeCode = 0; // of the server's close frame
    QTcpSocket socket;
    QTimer talk;

private:
    void send(unsigned char opcode, const QByteArray& payload) { socket.write(clientFrame(payload, true, opcode)); }
    void read()
    {
        m_in += socket.readAll();
        if (m_status.isEmpty()) {
            const qsizetype end = m_in.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            m_status = m_in.left(m_in.indexOf("\r\n"));
            m_upgraded = m_status.startsWith("HTTP/1.1 101");
            m_in.remove(0, end + 4);
        }
        // The server's frames: unmasked, none longer than a 16-bit length.
        while (m_upgraded && m_in.size() >= 2) {
            const int opcode = m_in[0] & 0x0f;
            qsizetype length = quint8(m_in[1]) & 0x7f;
            qsizetype head = 2;
            if (length == 126) {
                if (m_in.size() < 4)
                    return;
                length = (qsizetype(quint8(m_in[2])) << 8) | quint8(m_in[3]);
                head = 4;
            }
            if (m_in.size() < head + length)
                return;
            const QByteArray payload = m_in.mid(head, length);
            m_in.remove(0, head + length);
            if (opcode == 0x9) {
                ++pings;
                if (m_answers)
                    send(0xA, payload);
            } else if (opcode == 0x8 && payload.size() >= 2) {
                closeCode = (quint8(payload[0]) << 8) | quint8(payload[1]);
            } else if (opcode == 0x1 && payload.contains("mkGuid")) {
                m_greeted = true;
            }
        }
    }

    bool m_answers;
    bool m_upgraded = false;
    bool m_greeted = false;
    QByteArray m_status;
    QByteArray m_in;
};
