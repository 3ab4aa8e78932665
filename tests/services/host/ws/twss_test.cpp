#include "core/io/httptransfer.h"
#include "core/persistence/xj.h"
#include "core/reflection/reflect.h"
#include "core/thread/tthread.h"
#include "logging/deviceinfo/tloginfo.h"
#include "services/client/base/serviceproxy.h"
#include "services/client/base/txdataconnection.h"
#include "services/client/base/txdataservice.h"
#include "services/client/ws/twsclient.h"
#include "services/client/ws/twsmessage.h"
#include "services/client/ws/txwsconnectinfo.h"
#include "services/host/server/txdataservicecfg.h"
#include "services/host/server/txdserver.h"
#include "services/host/server/txwsservice.h"
#include "services/host/ws/twss.h"
#include "services/host/ws/twssclient.h"
#include "services/host/ws/wsallclients.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"
#include "tests/support/wsbarepeer.h"
#include "tests/support/wsframes.h"
#include "tools/common/testcerts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QThread>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {
const ServiceContract& echoContract()
{
    static const ServiceContract c {
        QStringLiteral("IEchoService"),
        QStringLiteral("{5D7C0A51-1E0B-4B7A-9F57-2C1B8E0D4A21}"),
        &iXServiceContract(),
        {{QStringLiteral("Ping"), HttpVerb::Get, {}, WireType::Text, {}}},
    };
    return c;
}

// The hosted service: its configuration is found by its class name less the first letter.
class TEchoService : public txInterfacedObject {
    ZR_OBJECT(TEchoService, txInterfacedObject)
public:
    WireAnswer Call(const ServiceOperation& op, const QJsonObject& args) override
    {
        if (op.name == QLatin1String("Ping"))
            return wireValue(QStringLiteral("pong"));
        return txInterfacedObject::Call(op, args);
    }
};

struct SeenEvent {
    twsEventType type;
    QString id;
    bool going = false;
    bool stillListed = false;
    bool onMainThread = false;
    QString kind;
    int sentToOthers = -1; // what SendToAll answered while a peer was being removed
};

class tEchoServiceCFG : public txDataServiceCFG {
    ZR_OBJECT(tEchoServiceCFG, txDataServiceCFG)
public:
    void WSEvent(twsEventType aEvent, tWSSClient* ac, int, twsMessage* aMsg) override
    {
        if (during)
            during(aEvent, aMsg);
        SeenEvent e;
        e.type = aEvent;
        e.id = ac ? ac->getGuid() : QString();
        e.going = ac && ac->getgoing();
        e.stillListed = ac && ac->server && ac->server->Client(ac->getGuid()) != nullptr;
        e.onMainThread = TThread::isMainThread();
        e.kind = aMsg ? aMsg->Kind : QString();
        if (aEvent == twsEventType::seGone) {
            const std::unique_ptr<twsMessage> m = twsMessage::newText(QStringLiteral("one left"), nullptr);
            e.sentToOthers = ac->server->SendToAll(m.get());
        }
        events.push_back(e);
    }
    std::vector<SeenEvent> events; // main thread only
    // Runs first in every event, while the server's thread waits for it.
    std::function<void(twsEventType, twsMessage*)> during;

    std::vector<SeenEvent> of(twsEventType t) const
    {
        std::vector<SeenEvent> r;
        for (const SeenEvent& e : events)
            if (e.type == t)
                r.push_back(e);
        return r;
    }
};

// A client as the project's service clients are made.
class tEchoClient : public txDataService {
    ZR_OBJECT(tEchoClient, txDataService)
public:
    using txDataService::create;
};
} // namespace

ZR_REGISTER(TEchoService, "x.test")
{}
ZR_REGISTER(tEchoServiceCFG, "x.test")
{}
ZR_REGISTER(tEchoClient, "x.test")
{}

namespace {
// Runs the main thread's events (and the server's watchers) until pred holds or ms passed.
bool waitFor(const std::function<bool()>& pred, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        TThread::CheckSynchronize(1);
    }
    return true;
}

// A bare WebSocket peer on the main thread that keeps every frame it gets.
class Peer {
public:
    explicit Peer(const QString& url)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& f) { frames << f; });
        socket.open(QUrl(url));
    }
    // Waits until the handshake succeeded or failed.
    bool connected()
    {
        waitFor([this] {
            const auto s = socket.state();
            return s == QAbstractSocket::ConnectedState || s == QAbstractSocket::UnconnectedState;
        });
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    void send(const QString& text) { socket.sendTextMessage(text); }
    void send(const QString& kind, const QString& dataString)
    {
        const std::unique_ptr<twsMessage> m = twsMessage::newMsg(kind);
        m->DataString = dataString;
        send(m->GetJson());
    }
    // The frames read as messages.
    QJsonObject frame(int i) const { return QJsonDocument::fromJson(frames.value(i).toUtf8()).object(); }
    QString id() const { return frame(0)[QStringLiteral("DataString")].toString(); }

    QWebSocket socket;
    QStringList frames;
};

class WSSTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        xServer = &holder;
        tXDServer* xd = holder.getxd();
        xd->listenAddress = QStringLiteral("127.0.0.1");
        xd->hostname = QStringLiteral("127.0.0.1");
        xd->port = 0;
        xd->addService(echoContract(), [] { return std::unique_ptr<txInterfacedObject>(newObject<TEchoService>()); });
        cfg.reset(newObject<tEchoServiceCFG>());
        cfg->name = QStringLiteral("EchoService");
        cfg->enabled = true;
        cfg->EnableWS = true;
        configure(xd);
        ASSERT_TRUE(xd->start()) << xd->getError().toStdString();
    }
    virtual void configure(tXDServer*) {}
    void TearDown() override
    {
        cfg.reset(); // its side channel first, while the host still holds the connections
        holder.getxd()->setActive(false);
        xServer = nullptr;
    }
    QString base() { return QStringLiteral("http://127.0.0.1:%1/xdata").arg(holder.getxd()->listeningPort()); }
    HttpResponse get(const QString& path)
    {
        HttpRequest r;
        r.url = base() + path;
        r.inactivityTimeoutMs = 5000;
        return httpTransfer(r);
    }
    // The side channel's address as the service reports it.
    QString wsURL()
    {
        const HttpResponse r = get(QStringLiteral("/EchoService/WSConnectInfo"));
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        return QStringLiteral("ws://%1:%2/%3")
            .arg(o[QStringLiteral("Host")].toString())
            .arg(o[QStringLiteral("port")].toInt())
            .arg(o[QStringLiteral("PathName")].toString());
    }
    tWSS* wss() const { return cfg->GetWSS()->wServer.get(); }
    // A peer that is connected and has its id.
    std::unique_ptr<Peer> connectedPeer()
    {
        auto p = std::make_unique<Peer>(m_url.isEmpty() ? (m_url = wsURL()) : m_url);
        EXPECT_TRUE(p->connected()) << p->socket.errorString().toStdString();
        EXPECT_TRUE(waitFor([&] { return !p->frames.isEmpty(); }));
        return p;
    }

    TestHome home;
    InstalledLog log;
    txServer holder;
    std::unique_ptr<tEchoServiceCFG> cfg;

private:
    QString m_url;
};

TEST_F(WSSTest, TheServiceReportsItsSideChannelUnderItsName)
{
    EXPECT_EQ(get(QStringLiteral("/EchoService/HasWS")).body, R"({"value":true})");
    const HttpResponse r = get(QStringLiteral("/EchoService/WSConnectInfo"));
    ASSERT_EQ(r.status, 200);
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    EXPECT_EQ(o[QStringLiteral("PathName")].toString(), QStringLiteral("EchoServiceWS"));
    EXPECT_EQ(o[QStringLiteral("svc")].toString(), QStringLiteral("EchoService"));
    EXPECT_EQ(o[QStringLiteral("Host")].toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(o[QStringLiteral("port")].toInt(), holder.getxd()->listeningPort());
    EXPECT_FALSE(o[QStringLiteral("useSSL")].toBool());
    EXPECT_TRUE(cfg->GetWSS()->getlive());
    EXPECT_EQ(cfg->GetWSS()->getURL(),
              QStringLiteral("ws://127.0.0.1:%1/EchoServiceWS").arg(holder.getxd()->listeningPort()));
    // The service's REST side is untouched by the upgrade route.
    EXPECT_EQ(get(QStringLiteral("/EchoService/Ping")).body, R"({"value":"pong"})");
}

TEST_F(WSSTest, WithoutTheSwitchThereIsNoSideChannelAndTheServiceStillWorks)
{
    cfg->EnableWS = false;
    EXPECT_EQ(get(QStringLiteral("/EchoService/HasWS")).body, R"({"value":false})");
    EXPECT_EQ(get(QStringLiteral("/EchoService/WSConnectInfo")).status, 204);
    EXPECT_EQ(get(QStringLiteral("/EchoService/Ping")).status, 200);
}

TEST_F(WSSTest, OnlyABoundPathIsUpgraded)
{
    const QString url = wsURL();
    // A plain request for the side channel's path is an ordinary unknown address.
    HttpRequest plain;
    plain.url = QStringLiteral("http://127.0.0.1:%1/EchoServiceWS").arg(holder.getxd()->listeningPort());
    EXPECT_EQ(httpTransfer(plain).status, 404);
    Peer stranger(QString(url).replace(QStringLiteral("EchoServiceWS"), QStringLiteral("NoServiceWS")));
    EXPECT_FALSE(stranger.connected());
    EXPECT_TRUE(wss()->clients().empty());
}

TEST_F(WSSTest, APeerGetsItsIdAndItsIntroductionsFillItsSortedInfo)
{
    const std::unique_ptr<Peer> p = connectedPeer();
    const QJsonObject hello = p->frame(0);
    EXPECT_EQ(hello[QStringLiteral("Kind")].toString(), QStringLiteral("mkGuid"));
    EXPECT_EQ(hello[QStringLiteral("guid")].toString(), p->id());
    const std::shared_ptr<tWSSClient> peer = wss()->Client(p->id());
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->getClientIP(), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return cfg->of(twsEventType::seNew).size() == 1; }));
    EXPECT_EQ(cfg->of(twsEventType::seNew)[0].id, p->id());

    p->send(QStringLiteral("mkinit"), QStringLiteral("b=2"));
    p->send(QStringLiteral("mkinit"), QStringLiteral("a=1\r\nB=2"));
    ASSERT_TRUE(waitFor([&] { return cfg->of(twsEventType::seInit).size() == 2; }));
    EXPECT_EQ(peer->getinfo(), (QStringList {QStringLiteral("a=1"), QStringLiteral("b=2")}));
    EXPECT_EQ(peer->ival(QStringLiteral("A")), QStringLiteral("1"));
    EXPECT_EQ(peer->ival(QStringLiteral("c")), QString());

    std::unique_ptr<tLogInfo> device(newObject<tLogInfo>());
    device->setDeviceName(QStringLiteral("bench-7"));
    device->setDeviceOS(QStringLiteral("Debian"));
    const QString deviceJson = xj(device.get(), true);
    p->send(QStringLiteral("mkinit2"), deviceJson);
    ASSERT_TRUE(waitFor([&] { return cfg->of(twsEventType::seInit).size() == 3; }));
    EXPECT_EQ(peer->getLogInfoString(), deviceJson);
    EXPECT_EQ(peer->getloginfo()->getDeviceName(), QStringLiteral("bench-7"));
    EXPECT_EQ(peer->getloginfo()->getDeviceOS(), QStringLiteral("Debian"));

    // Text that is no device information is logged, keeps what was read, and still counts as
    // an introduction.
    log.clear();
    p->send(QStringLiteral("mkinit2"), QStringLiteral("no device here"));
    ASSERT_TRUE(waitFor([&] { return cfg->of(twsEventType::seInit).size() == 4; }));
    bool logged = false;
    for (const LogCall& c : log.calls())
        logged |= c.logger == QLatin1String("tWSS") && c.name == QLatin1String("mkinit2");
    EXPECT_TRUE(logged);
    EXPECT_EQ(peer->getloginfo()->getDeviceName(), QStringLiteral("bench-7"));

    // Any other message is passed on as it came.
    p->send(QStringLiteral("mktext"), QStringLiteral("hi"));
    ASSERT_TRUE(waitFor([&] { return cfg->of(twsEventType::seMsg).size() == 1; }));
    EXPECT_EQ(cfg->of(twsEventType::seMsg)[0].kind, QStringLiteral("mktext"));
    for (const SeenEvent& e : cfg->events)
        EXPECT_TRUE(e.onMainThread);
}

