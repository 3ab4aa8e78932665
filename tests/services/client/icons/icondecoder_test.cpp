// An icon's picture is decoded in the picture worker, no larger than icons are drawn, whatever size it declares: a
// 200-byte SVG that asks for 5600 x 5600 pixels and a one-colour PNG of 5600 x 5600 come out at
// most kMaxIconSide a side and still show their colour; a normal icon comes out as it is. The
// bitmap collection decodes an item where it is drawn, at the size it is drawn, and a caller's
// limit on decoded bytes holds. What a picture costs does not grow with what it carries: a PNG's
// text is never inflated (a deflate bomb in its text chunks decodes as a plain picture) and a
// broken chunk structure is refused; an SVG whose drawing would walk or draw too much is refused.
#include "services/client/icons/bitmapcollection.h"
#include "services/client/icons/icondecoder.h"
#include "services/client/icons/pictureworker.h"
#include "tests/support/hostilepictures.h"
#include "tests/support/peers/peerprocess.h"
#include "tests/support/pictures.h"
#include "tests/support/procstatus.h"
#include "ui/controls/svgdrawing.h"

#include <QBuffer>
#include <QColor>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <QFile>

#include <memory>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

// Pictures are decoded in the picture worker, as start-up has it; its SVG drawing is the UI
// library's bounded drawing (plugged in here too, for the decoder's own part in the worker).
QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    initSvgIconDrawing();
    setPictureWorkerProgram(PeerProcess::programPath(QStringLiteral("zelvo-pictures")));
    return new QGuiApplication(argc, argv);
}

namespace {

constexpr QRgb kGreen = 0xFF22AA66;

QByteArray hugeSvg(int w, int h)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 56 56\" "
                          "preserveAspectRatio=\"none\"><rect width=\"56\" height=\"56\" fill=\"#22aa66\"/></svg>")
        .arg(w)
        .arg(h)
        .toUtf8();
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return bytes;
}

// One colour, with a palette (decoded whole, then scaled) or in RGB (scaled while read).
QByteArray onePng(int w, int h, bool palette)
{
    if (palette) {
        QImage i(w, h, QImage::Format_Indexed8);
        i.setColorTable({kGreen});
        i.fill(0);
        return png(i);
    }
    QImage i(w, h, QImage::Format_RGB888);
    i.fill(QColor::fromRgb(kGreen));
    return png(i);
}

bool isGreen(QRgb p)
{
    return qAbs(qRed(p) - 0x22) <= 2 && qAbs(qGreen(p) - 0xAA) <= 2 && qAbs(qBlue(p) - 0x66) <= 2 && qAlpha(p) == 255;
}

} // namespace

