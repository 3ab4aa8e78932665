// The whole program out of process against peers that misbehave: an amplifier that never stops
// talking, services that accept and never answer, a table answer far over its cap, a settings
// file with a megabyte host name. Whatever they do, the first window is drawn within the
// start-up budget and a margin, the log is not flooded, and memory stays small.
//
// These tests are about a time limit: the window's own clock (the screenshot record says how
// long after the window's creation it was drawn) is held to the budget plus a margin that a
// busy machine keeps; the process as a whole only gets a bound that catches a hang.
#include "app/windows/tmf.h"
#include "tests/support/procstatus.h"
#include "tests/support/peers/peerprocess.h"
#include "tests/support/peers/transport_logpeer.h"
#include "tests/support/peers/webfixtureprocess.h"
#include "tests/support/peers/zvsimprocess.h"
#include "tests/support/refusingport.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <functional>
#include <string>

namespace {

// The default start-up budget, what the window may take beyond it on a loaded machine (laying
// out the panel, reading the amplifier's state, writing the picture), and a bound on the whole
// process that only a hang passes.
constexpr int kBudgetMs = 3000;
constexpr int kMarginMs = 4000;
constexpr int kHangMs = 60000;
constexpr qint64 kMaxPeakRssKiB = 150 * 1024;

QByteArray recordText(const PeerRecord& r)
{
    return r.text.value_or(QByteArray()) + ' ' + r.data.value_or(QByteArray());
}

// The program on a test home, with the picture of its first window kept beside the home.
class Program {
public:
    // `name`: the picture's, kept beside the test program for a reviewer.
    Program(const TestHome& home, const QString& name) : m_home(home), m_name(name) { QFile::remove(shot()); }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString shot() const
    {
        return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("hostile-%1.png").arg(m_name));
    }

    // `wrapper`: a program that runs the real one (a private network namespace).
    bool start(const QStringList& wrapper = {})
    {
        const QString program = PeerProcess::programPath();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZELVO_HOME"), m_home.path());
        env.insert(QStringLiteral("ZELVO_SCREENSHOT"), shot());
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(m_home.file(QStringLiteral("program.out")));
        m_process.setStandardErrorFile(m_home.file(QStringLiteral("program.err")));
        m_clock.start();
        if (wrapper.isEmpty())
            m_process.start(program, {});
        else
            m_process.start(wrapper.first(), wrapper.mid(1) + QStringList {program});
        return m_process.waitForStarted(10000);
    }