TEST_F(WSSTest, AMalformedFrameIsLoggedAndChangesNothing)
{
    const std::unique_ptr<Peer> p = connectedPeer();
    p->send(QStringLiteral("mkinit"), QStringLiteral("a=1"));
    ASSERT_TRUE(waitFor([&] { return cfg->of(twsEventType::seInit).size() == 1; }));
    const size_t eventsBefore = cfg->events.size();
    log.clear();
    struct Row {
        const char* name;
        QString frame;
    };
    const std::vector<Row> rows {
        {"not JSON", QStringLiteral("{\"Kind\":\"mkinit\",")},
        {"not an object", QStringLiteral("[\"mkinit\"]")},
        {"a member of the wrong type", QStringLiteral("{\"Kind\":\"mkinit\",\"DataString\":7}")},
    };
    for (const Row& row : rows)
        p->send(row.frame);
    // A good message after them shows they were all read.
    p->send(QStringLiteral("mktext"), QStringLiteral("after"));
    ASSERT_TRUE(waitFor([&] { return cfg->of(twsEventType::seMsg).size() == 1; }));
    EXPECT_EQ(cfg->events.size(), eventsBefore + 1);
    EXPECT_EQ(log.errors().filter(QStringLiteral("Frame refused")).size(), int(rows.size()))
        << log.errors().join(QLatin1Char('\n')).toStdString();
    const std::shared_ptr<tWSSClient> peer = wss()->Client(p->id());
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->getinfo(), QStringList {QStringLiteral("a=1")});
    EXPECT_EQ(p->socket.state(), QAbstractSocket::ConnectedState);
}

TEST_F(WSSTest, ADisconnectGivesGoneThenRemoval)
{
    const std::unique_ptr<Peer> p = connectedPeer();
    const QString id = p->id();
    const std::unique_ptr<Peer> other = connectedPeer();
    p->socket.close();
    ASSERT_TRUE(waitFor([&] { return cfg->of(twsEventType::seGone).size() == 1; }));
    const SeenEvent gone = cfg->of(twsEventType::seGone)[0];
    EXPECT_EQ(gone.id, id);
    EXPECT_TRUE(gone.going);
    EXPECT_TRUE(gone.stillListed); // the watchers hear of it before it is removed
    EXPECT_EQ(gone.sentToOthers, 1); // ... and a send to all then skips it
    EXPECT_TRUE(waitFor([&] { return wss()->Client(id) == nullptr; }));
    EXPECT_EQ(cfg->GetWSS()->getClientCount(), 1);
    EXPECT_NE(wss()->Client(other->id()), nullptr);
}

// A peer may leave while a message to all goes out: its connection is gone before the server has
// heard of its departure. That is routine, noted, and no error.
TEST_F(WSSTest, APeerThatLeavesWhileAMessageToAllGoesOutIsNotedNotAnError)
{
    const std::unique_ptr<Peer> talker = connectedPeer();
    const std::unique_ptr<Peer> leaver = connectedPeer();
    const QString leaverId = leaver->id();
    int sent = -1;
    // The talker's message holds the server's thread in this watcher, so the leaver's departure
    // waits behind it while its connection ends on the host's thread.
    cfg->during = [&](twsEventType type, twsMessage* m) {
        if (type != twsEventType::seMsg || !m || m->DataString != QLatin1String("hold"))
            return;
        leaver->socket.abort();
        const std::unique_ptr<twsMessage> notice = twsMessage::newText(QStringLiteral("changed"), nullptr);
        QElapsedTimer t;
        t.start();
        // Sends reach both until the leaver's socket on the host is gone.
        while ((sent = wss()->SendToAll(notice.get())) == 2 && t.elapsed() < 10000)
            QThread::msleep(10);
    };
    log.clear();
    talker->send(QStringLiteral("mktext"), QStringLiteral("hold"));
    ASSERT_TRUE(waitFor([&] { return sent != -1; }, 20000));
    EXPECT_EQ(sent, 1) << "the send to the peer that left fails";
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join(QLatin1Char('\n')).toStdString();
    bool noted = false;
    for (const LogCall& c : log.calls())
        noted |= c.call == QLatin1String("Send") && c.name == QLatin1String("twss.send") &&
            c.value.toString().contains(leaverId) && c.value.toString().contains(QStringLiteral("is gone"));
    EXPECT_TRUE(noted);
    EXPECT_TRUE(waitFor([&] { return wss()->Client(leaverId) == nullptr; }));
    EXPECT_NE(wss()->Client(talker->id()), nullptr);
}

