/*
 * Captures a window's picture and writes it as a PNG whose pixel data is stored, not compressed.
 * PngSink buffers output and keeps the CRC of the open chunk. StoredStream wraps the raw rows in
 * zlib stored blocks with an Adler-32 trailer. Because encodedSize gives the IDAT length in
 * advance, rows are streamed one at a time and the whole file is never held in memory.
 * writeWindowPicture writes to a temporary file and renames it over the target only once
 * everything has succeeded.
 */
#include "app/windows/windowpicture.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QTemporaryFile>
#include <QWidget>
#include <QWindow>

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace {

// A stored block's LEN field is 16 bits wide.
constexpr qsizetype kStoredBlockMax = 65535;
constexpr qsizetype kWriteBuffer = 64 * 1024;

// Bytes to a device through one reused buffer, with the CRC of the current PNG chunk.
class PngSink {
public:
    explicit PngSink(QIODevice& out) : m_out(out) { m_buffer.reserve(kWriteBuffer); }

    void put(const char* data, qsizetype n)
    {
        // The CRC covers every byte put since beginChunk reset it, which is the chunk type and
        // data but not the length.
        m_crc = crc32_z(m_crc, reinterpret_cast<const Bytef*>(data), size_t(n));
        while (n > 0) {
            // Bytes fill the buffer up to 64 KiB and it is written out each time it fills; larger
            // inputs pass through in pieces.
            const qsizetype part = std::min(n, kWriteBuffer - m_buffer.size());
            m_buffer.append(data, part);
            data += part;
            n -= part;
            if (m_buffer.size() == kWriteBuffer)
                flush();
        }
    }

    void putBigEndian(quint32 value)
    {
        const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        put(bytes, 4);
    }

    void beginChunk(const char type[4], quint32 length)
    {
        putBigEndian(length);
        m_crc = crc32_z(0, nullptr, 0);
        put(type, 4);
    }

    void endChunk() { putBigEndian(quint32(m_crc)); }

    bool flush()
    {
        // After one short write m_ok stays false, and later buffers are discarded so the failure
        // reaches the final flush.
        if (m_ok && !m_buffer.isEmpty())
            m_ok = m_out.write(m_buffer) == m_buffer.size();
        m_buffer.clear();
        return m_ok;
    }

private:
    QIODevice& m_out;
    QByteArray m_buffer;
    uLong m_crc = 0;
    bool m_ok = true;
};

// A zlib stream of stored blocks: deflate's framing around the raw bytes, nothing compressed.
class StoredStream {
public:
    StoredStream(PngSink& sink, qsizetype rawSize) : m_sink(sink), m_rawLeft(rawSize)
    {
        // Deflate with a 32 KiB window, no dictionary, the fastest level; 0x7801 is a multiple of 31.
        m_sink.put("\x78\x01", 2);
    }

    static qsizetype encodedSize(qsizetype rawSize)
    {
        // Two header bytes, five per block, the raw bytes and four Adler bytes. For 100000 raw
        // bytes that is 2 blocks, giving 2+10+100000+4 = 100016. For 0 bytes, one empty block
        // gives 11.
        const qsizetype blocks = std::max<qsizetype>(1, (rawSize + kStoredBlockMax - 1) / kStoredBlockMax);
        return 2 + blocks * 5 + rawSize + 4;
    }

    void add(const char* data, qsizetype n)
    {
        // Blocks open lazily as bytes arrive. add must receive exactly rawSize bytes in total, or
        // the blocks would not match encodedSize.
        m_adler = adler32_z(m_adler, reinterpret_cast<const Bytef*>(data), size_t(n));
        while (n > 0) {
            if (m_blockLeft == 0)
                openBlock();
            const qsizetype part = std::min(n, m_blockLeft);
            m_sink.put(data, part);
            m_blockLeft -= part;
            m_rawLeft -= part;
            data += part;
            n -= part;
        }
    }

    void finish()
    {
        // An empty stream still needs one final block, which encodedSize counts.
        if (m_blocks == 0)
            openBlock();
        m_sink.putBigEndian(quint32(m_adler));
    }

private:
    void openBlock()
    {
        const qsizetype len = std::min(m_rawLeft, kStoredBlockMax);
        // The block that reaches the end of rawSize carries the final flag.
        const bool last = len == m_rawLeft;
        // Byte 0 holds BFINAL with block type 00 (stored), followed by LEN little-endian and its
        // one's complement. For len 1 that is 01 00 FE FF.
        const char header[5] = {char(last ? 1 : 0), char(len & 0xff), char(len >> 8), char(~len & 0xff),
                                char((~len >> 8) & 0xff)};
        m_sink.put(header, 5);
        m_blockLeft = len;
        ++m_blocks;
    }

    PngSink& m_sink;
    qsizetype m_rawLeft;
    qsizetype m_blockLeft = 0;
    int m_blocks = 0;
    uLong m_adler = adler32_z(0, nullptr, 0);
};

} // namespace

