// The table service's side channel on a real host (tools/xdhost over the tests' MariaDB) when one
// peer floods it with introductions: the peer is refused, and the host keeps greeting new peers
// with little more memory than before.
#include "core/io/httptransfer.h"
#include "tests/support/peers/mariadbfixture.h"
#include "tests/support/peers/peerprocess.h"
#include "tests/support/procstatus.h"
#include "tests/support/testhome.h"
#include "tests/support/wsbarepeer.h"
#include "tests/support/wsframes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {
bool sideWaitFor(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

constexpr int FloodLines = 60000;

// Frame k of n: an "mkinit" message with FloodLines Name=Value lines, every name sorting before
// those of the frame before it, which is what makes a sorted list move all it holds.
QByteArray floodFrame(int k, int n)
{
    QByteArray lines;
    lines.reserve(FloodLines * 16);
    const QByteArray prefix = 'n' + QByteArray::number(n - k).rightJustified(4, '0') + '_';
    for (int i = 0; i < FloodLines; ++i)
        lines += prefix + QByteArray::number(i).rightJustified(5, '0') + "=1\\n";
    return clientFrame(R"({"Kind":"mkinit","DataString":")" + lines + "\"}");
}

class SideChannelHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.errorString().toStdString();
        QJsonObject settings = db.tableServiceSettings();
        settings.insert(QStringLiteral("EnableWS"), true);
        ASSERT_TRUE(home.writeSetting(QStringLiteral("tDBserviceCFG.json"), QJsonDocument(settings).toJson()));
        ASSERT_TRUE(host.start(PeerProcess::toolPath(QStringLiteral("xdhost/xdhost")),
                               {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quit-on-eof"),
                                QStringLiteral("--log"), logFile()}))
            << host.errorString().toStdString();
        ASSERT_TRUE(host.waitForReady(QDeadlineTimer(20000), [this](const QByteArray& key, const QByteArray& value) {
            if (key == "PORT")
                port = value.toUShort();
        })) << host.errorString().toStdString();
        // The side channel is made by the first question about it.
        HttpRequest r;
        r.url = QStringLiteral("http://127.0.0.1:%1/xdata/DBService/WSConnectInfo").arg(port);
        r.inactivityTimeoutMs = 10000;
        const HttpResponse a = httpTransfer(r);
        ASSERT_EQ(a.status, 200) << a.body.toStdString();
        path = QStringLiteral("/") + QJsonDocument::fromJson(a.body).object()[QStringLiteral("PathName")].toString();
    }
    void TearDown() override { host.stop(10000); }

    QString logFile() const { return home.file(QStringLiteral("xdhost.log")); }
    QByteArray logText() const
    {
        QFile f(logFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Milliseconds until a new peer had its id ("mkGuid"); -1 when it had none within ms.
    qint64 greetingMs(int ms)
    {
        QWebSocket peer;
        bool greeted = false;
        QObject::connect(&peer, &QWebSocket::textMessageReceived,
                         [&](const QString& f) { greeted |= f.contains(QStringLiteral("mkGuid")); });
        QElapsedTimer t;
        t.start();
        peer.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path)));
        if (!sideWaitFor([&] { return greeted; }, ms))
            return -1;
        const qint64 took = t.elapsed();
        peer.close();
        return took;
    }

    TestHome home;
    ScratchDatabase db {QStringLiteral("wsflood")};
    PeerProcess host;
    quint16 port = 0;
    QString path;
};

// One peer sends many large introductions as fast as the host takes them.
TEST_F(SideChannelHost, AFloodOfIntroductionsIsRefusedAndNewPeersAreStillGreeted)
{
    constexpr int Frames = 460;
    constexpr qint64 AllowedRiseKiB = 200LL * 1000 * 1000 / 1024;
    ASSERT_GE(greetingMs(10000), 0) << "the side channel greets before the flood";
    const qint64 before = residentKiB(host.pid());
    ASSERT_GT(before, 0);
    ASSERT_TRUE(resetPeakResident(host.pid())) << "the host's peak resident size cannot be reset";

    QTcpSocket flooder;
    QByteArray got;
    QObject::connect(&flooder, &QTcpSocket::readyRead, [&] { got += flooder.readAll(); });
    flooder.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(sideWaitFor([&] { return flooder.state() == QAbstractSocket::ConnectedState; }, 10000));
    flooder.write("GET " + path.toUtf8() +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(sideWaitFor([&] { return got.contains("mkGuid"); }, 10000)) << got.left(300).toStdString();

    QElapsedTimer flood;
    flood.start();
    int sent = 0;
    // Written as the host takes them, until all went or the host closed the connection.
    sideWaitFor(
        [&] {
            while (sent < Frames && flooder.state() == QAbstractSocket::ConnectedState &&
                   flooder.bytesToWrite() < 8 * 1024 * 1024)
                flooder.write(floodFrame(sent++, Frames));
            return flooder.state() != QAbstractSocket::ConnectedState ||
                (sent == Frames && flooder.bytesToWrite() == 0);
        },
        120000);
    const qint64 floodMs = flood.elapsed();

    // Every new peer is greeted promptly after it.
    for (int i = 0; i < 3; ++i) {
        const qint64 ms = greetingMs(5000);
        EXPECT_GE(ms, 0) << "peer " << i << " was not greeted within 5 s of the flood";
        RecordProperty("GreetingMs" + std::to_string(i), std::to_string(ms));
    }
    const qint64 handledMs = flood.elapsed();
    const qint64 peak = peakResidentKiB(host.pid());
    EXPECT_LT(peak - before, AllowedRiseKiB) << "resident " << before << " KiB before, peak " << peak << " KiB";
    RecordProperty("FloodFramesSent", std::to_string(sent));
    RecordProperty("FloodSendMs", std::to_string(floodMs));
    RecordProperty("FloodHandledMs", std::to_string(handledMs));
    RecordProperty("PeakRiseKiB", std::to_string(peak - before));

    // The flooding peer was refused, with the reason in the log. (Its close frame may be lost: a
    // connection closed while the peer still sends ends with a reset.)
    EXPECT_TRUE(sideWaitFor([&] { return flooder.state() == QAbstractSocket::UnconnectedState; }, 10000));
    EXPECT_TRUE(sideWaitFor([&] { return logText().contains("Peer refused"); }, 5000))
        << logText().right(2000).toStdString();
}

// The places and the share of one address the host keeps: 1,000 and 100 by default, both
// lowered alike when the process may open few descriptors.
struct Places {
    int cap = 0;
    int share = 0;
};
Places defaultPlaces()
{
    rlimit l {};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0)
        return {};
    const long long limit = l.rlim_cur == RLIM_INFINITY ? 1LL << 30 : static_cast<long long>(l.rlim_cur);
    const int cap = int(qMin(1000LL, limit - qMax(limit / 4, 64LL)));
    return {cap, cap < 1000 ? qMax(1, 100 * cap / 1000) : 100};
}

