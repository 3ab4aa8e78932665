// A side-channel peer's "mkinit" introductions (tWSSClient::addInfo): one introduction of n
// Name=Value lines onto a peer that keeps n lines already, every new name sorting before the kept
// ones (each new line goes in front: the costly case for a sorted list), against the plainest way
// to the same sorted list: splitting the text, putting its lines beside the kept ones and sorting
// all of them once, without regard to case. The peer is unbounded here. Sizes 1k, 10k and 60k
// lines (60k is about what one frame holds) so that the growth can be read (Complexity fits it);
// the rate counts the lines of the introduction.
#include "core/reflection/reflect.h"
#include "services/host/ws/twssclient.h"

#include <QRegularExpression>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {
// n lines whose names begin with the prefix, in name order.
QString introduction(const QString& prefix, int n)
{
    QString s;
    s.reserve(n * 16);
    for (int i = 0; i < n; ++i)
        s += prefix + QStringLiteral("%1=%2\r\n").arg(i, 6, 10, QLatin1Char('0')).arg(i % 97);
    return s;
}

void BM_AddInfo(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString kept = introduction(QStringLiteral("z"), n);
    const QString added = introduction(QStringLiteral("a"), n);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<tWSSClient> peer(newObject<tWSSClient>());
        peer->addInfo(kept);
        state.ResumeTiming();
        peer->addInfo(added);
        state.PauseTiming();
        benchmark::DoNotOptimize(peer->getinfo().size());
        peer.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetComplexityN(n);
}

void BM_SortAll(benchmark::State& state)
{
    const int n = int(state.range(0));
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    const QStringList kept = introduction(QStringLiteral("z"), n).split(breaks, Qt::SkipEmptyParts);
    const QString added = introduction(QStringLiteral("a"), n);
    const auto before = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
    for (auto _ : state) {
        QStringList all = kept;
        all += added.split(breaks, Qt::SkipEmptyParts);
        std::stable_sort(all.begin(), all.end(), before);
        benchmark::DoNotOptimize(all.constData());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetComplexityN(n);
}
} // namespace

BENCHMARK(BM_AddInfo)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_SortAll)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