QImage windowPicture(QWidget* window)
{
    QWindow* handle = window->windowHandle();
    QBackingStore* store = window->backingStore();
    if (handle && handle->isExposed() && store && store->paintDevice() &&
        store->paintDevice()->devType() == QInternal::Image) {
        // Pending repaints are delivered first so the backing store holds the current picture. The
        // size check in device pixels rejects a store left over from another size; otherwise grab
        // renders the widget.
        QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
        const QImage painted = *static_cast<QImage*>(store->paintDevice());
        if (painted.size() == window->size() * window->devicePixelRatio())
            return painted;
    }
    return window->grab().toImage();
}

bool writeUncompressedPng(const QImage& image, QIODevice& out)
{
    if (image.isNull())
        return false;
    // These formats read as one QRgb per pixel; any other format is converted first. Alpha is
    // dropped because colour type 2 has none.
    const bool readable = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32 ||
        image.format() == QImage::Format_ARGB32_Premultiplied;
    const QImage pixels = readable ? image : image.convertToFormat(QImage::Format_RGB32);
    const int width = pixels.width();
    const int height = pixels.height();
    // Each row is one filter byte plus 3 bytes per pixel, so a width of 966 gives 2899 bytes.
    const qsizetype rowBytes = 1 + qsizetype(width) * 3;
    const qsizetype rawSize = rowBytes * height;

    PngSink sink(out);
    sink.put("\x89PNG\r\n\x1a\n", 8);
    sink.beginChunk("IHDR", 13);
    sink.putBigEndian(quint32(width));
    sink.putBigEndian(quint32(height));
    // 8 bits per sample, colour type 2 (RGB), deflate, adaptive filtering, no interlace.
    sink.put("\x08\x02\x00\x00\x00", 5);
    sink.endChunk();

    // The chunk length must precede its data, hence the size computed in advance.
    sink.beginChunk("IDAT", quint32(StoredStream::encodedSize(rawSize)));
    StoredStream stream(sink, rawSize);
    QByteArray row(rowBytes, Qt::Uninitialized);
    // The filter byte is written once; only the pixel bytes change per row.
    row[0] = 0; // filter type: none
    for (int y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        char* to = row.data() + 1;
        for (int x = 0; x < width; ++x) {
            *to++ = char(qRed(from[x]));
            *to++ = char(qGreen(from[x]));
            *to++ = char(qBlue(from[x]));
        }
        stream.add(row.constData(), rowBytes);
    }
    stream.finish();
    sink.endChunk();

    sink.beginChunk("IEND", 0);
    sink.endChunk();
    return sink.flush();
}

bool writeWindowPicture(const QImage& image, const QString& file)
{
    QTemporaryFile out(file + QStringLiteral(".XXXXXX"));
    // The file is flushed before the rename so the renamed file is complete.
    const bool ok = out.open() && writeUncompressedPng(image, out) && out.flush() &&
        std::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(file).constData()) == 0;
    // On failure the temporary file is deleted; on success it already carries the target's name
    // and is kept.
    out.setAutoRemove(!ok);
    return ok;
}
