// The check of a WebSocket client's frames: masked frames of every length form go through, an
// unmasked one is caught where it begins, whichever pieces the bytes come in.
#include "services/host/net/clientframecheck.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <vector>

namespace {
using V = ClientFrameCheck::Verdict;

// One frame as a client sends it: FIN and the opcode, the length in its shortest form, the mask
// key when masked, and the payload (left as it is: the check never reads it).
QByteArray frame(qint64 payload, bool masked, unsigned char opcode = 0x1)
{
    QByteArray f;
    f.append(char(0x80 | opcode));
    const char maskBit = masked ? char(0x80) : char(0);
    if (payload < 126) {
        f.append(char(maskBit | char(payload)));
    } else if (payload <= 0xffff) {
        f.append(char(maskBit | 126));
        f.append(char(payload >> 8));
        f.append(char(payload & 0xff));
    } else {
        f.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            f.append(char((payload >> shift) & 0xff));
    }
    if (masked)
        f.append("\x12\x34\x56\x78", 4);
    // A payload that would read as an unmasked header if the check lost its place.
    f.append(QByteArray(payload, '\x81'));
    return f;
}

TEST(ClientFrameCheckTest, Table)
{
    struct Row {
        const char* name;
        QByteArray stream;
        V verdict;
        qint64 badAt; // when Unmasked, fed whole
    };
    const QByteArray small = frame(5, true);
    const QByteArray medium = frame(300, true);
    const QByteArray large = frame(70000, true);
    const std::vector<Row> rows {
        {"a masked text frame", small, V::Go, -1},
        {"an empty masked frame (a close without a code)", frame(0, true, 0x8), V::Go, -1},
        {"masked frames of the 16-bit and 64-bit length forms", medium + large + small, V::Go, -1},
        {"an unmasked first frame", frame(5, false), V::Unmasked, 0},
        {"an unmasked control frame", small + frame(0, false, 0x9), V::Unmasked, small.size()},
        {"an unmasked frame after long masked ones", medium + large + frame(300, false), V::Unmasked,
         medium.size() + large.size()},
        {"a masked frame cut short", large.left(large.size() - 1), V::Go, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClientFrameCheck whole;
        EXPECT_EQ(whole.feed(row.stream.constData(), row.stream.size()), row.verdict);
        if (row.verdict == V::Unmasked) {
            EXPECT_EQ(whole.badAt(), row.badAt);
        }
        // Byte by byte, as a slow peer sends it: the same verdict, and nothing after it passes.
        ClientFrameCheck bytes;
        V v = V::Go;
        qsizetype i = 0;
        for (; i < row.stream.size() && v == V::Go; ++i)
            v = bytes.feed(row.stream.constData() + i, 1);
        EXPECT_EQ(v, row.verdict);
        if (row.verdict == V::Unmasked) {
            EXPECT_EQ(i, row.badAt + 2) << "caught at the second byte of the frame";
            EXPECT_EQ(bytes.feed(small.constData(), small.size()), V::Unmasked);
            EXPECT_EQ(bytes.badAt(), 0);
        }
    }
}
} // namespace
