// The main window's icon set against the file and icon service fixture (tools/fsfixture) on
// loopback: the service settings as start-up applies them, the window's creation filling the
// icon cache with the IOT set (each folder listed once, over one connection) and its volume
// buttons drawing the cached pictures, and a service that refuses or never answers leaving the
// window with the program's own pictures.
#include "amplifier/tzvcfg.h"
#include "app/windows/tmf.h"
#include "app/tservicescfg.h"
#include "core/io/httptransfer.h"
#include "core/persistence/xj.h"
#include "services/client/icons/xpi.h"
#include "services/client/base/txdataconnection.h"
#include "services/client/icons/txicons.h"
#include "tests/app/capturelog.h"
#include "tests/support/procstatus.h"
#include "tests/support/peers/peerprocess.h"
#include "tests/support/peers/fsfixture.h"
#include "tests/support/peers/suitefixture.h"
#include "tests/support/peers/transport_logpeer.h"
#include "tests/support/peers/zvsimprocess.h"
#include "tests/support/hostilepictures.h"
#include "tests/support/pictures.h"
#include "tests/support/refusingport.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"
#include "ui/controls/iconsource.h"
#include "ui/controls/svgsymbol.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

QString assets(const QString& rel)
{
    return sourcePath(QStringLiteral("assets/icons/") + rel);
}

