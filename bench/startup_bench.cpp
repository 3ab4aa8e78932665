// Start-up to the first state: the program from its start until its window shows the first
// state of the amplifier (read, or "not answering"), beside a one-label Qt program of the same
// build until its first window, in the same run. Each run starts the program afresh, offscreen,
// and ends when the window is written as a picture (ZELVO_SCREENSHOT); the time is the wall
// time to that point and peak_rss_mib the peak resident size then (worker_peak_rss_mib that of
// the picture worker the program started, where it has one). The program runs against the
// project's fixtures on loopback (amplifier simulator, log peer, file and icon service; the
// table and DNS services on the file service, which answers 404, as ./run does), or with every
// peer refusing. Each case starts once before it is timed, so the icon cache is warm.
//
//   ZELVO_TOOLS_DIR=build/tools unshare -rn sh -c 'ip link set lo up && build/bench/startup_bench'
//
// With ZELVO_STARTUP_BASELINE=<another zelvo-remote> the Baseline cases run that binary in the
// same rounds, for a before/after pair.
#include "tests/support/procstatus.h"
#include "tests/support/peers/fsfixture.h"
#include "tests/support/peers/transport_logpeer.h"
#include "tests/support/peers/zvsimprocess.h"
#include "tests/support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

QString buildDir()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(".."));
}

QString programPath()
{
    return QDir(buildDir()).filePath(QStringLiteral("app/zelvo-remote"));
}

QString labelPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("startup_label"));
}

// The peers of one case and the home the program runs in, made once per case.
struct Scene {
    std::unique_ptr<TestHome> home;
    std::unique_ptr<ZvSimProcess> sim;
    std::unique_ptr<LogPeerProcess> log;
    std::unique_ptr<FsFixtureProcess> files;
    QTemporaryDir fixtureDir;
    QString failure;
};

enum class Peers { None, Fixtures, Refusing };

std::unique_ptr<Scene> makeScene(Peers peers)
{
    auto s = std::make_unique<Scene>();
    s->home = std::make_unique<TestHome>();
    if (peers == Peers::None)
        return s;
    if (peers == Peers::Refusing) {
        s->home->writeSetting(QStringLiteral("(tZVCFG).json"), R"({"host":"127.0.0.1","port":9})");
        s->home->writeLoopbackLogHost();
        s->home->writeLoopbackServices();
        return s;
    }
    s->sim = std::make_unique<ZvSimProcess>();
    s->log = std::make_unique<LogPeerProcess>();
    s->files = std::make_unique<FsFixtureProcess>();
    const QString root = QDir(s->fixtureDir.path()).filePath(QStringLiteral("files"));
    const QString ca = QDir(s->fixtureDir.path()).filePath(QStringLiteral("ca"));
    QDir().mkpath(root);
    QDir().mkpath(ca);
    const QString icons = QDir(QStringLiteral(ZELVO_SOURCE_DIR)).filePath(QStringLiteral("assets/icons/store"));
    if (!s->sim->start() || !s->log->start() || !s->files->start(root, ca, icons)) {
        s->failure = s->sim->errorString() + u' ' + s->log->errorString() + u' ' + s->files->errorString();
        return s;
    }
    s->home->writeSetting(QStringLiteral("(tZVCFG).json"),
                          QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(s->sim->port()).toUtf8());
    s->home->writeLoopbackLogHost(s->log->port());
    const QJsonObject services {
        {QStringLiteral("fileService"), s->files->base()},  {QStringLiteral("iconBase"), s->files->iconBase()},
        {QStringLiteral("iconRoot"), s->files->iconRoot()}, {QStringLiteral("caFile"), s->files->caFile()},
        {QStringLiteral("tableService"), s->files->base()}, {QStringLiteral("dnsService"), s->files->base()}};
    s->home->writeSetting(QStringLiteral("(tServicesCFG).json"),
                          QJsonDocument(services).toJson(QJsonDocument::Compact));
    return s;
}

struct Run {
    double seconds = 0;
    qint64 peakKiB = -1;
    qint64 workerPeakKiB = 0;
    QString failure;
};

// The peak resident size of the picture worker that `pid` started; 0 when it has none.
qint64 workerPeakKiB(qint64 pid)
{
    const qint64 worker = childNamed(pid, "zelvo-pictures");
    return worker > 0 ? qMax<qint64>(0, peakResidentKiB(worker)) : 0;
}

