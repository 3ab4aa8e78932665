// What drawing an SVG would cost is measured at the size it is drawn, before it is drawn: the
// program's own symbols and the store's icons are within the budget at the largest size an icon
// is drawn, pictures made to be slow to draw are over it,
// and the work of thick dashed strokes grows with the size they are drawn at. A picture over the
// budget is left out: nothing is drawn and the refusal is logged. The meter is a model of Qt's
// stroker and rasteriser, so its estimates are held against Qt's own drawing of the same
// pictures, made ones and random ones: the processor time of the real drawing stays within a
// wide factor of the estimate either way.
#include "tests/support/hostilesvgs.h"
#include "tests/support/pictures.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testfiles.h"
#include "ui/controls/svgdrawing.h"
#include "ui/controls/svgworkmeter.h"

#include <QApplication>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <vector>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

QByteArray asset(const char* rel)
{
    return readFile(sourcePath(QStringLiteral("assets/") + QLatin1String(rel)));
}

double workAt(const QByteArray& svg, const QSize& pixels)
{
    QSvgRenderer renderer(svg);
    EXPECT_TRUE(renderer.isValid());
    SvgWorkMeter meter(pixels);
    QPainter p(&meter);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
    p.end();
    return meter.work();
}

} // namespace

TEST(SvgWorkMeter, PicturesAreMeasuredAtTheSizeTheyAreDrawn)
{
    struct Row {
        const char* name;
        QByteArray svg;
        QSize pixels;
        bool within;
    };
    const std::vector<Row> rows {
        {"the power symbol at 512", asset("panel/power.svg"), {512, 512}, true},
        {"the mute symbol at 512", asset("panel/mute.svg"), {512, 512}, true},
        {"the store's settings icon at 512", asset("icons/store/IOT/settings.svg"), {512, 512}, true},
        {"the store's up icon at 512", asset("icons/store/IOT/up.svg"), {512, 512}, true},
        {"a dashed border at 512",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\"><rect x=\"2\" y=\"2\" width=\"60\" "
         "height=\"60\" fill=\"#3a7\" stroke=\"#000\" stroke-dasharray=\"2 1\"/></svg>",
         {512, 512},
         true},
        {"200 thick dashed lines at 16", dashedStrokesSvg(200), {16, 16}, false},
        {"20 thick dashed lines at 32", dashedStrokesSvg(20), {32, 32}, false},
        {"200 lines of outlined text at 128", strokedTextsSvg(200), {128, 128}, false},
        // Spikes of sharp miter joins from outside across the picture: each as long as its
        // reach, walked again by every band of rows the rasteriser splits the picture into.
        {"2,000 miter spikes from outside at 128", miterSpikesSvg(2000), {128, 128}, false},
        {"20,000 miter spikes from outside at 128", miterSpikesSvg(20000), {128, 128}, false},
        {"300 miter spikes from outside at 128", miterSpikesSvg(300), {128, 128}, false},
        {"the same turns with round joins at 128", miterSpikesSvg(2000, 5000, "round"), {128, 128}, true},
        {"the same turns with bevelled joins at 128", miterSpikesSvg(2000, 5000, "bevel"), {128, 128}, true},
        {"the same turns past the miter limit at 128", miterSpikesSvg(2000, 5000, "miter", 4000), {128, 128}, true},
        // Qt strokes a dash pattern too dense to see as a solid line.
        {"ten curves with dashes of 1e-5 at 16", tinyDashesSvg(), {16, 16}, true},
        {"ten curves with dashes of 1e-5 at 512", tinyDashesSvg(), {512, 512}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.svg.isEmpty());
        const double work = workAt(row.svg, row.pixels);
        EXPECT_GT(work, 0);
        EXPECT_EQ(work <= kMaxSvgDrawWork, row.within) << work << " units";
        QSvgRenderer renderer(row.svg);
        QString why;
        EXPECT_EQ(svgDrawsWithin(renderer, row.pixels, &why), row.within);
        EXPECT_EQ(why.isEmpty(), row.within) << why.toStdString();
    }
    // Dashes as thick as the picture: more rows for each of the same dashes.
    const double small = workAt(dashedStrokesSvg(2), {16, 16});
    const double large = workAt(dashedStrokesSvg(2), {128, 128});
    EXPECT_GT(large, 4 * small);
}

TEST(SvgWorkMeter, APictureOverTheBudgetIsLeftOutAndLogged)
{
    struct Row {
        const char* name;
        QByteArray svg;
        bool drawn;
    };
    const std::vector<Row> rows {
        {"a square",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"><rect width=\"8\" height=\"8\" "
         "fill=\"#22aa66\"/></svg>",
         true},
        {"a square under thick dashed lines",
         dashedStrokesSvg(20).replace(
             "viewBox=\"0 0 1000 1000\">",
             "viewBox=\"0 0 1000 1000\"><rect width=\"1000\" height=\"1000\" fill=\"#22aa66\"/>"),
         false},
    };
    RecordingLog log;
    TLogProvider* const before = logProvider();
    setLogProvider(&log);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        QSvgRenderer renderer(row.svg);
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        EXPECT_EQ(drawSvgWithin(renderer, p, QRectF(0, 0, 64, 64)), row.drawn);
        p.end();
        EXPECT_EQ(countPixels(image, image.rect(), [](QRgb c) { return qAlpha(c) > 0; }), row.drawn ? 64 * 64 : 0)
            << "all of the picture or nothing of it";
        int leftOut = 0;
        for (const LogCall& c : log.calls())
            leftOut += c.name == QLatin1String("SVG left out") && c.level == xWarn &&
                    c.value.toString().contains(QLatin1String("drawn at 64 x 64"))
                ? 1
                : 0;
        EXPECT_EQ(leftOut, row.drawn ? 0 : 1);
    }
    setLogProvider(before);
}