TEST_F(WSSTest, AllClientsListsThePeersMadeWhileItsSwitchIsOn)
{
    ASSERT_FALSE(wsEnableAllClients.load()) << "off unless something turns it on";
    const std::unique_ptr<void, void (*)(void*)> switchedOff(&wsEnableAllClients,
                                                             [](void*) { wsEnableAllClients = false; });
    const std::unique_ptr<Peer> before = connectedPeer();
    EXPECT_TRUE(wsAllClients().isEmpty()) << "a peer made with the switch off is not listed";

    wsEnableAllClients = true;
    const std::unique_ptr<Peer> first = connectedPeer();
    const std::unique_ptr<Peer> second = connectedPeer();
    std::shared_ptr<tWSSClient> a = wss()->Client(first->id());
    const std::shared_ptr<tWSSClient> b = wss()->Client(second->id());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(wsAllClients(), (QList<tWSSClient*> {a.get(), b.get()})) << "each once, in the order made";
    wsClientMade(a.get());
    EXPECT_EQ(wsAllClients().count(a.get()), 1) << "a peer already listed is not added twice";

    // A peer that goes is forgotten, so the list never names a destroyed peer.
    tWSSClient* leaving = a.get();
    a.reset();
    first->socket.close();
    EXPECT_TRUE(waitFor([&] { return wss()->Client(first->id()) == nullptr; }));
    wsEnableAllClients = false;
    const std::unique_ptr<Peer> after = connectedPeer();
    EXPECT_TRUE(waitFor([&] { return !wsAllClients().contains(leaving); }));
    EXPECT_EQ(wsAllClients(), QList<tWSSClient*> {b.get()}) << "the switch off adds no more";
}

TEST_F(WSSTest, RequestsAskingAtOnceMakeOneSideChannel)
{
    std::vector<txWSService*> made(8, nullptr);
    std::vector<std::thread> askers;
    for (size_t i = 0; i < made.size(); ++i)
        askers.emplace_back([&, i] { made[i] = cfg->GetWSS(); });
    for (std::thread& t : askers)
        t.join();
    for (txWSService* m : made)
        EXPECT_EQ(m, made[0]);
    EXPECT_TRUE(made[0]->getlive());
}

TEST_F(WSSTest, TheLoggedHandshakeCarriesNoCredentials)
{
    // Credentials under every name a client may give them, and in the query string.
    QNetworkRequest request {QUrl(wsURL() + QStringLiteral("?token=zz-token-in-query&device=zz-device"))};
    request.setRawHeader("Authorization", "Bearer zz-token-in-handshake");
    request.setRawHeader("Proxy-Authorization", "Basic zz-proxy-credentials");
    request.setRawHeader("X-Api-Key", "zz-api-key");
    request.setRawHeader("Cookie", "session=zz-cookie-in-handshake");
    request.setRawHeader("X-Probe", "zz-unknown-header");
    // Browsers can set no other header on a WebSocket: tokens travel here.
    request.setRawHeader("Sec-WebSocket-Protocol", "zz-token-in-protocol");
    request.setRawHeader("User-Agent", "handshake-probe/1.0");
    QWebSocket socket;
    QStringList frames;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& f) { frames << f; });
    socket.open(request);
    ASSERT_TRUE(waitFor([&] { return !frames.isEmpty(); }));
    QStringList handshake;
    for (const LogCall& c : log.calls()) {
        if (c.name == QLatin1String("Handshake"))
            handshake = c.value.toStringList();
        EXPECT_FALSE(c.value.toString().contains(QStringLiteral("zz-")));
        EXPECT_FALSE(c.value.toStringList().join(QLatin1Char('\n')).contains(QStringLiteral("zz-")));
    }
    ASSERT_FALSE(handshake.isEmpty());
    EXPECT_TRUE(handshake.first().endsWith(QStringLiteral("?token=&device= HTTP/1.1")))
        << handshake.first().toStdString();
    EXPECT_TRUE(handshake.contains(QStringLiteral("User-Agent: handshake-probe/1.0")))
        << handshake.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(handshake.filter(QStringLiteral("Upgrade:"), Qt::CaseInsensitive).size() == 1)
        << handshake.join(QLatin1Char('|')).toStdString();
}

const QByteArray ProtocolErrorClose = QByteArray::fromHex("880203ea");

// An upgrade request for the path, written by hand, with bytes sent in one piece with it and
// bytes sent once the upgrade was answered and the server's first frame (the id) came; what the
// server sent until it closed the connection; nothing when it did not close it within the wait.
std::optional<QByteArray> rawUpgrade(quint16 port, const QString& path, const QByteArray& withHandshake,
                                     const QByteArray& afterAnswer)
{
    QTcpSocket raw;
    QByteArray got;
    QObject::connect(&raw, &QTcpSocket::readyRead, [&] { got += raw.readAll(); });
    raw.connectToHost(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(waitFor([&] { return raw.state() == QAbstractSocket::ConnectedState; }));
    raw.write("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" + withHandshake);
    if (!afterAnswer.isEmpty()) {
        EXPECT_TRUE(waitFor([&] { return got.contains("mkGuid"); })) << got.toStdString();
        EXPECT_TRUE(got.startsWith("HTTP/1.1 101")) << got.toStdString();
        raw.write(afterAnswer);
    }
    if (!waitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; }, 10000))
        return std::nullopt;
    return got;
}

bool loggedUnmasked(const RecordingLog& log)
{
    for (const LogCall& c : log.calls())
        if (c.name == QLatin1String("WebSocket frame not masked"))
            return true;
    return false;
}

