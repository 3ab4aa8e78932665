// A PNG from outside reaches Qt's reader as the chunks that draw it, in their order: text of
// every kind, a compressed colour profile and the other ancillary chunks are dropped, and so is
// anything after the end; transparency and the fixed-size colour chunks stay. A picture with
// nothing to drop comes back as it came. The chunks kept are read back by an independent walk.
#include "services/client/icons/pngchunks.h"
#include "tests/support/pictures.h"

#include <QByteArrayList>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The chunk types of `png`, in order, as its length fields lead from one to the next.
QByteArrayList chunkTypes(const QByteArray& png)
{
    QByteArrayList types;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto* u = reinterpret_cast<const uchar*>(png.constData() + at);
        const qsizetype length = (qsizetype(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) | u[3];
        types << png.mid(at + 4, 4);
        at += 12 + length;
    }
    return types;
}

bool samePixels(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

// A palette PNG of one colour; Qt writes its transparency as a tRNS chunk.
QByteArray paletteWithTransparency()
{
    QImage i(4, 4, QImage::Format_Indexed8);
    i.setColorTable({qRgba(0x22, 0xAA, 0x66, 0x80)});
    i.fill(0);
    return encodedImage(i);
}

} // namespace

TEST(PngChunks, OnlyTheChunksThatDrawThePictureAreKept)
{
    const QByteArray plain = solidImage(0xFF22AA66);
    const QByteArray palette = paletteWithTransparency();
    ASSERT_TRUE(chunkTypes(palette).contains("tRNS"));
    const QByteArray gamma = pngChunk("gAMA", QByteArray::fromHex("0000b18f"));
    const QByteArray srgb = pngChunk("sRGB", QByteArray(1, '\0'));
    const QByteArray text = pngChunk("tEXt", QByteArray("Comment\0hello", 13));
    const QByteArray itext = pngChunk("iTXt", QByteArray("Comment\0\0\0\0\0hello", 17));
    const QByteArray profile = pngChunk("iCCP", QByteArray("icc\0\0", 5) + QByteArray(64, 'x'));
    const QByteArray time = pngChunk("tIME", QByteArray::fromHex("07e80c0e000000"));
    const QByteArray size = pngChunk("pHYs", QByteArray::fromHex("00000b1300000b1301"));
    const QByteArray privateChunk = pngChunk("prVt", "anything");
    struct Row {
        const char* name;
        QByteArray png;
        QByteArrayList kept;
    };
    const std::vector<Row> rows {
        {"a plain picture", plain, {"IHDR", "IDAT", "IEND"}},
        // Qt writes a physical size with it, which draws nothing.
        {"a palette and its transparency", palette, {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}},
        {"text of every kind and a compressed text bomb",
         pngWithChunksAfterHeader(pngWithTextBombs(0xFF22AA66, 2, 1 << 20), text + itext),
         {"IHDR", "IDAT", "IEND"}},
        {"colour chunks stay, a compressed profile goes",
         pngWithChunksAfterHeader(plain, gamma + srgb + profile),
         {"IHDR", "gAMA", "sRGB", "IDAT", "IEND"}},
        {"time, physical size and a private chunk",
         pngWithChunksAfterHeader(plain, time + size + privateChunk),
         {"IHDR", "IDAT", "IEND"}},
        {"bytes after the end", plain + text + "trailing bytes", {"IHDR", "IDAT", "IEND"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString why;
        const QByteArray out = pngDrawnChunks(row.png, &why);
        EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        EXPECT_EQ(chunkTypes(out), row.kept);
        if (chunkTypes(row.png) == row.kept) {
            EXPECT_EQ(out, row.png);
            EXPECT_TRUE(out.isSharedWith(row.png)) << "nothing to drop: not copied";
        }
        // What is kept is kept whole: the pixels are the picture's own.
        EXPECT_TRUE(samePixels(QImage::fromData(out), QImage::fromData(row.png)));
    }
}