namespace {

double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The processor time of Qt's own drawing of `svg` into an image of `side` pixels, as the program
// draws it: the least of a few drawings when they are quick.
double realDrawingSeconds(const QByteArray& svg, int side)
{
    QSvgRenderer renderer(svg);
    double least = 0;
    for (int i = 0; i < 3; ++i) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const double start = threadSeconds();
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, side, side));
        p.end();
        const double spent = threadSeconds() - start;
        least = i == 0 ? spent : std::min(least, spent);
        if (least > 0.05)
            break;
    }
    return least;
}

// A random drawing of a few strokes and fills: lines and curves, inside the view box and far
// outside it, sharp turns, every join, cap and miter limit, dash patterns from invisible to
// coarse, and transforms.
QByteArray randomDrawing(std::mt19937& random)
{
    const auto pick = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    const auto oneOf = [&](std::initializer_list<const char*> names) {
        return QByteArray(*(names.begin() + std::uniform_int_distribution<size_t>(0, names.size() - 1)(random)));
    };
    const auto number = [](double v) { return QByteArray::number(v, 'g', 8); };
    QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16' viewBox='0 0 100 100'>";
    const int shapes = int(pick(1, 4));
    for (int s = 0; s < shapes; ++s) {
        QByteArray d = "M" + number(pick(-300, 400)) + " " + number(pick(-300, 400));
        const bool zigzag = pick(0, 1) < 0.4; // turns back on itself, sharply
        const int points = int(pick(2, 40));
        const double lean = std::pow(10, pick(-4, 0));
        for (int i = 0; i < points; ++i) {
            if (zigzag)
                d += " L" + number(i * lean + pick(0, lean / 10)) + " " + number(i % 2 ? -200 : pick(-50, 150));
            else if (pick(0, 1) < 0.3)
                d += " C" + number(pick(-300, 400)) + " " + number(pick(-300, 400)) + " " + number(pick(-300, 400)) +
                    " " + number(pick(-300, 400)) + " " + number(pick(-100, 200)) + " " + number(pick(-100, 200));
            else
                d += " L" + number(pick(-300, 400)) + " " + number(pick(-300, 400));
        }
        if (pick(0, 1) < 0.3)
            d += " Z";
        QByteArray shape = "<path d='" + d + "' fill='" + oneOf({"none", "none", "#3a7"}) + "' stroke='#000'" +
            " stroke-width='" + number(std::pow(10, pick(-1, 1.3))) + "' stroke-linejoin='" +
            oneOf({"miter", "miter", "round", "bevel"}) + "' stroke-linecap='" + oneOf({"butt", "round", "square"}) +
            "' stroke-miterlimit='" + oneOf({"1", "4", "10", "1000", "1000000"}) + "'";
        if (pick(0, 1) < 0.4) {
            QByteArray pattern;
            const int entries = int(pick(1, 33));
            const double size = std::pow(10, pick(-5, 1.3));
            for (int i = 0; i < entries; ++i)
                pattern += (i ? "," : "") + number(size * pick(0.1, 1));
            shape += " stroke-dasharray='" + pattern + "'";
        }
        if (pick(0, 1) < 0.4)
            shape += " transform='" +
                oneOf({"rotate(33 50 50)", "scale(0.2 3)", "skewX(60)", "scale(4)", "matrix(0.5 0.7 -1.2 0.3 40 10)"}) +
                "'";
        svg += shape + "/>";
    }
    return svg + "</svg>";
}

} // namespace

TEST(SvgWorkMeter, TheEstimateFollowsQtsRealDrawing)
{
    // What a unit of the meter may take of Qt's drawing, on a loaded machine: the budget counts
    // on at most about 55 ns; this allows ten times that, plus what setting up any drawing
    // costs. The other way, a unit takes at least a quarter of a nanosecond: an estimate far
    // above that refuses pictures that draw at once.
    constexpr double kMostSecondsPerUnit = 10 * 55e-9;
    constexpr double kLeastSecondsPerUnit = 0.25e-9;
    constexpr double kSetUpSeconds = 0.03;
    struct Row {
        QByteArray name;
        QByteArray svg;
        int side;
        bool made = true; // made to be measured here, however slow; else random
    };
    std::vector<Row> rows {
        {"the power symbol", asset("panel/power.svg"), 128},
        {"the front panel", asset("panel/frontpanel.svg"), 128},
        {"the store's settings icon", asset("icons/store/IOT/settings.svg"), 128},
        {"300 miter spikes from outside", miterSpikesSvg(300), 128},
        {"100 miter spikes reaching twice as far", miterSpikesSvg(100, 10000), 128},
        {"ten curves with dashes of 1e-5", tinyDashesSvg(), 128},
        {"ten curves with dashes of 0.01", tinyDashesSvg(10, 32, 0.01), 64},
        {"two thick dashed lines", dashedStrokesSvg(2), 32},
    };
    std::mt19937 random(20261214);
    for (int i = 0; i < 120; ++i)
        rows.push_back({"random drawing " + QByteArray::number(i), randomDrawing(random), 16 << (i % 4), false});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString() + " at " + std::to_string(row.side) + ": " +
                     row.svg.left(2000).toStdString());
        const double work = workAt(row.svg, {row.side, row.side});
        // A random picture far over the budget is never drawn: how slow it would be is not asked.
        if (!row.made && work > 4 * kMaxSvgDrawWork)
            continue;
        const double seconds = realDrawingSeconds(row.svg, row.side);
        EXPECT_LE(seconds, work * kMostSecondsPerUnit + kSetUpSeconds) << work << " units";
        EXPECT_LE(work * kLeastSecondsPerUnit, seconds + kSetUpSeconds) << work << " units";
    }
}