    qint64 pid() const { return m_process.processId(); }
    qint64 sinceStart() const { return m_clock.elapsed(); }
    QString errors() const
    {
        QFile f(m_home.file(QStringLiteral("program.err")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(4000)) : QString();
    }

    // Waits (turning `pump`) for the picture of the first window; false after kHangMs.
    bool waitForShot(const std::function<void(int)>& pump)
    {
        while (m_clock.elapsed() < kHangMs) {
            if (QFileInfo(shot()).size() > 0 && QImage(shot()).width() > 0)
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            pump(50);
        }
        return false;
    }

    // Ends the program by the log viewer's word when it can hear it, else by force.
    bool quit(LogPeerProcess* peer)
    {
        if (peer)
            peer->control(QStringLiteral("text quit"));
        QElapsedTimer ending;
        ending.start();
        while (peer && m_process.state() != QProcess::NotRunning && ending.elapsed() < 15000) {
            peer->settle(50);
            m_process.waitForFinished(10);
        }
        const bool ended = m_process.state() == QProcess::NotRunning;
        if (!ended) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        return ended;
    }

private:
    const TestHome& m_home;
    QString m_name;
    QProcess m_process;
    QElapsedTimer m_clock;
};

// Milliseconds after the window's creation that its picture was taken, from the screenshot
// record; -1 when the record says none.
int shotMs(const PeerRecord& r)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(\\d+) ms after the window's creation"))
                                          .match(QString::fromUtf8(recordText(r)));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// What the log peer saw of one run of the program up to its first window.
struct FirstWindow {
    int ms = -1; // after the window's creation
    qint64 wallMs = -1; // after the process started
    qint64 peakRssKiB = -1;
    QList<PeerRecord> records;
};

// Runs the program until its first window is drawn and its screenshot record arrives.
FirstWindow runToFirstWindow(Program& program, LogPeerProcess& peer)
{
    FirstWindow w;
    EXPECT_TRUE(program.start());
    const bool drawn = program.waitForShot([&](int ms) {
        peer.settle(ms);
        w.records += peer.takeRecords();
    });
    EXPECT_TRUE(drawn) << "no first window within " << kHangMs << " ms: " << program.errors().toStdString();
    w.wallMs = program.sinceStart();
    w.peakRssKiB = peakResidentKiB(program.pid());
    QElapsedTimer waited;
    waited.start();
    while (drawn && waited.elapsed() < 10000) {
        const auto shot = std::find_if(w.records.cbegin(), w.records.cend(),
                                       [](const PeerRecord& r) { return r.text && r.text->startsWith("screenshot"); });
        if (shot != w.records.cend()) {
            w.ms = shotMs(*shot);
            break;
        }
        peer.settle(50);
        w.records += peer.takeRecords();
    }
    return w;
}

void expectWithinBudget(const FirstWindow& w)
{
    // Kept in the test's report (--gtest_output) for whoever follows the figures over time.
    ::testing::Test::RecordProperty("firstWindowMs", w.ms);
    ::testing::Test::RecordProperty("processToWindowMs", int(w.wallMs));
    ::testing::Test::RecordProperty("peakRssKiB", int(w.peakRssKiB));
    ASSERT_GE(w.ms, 0) << "the screenshot record says when the window was drawn";
    EXPECT_LT(w.ms, kBudgetMs + kMarginMs) << "drawn " << w.ms << " ms after the window's creation";
    EXPECT_LT(w.wallMs, kHangMs);
    EXPECT_GT(w.peakRssKiB, 0);
    EXPECT_LT(w.peakRssKiB, kMaxPeakRssKiB) << "peak RSS " << w.peakRssKiB << " KiB";
}

// Pixels of the power symbol's place (the panel's left end) in `colour`.
int powerPixels(const QString& shot, QRgb colour)
{
    const QImage image = QImage(shot).convertToFormat(QImage::Format_RGB32);
    int n = 0;
    const QRect area = QRect(0, image.height() / 4, image.width() / 8, image.height() / 2).intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
    return n;
}

bool anyRecord(const QList<PeerRecord>& records, const QByteArray& part)
{
    return std::any_of(records.cbegin(), records.cend(),
                       [&](const PeerRecord& r) { return recordText(r).contains(part); });
}

// Whether a record holding `part` arrives; the program's other threads may log after the window
// is drawn, and on a busy machine well after, so what is not there yet is waited for (bounded).
bool awaitRecord(LogPeerProcess& peer, QList<PeerRecord>& records, const QByteArray& part)
{
    QElapsedTimer waited;
    waited.start();
    while (!anyRecord(records, part) && waited.elapsed() < 30000) {
        peer.settle(100);
        records += peer.takeRecords();
    }
    return anyRecord(records, part);
}

QString amplifierSettings(quint16 port)
{
    return QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(port);
}

} // namespace

TEST(HostilePeers, AnAmplifierThatNeverStopsTalkingHoldsNeitherTheWindowNorTheLog)
{
    ZELVO_PROGRAM_OR_SKIP(program);
    TestHome home;
    // It answers the connection's first command, then streams volume lines without a pause.
    ZvSimProcess sim;
    ASSERT_TRUE(sim.start({"--power", "1", "--volume", "33", "--flood", "-v.1"})) << sim.errorString().toStdString();
    LogPeerProcess peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    RefusingPort services;
    ASSERT_TRUE(home.writeSetting(QStringLiteral("(tZVCFG).json"), amplifierSettings(sim.port()).toUtf8()));
    ASSERT_TRUE(home.writeLoopbackLogHost(peer.port()));
    ASSERT_TRUE(home.writeLoopbackServices(services.port()));

    Program p(home, QStringLiteral("flood"));
    FirstWindow w = runToFirstWindow(p, peer);
    expectWithinBudget(w);
    // The link's records of the state read (five commands) and of what it dropped, not one per
    // read of the flood; counted over a while after the window, when nothing more is asked.
    peer.settle(1500);
    w.records += peer.takeRecords();
    const auto fromLink = std::count_if(w.records.cbegin(), w.records.cend(), [](const PeerRecord& r) {
        const QByteArray t = r.text.value_or(QByteArray());
        return t.startsWith("Work") || t.startsWith("dropped") || t.startsWith("CMD") || t.startsWith("vol") ||
            t.startsWith("STATUS");
    });
    EXPECT_GT(fromLink, 0);
    EXPECT_LT(fromLink, 100);
    ::testing::Test::RecordProperty("linkRecords", int(fromLink));
    ::testing::Test::RecordProperty("allRecords", int(w.records.size()));
    EXPECT_LT(w.records.size(), 300) << "all records of the run";
    EXPECT_TRUE(awaitRecord(peer, w.records, "dropped while waiting for"))
        << "the unasked lines are counted and logged";

    // The state was read through the flood: the window shows it.
    EXPECT_EQ(QImage(p.shot()).size(), QSize(1020, 736));
    // On a failure, the link's records say which reply each query took.
    std::string link;
    for (const PeerRecord& r : w.records)
        if (r.logClass.value_or(QByteArray()) == "tZV")
            link += "\n  " + recordText(r).left(200).toStdString();
    EXPECT_GT(powerPixels(p.shot(), TMF::kPowerOn), 50) << "the power symbol is tinted green; the link:" << link;
    EXPECT_TRUE(p.quit(&peer)) << "the program still hears the viewer's word";
    EXPECT_TRUE(sim.stop());
    EXPECT_TRUE(peer.stop());
}