TEST(IconDecoder, PicturesAreDecodedNoLargerThanIconsAreDrawn)
{
    struct Row {
        const char* name;
        QByteArray data;
        QByteArray format;
        QSize declared;
        QSize decoded;
    };
    const QByteArray smallSvg = hugeSvg(24, 24);
    const std::vector<Row> rows {
        {"an SVG of 200 bytes that declares 5600 x 5600", hugeSvg(5600, 5600), "svg", {5600, 5600}, {512, 512}},
        {"a wide SVG keeps its proportions", hugeSvg(5600, 700), "svg", {5600, 700}, {512, 64}},
        {"a PNG of 5600 x 5600 with a palette", onePng(5600, 5600, true), "png", {5600, 5600}, {512, 512}},
        {"a PNG of 5600 x 5600 in RGB", onePng(5600, 5600, false), "png", {5600, 5600}, {512, 512}},
        {"a tall PNG keeps its proportions", onePng(300, 6000, true), "png", {300, 6000}, {25, 512}},
        {"a normal SVG icon is decoded at its own size", smallSvg, "svg", {24, 24}, {24, 24}},
        {"a normal PNG icon is decoded at its own size", onePng(24, 24, false), "png", {24, 24}, {24, 24}},
        {"a PNG told by its content", onePng(5600, 5600, true), "", {5600, 5600}, {512, 512}},
        // 128 text chunks of 7.9 MB each once inflated (just under the most the PNG library inflates for one
        // chunk): a gigabyte of text to a reader that inflates them.
        {"a 16-pixel PNG with a deflate bomb in its text chunks",
         pngWithTextBombs(kGreen, 128, 7'900'000),
         "png",
         {16, 16},
         {16, 16}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_LE(row.data.size(), 1024 * 1024) << "under the icon cap on the wire";
        const DecodedIcon d = decodeIcon(row.data, row.format);
        EXPECT_TRUE(d.error.isEmpty()) << d.error.toStdString();
        EXPECT_EQ(d.declared, row.declared);
        ASSERT_EQ(d.image.size(), row.decoded);
        EXPECT_TRUE(d.image.textKeys().isEmpty()) << "the picture's text is not read";
        EXPECT_LE(d.image.sizeInBytes(), qint64(kMaxIconSide) * kMaxIconSide * 4);
        // Drawn, not an empty picture of the right size.
        const QImage argb = d.image.convertToFormat(QImage::Format_ARGB32);
        for (const QPoint& p :
             {QPoint(0, 0), QPoint(argb.width() / 2, argb.height() / 2), QPoint(argb.width() - 1, argb.height() - 1)})
            EXPECT_TRUE(isGreen(argb.pixel(p))) << p.x() << "," << p.y() << " " << std::hex << argb.pixel(p);
    }
}

TEST(IconDecoder, WhatCannotBeDecodedSmallIsRefused)
{
    struct Row {
        const char* name;
        QByteArray data;
        QByteArray format;
        qint64 maxBytes;
        bool overLimit;
        const char* error;
    };
    const std::vector<Row> rows {
        // 8200 x 8200 with a palette: 67 MB whole before it could be scaled.
        {"a palette PNG too large to decode whole", onePng(8200, 8200, true), "png", -1, false, "too large to decode"},
        {"a picture over the caller's limit", hugeSvg(5600, 5600), "svg", 512 * 512 * 4 - 1, true, "bytes"},
        {"PNG bytes under an SVG name", onePng(24, 24, false), "svg", -1, false, "not well-formed"},
        {"SVG bytes under a PNG name", hugeSvg(5600, 5600), "png", -1, false, "size"},
        {"not a picture", "just text", "png", -1, false, "size"},
        // The chunk structure, as the reader would walk it.
        {"a PNG whose text chunk runs past the end",
         pngWithChunksAfterHeader(onePng(24, 24, false), QByteArray::fromHex("00100000") + "tEXtComment"), "png", -1,
         false, "declares"},
        {"a PNG whose chunk declares more than 2^31 bytes",
         pngWithChunksAfterHeader(onePng(24, 24, false), QByteArray::fromHex("ffffffff") + "tEXt"), "png", -1, false,
         "declares"},
        {"a PNG without its end chunk", onePng(24, 24, false).chopped(12), "png", -1, false, "no IEND"},
        {"a PNG that ends inside a chunk", onePng(24, 24, false).chopped(5), "png", -1, false, "ends inside a chunk"},
        {"a PNG that does not begin with its header chunk",
         onePng(24, 24, false).left(8) + pngChunk("tEXt", QByteArray("a\0b", 3)) + onePng(24, 24, false).mid(8), "png",
         -1, false, "header chunk"},
        {"a PNG with a critical chunk of an unknown kind",
         pngWithChunksAfterHeader(onePng(24, 24, false), pngChunk("ABCD", "x")), "png", -1, false, "unknown kind"},
        {"a PNG with a chunk type that is not letters",
         pngWithChunksAfterHeader(onePng(24, 24, false), pngChunk("t3Xt", "x")), "png", -1, false, "malformed type"},
        // Users' pictures are named "users\\<ID>.jpg": whatever they hold, only the JPEG reader sees it.
        {"a PNG with a deflate bomb in its text under a JPEG name", pngWithTextBombs(kGreen, 128, 7'900'000), "jpg", -1,
         false, "size"},
        // What drawing an SVG walks and draws.
        {"an SVG whose nested <use> elements walk 10^11 rectangles", nestedUsesSvg(11), "svg", -1, false,
         "walks more than"},
        {"an SVG of 3,000 lines of outlined text", strokedTextsSvg(3000), "svg", -1, false, "characters of text"},
        {"an SVG of 20 thick dashed lines", dashedStrokesSvg(20), "svg", -1, false, "units of work"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DecodedIcon d = decodeIcon(row.data, row.format, QSize(kMaxIconSide, kMaxIconSide), row.maxBytes);
        EXPECT_TRUE(d.image.isNull());
        EXPECT_EQ(d.overLimit, row.overLimit);
        EXPECT_TRUE(d.error.contains(QLatin1String(row.error))) << d.error.toStdString();
    }
    // Exactly the limit is taken.
    EXPECT_FALSE(
        decodeIcon(hugeSvg(5600, 5600), "svg", QSize(kMaxIconSide, kMaxIconSide), 512 * 512 * 4).image.isNull());
}

TEST(IconDecoder, TheCollectionDecodesWhereItemsAreDrawnAndHoldsItsLimit)
{
    BitmapCollection bc;
    const BitmapItem* svg = bc.add(QStringLiteral("s"), hugeSvg(5600, 5600), QStringLiteral("huge.svg"));
    ASSERT_NE(svg, nullptr);
    EXPECT_TRUE(svg->isSvg());
    EXPECT_EQ(svg->data, hugeSvg(5600, 5600)) << "the text is kept as it came";
    EXPECT_EQ(svg->size, QSize(5600, 5600));
    const BitmapItem* raster = bc.add(QStringLiteral("p"), onePng(5600, 5600, true), QStringLiteral("huge.png"));
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(raster->size, QSize(5600, 5600));
    EXPECT_TRUE(raster->drawn.isNull()) << "nothing is decoded before it is drawn";
    // What the two can take once drawn, each at most kMaxIconSide a side.
    EXPECT_EQ(bc.decodedBytes(), 2LL * 512 * 512 * 4);

    // Drawn at 24 x 24: decoded at that size, and kept for the next draw.
    for (const BitmapItem* item : {svg, raster}) {
        SCOPED_TRACE(item->name.toStdString());
        const QImage small = item->picture(QSize(24, 24));
        ASSERT_EQ(small.size(), QSize(24, 24));
        EXPECT_TRUE(isGreen(small.convertToFormat(QImage::Format_ARGB32).pixel(12, 12)));
        EXPECT_EQ(item->picture(QSize(24, 24)).cacheKey(), small.cacheKey());
        EXPECT_EQ(item->picture(QSize(4000, 4000)).size(), QSize(512, 512)) << "never larger than the bound";
    }
    const BitmapItem* normal = bc.add(QStringLiteral("n"), onePng(24, 24, false), QStringLiteral("n.png"));
    EXPECT_EQ(normal->picture(QSize(48, 48)).size(), QSize(24, 24)) << "never larger than it declares";
    EXPECT_EQ(normal->pictureBytes(), 24 * 24 * 4);

    EXPECT_THROW(bc.add(QStringLiteral("over"), hugeSvg(5600, 5600), QStringLiteral("o.svg"), 1024), IconDecodeLimit);
    EXPECT_THROW(bc.add(QStringLiteral("bad"), "not a picture", QStringLiteral("b.png")), std::runtime_error);
    EXPECT_EQ(bc.Count(), 3) << "nothing refused is added";
    EXPECT_EQ(bc.find(QStringLiteral("over")), nullptr);
}

namespace {
// The calling process's processor time so far, in milliseconds.
qint64 ownCpuMs()
{
    rusage use {};
    getrusage(RUSAGE_SELF, &use);
    return qint64(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000 +
        (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000;
}

// Sets this process's peak resident size back to the present one; false where the system does not allow it.
bool resetOwnPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

} // namespace

// What a hostile picture costs the program is bounded whatever it holds: the program does the
// cheap checks, the worker the rest under the system's limits. Here, in the program: a fraction of
// a second of processor time and a few megabytes; the picture refused (the readers that hold the
// whole picture before they decode it, by the size it declares) or drawn no larger than an icon.
TEST(IconDecoder, AHostilePictureCostsTheProgramLittleWhateverItHolds)
{
    ASSERT_FALSE(pictureWorkerProgram().isEmpty());
    const bool peakKnown = resetOwnPeak();
    for (const HostilePicture& row : hostilePictures()) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.data.isEmpty());
        ASSERT_LE(row.data.size(), 1024 * 1024) << "under the icon cap on the wire";
        // The worker's start is no part of the picture's cost.
        ASSERT_TRUE(decodeIcon(hugeSvg(24, 24), "svg").error.isEmpty());
        resetOwnPeak();
        const qint64 rssBefore = residentKiB(getpid());
        const qint64 cpuBefore = ownCpuMs();
        for (const QSize& bound : {QSize(kMaxIconSide, kMaxIconSide), QSize(128, 128)}) {
            const DecodedIcon d = decodeIcon(row.data, row.format, bound);
            if (*row.refusal) {
                EXPECT_TRUE(d.error.contains(QLatin1String(row.refusal))) << d.error.toStdString();
            }
            if (d.image.isNull()) {
                EXPECT_FALSE(d.error.isEmpty()) << "a refusal says why";
            } else {
                EXPECT_LE(d.image.width(), bound.width());
                EXPECT_LE(d.image.height(), bound.height());
            }
        }
        BitmapCollection bc;
        try {
            if (const BitmapItem* item = bc.add(QStringLiteral("hostile"), row.data,
                                                QStringLiteral("hostile.") + QString::fromLatin1(row.format)))
                item->picture(QSize(48, 48));
        } catch (const std::exception&) {
            // refused: the collection holds nothing
        }
        const qint64 cpuMs = ownCpuMs() - cpuBefore;
        EXPECT_LT(cpuMs, 500) << "processor time of the program itself";
        if (peakKnown) {
            const qint64 grewKiB = peakResidentKiB(getpid()) - rssBefore;
            EXPECT_LT(grewKiB, 64 * 1024) << "the program's resident size rose by " << grewKiB << " KiB";
        }
        RecordProperty(std::string(row.tag) + "CpuMs", int(cpuMs));
    }
}

// The limits themselves: a job that runs past its processor time is ended by the program watching
// it, or else by the system (SIGXCPU), one that asks for more memory than its
// address space holds fails there; the worker is started again where it was ended, and the
// program goes on with the next picture.
TEST(IconDecoder, TheWorkerIsEndedPastItsLimitsAndStartedAgain)
{
    ASSERT_FALSE(pictureWorkerProgram().isEmpty());
    const PictureWorkerLimits defaults = pictureWorkerLimits();
    struct Row {
        const char* name;
        PictureWorkerLimits limits;
        QByteArray data;
        QByteArray format;
        const char* refusal;
    };
    PictureWorkerLimits byWatch = defaults;
    byWatch.jobMs = 60000; // only the processor time the program watches ends it
    PictureWorkerLimits bySystem = defaults;
    // The program waits on; the system's processor-time limit ends it.
    bySystem.jobMs = 60000;
    bySystem.jobCpuMs = 60000;
    PictureWorkerLimits byMemory = defaults;
    byMemory.addressSpaceBytes = 0; // set below, from the worker's own size
    const std::vector<Row> rows {
        // A gigabyte of picture data deflated a thousandfold: seconds of inflating that no check
        // before it models.
        {"past its processor time, as the program watches it", byWatch, zeroPng(16000, 16000, false), "png",
         "took more than 1000 ms of processor time"},
        {"past its processor time, as the system bounds it", bySystem, zeroPng(16000, 16000, false), "png",
         "ended while decoding"},
        // 8000 x 8000 with a palette: just under the whole-decode bound, 64 MB held at once.
        // Refused as a picture that could not be read, or by the worker's end: either way, within it.
        {"past its address space", byMemory, onePng(8000, 8000, true), "png", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PictureWorkerLimits limits = row.limits;
        if (limits.addressSpaceBytes == 0) {
            setPictureWorkerLimits(defaults);
            startPictureWorker();
            ASSERT_TRUE(decodeIcon(hugeSvg(24, 24), "svg").error.isEmpty());
            const qint64 size = statusKiB(pictureWorkerPid(), "VmSize");
            ASSERT_GT(size, 0);
            limits.addressSpaceBytes = size * 1024 + 48LL * 1024 * 1024;
        }
        setPictureWorkerLimits(limits);
        ASSERT_TRUE(decodeIcon(hugeSvg(24, 24), "svg").error.isEmpty()) << "the worker starts within its limits";
        const qint64 pid = pictureWorkerPid();
        const int restarts = pictureWorkerRestarts();
        const DecodedIcon d = decodeIcon(row.data, row.format, QSize(128, 128));
        EXPECT_TRUE(d.image.isNull());
        EXPECT_TRUE(d.error.contains(QLatin1String(row.refusal))) << d.error.toStdString();
        EXPECT_FALSE(d.error.isEmpty());
        if (*row.refusal) {
            EXPECT_EQ(pictureWorkerRestarts(), restarts + 1);
            EXPECT_NE(pictureWorkerPid(), pid) << "a new worker";
            EXPECT_EQ(::kill(pid_t(pid), 0), -1) << "the old one is gone";
        }
        const DecodedIcon next = decodeIcon(hugeSvg(5600, 5600), "svg", QSize(24, 24));
        EXPECT_EQ(next.image.size(), QSize(24, 24)) << next.error.toStdString();
    }
    setPictureWorkerLimits(defaults);
}
