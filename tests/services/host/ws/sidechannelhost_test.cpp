// The table service's side channel on a real host (tools/xdhost over the tests' MariaDB) when one
// peer floods it with introductions: the peer is refused, and the host keeps greeting new peers
// with little more memory than before.
#include "core/io/httptransfer.h"
#include "tests/support/peers/mariadbfixture.h"
#include "tests/support/peers/peerprocess.h"
#include "tests/support/procstatus.h"
#include "tests/support/testhome.h"
#include "tests/support/wsframes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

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

// The host greets as many peers as its cap allows (1,000 by default, less when the process may
// open few descriptors) and refuses the next one, with the reason in its log.
TEST_F(SideChannelHost, PeersUpToTheCapAreGreetedAndTheNextIsRefused)
{
    rlimit l {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &l), 0);
    const long long limit = l.rlim_cur == RLIM_INFINITY ? 1LL << 30 : static_cast<long long>(l.rlim_cur);
    const int cap = int(qMin(1000LL, limit - qMax(limit / 4, 64LL)));
    if (2LL * cap + 64 > limit)
        GTEST_SKIP() << "this process may not open the descriptors for " << cap << " peers";
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path));
    std::vector<std::unique_ptr<QWebSocket>> peers;
    int greeted = 0;
    // In batches, so that the listener's backlog takes every connection at its first try.
    while (int(peers.size()) < cap) {
        const int batch = qMin(50, cap - int(peers.size()));
        for (int i = 0; i < batch; ++i) {
            auto p = std::make_unique<QWebSocket>();
            QObject::connect(p.get(), &QWebSocket::textMessageReceived, [&](const QString& f) {
                if (f.contains(QStringLiteral("mkGuid")))
                    ++greeted;
            });
            p->open(url);
            peers.push_back(std::move(p));
        }
        ASSERT_TRUE(sideWaitFor([&] { return greeted == int(peers.size()); }, 30000))
            << greeted << " of " << peers.size() << " peers greeted";
    }
    QWebSocket extra;
    bool extraGreeted = false;
    QObject::connect(&extra, &QWebSocket::textMessageReceived,
                     [&](const QString& f) { extraGreeted |= f.contains(QStringLiteral("mkGuid")); });
    extra.open(url);
    ASSERT_TRUE(sideWaitFor([&] { return extra.state() == QAbstractSocket::UnconnectedState; }, 20000));
    EXPECT_FALSE(extraGreeted);
    EXPECT_EQ(extra.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_TRUE(sideWaitFor([&] { return logText().contains("Peer refused"); }, 5000));
    EXPECT_EQ(greeted, cap);
    for (const auto& p : peers)
        EXPECT_EQ(p->state(), QAbstractSocket::ConnectedState);
}
} // namespace
