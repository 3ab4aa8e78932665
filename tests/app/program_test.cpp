// The whole program out of process, against the peers ./run starts (amplifier simulator, log
// peer, file and icon fixture) and the table-service fixture with Plexo tables of our own: the
// window comes up with the panel and the top bar (its screenshot checked by pixel probes and
// kept for a reviewer), the log peer holds the start-up records and the Plexo status, no record
// carries the fixture PIN, and the viewer's "quit" ends the program.
#include "tests/app/plexo/plexofixture.h"

#include "app/windows/tmf.h"
#include "tests/support/peers/peerprocess.h"
#include "tests/support/peers/transport_logpeer.h"
#include "tests/support/peers/zvsimprocess.h"
#include "tests/support/pictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

bool carriesPin(const PeerRecord& r)
{
    for (const auto& part : {r.text, r.data, r.messageData, r.inflated})
        if (part && part->contains(kAnnaPin.toUtf8()))
            return true;
    return false;
}

QByteArray recordText(const PeerRecord& r)
{
    return r.text.value_or(QByteArray()) + ' ' + r.data.value_or(QByteArray());
}

// A table of one row (a braced single array would be copied, not wrapped).
QJsonArray oneRow(const QJsonArray& row)
{
    QJsonArray rows;
    rows.append(row);
    return rows;
}

} // namespace

