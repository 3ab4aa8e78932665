#pragma once
// ClientFrameCheck: follows the frames a WebSocket client sends, so that an unmasked one is caught.
// A client must mask every frame it sends (RFC 6455 5.1) and the server must close a connection
// that does not; Qt's WebSocket reader takes such frames as they are, so the listener reads the
// frame headers itself before it lets a byte through. Only headers are read: payloads are
// counted past.
#include <QtGlobal>

class ClientFrameCheck {
public:
    enum class Verdict { Go, Unmasked };

    // The next bytes of the connection after its upgrade. On Unmasked, badAt() says where the
    // unmasked frame begins in these bytes (0 when it began in earlier ones): the bytes before
    // it may go on, none from there on; the check reads nothing more.
    Verdict feed(const char* data, qint64 size);
    qint64 badAt() const { return m_badAt; }

private:
    char m_head[14] {}; // the header of the frame under way (its longest form)
    int m_have = 0;
    quint64 m_left = 0; // payload bytes still to pass
    qint64 m_badAt = -1;
};
