/*
 * Follows client WebSocket frames across feed calls, gathering each header in m_head byte by byte
 * and skipping its payload through m_left. A frame whose second header byte lacks the mask bit
 * stops the scan with Unmasked.
 */
#include "services/host/net/clientframecheck.h"

#include <algorithm>

namespace {
constexpr unsigned char MaskBit = 0x80;
constexpr unsigned char LengthBits = 0x7f;
constexpr int MaskBytes = 4;

// The whole header's size, known once its first two bytes are.
int headerSize(const char* head)
{
    const int length = static_cast<unsigned char>(head[1]) & LengthBits;
    // Example: a second byte of 0xFE has length field 126, so the header is 2 + 2 + 4 = 8 bytes;
    // field 127 gives 14.
    return 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + MaskBytes;
}

quint64 payloadSize(const char* head)
{
    const int length = static_cast<unsigned char>(head[1]) & LengthBits;
    if (length < 126)
        return quint64(length);
    const int bytes = length == 126 ? 2 : 8;
    quint64 n = 0;
    for (int k = 0; k < bytes; ++k)
        n = (n << 8) | static_cast<unsigned char>(head[2 + k]);
    return n;
}
} // namespace

ClientFrameCheck::Verdict ClientFrameCheck::feed(const char* data, qint64 size)
{
    if (m_badAt >= 0) {
        m_badAt = 0;
        return Verdict::Unmasked;
    }
    qint64 i = 0;
    while (i < size) {
        if (m_left > 0) {
            const qint64 take = qint64(std::min<quint64>(m_left, quint64(size - i)));
            i += take;
            m_left -= quint64(take);
            continue;
        }
        // Where the frame began, counted from this call's data; a header begun in an earlier call
        // gives a negative value, so at most 0 is kept.
        const qint64 frameStart = i - m_have; // negative when the header began earlier
        m_head[m_have++] = data[i++];
        if (m_have < 2)
            continue;
        // The mask bit is known once two header bytes are in, before the rest of the header has
        // come.
        if (!(static_cast<unsigned char>(m_head[1]) & MaskBit)) {
            m_badAt = std::max<qint64>(0, frameStart);
            return Verdict::Unmasked;
        }
        if (m_have < headerSize(m_head))
            continue;
        m_left = payloadSize(m_head);
        // Once the header is whole, the payload size goes to m_left and the next byte after the
        // payload begins a new header.
        m_have = 0;
    }
    return Verdict::Go;
}