TEST(HostilePeers, EveryServiceSilentCostsTheWindowOneBudgetAndEachHostOneTry)
{
    ZELVO_PROGRAM_OR_SKIP(program);
    TestHome home;
    ZvSimProcess sim;
    ASSERT_TRUE(sim.start({"--power", "1", "--volume", "33"})) << sim.errorString().toStdString();
    LogPeerProcess peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    // File, icon, table and DNS service on one port that accepts and never answers.
    WebFixtureProcess silent;
    ASSERT_TRUE(silent.start(home.file(QStringLiteral("peers/web")))) << silent.errorString().toStdString();
    ASSERT_TRUE(home.writeSetting(QStringLiteral("(tZVCFG).json"), amplifierSettings(sim.port()).toUtf8()));
    ASSERT_TRUE(home.writeLoopbackLogHost(peer.port()));
    ASSERT_TRUE(home.writeLoopbackServices(silent.silentPort()));

    Program p(home, QStringLiteral("silent-services"));
    FirstWindow w = runToFirstWindow(p, peer);
    expectWithinBudget(w);
    EXPECT_TRUE(
        awaitRecord(peer, w.records, "not answering: https://127.0.0.1:" + QByteArray::number(silent.silentPort())))
        << "the silent host is logged once";
    EXPECT_TRUE(awaitRecord(peer, w.records, "start-up"));
    const auto startRecords = std::count_if(w.records.cbegin(), w.records.cend(), [](const PeerRecord& r) {
        return r.text.value_or(QByteArray()).startsWith("start-up");
    });
    EXPECT_EQ(startRecords, 1);
    // The first call found the host silent; every later one while the window was made was not
    // sent, and says so.
    int timedOut = 0, notAsked = 0;
    for (const PeerRecord& r : w.records) {
        const QByteArray t = recordText(r);
        if (t.startsWith("start-up"))
            break;
        if (t.contains("Time-out"))
            ++(t.contains("not asked again") ? notAsked : timedOut);
    }
    EXPECT_LE(timedOut, 1);
    EXPECT_GE(notAsked, 3) << "the user manager's pictures and tables, the devices, the window's icons";
    // On the wire: the window's one try, and at most one of the update thread's own check,
    // which runs beside the window and is not part of its start-up.
    const QByteArray ws = silent.control("ws").value(0);
    const int tries = ws.mid(ws.indexOf("silent=") + 7).toInt();
    EXPECT_GE(tries, 1) << ws.toStdString();
    EXPECT_LE(tries, 2) << ws.toStdString();
    // The amplifier still answered: its state is shown.
    EXPECT_TRUE(anyRecord(w.records, "STATUS"));
    EXPECT_GT(powerPixels(p.shot(), TMF::kPowerOn), 50) << "the power symbol is tinted green";
    EXPECT_TRUE(p.quit(&peer));
    EXPECT_TRUE(sim.stop());
    EXPECT_TRUE(peer.stop());
}