// The picture a symbol of the button's size draws from `svg`: the button must look like this.
QImage drawn(const QByteArray& svg, QSize size)
{
    SvgSymbol reference;
    reference.setSvg(svg);
    reference.resize(size);
    return reference.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage drawn(SvgSymbol* button)
{
    return button->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

struct Endpoints {
    QString fileService, iconBase, iconRoot, caFile;
};

} // namespace

class IconSetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (FsFixtureProcess::toolsDir().isEmpty())
            return;
        startSuiteFixture(s_dir, s_fixture);
    }
    static void TearDownTestSuite()
    {
        s_fixture.reset();
        s_dir.reset();
    }

    void SetUp() override
    {
        if (!s_fixture)
            GTEST_SKIP() << "ZELVO_TOOLS_DIR is not set";
        initJsonFacade();
        ASSERT_TRUE(s_fixture->clear());
    }

    void TearDown() override
    {
        window.reset();
        destroyCfg();
        destroyServicesCfg();
        // Back to the built-in values, so no later test inherits a peer that is gone.
        setHttpCaFile(QString());
        setFrameworkServiceURI(QString::fromLatin1(tServicesCFG::kDefaultFileService));
        setXpiBase(QString::fromLatin1(tServicesCFG::kDefaultIconBase));
        setIconServerRoot(QString::fromLatin1(tServicesCFG::kDefaultIconRoot));
    }

    static Endpoints fixtureEndpoints()
    {
        return {s_fixture->base(), s_fixture->iconBase(), s_fixture->iconRoot(), s_fixture->caFile()};
    }

    // The settings file as a user or ./run writes it, through an independent JSON writer.
    void writeServices(const Endpoints& e)
    {
        const QJsonObject o {{QStringLiteral("fileService"), e.fileService},
                             {QStringLiteral("iconBase"), e.iconBase},
                             {QStringLiteral("iconRoot"), e.iconRoot},
                             {QStringLiteral("caFile"), e.caFile},
                             {QStringLiteral("tableService"), noTables()}};
        ASSERT_TRUE(
            home.writeSetting(QStringLiteral("(tServicesCFG).json"), QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }

    // The Plexo table service the window reads: a loopback port that refuses, so that no
    // window of these tests reaches for the built-in host.
    static QString noTables()
    {
        static RefusingPort refusing;
        return QStringLiteral("https://127.0.0.1:%1/api").arg(refusing.port());
    }

    // As start-up does it: the settings in force, then the window.
    void makeWindow(const Endpoints& e)
    {
        writeServices(e);
        applyServicesCfg();
        window = std::make_unique<TMF>();
    }

    TestHome home;
    CaptureLog log;
    std::unique_ptr<TMF> window;
    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<FsFixtureProcess> s_fixture;
};

TEST_F(IconSetTest, ServiceSettingsAreReadAndPutInForce)
{
    struct Row {
        const char* name;
        QByteArray file; // empty: no settings file
        Endpoints expected;
    };
    const Endpoints defaults {QString::fromLatin1(tServicesCFG::kDefaultFileService),
                              QString::fromLatin1(tServicesCFG::kDefaultIconBase),
                              QString::fromLatin1(tServicesCFG::kDefaultIconRoot), QString()};
    const std::vector<Row> rows {
        {"no file: the built-in values", QByteArray(), defaults},
        {"every endpoint set",
         R"({"fileService":"https://127.0.0.1:4443/api","iconBase":"https://127.0.0.1:4443/icons/","iconRoot":"S:\\test\\icons","caFile":"/tmp/ca.pem"})",
         {QStringLiteral("https://127.0.0.1:4443/api"), QStringLiteral("https://127.0.0.1:4443/icons/"),
          QStringLiteral("S:\\test\\icons"), QStringLiteral("/tmp/ca.pem")}},
        {"a file naming one endpoint keeps the others built in",
         R"({"fileService":"https://127.0.0.1:4443/api"})",
         {QStringLiteral("https://127.0.0.1:4443/api"), defaults.iconBase, defaults.iconRoot, QString()}},
        {"an unreadable file keeps the built-in values", "{\"fileService\":", defaults},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(home.file(QStringLiteral("CFG/(tServicesCFG).json")));
        if (!row.file.isEmpty()) {
            ASSERT_TRUE(home.writeSetting(QStringLiteral("(tServicesCFG).json"), row.file));
        }
        destroyServicesCfg();
        const tServicesCFG& s = applyServicesCfg();
        EXPECT_EQ(servicesCfg(), &s);
        EXPECT_EQ(frameworkServiceURI(), row.expected.fileService);
        EXPECT_EQ(xpiBase(), row.expected.iconBase);
        EXPECT_EQ(iconServerRoot(), row.expected.iconRoot);
        EXPECT_EQ(httpCaFile(), row.expected.caFile);
    }
    // The built-in hosts are names of ours, never a loopback or private address.
    for (const char* d : {tServicesCFG::kDefaultFileService, tServicesCFG::kDefaultIconBase})
        EXPECT_TRUE(QString::fromLatin1(d).contains(QLatin1String(".zelvo.example"))) << d;
}

TEST_F(IconSetTest, CreationFillsTheCacheAndTheButtonsDrawTheCachedPictures)
{
    makeWindow(fixtureEndpoints());
    ASSERT_NE(window->icons(), nullptr);
    const txIcons& set = *window->icons();
    EXPECT_EQ(set.RootPath, QStringLiteral("IOT"));

    // Every PNG and SVG of the store's IOT folder is in the cache, byte for byte, fetched once.
    const QString store = assets(QStringLiteral("store/IOT"));
    QStringList expected =
        QDir(store).entryList({QStringLiteral("*.png"), QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(set.Icons().size(), size_t(expected.size()));
    EXPECT_EQ(filesBelow(home.file(QStringLiteral("xicons/127.0.0.1/IOT"))), expected);
    QMap<QByteArray, int> fetched;
    for (const FsFixtureRequest& r : s_fixture->requests())
        // The Plexo pictures are the user manager's own set.
        if (r.target.startsWith("/icons/") && !r.target.startsWith("/icons/PlexoSystem/"))
            fetched[r.method + ' ' + r.target + ' ' + QByteArray::number(r.status)] += 1;
    for (const QString& name : expected) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(readFile(home.file(QStringLiteral("xicons/127.0.0.1/IOT/") + name)), readFile(store + u'/' + name));
        EXPECT_EQ(fetched.value("GET /icons/IOT/" + name.toUtf8() + " 200"), 1);
    }
    EXPECT_EQ(fetched.size(), expected.size()) << "nothing but the set's icons is fetched";
    // Nothing is asked twice, and the whole creation goes over one connection.
    int listings = 0;
    for (const FsFixtureRequest& r : s_fixture->requests())
        listings += r.operation() == "GetItems" ? 1 : 0;
    EXPECT_EQ(listings, 2) << "the window's set and the Plexo pictures, each folder listed once";
    EXPECT_EQ(s_fixture->connections(), 1);

    // The panel's pictures come from the cache; the store's differ from the program's own, so
    // the source shows.
    struct Picture {
        const char* name;
        SvgSymbol* button;
    };
    for (const Picture& p : {Picture {"up", window->bVolUP}, Picture {"down", window->bVolDown},
                             Picture {"upg", nullptr}, Picture {"downg", nullptr}}) {
        SCOPED_TRACE(p.name);
        const QString file = QString::fromLatin1(p.name) + QStringLiteral(".svg");
        const QByteArray cached = readFile(store + u'/' + file);
        ASSERT_NE(cached, readFile(assets(file)));
        EXPECT_EQ(IconSource::svg(QString::fromLatin1(p.name) + QStringLiteral("-svg")), cached);
        if (p.button) {
            EXPECT_EQ(drawn(p.button), drawn(cached, p.button->size()));
        }
    }

    // The window's set leaves with the window; the program's own pictures stand in again.
    window.reset();
    EXPECT_EQ(IconSource::svg(QStringLiteral("up-svg")), readFile(assets(QStringLiteral("up.svg"))));
}

TEST_F(IconSetTest, AnUnreachableServiceLeavesTheProgramsOwnPictures)
{
    struct Row {
        const char* name;
        quint16 port;
    };
    const RefusingPort nobody;
    const std::vector<Row> rows {
        {"connection refused", nobody.port()},
        {"connection accepted, never answered", s_fixture->silentPort()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString host = QStringLiteral("https://127.0.0.1:%1").arg(row.port);
        makeWindow({host + QStringLiteral("/api"), host + QStringLiteral("/icons/"), s_fixture->iconRoot(),
                    s_fixture->caFile()});
        ASSERT_NE(window->icons(), nullptr);
        EXPECT_TRUE(window->icons()->Icons().empty());
        EXPECT_TRUE(filesBelow(home.file(QStringLiteral("xicons"))).isEmpty());
        for (SvgSymbol* button : {window->bVolUP, window->bVolDown}) {
            const QString file = button == window->bVolUP ? QStringLiteral("up.svg") : QStringLiteral("down.svg");
            EXPECT_FALSE(button->isEmpty());
            EXPECT_EQ(drawn(button), drawn(readFile(assets(file)), button->size())) << file.toStdString();
        }
        EXPECT_EQ(
            log.countStartingWith(QStringLiteral("warn: icons = the icon set IOT could not be loaded from ") + host), 1)
            << log.lines().join(u'\n').toStdString();
        window.reset();
        destroyCfg();
    }
    EXPECT_EQ(s_fixture->requests().size(), 0) << "the fixture's own port was never asked";
}

TEST_F(IconSetTest, AnIconHostThatDoesNotAnswerCostsOneRequest)
{
    // The file service lists the set; the icon host takes connections and never answers.
    const QString silentHost = QStringLiteral("https://127.0.0.1:%1").arg(s_fixture->silentPort());
    QElapsedTimer t;
    t.start();
    makeWindow({s_fixture->base(), silentHost + QStringLiteral("/icons/"), s_fixture->iconRoot(), s_fixture->caFile()});
    EXPECT_LT(t.elapsed(), 8000) << "about the limit of one request, not one per icon";
    ASSERT_NE(window->icons(), nullptr);
    EXPECT_TRUE(window->icons()->Ready);
    EXPECT_EQ(window->icons()->Icons().size(), size_t(1)) << "the rest of the set is skipped";
    EXPECT_EQ(window->icons()->loadedCount(), 0);
    EXPECT_TRUE(filesBelow(home.file(QStringLiteral("xicons"))).isEmpty());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("warn: icons = 0 icons of IOT in the cache")), 1)
        << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(log.countStartingWith(QStringLiteral("warn: icons = the icon host does not answer")), 1)
        << log.lines().join(u'\n').toStdString();
    for (SvgSymbol* button : {window->bVolUP, window->bVolDown}) {
        const QString file = button == window->bVolUP ? QStringLiteral("up.svg") : QStringLiteral("down.svg");
        EXPECT_EQ(drawn(button), drawn(readFile(assets(file)), button->size())) << file.toStdString();
    }
    int listed = 0, icons = 0;
    for (const FsFixtureRequest& r : s_fixture->requests()) {
        listed += r.operation() == "GetItems" ? 1 : 0;
        icons += r.target.startsWith("/icons/") ? 1 : 0;
    }
    EXPECT_GE(listed, 1);
    EXPECT_EQ(icons, 0) << "the fixture's own icon host was never asked";
}

TEST_F(IconSetTest, SetsLargerThanTheCapsAreCut)
{
    // Settings a user would write: two icons at most.
    const Endpoints e = fixtureEndpoints();
    const QJsonObject o {{QStringLiteral("fileService"), e.fileService},
                         {QStringLiteral("iconBase"), e.iconBase},
                         {QStringLiteral("iconRoot"), e.iconRoot},
                         {QStringLiteral("caFile"), e.caFile},
                         {QStringLiteral("iconMaxCount"), 2},
                         {QStringLiteral("connectLimitMs"), 1500},
                         {QStringLiteral("tableService"), noTables()}};
    ASSERT_TRUE(
        home.writeSetting(QStringLiteral("(tServicesCFG).json"), QJsonDocument(o).toJson(QJsonDocument::Compact)));
    applyServicesCfg();
    EXPECT_EQ(iconPassLimits().maxCount, 2);
    EXPECT_EQ(iconPassLimits().budgetMs, 3000);
    EXPECT_EQ(serviceConnectLimitMs(), 1500);
    window = std::make_unique<TMF>();
    ASSERT_NE(window->icons(), nullptr);
    EXPECT_EQ(window->icons()->loadedCount(), 2);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("icons = 2 icons of IOT in the cache")), 1)
        << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(log.countStartingWith(QStringLiteral("warn: icons = the set holds more than 2 icons")), 1)
        << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(filesBelow(home.file(QStringLiteral("xicons/127.0.0.1/IOT"))).size(), 2);
    // The defaults again for the tests after this one.
    destroyServicesCfg();
    setIconPassLimits(IconPassLimits());
    setServiceConnectLimitMs(2000);
}

