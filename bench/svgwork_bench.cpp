// What drawing an SVG costs against what the work meter says it costs, for ordinary icons and for
// pictures made to be slow to draw, at several sizes. The reference is the plain drawing: the
// document straight through QSvgRenderer into an image. "Bounded" is the program's drawing: the
// meter's walk first, then the drawing when the work is within the budget. Counters: `work` the
// meter's units, `ns_per_work` the plain drawing's time per unit (the budget's time is
// kMaxSvgDrawWork times the largest of these), `drawn` whether the bounded drawing drew.
// The pictures include miter spikes thrown across the picture from outside it and dash patterns
// too dense to see (which Qt strokes solid). "FirstFilter" is what every SVG from outside goes
// through before any drawing (svgOwnContent: the byte-level pass, then one read), measured
// against the plain read of the same bytes by Qt's XML reader, on pictures made to make that
// read or the SVG reader slow; counter `refused` whether the filter refused the picture.
#include "services/client/icons/svgowncontent.h"
#include "tests/support/hostilesvgs.h"
#include "tests/support/pictures.h"
#include "ui/controls/svgdrawing.h"
#include "ui/controls/svgworkmeter.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace {

QByteArray asset(const char* name)
{
    QFile f(QStringLiteral(ZELVO_SOURCE_DIR "/assets/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray svgOf(const QByteArray& viewBox, const QByteArray& body)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"" + viewBox + "\">" + body +
        "</svg>";
}

QByteArray repeated(int n, const std::function<QByteArray(int)>& one)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += one(i);
    return out;
}

struct Family {
    const char* name;
    QByteArray svg;
};

const std::vector<Family>& families()
{
    static const std::vector<Family> all {
        {"store_up_icon", asset("icons/store/IOT/up.svg")},
        {"panel_art", asset("panel/frontpanel.svg")},
        {"dashed_round_20", dashedStrokesSvg(20)},
        {"dashed_butt_zigzag_4",
         svgOf("0 0 1000 1000",
               repeated(4,
                        [](int) {
                            return QByteArray(
                                "<path d=\"M0 0 L1000 50 L0 100 L1000 150 L0 200 L1000 250 L0 300\" stroke=\"#000\" "
                                "stroke-width=\"900\" fill=\"none\" stroke-dasharray=\"1\"/>");
                        }))},
        {"dashed_thin_border",
         svgOf("0 0 64 64",
               "<rect x=\"2\" y=\"2\" width=\"60\" height=\"60\" fill=\"none\" "
               "stroke=\"#000\" stroke-width=\"1\" stroke-dasharray=\"2 1\"/>")},
        {"stroked_texts_200", strokedTextsSvg(200)},
        {"filled_texts_200",
         svgOf("0 0 1000 1000",
               repeated(200,
                        [](int i) {
                            return "<text x=\"0\" y=\"" + QByteArray::number(i * 5) + "\" font-size=\"300\">" +
                                QByteArray(34, 'W') + "</text>";
                        }))},
        {"full_rects_2000",
         svgOf("0 0 10 10",
               repeated(2000, [](int) { return QByteArray("<rect width=\"10\" height=\"10\" fill=\"#3a7\"/>"); }))},
        {"small_circles_5000",
         svgOf("0 0 100 100",
               repeated(5000,
                        [](int i) {
                            return "<circle cx=\"" + QByteArray::number(i % 100) + "\" cy=\"" +
                                QByteArray::number(i / 50) + "\" r=\"1\" fill=\"#3a7\"/>";
                        }))},
        {"thick_curves_200",
         svgOf("0 0 100 100",
               repeated(200,
                        [](int i) {
                            return "<path d=\"M0 " + QByteArray::number(i % 100) +
                                " C 30 -50 70 150 100 50\" stroke=\"#000\" stroke-width=\"40\" "
                                "stroke-linecap=\"round\" fill=\"none\"/>";
                        }))},
        {"gradient_rects_500",
         svgOf(
             "0 0 10 10",
             "<defs><radialGradient id=\"g\" cx=\"5\" cy=\"5\" r=\"5\" gradientUnits=\"userSpaceOnUse\"><stop offset=\"0\" stop-color=\"#fff\"/><stop "
             "offset=\"1\" stop-color=\"#3a7\"/></radialGradient></defs>" +
                 repeated(500, [](int) { return QByteArray("<rect width=\"10\" height=\"10\" fill=\"url(#g)\"/>"); }))},
        {"picture_draws_64",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"16\" "
         "height=\"16\" viewBox=\"0 0 10 10\"><defs><image id=\"i\" width=\"10\" height=\"10\" "
         "xlink:href=\"data:image/png;base64," +
             solidImage(0xFF22AA66, "PNG", QSize(1024, 1024)).toBase64() + "\"/></defs>" +
             repeated(64, [](int) { return QByteArray("<use xlink:href=\"#i\"/>"); }) + "</svg>"},
        // About a megabyte of path data in one path.
        {"huge_path_60000",
         svgOf("0 0 100 100",
               "<path fill=\"#3a7\" stroke=\"#000\" d=\"M0 0" +
                   repeated(30000,
                            [](int i) {
                                return " l" + QByteArray::number(i % 7 + 1) + " 3 l-" + QByteArray::number(i % 5 + 1) +
                                    " -3";
                            }) +
                   "Z\"/>")},
        {"miter_spikes_300", miterSpikesSvg(300)},
        {"round_joins_2000", miterSpikesSvg(2000, 5000, "round")},
        {"tiny_dashes_10", tinyDashesSvg()},
        {"dense_dashes_10", tinyDashesSvg(10, 32, 0.01)},
        {"zigzag_fill_2000",
         svgOf("0 0 100 100",
               "<path fill=\"#3a7\" d=\"M0 0" +
                   repeated(1000,
                            [](int i) {
                                return " L100 " + QByteArray::number(i % 100) + " L0 " +
                                    QByteArray::number((i + 1) % 100);
                            }) +
                   "Z\"/>")},
    };
    return all;
}

QImage imageOf(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

double meteredWork(QSvgRenderer& renderer, int side)
{
    SvgWorkMeter meter(QSize(side, side));
    QPainter p(&meter);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, side, side));
    p.end();
    return meter.work();
}

