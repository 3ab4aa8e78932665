/*
 * Checks a PNG's chunk structure and keeps only the chunks needed to draw it. The bytes are walked
 * chunk by chunk from the signature to IEND, recording each kept chunk as a span. Anything
 * malformed, or a critical chunk outside the kept list, refuses the whole PNG with a reason. The
 * input is returned as it is when nothing was dropped; otherwise a copy is built from the
 * signature and the kept spans.
 */
#include "services/client/icons/pngchunks.h"

#include <QList>

#include <array>

namespace {
// The literal carries a terminating zero, so its byte count is given on its own.
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr qsizetype kPngSignatureBytes = 8;
// Length, type and CRC around each chunk's data.
constexpr qsizetype kPngChunkFrameBytes = 12;
// PNG lengths are at most 2^31 - 1.
constexpr quint32 kPngMaxChunkLength = 0x7FFFFFFFu;

// PNG numbers are big-endian.
quint32 pngU32(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// A chunk type is four ASCII letters; anything else refuses the PNG.
bool pngChunkTypeIsWellFormed(const char* type)
{
    for (int i = 0; i < 4; ++i) {
        const char c = type[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

bool pngChunkIsKept(const QByteArray& type)
{
    // Chunks outside this list are dropped when ancillary and refused when critical.
    static const std::array<QByteArray, 8> kept {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA", "cHRM", "sRGB"};
    for (const QByteArray& k : kept)
        if (type == k)
            return true;
    return false;
}
} // namespace

bool hasPngSignature(const QByteArray& data)
{
    return data.startsWith(QByteArray::fromRawData(kPngSignature, kPngSignatureBytes));
}

QByteArray pngDrawnChunks(const QByteArray& png, QString* why)
{
    // A refusal always returns an empty array, so an empty result means the PNG was refused; `why`
    // may be null.
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return QByteArray();
    };
    if (!hasPngSignature(png))
        return refuse(QStringLiteral("not a PNG (no PNG signature)"));

    // The chunks kept, as [offset, offset + length) spans of `png`; copied only when one is dropped.
    QList<std::pair<qsizetype, qsizetype>> spans;
    bool dropped = false;
    bool ended = false;
    qsizetype at = kPngSignatureBytes;
    while (!ended) {
        // Fewer than 12 bytes left: ending exactly at a chunk boundary means IEND never came,
        // otherwise a chunk is cut short.
        if (png.size() - at < kPngChunkFrameBytes)
            return refuse(at == png.size() ? QStringLiteral("the PNG has no IEND chunk")
                                           : QStringLiteral("the PNG ends inside a chunk at byte %1").arg(at));
        const char* head = png.constData() + at;
        const quint32 length = pngU32(head);
        if (length > kPngMaxChunkLength)
            return refuse(QStringLiteral("a PNG chunk at byte %1 declares %2 bytes").arg(at).arg(length));
        if (!pngChunkTypeIsWellFormed(head + 4))
            return refuse(QStringLiteral("a PNG chunk at byte %1 has a malformed type").arg(at));
        const QByteArray type(head + 4, 4);
        // Compared in 64 bits, so a length up to 2^31 - 1 cannot overflow the sum.
        if (qint64(length) > png.size() - at - kPngChunkFrameBytes)
            return refuse(QStringLiteral("the PNG chunk %1 at byte %2 declares %3 bytes, %4 are left")
                              .arg(QString::fromLatin1(type))
                              .arg(at)
                              .arg(length)
                              .arg(png.size() - at - kPngChunkFrameBytes));
        // The first chunk must be IHDR with its 13 data bytes.
        if (at == kPngSignatureBytes && (type != "IHDR" || length != 13))
            return refuse(QStringLiteral("the PNG does not begin with its header chunk"));
        const qsizetype next = at + kPngChunkFrameBytes + qsizetype(length);
        // A reader must refuse a critical chunk it does not know (an upper-case first letter).
        const bool critical = type[0] >= 'A' && type[0] <= 'Z';
        if (pngChunkIsKept(type))
            spans.append({at, next});
        else if (critical)
            return refuse(
                QStringLiteral("the PNG has a critical chunk of an unknown kind (%1)").arg(QString::fromLatin1(type)));
        else
            dropped = true;
        // Bytes after IEND are never read; they leave `at` short of the end and force a copy.
        ended = type == "IEND";
        at = next;
    }
    // Returned without copying only when every chunk was kept and IEND is the last byte.
    if (!dropped && at == png.size())
        return png;
    QByteArray out;
    // For signature, IHDR and one 100-byte IDAT and IEND: 8 + 25 + 112 + 12 = 157 bytes.
    qsizetype total = kPngSignatureBytes;
    for (const auto& [from, to] : spans)
        total += to - from;
    out.reserve(total);
    out.append(png.constData(), kPngSignatureBytes);
    for (const auto& [from, to] : spans)
        out.append(png.constData() + from, to - from);
    return out;
}