// One start of `program` until its window is written; the process is ended then.
Run startOnce(const QString& program, Scene& scene)
{
    Run run;
    const QString shot = scene.home->file(QStringLiteral("first.png"));
    QFile::remove(shot);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZELVO_HOME"), scene.home->path());
    env.insert(QStringLiteral("ZELVO_SCREENSHOT"), shot);
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(scene.home->file(QStringLiteral("program.err")));
    QElapsedTimer clock;
    clock.start();
    p.start(program, {});
    if (!p.waitForStarted(5000)) {
        run.failure = p.errorString();
        return run;
    }
    // The picture is written whole (a rename), so its name appearing is the end.
    while (!QFile::exists(shot) && clock.elapsed() < 30000 && p.state() == QProcess::Running) {
        if (scene.log) {
            scene.log->settle(1);
            scene.log->takeRecords();
        } else {
            QThread::usleep(500);
        }
    }
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.peakKiB = peakResidentKiB(p.processId());
    run.workerPeakKiB = workerPeakKiB(p.processId());
    if (!QFile::exists(shot))
        run.failure = QStringLiteral("no window within 30 s: ") + QString::fromUtf8(p.readAllStandardError());
    p.kill();
    p.waitForFinished(5000);
    return run;
}

void skip(benchmark::State& state, const QString& why)
{
    static std::string text; // the library may keep the pointer until the case is reported
    text = why.toStdString();
    state.SkipWithError(text.c_str());
}

void startup(benchmark::State& state, const QString& program, Peers peers)
{
    const std::unique_ptr<Scene> scene = makeScene(peers);
    if (!scene->failure.isEmpty()) {
        skip(state, scene->failure);
        return;
    }
    if (const Run warm = startOnce(program, *scene); !warm.failure.isEmpty()) {
        skip(state, warm.failure);
        return;
    }
    qint64 peak = 0;
    qint64 workerPeak = 0;
    for (auto _ : state) {
        const Run run = startOnce(program, *scene);
        if (!run.failure.isEmpty()) {
            skip(state, run.failure);
            return;
        }
        state.SetIterationTime(run.seconds);
        peak = qMax(peak, run.peakKiB);
        workerPeak = qMax(workerPeak, run.workerPeakKiB);
    }
    state.counters["peak_rss_mib"] = double(peak) / 1024.0;
    state.counters["worker_peak_rss_mib"] = double(workerPeak) / 1024.0;
}

void BM_OneLabel(benchmark::State& state)
{
    startup(state, labelPath(), Peers::None);
}

void BM_ProgramWithFixtures(benchmark::State& state)
{
    startup(state, programPath(), Peers::Fixtures);
}

void BM_ProgramAllRefusing(benchmark::State& state)
{
    startup(state, programPath(), Peers::Refusing);
}

// Another build of the program (ZELVO_STARTUP_BASELINE, e.g. a copy made before a change),
// run alternately with this build's so that both meet the same load.
void BM_BaselineWithFixtures(benchmark::State& state)
{
    startup(state, qEnvironmentVariable("ZELVO_STARTUP_BASELINE"), Peers::Fixtures);
}

void BM_BaselineAllRefusing(benchmark::State& state)
{
    startup(state, qEnvironmentVariable("ZELVO_STARTUP_BASELINE"), Peers::Refusing);
}

void add(const char* name, void (*fn)(benchmark::State&))
{
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
}

// Alternated, so that a change of the machine's load meets every case alike.
void registerAll()
{
    const bool baseline = !qEnvironmentVariableIsEmpty("ZELVO_STARTUP_BASELINE");
    for (int round = 0; round < 5; ++round) {
        if (baseline) {
            add("BM_BaselineWithFixtures", BM_BaselineWithFixtures);
            add("BM_BaselineAllRefusing", BM_BaselineAllRefusing);
        }
        add("BM_OneLabel", BM_OneLabel);
        add("BM_ProgramWithFixtures", BM_ProgramWithFixtures);
        add("BM_ProgramAllRefusing", BM_ProgramAllRefusing);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("ZELVO_TOOLS_DIR"))
        qputenv("ZELVO_TOOLS_DIR", QDir(buildDir()).filePath(QStringLiteral("tools")).toUtf8());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