TEST_F(WSSTest, AnUnmaskedFrameClosesItsConnectionWithAProtocolErrorAndReachesNobody)
{
    const QUrl url(wsURL());
    const QByteArray bare = clientFrame(R"({"Kind":"mktext","DataString":"bare"})", false);
    const QByteArray masked = clientFrame(R"({"Kind":"mktext","DataString":"masked"})", true);
    struct Row {
        const char* name;
        QByteArray withHandshake;
        QByteArray afterAnswer;
        bool closeFrame; // the host says why before it closes
        int passed; // messages that reach the service
    };
    const std::vector<Row> rows {
        {"an unmasked frame", {}, bare, true, 0},
        {"an unmasked frame behind a masked one", {}, masked + bare, true, 1},
        {"an unmasked frame sent with the handshake", bare, {}, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t messagesBefore = cfg->of(twsEventType::seMsg).size();
        log.clear();
        const std::optional<QByteArray> got =
            rawUpgrade(quint16(url.port()), url.path(), row.withHandshake, row.afterAnswer);
        ASSERT_TRUE(got) << "the connection stays open";
        EXPECT_EQ(got->endsWith(ProtocolErrorClose), row.closeFrame) << got->toHex().toStdString();
        EXPECT_TRUE(waitFor([&] { return loggedUnmasked(log); })); // a later one in a count
        // What was masked went on; the rest reached nobody, and the peer went.
        EXPECT_TRUE(waitFor([&] { return wss()->clients().empty(); }));
        ASSERT_TRUE(waitFor([&] { return cfg->of(twsEventType::seMsg).size() >= messagesBefore + row.passed; }));
        waitFor([] { return false; }, 200);
        EXPECT_EQ(cfg->of(twsEventType::seMsg).size(), messagesBefore + row.passed);
    }
    // The side channel still serves a client that keeps the rules.
    const std::unique_ptr<Peer> p = connectedPeer();
    p->send(QStringLiteral("mktext"), QStringLiteral("after"));
    EXPECT_TRUE(waitFor([&] {
        return !cfg->of(twsEventType::seMsg).empty() &&
            cfg->of(twsEventType::seMsg).back().kind == QStringLiteral("mktext") && wss()->clients().size() == 1;
    }));
}

TEST_F(WSSTest, SendToAllFromAWorkerThreadReachesEveryPeer)
{
    constexpr int N = 5;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < N; ++i)
        peers.push_back(connectedPeer());
    ASSERT_EQ(wss()->clients().size(), size_t(N));

    int sent = -1;
    std::thread worker([&] {
        const std::unique_ptr<twsMessage> m = twsMessage::newText(QStringLiteral("to everyone"), nullptr);
        sent = wss()->SendToAll(m.get());
    });
    worker.join();
    EXPECT_EQ(sent, N);
    ASSERT_TRUE(waitFor([&] {
        for (const auto& p : peers)
            if (p->frames.size() < 2)
                return false;
        return true;
    }));
    for (const auto& p : peers) {
        const QJsonObject m = p->frame(1);
        EXPECT_EQ(m[QStringLiteral("Kind")].toString(), QStringLiteral("mktext"));
        EXPECT_EQ(m[QStringLiteral("DataString")].toString(), QStringLiteral("to everyone"));
        EXPECT_EQ(m[QStringLiteral("guid")].toString(), p->id()); // stamped per peer
    }
}

TEST_F(WSSTest, TheProjectsOwnClientConnectsThroughTheServiceClient)
{
    std::unique_ptr<tEchoClient> client(newObject<tEchoClient>());
    client->SetURI(base());
    const iXServiceProxy side(client->Connection, echoContract());
    ASSERT_TRUE(side.HasWS());
    std::unique_ptr<txWSConnectInfo> info(newObject<txWSConnectInfo>());
    ASSERT_TRUE(side.WSConnectInfo(*info));
    client->setWSInfo(info.release());
    client->wscReadsFrames = true;
    client->InitWSC();
    ASSERT_NE(client->wsc(), nullptr);
    ASSERT_TRUE(client->wsc()->isActive());
    // The server's id arrives, and the client's introduction (device information) is read.
    ASSERT_TRUE(waitFor([&] { return !client->wsc()->getGuid().isEmpty(); }));
    const std::shared_ptr<tWSSClient> peer = wss()->Client(client->wsc()->getGuid());
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(waitFor([&] { return !cfg->of(twsEventType::seInit).empty(); }));
    EXPECT_FALSE(peer->getLogInfoString().isEmpty());
    client->wsc()->disConnect();
    EXPECT_TRUE(waitFor([&] { return wss()->clients().empty(); }));
}

// A host whose side channel has small bounds, set in the service's settings.
class WSSBoundsTest : public WSSTest {
protected:
    void configure(tXDServer*) override
    {
        cfg->wsMaxPeers = 3;
        cfg->wsIdleMs = 4000;
        cfg->wsMaxInfoLines = 10;
        cfg->wsMaxInfoBytes = 400;
    }
    bool loggedRefusal(const QString& id) const
    {
        return !log.errors().filter(QStringLiteral("Peer refused")).filter(id).isEmpty();
    }
};

QString infoLines(const QString& prefix, int n)
{
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << QStringLiteral("%1%2=%3").arg(prefix).arg(i, 2, 10, QLatin1Char('0')).arg(i);
    return lines.join(QStringLiteral("\r\n"));
}

