// What drawing an SVG would cost is measured at the size it is drawn, before it is drawn: the
// program's own symbols and the store's icons are within the budget at the largest size an icon
// is drawn, pictures made to be slow to draw are over it,
// and the work of thick dashed strokes grows with the size they are drawn at. A picture over the
// budget is left out: nothing is drawn and the refusal is logged.
#include "tests/support/pictures.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testfiles.h"
#include "ui/controls/svgdrawing.h"
#include "ui/controls/svgworkmeter.h"

#include <QApplication>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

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