TEST_F(IconSetTest, AWindowMadeWithoutServiceSettingsConnectsNothing)
{
    // The clients' values point at the fixture, but start-up did not put settings in force.
    const Endpoints e = fixtureEndpoints();
    setHttpCaFile(e.caFile);
    setFrameworkServiceURI(e.fileService);
    setXpiBase(e.iconBase);
    setIconServerRoot(e.iconRoot);
    window = std::make_unique<TMF>();
    EXPECT_EQ(window->icons(), nullptr);
    EXPECT_EQ(drawn(window->bVolUP), drawn(readFile(assets(QStringLiteral("up.svg"))), window->bVolUP->size()));
    EXPECT_EQ(s_fixture->requests().size(), 0);
}

namespace {
// The picture worker that the program at `pid` started (its only child running
// zelvo-pictures); 0 when there is none.
qint64 workerOf(qint64 pid)
{
    return childNamed(pid, "zelvo-pictures");
}

// Whether the process is gone (or a zombie, ended but not yet reaped by whoever inherited it).
bool ended(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    return status.readAll().contains("State:\tZ");
}

// Bytes of every file below `dir`.
qint64 bytesBelow(const QString& dir)
{
    qint64 n = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        n += it.fileInfo().size();
    }
    return n;
}

// One run of the program itself, offscreen, against the simulator, a log peer and the given
// service settings, until it has written its window.
struct ProgramRun {
    bool written = false;
    QString failure;
    QImage shot;
    qint64 shownMs = 0;
    int windowMs = -1; // drawn after the window's creation, as the program's record says
    qint64 peakKiB = -1;
    qint64 cacheBytes = 0;
    int cacheFiles = 0;
    QString iconRecord; // the record about the set, name and value
    qint64 workerPid = 0; // the picture worker running beside the window
    qint64 quitToEndMs = -1;
    bool quitEnded = false;
    bool workerEnded = false;
};