TEST_F(WSSBoundsTest, IntroductionsPastAPeersBoundsAreRefusedLoggedAndThePeerClosed)
{
    struct Intro {
        const char* kind;
        QString data;
    };
    struct Row {
        const char* name;
        std::vector<Intro> accepted; // kept in full
        Intro last;
        bool refused;
    };
    const QString device = QStringLiteral("{\"DeviceName\":\"%1\"}").arg(QString(150, QLatin1Char('d')));
    const std::vector<Row> rows {
        {"more lines than allowed at once", {}, {"mkinit", infoLines(QStringLiteral("a"), 11)}, true},
        {"more lines than allowed over two introductions",
         {{"mkinit", infoLines(QStringLiteral("a"), 6)}},
         {"mkinit", infoLines(QStringLiteral("b"), 5)},
         true},
        {"lines seen before, in another case, are not counted again",
         {{"mkinit", infoLines(QStringLiteral("a"), 10)}},
         {"mkinit", infoLines(QStringLiteral("A"), 10)},
         false},
        {"more bytes of lines than allowed",
         {{"mkinit", QStringLiteral("a=") + QString(140, QLatin1Char('x'))}},
         {"mkinit", QStringLiteral("b=") + QString(60, QLatin1Char('y'))},
         true},
        {"device information that with the lines passes the bytes",
         {{"mkinit", QStringLiteral("a=") + QString(40, QLatin1Char('x'))}},
         {"mkinit2", device},
         true},
    };
    const std::unique_ptr<Peer> bystander = connectedPeer();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        const std::unique_ptr<Peer> p = connectedPeer();
        const std::shared_ptr<tWSSClient> peer = wss()->Client(p->id());
        ASSERT_NE(peer, nullptr);
        const size_t initsBefore = cfg->of(twsEventType::seInit).size();
        for (const Intro& intro : row.accepted)
            p->send(QString::fromLatin1(intro.kind), intro.data);
        ASSERT_TRUE(waitFor([&] { return cfg->of(twsEventType::seInit).size() == initsBefore + row.accepted.size(); }));
        const QStringList kept = peer->getinfo();
        const QString keptDevice = peer->getLogInfoString();

        p->send(QString::fromLatin1(row.last.kind), row.last.data);
        p->send(QStringLiteral("mktext"), QStringLiteral("after"));
        if (!row.refused) {
            ASSERT_TRUE(
                waitFor([&] { return cfg->of(twsEventType::seInit).size() == initsBefore + row.accepted.size() + 1; }));
            EXPECT_FALSE(loggedRefusal(p->id()));
            EXPECT_EQ(p->socket.state(), QAbstractSocket::ConnectedState);
            continue;
        }
        // Refused whole: logged with the peer's id (at once, or in the count of its client's
        // refusals written within the second), closed with a policy violation, and what it sent
        // after that reaches nobody.
        ASSERT_TRUE(waitFor([&] { return p->socket.state() == QAbstractSocket::UnconnectedState; }, 10000));
        EXPECT_EQ(p->socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        EXPECT_TRUE(waitFor([&] { return loggedRefusal(p->id()); }, 5000))
            << log.errors().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(peer->getinfo(), kept);
        EXPECT_EQ(peer->getLogInfoString(), keptDevice);
        EXPECT_TRUE(waitFor([&] { return wss()->Client(p->id()) == nullptr; }));
        EXPECT_EQ(cfg->of(twsEventType::seInit).size(), initsBefore + row.accepted.size());
        for (const SeenEvent& e : cfg->of(twsEventType::seMsg))
            EXPECT_NE(e.id, p->id());
    }
    // The others' side channel goes on.
    EXPECT_EQ(bystander->socket.state(), QAbstractSocket::ConnectedState);
    const std::unique_ptr<twsMessage> m = twsMessage::newText(QStringLiteral("still here"), nullptr);
    EXPECT_EQ(wss()->SendToAll(m.get()), 1);
    EXPECT_TRUE(waitFor([&] { return bystander->frames.last().contains(QStringLiteral("still here")); }));
}

TEST_F(WSSBoundsTest, APeerPastTheCapIsRefusedUntilAPlaceIsFree)
{
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(connectedPeer());
    log.clear();
    Peer extra(wsURL());
    ASSERT_TRUE(waitFor([&] { return extra.socket.state() == QAbstractSocket::UnconnectedState; }, 10000));
    EXPECT_TRUE(extra.frames.isEmpty()) << "no id for a refused peer";
    EXPECT_EQ(extra.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(log.errors().filter(QStringLiteral("Peer refused")).size(), 1)
        << log.errors().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(wss()->clients().size(), 3u);

    peers.front()->socket.close();
    ASSERT_TRUE(waitFor([&] { return wss()->connectionCount() == 2; }));
    const std::unique_ptr<Peer> next = connectedPeer();
    EXPECT_FALSE(next->frames.isEmpty());
    EXPECT_EQ(wss()->clients().size(), 3u);
}

TEST_F(WSSBoundsTest, ASilentPeerIsPingedAndClosedWhileOnesThatAnswerOrTalkStay)
{
    const QUrl url(wsURL());
    struct Row {
        const char* name;
        bool answersPings;
        bool talks;
        bool stays;
    };
    const std::vector<Row> rows {
        {"silent, no answer to pings", false, false, false},
        {"answers pings", true, false, true},
        {"sends frames, no answer to pings", false, true, true},
    };
    std::vector<std::unique_ptr<BarePeer>> peers;
    for (const Row& row : rows)
        peers.push_back(std::make_unique<BarePeer>(url, row.answersPings, row.talks));
    ASSERT_TRUE(
        waitFor([&] { return std::all_of(peers.begin(), peers.end(), [](const auto& p) { return p->upgraded(); }); }));
    ASSERT_TRUE(waitFor([&] { return wss()->clients().size() == rows.size(); }));
    // The silent one goes after the idle limit (4 s) and at most the wait for its close.
    ASSERT_TRUE(waitFor([&] { return !peers[0]->open(); }, 20000));
    // Then the others have been through more than the limit too.
    waitFor([] { return false; }, 2500);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(peers[i]->open(), rows[i].stays);
        if (!rows[i].talks) {
            EXPECT_GE(peers[i]->pings, 1) << "pinged when silent";
        }
    }
    EXPECT_EQ(peers[0]->closeCode, int(QWebSocketProtocol::CloseCodeGoingAway));
    bool logged = false;
    for (const LogCall& c : log.calls())
        logged |= c.name == QLatin1String("Client idle");
    EXPECT_TRUE(logged);
    EXPECT_TRUE(waitFor([&] { return wss()->clients().size() == rows.size() - 1; }));
}

// A side channel where one client address may hold half of the places.
class WSSShareTest : public WSSTest {
protected:
    void configure(tXDServer*) override
    {
        cfg->wsMaxPeers = 4;
        cfg->wsMaxPeersPerAddress = 2;
    }
};

const QHostAddress AttackerAddress(QStringLiteral("127.0.0.1"));
const QHostAddress VictimAddress(QStringLiteral("127.0.0.2"));

