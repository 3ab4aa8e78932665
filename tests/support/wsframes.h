#pragma once
// clientFrame(): a WebSocket frame written by hand as a client sends it, for tests that talk to a
// server over a bare socket.
#include <QByteArray>

// One whole frame: FIN and the opcode (0x1 text, 0x9 ping, 0xA pong, ...), the length in its
// shortest form, and the payload masked with a fixed key, or (against RFC 6455) not masked.
inline QByteArray clientFrame(const QByteArray& payload, bool masked = true, unsigned char opcode = 0x1)
{
    QByteArray f;
    f.append(char(0x80 | opcode));
    const char maskBit = masked ? char(0x80) : char(0);
    const qsizetype n = payload.size();
    if (n < 126) {
        f.append(char(maskBit | char(n)));
    } else if (n < 65536) {
        f.append(char(maskBit | 126));
        f.append(char(n >> 8));
        f.append(char(n & 0xff));
    } else {
        f.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            f.append(char((quint64(n) >> shift) & 0xff));
    }
    if (!masked)
        return f + payload;
    const char key[4] = {'\x3c', '\x5a', '\xa5', '\x17'};
    f.append(key, 4);
    const qsizetype at = f.size();
    f.append(payload);
    char* p = f.data() + at;
    for (qsizetype i = 0; i < n; ++i)
        p[i] = char(p[i] ^ key[i % 4]);
    return f;
}