// The reference: the document drawn straight into an image.
void BM_PlainDrawing(benchmark::State& state, const Family& family)
{
    const int side = int(state.range(0));
    QSvgRenderer renderer(family.svg);
    double seconds = 0;
    for (auto _ : state) {
        QImage image = imageOf(side);
        const auto start = std::chrono::steady_clock::now();
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, side, side));
        p.end();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(image.constBits());
    }
    const double work = meteredWork(renderer, side);
    state.counters["work"] = work;
    state.counters["ns_per_work"] = work > 0 ? seconds * 1e9 / double(state.iterations()) / work : 0;
}

// The program's drawing: measured, then drawn when within the budget.
void BM_BoundedDrawing(benchmark::State& state, const Family& family)
{
    const int side = int(state.range(0));
    QSvgRenderer renderer(family.svg);
    bool drawn = false;
    for (auto _ : state) {
        QImage image = imageOf(side);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        drawn = drawSvgWithin(renderer, p, QRectF(0, 0, side, side));
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["drawn"] = drawn ? 1 : 0;
}

const std::vector<Family>& filterFamilies()
{
    static const std::vector<Family> all {
        {"store_up_icon", asset("icons/store/IOT/up.svg")},
        {"panel_art", asset("panel/frontpanel.svg")},
        {"attributes_20000", manyAttributesSvg(20000)},
        {"duplicate_ids_10000_uses_9000", duplicateIdUsesSvg(10000, 9000, 0)},
        {"duplicate_ids_45000_uses_31000", duplicateIdUsesSvg(45000, 31000)},
        {"gradient_stops_256", gradientStopsSvg(256)},
        {"gradient_stops_44000", gradientStopsSvg(44000)},
        {"empty_groups_99000", emptyGroupsSvg(99000)},
    };
    return all;
}

// The reference: the same bytes read once by Qt's XML reader, as the SVG reader would read them.
void BM_PlainRead(benchmark::State& state, const Family& family)
{
    for (auto _ : state) {
        QXmlStreamReader xml(family.svg);
        qint64 tokens = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
    }
}

// The program's first filter.
void BM_FirstFilter(benchmark::State& state, const Family& family)
{
    bool refused = false;
    for (auto _ : state) {
        const QByteArray own = svgOwnContent(family.svg);
        refused = own.isEmpty();
        benchmark::DoNotOptimize(own.constData());
    }
    state.counters["refused"] = refused ? 1 : 0;
}

void registerAll()
{
    for (const Family& f : filterFamilies()) {
        benchmark::RegisterBenchmark((std::string("PlainRead/") + f.name).c_str(),
                                     [&f](benchmark::State& s) { BM_PlainRead(s, f); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("FirstFilter/") + f.name).c_str(),
                                     [&f](benchmark::State& s) { BM_FirstFilter(s, f); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const Family& f : families()) {
        // The slow pictures once at each size: one drawing takes seconds.
        const bool slow = QByteArray(f.name).startsWith("dashed_round") ||
            QByteArray(f.name).startsWith("dashed_butt") || QByteArray(f.name).startsWith("stroked_texts") ||
            QByteArray(f.name).startsWith("miter_spikes") || QByteArray(f.name).startsWith("dense_dashes");
        for (const int side : {32, 128, 512}) {
            auto* plain = benchmark::RegisterBenchmark((std::string("PlainDrawing/") + f.name).c_str(),
                                                       [&f](benchmark::State& s) { BM_PlainDrawing(s, f); });
            plain->Arg(side)->Unit(benchmark::kMillisecond)->UseRealTime();
            if (slow)
                plain->Iterations(1);
            benchmark::RegisterBenchmark((std::string("BoundedDrawing/") + f.name).c_str(),
                                         [&f](benchmark::State& s) { BM_BoundedDrawing(s, f); })
                ->Arg(side)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