TEST_F(WSSShareTest, OneAddressHoldsItsShareAndAnotherAddressIsStillGreeted)
{
    const QUrl url(wsURL());
    // The attacker's peers answer pings, as live peers do.
    std::vector<std::unique_ptr<BarePeer>> held;
    for (int i = 0; i < 2; ++i)
        held.push_back(std::make_unique<BarePeer>(url, true, false, AttackerAddress));
    ASSERT_TRUE(
        waitFor([&] { return std::all_of(held.begin(), held.end(), [](const auto& p) { return p->greeted(); }); }));
    log.clear();

    BarePeer past(url, true, false, AttackerAddress);
    ASSERT_TRUE(waitFor([&] { return past.closeCode != 0; }, 10000)) << "one past the share is closed";
    EXPECT_FALSE(past.greeted());
    EXPECT_EQ(past.closeCode, int(QWebSocketProtocol::CloseCodePolicyViolated));
    const QStringList refused = log.errors().filter(QStringLiteral("Peer refused"));
    ASSERT_EQ(refused.size(), 1) << log.errors().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(refused.first().contains(QStringLiteral("from 127.0.0.1"))) << refused.first().toStdString();
    EXPECT_TRUE(refused.first().contains(QStringLiteral("its share"))) << refused.first().toStdString();

    // Places are left, and another address gets one.
    BarePeer victim(url, true, false, VictimAddress);
    ASSERT_TRUE(waitFor([&] { return victim.greeted(); }, 10000));
    QStringList addresses;
    for (const auto& peer : wss()->clients())
        addresses << peer->getClientIP();
    addresses.sort();
    EXPECT_EQ(addresses,
              (QStringList {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")}));

    // A place the attacker gives up is its own again.
    held.front().reset();
    ASSERT_TRUE(waitFor([&] { return wss()->connectionCount() == 2; }));
    BarePeer again(url, true, false, AttackerAddress);
    EXPECT_TRUE(waitFor([&] { return again.greeted(); }, 10000));
    EXPECT_TRUE(victim.open());
}

// A host that serves TLS: the side channel shares it, verified by the client as any call.
class WSSTlsTest : public WSSTest {
protected:
    void configure(tXDServer* xd) override
    {
        TestCerts certs;
        QString why;
        ASSERT_TRUE(makeTestCerts(&certs, &why)) << why.toStdString();
        ASSERT_TRUE(writePem(home.file(QStringLiteral("ca.pem")), certs.caPem));
        ASSERT_TRUE(writePem(home.file(QStringLiteral("host.pem")), certs.serverCertPem));
        ASSERT_TRUE(writePem(home.file(QStringLiteral("host.key")), certs.serverKeyPem));
        xd->useSSL = true;
        xd->SSLCertFile = home.file(QStringLiteral("host.pem"));
        xd->SSLKeyFile = home.file(QStringLiteral("host.key"));
        m_oldCa = httpCaFile();
        setHttpCaFile(home.file(QStringLiteral("ca.pem")));
    }
    void TearDown() override
    {
        WSSTest::TearDown();
        setHttpCaFile(m_oldCa);
    }
    QString m_oldCa;
};

TEST_F(WSSTlsTest, TheProjectsClientConnectsOverTheHostsTls)
{
    std::unique_ptr<tEchoClient> client(newObject<tEchoClient>());
    client->SetURI(QString(base()).replace(QStringLiteral("http:"), QStringLiteral("https:")));
    const iXServiceProxy side(client->Connection, echoContract());
    std::unique_ptr<txWSConnectInfo> info(newObject<txWSConnectInfo>());
    ASSERT_TRUE(side.WSConnectInfo(*info));
    EXPECT_TRUE(info->useSSL);
    client->setWSInfo(info.release());
    client->wscReadsFrames = true;
    client->InitWSC();
    ASSERT_TRUE(client->wsc()->isActive());
    ASSERT_TRUE(waitFor([&] { return !client->wsc()->getGuid().isEmpty(); }));
    EXPECT_NE(wss()->Client(client->wsc()->getGuid()), nullptr);
    EXPECT_TRUE(cfg->GetWSS()->getURL().startsWith(QStringLiteral("wss://")));
}

// The server on a listener of its own, for a side channel outside the host.
class OwnListenerTest : public ::testing::Test {
protected:
    TestHome home;
    InstalledLog log;
};

TEST_F(OwnListenerTest, ListensOnItsAddressAndPortAndRefusesASecondStart)
{
    std::unique_ptr<tWSS> server(newObject<tWSS>());
    server->Host = QStringLiteral("127.0.0.1");
    server->setport(0);
    ASSERT_TRUE(server->Start());
    ASSERT_NE(server->listeningPort(), 0);
    EXPECT_EQ(server->firstURL(), QStringLiteral("ws://127.0.0.1:%1/").arg(server->listeningPort()));
    EXPECT_FALSE(server->Start());
    EXPECT_EQ(log.errors().filter(QStringLiteral("Server us akready active")).size(), 1);

    Peer p(server->firstURL());
    ASSERT_TRUE(p.connected());
    ASSERT_TRUE(waitFor([&] { return !p.frames.isEmpty(); }));
    EXPECT_EQ(p.frame(0)[QStringLiteral("Kind")].toString(), QStringLiteral("mkGuid"));
    EXPECT_NE(server->Client(p.id()), nullptr);

    server->Stop();
    EXPECT_FALSE(server->getactive());
    EXPECT_TRUE(server->clients().empty());
    EXPECT_TRUE(waitFor([&] { return p.socket.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(OwnListenerTest, ServesTlsFromItsCertificateAndKeyFiles)
{
    TestCerts certs;
    QString why;
    ASSERT_TRUE(makeTestCerts(&certs, &why)) << why.toStdString();
    ASSERT_TRUE(writePem(home.file(QStringLiteral("ca.pem")), certs.caPem));
    ASSERT_TRUE(writePem(home.file(QStringLiteral("wss.pem")), certs.serverCertPem));
    ASSERT_TRUE(writePem(home.file(QStringLiteral("wss.key")), certs.serverKeyPem));
    std::unique_ptr<tWSS> server(newObject<tWSS>());
    server->setport(0);
    server->useSSL = true;
    server->SSLCertFile = home.file(QStringLiteral("wss.pem"));
    server->SSLKeyFile = home.file(QStringLiteral("nope.key"));
    EXPECT_FALSE(server->Start());
    server->SSLKeyFile = home.file(QStringLiteral("wss.key"));
    ASSERT_TRUE(server->Start());
    EXPECT_TRUE(server->firstURL().startsWith(QStringLiteral("wss://127.0.0.1:")));

    const QString oldCa = httpCaFile();
    setHttpCaFile(home.file(QStringLiteral("ca.pem")));
    std::unique_ptr<tWSClient> client(newObject<tWSClient>());
    client->setPort(server->listeningPort());
    client->setUseSSL(true);
    client->setAutoCheckMessages(true);
    client->connect();
    setHttpCaFile(oldCa);
    ASSERT_TRUE(client->isActive());
    ASSERT_TRUE(waitFor([&] { return !client->getGuid().isEmpty(); }));
    EXPECT_NE(server->Client(client->getGuid()), nullptr);
    client.reset();
    server->Stop();
}

TEST_F(OwnListenerTest, AnUnmaskedFrameClosesItsConnection)
{
    std::unique_ptr<tWSS> server(newObject<tWSS>());
    server->Host = QStringLiteral("127.0.0.1");
    server->setport(0);
    ASSERT_TRUE(server->Start());
    const std::optional<QByteArray> got = rawUpgrade(server->listeningPort(), QStringLiteral("/"), {},
                                                     clientFrame(R"({"Kind":"mktext","DataString":"bare"})", false));
    ASSERT_TRUE(got) << "the connection stays open";
    EXPECT_TRUE(got->endsWith(ProtocolErrorClose)) << got->toHex().toStdString();
    EXPECT_TRUE(loggedUnmasked(log));
    EXPECT_TRUE(waitFor([&] { return server->clients().empty(); }));
    Peer p(server->firstURL());
    ASSERT_TRUE(p.connected());
    EXPECT_TRUE(waitFor([&] { return !p.frames.isEmpty(); }));
    server->Stop();
}

TEST_F(OwnListenerTest, AnUpgradePastThePeerCapIsAnswered503)
{
    std::unique_ptr<tWSS> server(newObject<tWSS>());
    server->setport(0);
    server->limits.maxPeers = 1;
    ASSERT_TRUE(server->Start());
    Peer first(server->firstURL());
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 1; }));
    const std::optional<QByteArray> got = rawUpgrade(server->listeningPort(), QStringLiteral("/"), {}, {});
    ASSERT_TRUE(got) << "the connection stays open";
    EXPECT_TRUE(got->startsWith("HTTP/1.1 503")) << got->toStdString();
    EXPECT_EQ(log.errors().filter(QStringLiteral("Peer refused")).size(), 1);
    server->Stop();
}

TEST_F(OwnListenerTest, AnUpgradePastItsAddressShareIsAnswered503AndAnotherAddressIsServed)
{
    std::unique_ptr<tWSS> server(newObject<tWSS>());
    server->setport(0);
    server->limits.maxPeers = 4;
    server->limits.maxPeersPerAddress = 1;
    ASSERT_TRUE(server->Start());
    const QUrl url(server->firstURL());
    BarePeer first(url, true, false, AttackerAddress);
    ASSERT_TRUE(waitFor([&] { return first.greeted(); }, 10000));
    BarePeer second(url, true, false, AttackerAddress);
    ASSERT_TRUE(waitFor([&] { return !second.statusLine().isEmpty(); }, 10000));
    EXPECT_TRUE(second.statusLine().startsWith("HTTP/1.1 503")) << second.statusLine().toStdString();
    BarePeer other(url, true, false, VictimAddress);
    EXPECT_TRUE(waitFor([&] { return other.greeted(); }, 10000));
    const QStringList refused = log.errors().filter(QStringLiteral("Peer refused"));
    ASSERT_EQ(refused.size(), 1) << log.errors().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(refused.first().contains(QStringLiteral("its share"))) << refused.first().toStdString();
    server->Stop();
}

// The cap leaves descriptors to the rest of the host: peers holding all of them would leave
// none for its calls and its database.
TEST_F(OwnListenerTest, ThePeerCapStaysBelowTheDescriptorLimit)
{
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct Row {
        const char* name;
        rlim_t descriptors;
        int maxPeers;
        int cap;
        int share; // of one address: the setting of 100, lowered with the cap
        bool logged;
    };
    const std::vector<Row> rows {
        {"many descriptors: the setting", 20000, 1000, 1000, 100, false},
        {"1,024 descriptors: a quarter left", 1024, 1000, 768, 76, true},
        {"few descriptors: 64 left", 200, 1000, 136, 13, true},
        {"no cap", 1024, 0, 0, 100, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.descriptors > old.rlim_max)
            continue;
        log.clear();
        rlimit l = old;
        l.rlim_cur = row.descriptors;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &l), 0);
        std::unique_ptr<tWSS> server(newObject<tWSS>());
        server->setport(0);
        server->limits.maxPeers = row.maxPeers;
        const bool started = server->Start();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
        ASSERT_TRUE(started);
        EXPECT_EQ(server->peerCap(), row.cap);
        EXPECT_EQ(server->addressCap(), row.share);
        bool logged = false;
        for (const LogCall& c : log.calls())
            logged |= c.name == QLatin1String("Peer cap");
        EXPECT_EQ(logged, row.logged);
        server->Stop();
    }
}

TEST_F(OwnListenerTest, AnAddressThatIsNoAddressIsAnError)
{
    std::unique_ptr<tWSS> server(newObject<tWSS>());
    server->Host = QStringLiteral("not-an-address");
    server->setport(0);
    EXPECT_FALSE(server->Start());
    EXPECT_FALSE(server->getactive());
    EXPECT_FALSE(log.errors().filter(QStringLiteral("Twss.Start")).isEmpty());
}
} // namespace