// The n-th of the addresses 127.0.1.1, 127.0.1.2, ...: each a client of its own to the host.
QHostAddress clientAddress(int n)
{
    return QHostAddress(QHostAddress(QStringLiteral("127.0.1.1")).toIPv4Address() + quint32(n));
}

// Opens `count` peers from the addresses `from` gives each, in batches so that the listener's
// backlog takes every connection at its first try, until all are greeted or one is refused.
// Greeted ones go to `peers`; answers the refused one's close code, 0 when none was refused.
int openPeers(const QUrl& url, int count, const std::function<QHostAddress(int)>& from,
              std::vector<std::unique_ptr<BarePeer>>& peers)
{
    while (count > 0) {
        std::vector<std::unique_ptr<BarePeer>> batch;
        for (int i = 0; i < qMin(50, count); ++i)
            batch.push_back(std::make_unique<BarePeer>(url, true, false, from(int(peers.size() + batch.size()))));
        const bool settled = sideWaitFor(
            [&] {
                return std::all_of(batch.begin(), batch.end(),
                                   [](const auto& p) { return p->greeted() || p->closeCode != 0; });
            },
            30000);
        if (!settled)
            return -1;
        int refusedCode = 0;
        for (auto& p : batch) {
            if (p->greeted())
                peers.push_back(std::move(p));
            else
                refusedCode = p->closeCode;
        }
        if (refusedCode != 0)
            return refusedCode;
        count -= int(batch.size());
    }
    return 0;
}

// The host greets as many peers as its cap allows, from as many addresses as their shares ask,
// and refuses the next one, with the reason in its log.
TEST_F(SideChannelHost, PeersUpToTheCapAreGreetedAndTheNextIsRefused)
{
    const Places places = defaultPlaces();
    rlimit l {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &l), 0);
    if (l.rlim_cur != RLIM_INFINITY && 2LL * places.cap + 64 > static_cast<long long>(l.rlim_cur))
        GTEST_SKIP() << "this process may not open the descriptors for " << places.cap << " peers";
    ASSERT_GT(places.share, 0);
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path));
    std::vector<std::unique_ptr<BarePeer>> peers;
    const auto spread = [&](int i) { return clientAddress(i / places.share); };
    ASSERT_EQ(openPeers(url, places.cap, spread, peers), 0) << peers.size() << " peers greeted";
    ASSERT_EQ(int(peers.size()), places.cap);

    // Another address, with its whole share still free: the cap refuses it.
    BarePeer extra(url, true, false, clientAddress(places.cap / places.share + 1));
    ASSERT_TRUE(sideWaitFor([&] { return extra.closeCode != 0 || extra.greeted(); }, 20000));
    EXPECT_FALSE(extra.greeted());
    EXPECT_EQ(extra.closeCode, int(QWebSocketProtocol::CloseCodePolicyViolated));
    EXPECT_TRUE(sideWaitFor([&] { return logText().contains("peers are open, the most allowed"); }, 5000));
    for (const auto& p : peers)
        EXPECT_TRUE(p->open());
}

// One client opening peers that answer every ping holds its share of the places and no more: a
// client on another address is still greeted.
TEST_F(SideChannelHost, OneAddressHoldsItsShareAndAnotherIsStillGreeted)
{
    const Places places = defaultPlaces();
    ASSERT_GT(places.share, 0);
    ASSERT_LT(places.share, places.cap);
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path));
    const QHostAddress attacker(QStringLiteral("127.0.0.1"));
    std::vector<std::unique_ptr<BarePeer>> held;
    // As many as the cap would take: the share stops it first.
    const int refusedCode = openPeers(
        url, places.cap, [&](int) { return attacker; }, held);
    EXPECT_EQ(refusedCode, int(QWebSocketProtocol::CloseCodePolicyViolated));
    EXPECT_EQ(int(held.size()), places.share);
    EXPECT_TRUE(sideWaitFor([&] { return logText().contains("from this address are open, its share"); }, 5000));

    BarePeer victim(url, true, false, QHostAddress(QStringLiteral("127.0.0.2")));
    EXPECT_TRUE(sideWaitFor([&] { return victim.greeted() || victim.closeCode != 0; }, 20000));
    EXPECT_TRUE(victim.greeted()) << "closed with " << victim.closeCode;
    for (const auto& p : held)
        EXPECT_TRUE(p->open());
}
} // namespace