TEST(HostilePeers, ATableAnswerFarOverItsCapIsRefusedUnread)
{
    ZELVO_PROGRAM_OR_SKIP(program);
    TestHome home;
    ZvSimProcess sim;
    ASSERT_TRUE(sim.start({"--power", "1"})) << sim.errorString().toStdString();
    LogPeerProcess peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    WebFixtureProcess tables;
    ASSERT_TRUE(tables.start(home.file(QStringLiteral("peers/web")))) << tables.errorString().toStdString();

    // Every table answers valid rows, about 60 MB of them (each user with a long last name),
    // at once: the answer is ready before the program asks. Over plain HTTP on loopback, so
    // that the answer's head leaves the fixture before its body is encrypted whole.
    QByteArray rows = "[";
    const QByteArray padding(480, 'z');
    for (int id = 1; id <= 120000; ++id)
        rows += (id > 1 ? "," : "") + QByteArray("{\\\"ID\\\":") + QByteArray::number(id) + ",\\\"AOG\\\":\\\"" +
            QByteArray::number(90000 + id) + "\\\",\\\"CUSTOMER\\\":10,\\\"email\\\":\\\"u" + QByteArray::number(id) +
            "@acme.test\\\",\\\"lastname\\\":\\\"" + padding + "\\\"}";
    rows += "]";
    const QByteArray answer = "{\"value\":\"" + rows + "\"}";
    rows.clear();
    ASSERT_GT(answer.size(), 60LL * 1000 * 1000);
    ASSERT_TRUE(QJsonDocument::fromJson(answer)
                    .object()
                    .value(QLatin1String("value"))
                    .toString()
                    .startsWith(QLatin1String("[{\"ID\":1,")))
        << "the answer is valid";
    ASSERT_TRUE(tables.control("answer GET /DBService/GetHotTable 200 - " + answer.toBase64(), 120000)
                    .value(0)
                    .startsWith("OK"));

    RefusingPort files;
    ASSERT_TRUE(home.writeSetting(QStringLiteral("(tZVCFG).json"), amplifierSettings(sim.port()).toUtf8()));
    ASSERT_TRUE(home.writeLoopbackLogHost(peer.port()));
    const QJsonObject services {
        {QStringLiteral("fileService"), QStringLiteral("https://127.0.0.1:%1/api").arg(files.port())},
        {QStringLiteral("iconBase"), QStringLiteral("https://127.0.0.1:%1/icons/").arg(files.port())},
        {QStringLiteral("tableService"), tables.httpBase()},
        {QStringLiteral("dnsService"), tables.httpBase()},
        {QStringLiteral("caFile"), tables.caFile()}};
    ASSERT_TRUE(home.writeSetting(QStringLiteral("(tServicesCFG).json"),
                                  QJsonDocument(services).toJson(QJsonDocument::Compact)));

    Program p(home, QStringLiteral("large-table"));
    FirstWindow w = runToFirstWindow(p, peer);
    expectWithinBudget(w);
    EXPECT_TRUE(awaitRecord(peer, w.records, "GetHotTable answered more than 4194304 bytes, the cap for tables"))
        << "the refusal is logged";
    EXPECT_TRUE(awaitRecord(peer, w.records, "0 users, 0 devices")) << "what did not arrive stays empty";
    // USERS was asked for once: nothing fetched a table only to drop it.
    int userReads = 0;
    for (const QByteArray& line : tables.control("requests").mid(1)) {
        const QJsonObject req = QJsonDocument::fromJson(QByteArray::fromBase64(line.mid(4))).object();
        userReads += req.value(QLatin1String("target")).toString().contains(QLatin1String("atable=USERS")) ? 1 : 0;
    }
    EXPECT_EQ(userReads, 1);
    EXPECT_TRUE(p.quit(&peer));
    EXPECT_TRUE(sim.stop());
    EXPECT_TRUE(peer.stop());
}

TEST(HostilePeers, AMegabyteHostNameIsRefusedOnLoadAndNeverLaidOut)
{
    ZELVO_PROGRAM_OR_SKIP(program);
    // The refused file leaves the built-in amplifier address, a LAN one: the program runs in a
    // private network namespace of its own, where nothing but its own loopback exists.
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty() || QProcess::execute(unshare, {QStringLiteral("-rn"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "no private network namespace here (unshare -rn)";
    TestHome home;
    ASSERT_TRUE(home.writeSetting(QStringLiteral("(tZVCFG).json"),
                                  "{\"host\":\"" + QByteArray(1024 * 1024, 'h') + "\",\"port\":50001}"));
    ASSERT_TRUE(home.writeLoopbackLogHost());
    ASSERT_TRUE(home.writeLoopbackServices());

    Program p(home, QStringLiteral("long-host"));
    ASSERT_TRUE(p.start({unshare, QStringLiteral("-rn")}));
    // No log peer reaches into the namespace: the process's own clock and the picture tell.
    ASSERT_TRUE(p.waitForShot([](int ms) { QThread::msleep(ulong(ms)); })) << p.errors().toStdString();
    const qint64 wallMs = p.sinceStart();
    const qint64 rss = peakResidentKiB(p.pid());
    ::testing::Test::RecordProperty("processToWindowMs", int(wallMs));
    ::testing::Test::RecordProperty("peakRssKiB", int(rss));
    EXPECT_LT(wallMs, kBudgetMs + kMarginMs + 5000) << "from the process's start, its set-up included";
    EXPECT_GT(rss, 0);
    EXPECT_LT(rss, kMaxPeakRssKiB) << "peak RSS " << rss << " KiB";
    // Drawn, with the power state unknown (grey): the amplifier's built-in address is not there.
    EXPECT_EQ(QImage(p.shot()).size(), QSize(1020, 736));
    EXPECT_GT(powerPixels(p.shot(), TMF::kBlinkGrey), 50);
    EXPECT_EQ(powerPixels(p.shot(), TMF::kPowerOn), 0);
    // Ended by force: no viewer's word reaches into the namespace.
    p.quit(nullptr);
}