TEST(Program, StartsAgainstThePeersShowsThePanelAndTheCardAndQuitsOnTheViewersWord)
{
    ZELVO_PROGRAM_OR_SKIP(program);

    TestHome home;
    ZvSimProcess sim;
    ASSERT_TRUE(sim.start({"--power", "1", "--volume", "33", "--input", "2"})) << sim.errorString().toStdString();
    LogPeerProcess peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    FsFixtureProcess files;
    ASSERT_TRUE(files.start(home.file(QStringLiteral("peers/files")), home.file(QStringLiteral("peers/fsca"))))
        << files.errorString().toStdString();
    WebFixtureProcess tables;
    ASSERT_TRUE(tables.start(home.file(QStringLiteral("peers/web")))) << tables.errorString().toStdString();

    // The amplifier (its Plexo identity is its host) is device 101, which Anna uses.
    const QString dir = home.file(QStringLiteral("peers/tables"));
    ASSERT_TRUE(writeTable(dir, QStringLiteral("USERS"), kUserCols,
                           oneRow({1, "9001", 10, "anna@acme.test", kAnnaPin, "", "Anna", "Adler", 1})));
    ASSERT_TRUE(writeTable(dir, QStringLiteral("CUSTOMERS"), kCustomerCols,
                           oneRow({10, "9110", 1, 1, "Acme", "Ann", "1 Road", "XX", "1000", "acme.test"})));
    ASSERT_TRUE(writeTable(dir, QStringLiteral("LINKUsersDevices"), kLinkCols, oneRow({1, "9201", 1, 101})));
    ASSERT_TRUE(
        writeTable(dir, QStringLiteral("DEVICES"), kDeviceCols,
                   oneRow({101, "9301", 10, 1, 0, "", "", "Living room", 0, "127.0.0.1", QJsonValue(), "127.0.0.1"})));
    ASSERT_TRUE(tables.load(dir));

    const QString ca = home.file(QStringLiteral("peers/both-ca.pem"));
    ASSERT_TRUE(writeFile(ca, readFile(files.caFile()) + '\n' + readFile(tables.caFile())));
    ASSERT_TRUE(home.writeSetting(QStringLiteral("(tZVCFG).json"),
                                  QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(sim.port()).toUtf8()));
    ASSERT_TRUE(home.writeLoopbackLogHost(peer.port()));
    const QJsonObject services {
        {QStringLiteral("fileService"), files.base()},      {QStringLiteral("iconBase"), files.iconBase()},
        {QStringLiteral("iconRoot"), files.iconRoot()},     {QStringLiteral("tableService"), tables.httpsBase()},
        {QStringLiteral("dnsService"), tables.httpsBase()}, {QStringLiteral("caFile"), ca}};
    ASSERT_TRUE(home.writeSetting(QStringLiteral("(tServicesCFG).json"),
                                  QJsonDocument(services).toJson(QJsonDocument::Compact)));

    // Kept where a reviewer finds it: beside the test program.
    const QString shot = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("program-window.png"));
    QFile::remove(shot);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZELVO_HOME"), home.path());
    env.insert(QStringLiteral("ZELVO_SCREENSHOT"), shot);
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(home.file(QStringLiteral("program.out")));
    p.setStandardErrorFile(home.file(QStringLiteral("program.err")));
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted(5000));

    // Every record the peer gets is looked at for the PIN, also those the waits skip.
    int pinRecords = 0;
    bool started = false;
    const auto see = [&](const PeerRecord& r) {
        pinRecords += carriesPin(r) ? 1 : 0;
        started = started || recordText(r).contains("connected");
    };
    const std::optional<PeerRecord> status = peer.waitRecord(
        [&](const PeerRecord& r) {
            see(r);
            return recordText(r).contains("Plexo status");
        },
        20000);
    ASSERT_TRUE(status.has_value()) << readFile(home.file(QStringLiteral("program.err"))).toStdString();
    EXPECT_TRUE(recordText(*status).contains("Registered, owned")) << recordText(*status).toStdString();
    EXPECT_TRUE(started) << "the connection to the amplifier is logged before the status";

    QElapsedTimer waited;
    waited.start();
    while (!(QFileInfo(shot).size() > 0 && QImage(shot).width() > 0) && waited.elapsed() < 10000)
        peer.settle(50);
    const QImage image = QImage(shot).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(1020, 736)) << "the screenshot is written once the state is shown";

    // The card: sky blue over the window's grey, top left, with the green (owned) device button.
    const QRect card(TMF::kCardPlace.topLeft(), QSize(400, TMF::kCardPlace.height()));
    const int sky =
        countPixels(image, card, [](QRgb c) { return qBlue(c) > qRed(c) + 30 && qGreen(c) > qRed(c) + 15; });
    EXPECT_GT(sky, 5000) << "the device card's fill";
    const int green = countPixels(image, card, [](QRgb c) { return qGreen(c) > 100 && qRed(c) < 60 && qBlue(c) < 60; });
    EXPECT_GT(green, 10) << "the owned device's green button";
    // The panel: the power symbol green in its left end, the display black across the middle.
    const int power = countPixels(image, QRect(0, image.height() / 4, image.width() / 8, image.height() / 2),
                                  [](QRgb c) { return (c & 0xFFFFFF) == (TMF::kPowerOn & 0xFFFFFF); });
    EXPECT_GT(power, 50) << "the power symbol is tinted green";
    // The top right: dark strokes of the settings button.
    const int settings =
        countPixels(image, QRect(image.width() - 200, 0, 200, 60), [](QRgb c) { return qGray(c) < 60; });
    EXPECT_GT(settings, 20) << "the buttons at the top right";

    // The viewer's word ends the program.
    EXPECT_EQ(peer.control(QStringLiteral("text quit")), QStringLiteral("OK command -4"));
    QElapsedTimer ending;
    ending.start();
    while (p.state() != QProcess::NotRunning && ending.elapsed() < 15000) {
        peer.settle(50);
        p.waitForFinished(10);
    }
    const bool ended = p.state() == QProcess::NotRunning;
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
    }
    EXPECT_TRUE(ended) << "\"quit\" ends the program";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // What arrived up to the end.
    while (std::optional<PeerRecord> r = peer.nextRecord(200))
        see(*r);
    EXPECT_EQ(pinRecords, 0) << "no record carries the fixture PIN";

    EXPECT_TRUE(tables.stop());
    EXPECT_TRUE(files.stop());
    EXPECT_TRUE(peer.stop());
    EXPECT_TRUE(sim.stop());
}