// With `quit`, the viewer's "quit" is sent as soon as the window is written, and the time until
// the program ends is measured (its picture worker too).
ProgramRun runProgram(const QString& program, const QJsonObject& services, bool quit = false)
{
    ProgramRun run;
    TestHome home;
    ZvSimProcess sim;
    LogPeerProcess peer;
    if (!sim.start({"--power", "1", "--volume", "20", "--input", "2"}) || !peer.start()) {
        run.failure = sim.errorString() + u' ' + peer.errorString();
        return run;
    }
    home.writeSetting(QStringLiteral("(tZVCFG).json"),
                      QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(sim.port()).toUtf8());
    home.writeLoopbackLogHost(peer.port());
    // The Plexo tables on a loopback port that refuses: only the icon service is in question.
    RefusingPort noTables;
    QJsonObject withTables = services;
    withTables.insert(QStringLiteral("tableService"), QStringLiteral("https://127.0.0.1:%1/api").arg(noTables.port()));
    home.writeSetting(QStringLiteral("(tServicesCFG).json"), QJsonDocument(withTables).toJson(QJsonDocument::Compact));

    const QString shot = home.file(QStringLiteral("panel.png"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZELVO_HOME"), home.path());
    env.insert(QStringLiteral("ZELVO_SCREENSHOT"), shot);
    p.setProcessEnvironment(env);
    QElapsedTimer sinceStart;
    sinceStart.start();
    p.start(program, {});
    if (!p.waitForStarted(5000)) {
        run.failure = p.errorString();
        return run;
    }
    const QDeadlineTimer deadline(30000);
    while (!run.written && !deadline.hasExpired() && p.state() == QProcess::Running) {
        peer.settle(50);
        run.written = QFileInfo(shot).size() > 0 && QImage(shot).width() > 0;
    }
    run.shownMs = sinceStart.elapsed();
    run.peakKiB = peakResidentKiB(p.processId());
    // The program sends it before its window is shown.
    const std::optional<PeerRecord> record = peer.waitRecord(
        [](const PeerRecord& r) {
            const QByteArray all = r.text.value_or(QByteArray()) + ' ' + r.data.value_or(QByteArray());
            return all.contains(" of IOT in the cache") || all.contains("the icon set IOT could not be loaded");
        },
        5000);
    if (record)
        run.iconRecord =
            QString::fromUtf8(record->text.value_or(QByteArray()) + ' ' + record->data.value_or(QByteArray()));
    // It comes after the set's record, once the window is drawn.
    if (const std::optional<PeerRecord> shown = peer.waitRecord(
            [](const PeerRecord& r) { return r.text.value_or(QByteArray()).startsWith("screenshot"); }, 5000)) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(\\d+) ms after the window's creation"))
                                              .match(QString::fromUtf8(shown->text.value_or(QByteArray()) + ' ' +
                                                                       shown->data.value_or(QByteArray())));
        run.windowMs = m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    if (quit && run.written) {
        run.workerPid = workerOf(p.processId());
        QElapsedTimer ending;
        ending.start();
        peer.control(QStringLiteral("text quit"));
        while (p.state() != QProcess::NotRunning && ending.elapsed() < 15000) {
            peer.settle(20);
            p.waitForFinished(10);
        }
        run.quitToEndMs = ending.elapsed();
        run.quitEnded = p.state() == QProcess::NotRunning;
        run.workerEnded = run.workerPid <= 0 || ended(run.workerPid);
    }
    p.kill();
    p.waitForFinished(5000);
    if (!run.written)
        run.failure = QString::fromUtf8(p.readAllStandardError());
    run.shot = QImage(shot).convertToFormat(QImage::Format_RGB32);
    // The window's set; the Plexo pictures are a set of their own with a pass of their own.
    run.cacheBytes = bytesBelow(home.file(QStringLiteral("xicons/127.0.0.1/IOT")));
    run.cacheFiles = int(filesBelow(home.file(QStringLiteral("xicons/127.0.0.1/IOT"))).size());
    return run;
}
} // namespace

// The program against a file service that answers and an icon service that misbehaves: the
// window is written within the icon budget (3 s) plus start-up, its memory and the icon cache
// stay bounded, the log counts only the icons that loaded, and where none did the panel looks
// exactly as with no icon service at all.
TEST(IconSetProgram, AMisbehavingIconServiceCostsTheBudgetAtMost)
{
    ZELVO_PROGRAM_OR_SKIP(program);

    // The panel with the program's own pictures: the services refuse at once.
    const ProgramRun own = runProgram(program,
                                      {{QStringLiteral("fileService"), QStringLiteral("https://127.0.0.1:9/api")},
                                       {QStringLiteral("iconBase"), QStringLiteral("https://127.0.0.1:9/icons/")}});
    ASSERT_TRUE(own.written) << own.failure.toStdString();
    ASSERT_EQ(own.shot.size(), QSize(1020, 736));

    struct Row {
        const char* name;
        QStringList switches;
        bool silentIconHost;
        const char* logged; // the start of the record about the set
        int minLoaded, maxLoaded;
    };
    const std::vector<Row> rows {
        {"icon host silent", {}, true, "0 icons of IOT in the cache", 0, 0},
        // The Plexo pictures' pass may spend the window's start-up budget on the same drip, so
        // that the window's own set is not even listed: either record will do.
        {"icons dripped one byte per 1.5 s",
         {QStringLiteral("--icon-drip-ms"), QStringLiteral("1500")},
         false,
         "",
         0,
         0},
        {"icons announce 5 MB, send 111 bytes and stall",
         {QStringLiteral("--icon-stall")},
         false,
         "0 icons of IOT in the cache",
         0,
         0},
        // As many as the budget, the count and the bytes allow; how many depends on the machine.
        {"a listing of 6,000 icons of 64 KB",
         {QStringLiteral("--generated-icons"), QStringLiteral("6000")},
         false,
         "",
         0,
         IconPassLimits().maxCount},
        {"service answers dripped one byte per 80 ms",
         {QStringLiteral("--api-drip-ms"), QStringLiteral("80")},
         false,
         "the icon set IOT could not be loaded",
         0,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir fixtureDir;
        FsFixtureProcess fixture;
        fixture.setMisbehaviour(row.switches);
        ASSERT_TRUE(
            fixture.start(fixtureDir.filePath(QStringLiteral("files")), fixtureDir.filePath(QStringLiteral("ca"))))
            << fixture.errorString().toStdString();
        const QString iconBase = row.silentIconHost
            ? QStringLiteral("https://127.0.0.1:%1/icons/").arg(fixture.silentPort())
            : fixture.iconBase();
        const ProgramRun run = runProgram(program,
                                          {{QStringLiteral("fileService"), fixture.base()},
                                           {QStringLiteral("iconBase"), iconBase},
                                           {QStringLiteral("iconRoot"), fixture.iconRoot()},
                                           {QStringLiteral("caFile"), fixture.caFile()}});
        ASSERT_TRUE(run.written) << run.failure.toStdString();
        EXPECT_LT(run.shownMs, 12000) << "the icon budget of 3 s and start-up, whatever the service does";
        EXPECT_GT(run.peakKiB, 0);
        EXPECT_LT(run.peakKiB, 400 * 1024) << "resident size stays bounded";
        EXPECT_LE(run.cacheBytes, IconPassLimits().maxBytes) << "the cache stays bounded";

        ASSERT_FALSE(run.iconRecord.isEmpty()) << "the set's outcome is logged";
        if (*row.logged) {
            EXPECT_TRUE(run.iconRecord.contains(QString::fromLatin1(row.logged))) << run.iconRecord.toStdString();
        }
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("(\\d+) icons of IOT in the cache")).match(run.iconRecord);
        const int loaded = m.hasMatch() ? m.captured(1).toInt() : 0;
        EXPECT_GE(loaded, row.minLoaded) << run.iconRecord.toStdString();
        EXPECT_LE(loaded, row.maxLoaded) << run.iconRecord.toStdString();
        EXPECT_EQ(run.cacheFiles, loaded) << "every icon counted is in the cache, and only those";
        if (row.maxLoaded == 0) {
            EXPECT_TRUE(run.shot == own.shot) << "the panel draws the program's own pictures";
        } else if (loaded >= 7) {
            // The store's seven come first in the listing, its volume pictures among them.
            EXPECT_FALSE(run.shot == own.shot) << "the store's pictures show, so the comparison can tell";
        }
    }
}

// The project's icon store copied to `to`, then changed by `change` (given the copy's folder).
bool storeCopy(const QString& to, const std::function<bool(const QString&)>& change)
{
    const QString from = assets(QStringLiteral("store"));
    for (const QString& rel : filesBelow(from))
        if (!writeFile(to + u'/' + rel, readFile(from + u'/' + rel)))
            return false;
    return !change || change(to);
}

// The window's pictures drawn at start-up that the icon set may give: the volume buttons and the
// settings button.
const QStringList kDrawnAtStart {QStringLiteral("up.svg"), QStringLiteral("down.svg"), QStringLiteral("settings.svg")};

// Icons small on the wire and huge decoded, in every set: 40 SVGs of about 200 bytes that declare
// 5600 x 5600 pixels and 40 one-colour PNGs of 5600 x 5600. Each is decoded no larger than icons
// are drawn, so the program's peak stays small, its window is drawn within the start-up budget,
// and the panel shows the store's icons exactly as it does without the huge ones. So with
// pictures whose cost lies in what they carry, three of each in the window's set: PNGs whose text
// chunks inflate to a gigabyte are read without their text, and SVGs that would take seconds to
// draw (thick dashed lines, outlined text) as the pictures drawn at start-up are left out, the
// program's own standing in for them.
TEST(IconSetProgram, IconsThatDecodeHugeAreKeptAtTheSizeIconsAreDrawn)
{
    ZELVO_PROGRAM_OR_SKIP(program);
    // The budget the window's creation shares, and what a loaded machine adds to it (laying
    // out the panel, reading the amplifier, writing the picture).
    constexpr int kBudgetMs = tServicesCFG::kDefaultStartBudgetMs;
    constexpr int kMarginMs = 4000;
    constexpr qint64 kMaxPeakKiB = 300 * 1024;
    const auto drawnAtStartAre = [](const QByteArray& svg) {
        return [svg](const QString& store) {
            for (const QString& name : kDrawnAtStart)
                if (!writeFile(store + QStringLiteral("/IOT/") + name, svg))
                    return false;
            return true;
        };
    };
    struct Row {
        const char* name;
        const char* tag; // of the figures the run records
        QStringList switches;
        std::function<bool(const QString&)> store; // changes to the store's copy; none: the store itself
        int looksLike; // the row whose panel this one's must equal; -1: none
        int minLoaded; // the store's own pictures come first in the listing
    };
    const std::vector<Row> rows {
        {"the store alone", "plain", {}, nullptr, -1, 7},
        {"40 huge SVGs and 40 huge PNGs in every set",
         "huge",
         {QStringLiteral("--huge-icons"), QStringLiteral("40")},
         nullptr,
         0,
         7},
        {"the store without the pictures drawn at start-up",
         "ownPictures",
         {},
         [](const QString& store) {
             for (const QString& name : kDrawnAtStart)
                 if (!QFile::remove(store + QStringLiteral("/IOT/") + name))
                     return false;
             return true;
         },
         -1,
         4},
        {"three PNGs with a deflate bomb in their text chunks",
         "textBombs",
         {},
         [](const QString& store) {
             const QByteArray bomb = pngWithTextBombs(0xFF22AA66, 128, 7'900'000);
             for (int i = 1; i <= 3; ++i)
                 if (!writeFile(store + QStringLiteral("/IOT/bomb%1.png").arg(i), bomb))
                     return false;
             return true;
         },
         0,
         10},
        {"thick dashed lines as the pictures drawn at start-up",
         "dashedLines",
         {},
         drawnAtStartAre(dashedStrokesSvg(200)),
         2,
         7},
        {"outlined text as the pictures drawn at start-up",
         "outlinedText",
         {},
         drawnAtStartAre(strokedTextsSvg(3000)),
         2,
         4},
    };
    std::vector<ProgramRun> runs;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir fixtureDir;
        QString store;
        if (row.store) {
            store = fixtureDir.filePath(QStringLiteral("store"));
            ASSERT_TRUE(storeCopy(store, row.store));
        }
        FsFixtureProcess fixture;
        fixture.setMisbehaviour(row.switches);
        ASSERT_TRUE(fixture.start(fixtureDir.filePath(QStringLiteral("files")),
                                  fixtureDir.filePath(QStringLiteral("ca")), store))
            << fixture.errorString().toStdString();
        runs.push_back(runProgram(program,
                                  {{QStringLiteral("fileService"), fixture.base()},
                                   {QStringLiteral("iconBase"), fixture.iconBase()},
                                   {QStringLiteral("iconRoot"), fixture.iconRoot()},
                                   {QStringLiteral("caFile"), fixture.caFile()}}));
        const ProgramRun& run = runs.back();
        ASSERT_TRUE(run.written) << run.failure.toStdString();
        ::testing::Test::RecordProperty(std::string(row.tag) + "PeakKiB", int(run.peakKiB));
        ::testing::Test::RecordProperty(std::string(row.tag) + "ProcessToWindowMs", int(run.shownMs));
        ::testing::Test::RecordProperty(std::string(row.tag) + "FirstWindowMs", run.windowMs);
        EXPECT_GT(run.peakKiB, 0);
        EXPECT_LT(run.peakKiB, kMaxPeakKiB) << "peak " << run.peakKiB << " KiB";
        ASSERT_GE(run.windowMs, 0) << "the program says when its window was drawn";
        EXPECT_LT(run.windowMs, kBudgetMs + kMarginMs);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("(\\d+) icons of IOT in the cache")).match(run.iconRecord);
        EXPECT_GE(m.captured(1).toInt(), row.minLoaded) << run.iconRecord.toStdString();
        if (row.looksLike >= 0) {
            EXPECT_TRUE(run.shot == runs[size_t(row.looksLike)].shot)
                << "the panel looks as with " << rows[size_t(row.looksLike)].name;
        }
        run.shot.save(QDir(QCoreApplication::applicationDirPath())
                          .filePath(QStringLiteral("icons-%1.png").arg(QString::fromLatin1(row.tag))));
    }
    ASSERT_EQ(runs.size(), rows.size());
    EXPECT_FALSE(runs[0].shot == runs[2].shot) << "the store's pictures differ from the program's own";
}

// Every hostile picture, as the window's icons (an SVG as the pictures drawn at start-up, a raster
// beside the store's icons) and as the user's picture (the blank user drawn on the sign-in button
// when the window shows): the first window comes within the start-up budget, the program's peak
// stays small, the pictures drawn at start-up are the program's own, and the viewer's "quit" right
// after the first window ends the program and its picture worker.
TEST(IconSetProgram, HostilePicturesCostTheWindowItsBudgetAtMost)
{
    ZELVO_PROGRAM_OR_SKIP(program);
    constexpr int kBudgetMs = tServicesCFG::kDefaultStartBudgetMs;
    constexpr int kMarginMs = 4000; // what a loaded machine adds, as for the huge icons above
    constexpr qint64 kMaxPeakKiB = 300 * 1024;
    // What the window looks like with the store as it is and without the pictures drawn at
    // start-up: a picture left out looks as if it were not there.
    const auto runWith = [&](const std::function<bool(const QString&)>& change) {
        QTemporaryDir fixtureDir;
        const QString store = fixtureDir.filePath(QStringLiteral("store"));
        FsFixtureProcess fixture;
        if (!storeCopy(store, change) ||
            !fixture.start(fixtureDir.filePath(QStringLiteral("files")), fixtureDir.filePath(QStringLiteral("ca")),
                           store)) {
            ProgramRun failed;
            failed.failure = fixture.errorString();
            return failed;
        }
        return runProgram(program,
                          {{QStringLiteral("fileService"), fixture.base()},
                           {QStringLiteral("iconBase"), fixture.iconBase()},
                           {QStringLiteral("iconRoot"), fixture.iconRoot()},
                           {QStringLiteral("caFile"), fixture.caFile()}},
                          true);
    };
    const auto without = [](const QStringList& files) {
        return [files](const QString& store) {
            for (const QString& file : files)
                if (!QFile::remove(store + u'/' + file))
                    return false;
            return true;
        };
    };
    QStringList startPictures;
    for (const QString& name : kDrawnAtStart)
        startPictures << QStringLiteral("IOT/") + name;
    const ProgramRun plain = runWith(nullptr);
    const ProgramRun noStartPictures = runWith(without(startPictures));
    for (const ProgramRun* reference : {&plain, &noStartPictures})
        ASSERT_TRUE(reference->written) << reference->failure.toStdString();
    ASSERT_FALSE(plain.shot == noStartPictures.shot) << "the store's pictures show, so the comparison can tell";

    for (const HostilePicture& picture : hostilePictures()) {
        for (const bool asUser : {false, true}) {
            if (asUser && picture.format != "svg")
                continue; // the user's picture of the store is an SVG; rasters are the decoder's rows
            const std::string tag = std::string(picture.tag) + (asUser ? "AsUser" : "AsIcons");
            SCOPED_TRACE(tag);
            const ProgramRun hostile = runWith([&](const QString& to) {
                if (asUser)
                    return writeFile(to + QStringLiteral("/PlexoSystem/ui/nouser.svg"), picture.data);
                if (picture.format == "svg") {
                    for (const QString& name : kDrawnAtStart)
                        if (!writeFile(to + QStringLiteral("/IOT/") + name, picture.data))
                            return false;
                    return true;
                }
                for (int i = 1; i <= 3; ++i)
                    if (!writeFile(to + QStringLiteral("/IOT/hostile%1.").arg(i) + QString::fromLatin1(picture.format),
                                   picture.data))
                        return false;
                return true;
            });
            const ProgramRun& run = hostile;
            ASSERT_TRUE(run.written) << run.failure.toStdString();
            RecordProperty(tag + "PeakKiB", int(run.peakKiB));
            RecordProperty(tag + "FirstWindowMs", run.windowMs);
            RecordProperty(tag + "QuitToEndMs", int(run.quitToEndMs));
            EXPECT_GT(run.peakKiB, 0);
            EXPECT_LT(run.peakKiB, kMaxPeakKiB) << "peak " << run.peakKiB << " KiB";
            ASSERT_GE(run.windowMs, 0) << "the program says when its window was drawn";
            EXPECT_LT(run.windowMs, kBudgetMs + kMarginMs);
            EXPECT_GT(run.workerPid, 0) << "pictures are decoded in the program's worker";
            EXPECT_TRUE(run.quitEnded) << "the viewer's word ends the program";
            EXPECT_TRUE(run.workerEnded) << "and its worker";
            // A raster beside the store's icons is never drawn at start-up: the window is the
            // store's. A hostile SVG is left out where it is drawn at start-up: the window looks as
            // without it. (The user's picture is drawn small, in the worker, or left out.)
            if (!asUser) {
                EXPECT_TRUE(run.shot == (picture.format == "svg" ? noStartPictures : plain).shot)
                    << "the picture is left out, the program's own stands in";
            }
            run.shot.save(QDir(QCoreApplication::applicationDirPath())
                              .filePath(QStringLiteral("hostile-%1.png").arg(QString::fromStdString(tag))));
        }
    }
}
