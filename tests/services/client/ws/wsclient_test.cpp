// The side channel's client against the fixture's WebSocket peer on loopback.
#include "services/client/ws/twsclient.h"

#include "core/reflection/reflect.h"
#include "core/persistence/xj.h"
#include "logging/deviceinfo/tloginfo.h"
#include "logging/frontend/tlogtest.h"
#include "logging/frontend/vyrnmodule.h"
#include "services/client/ws/twsmessage.h"
#include "tests/support/peers/wsfixture.h"
#include "tests/support/procstatus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {
// What the watchers and the message handler saw, in order.
struct Seen {
    // Entries made by msgIn carry twcEventType(-1), since a message handler call has no event.
    twcEventType event;
    QString kind; // of the message; "-" without one
    QString text;
    QString guidThen; // the client's guid when the event came
};

// Records watcher events and incoming messages into seen, and calls of first and second into
// order, so tests can check what arrived and in which sequence.
class Recorder {
public:
    explicit Recorder(twsClientBase* client) : m_client(client) {}
    void watch(twcEventType aEvent, twsMessage* aMsg, QString aString)
    {
        // The guid is read at the moment of the event, which lets a test see whether it was
        // already set when ceGotGuid fired.
        seen.push_back({aEvent, aMsg ? aMsg->Kind : QStringLiteral("-"), aString, m_client->getGuid()});
    }
    // first and second only note their name and the event's number, for checking the order of
    // watchers and their removal.
    void second(twcEventType aEvent, twsMessage*, QString) { order << QStringLiteral("second:%1").arg(int(aEvent)); }
    void first(twcEventType aEvent, twsMessage*, QString) { order << QStringLiteral("first:%1").arg(int(aEvent)); }
    void msgIn(twsMessage* aMsg)
    {
        // A message handler entry keeps the message's DataString as its text.
        seen.push_back({twcEventType(-1), aMsg->Kind, aMsg->DataString, m_client->getGuid()});
    }

    std::vector<Seen> seen;
    QStringList order;

private:
    twsClientBase* m_client;
};

// Each test starts with a fresh tWSClient whose events go to the recorder, and with the test
// device information installed through setLogInfo.
class WsClientTest : public ServiceFixtureTest {
protected:
    void SetUp() override
    {
        ServiceFixtureTest::SetUp();
        setLogInfo(&device);
        client.reset(newObject<tWSClient>());
        recorder = std::make_unique<Recorder>(client.get());
        client->EventWatch(twcEvent(recorder.get(), &Recorder::watch));
    }
    void TearDown() override
    {
        // The client is destroyed before the log information is cleared, undoing SetUp in reverse
        // order.
        client.reset();
        setLogInfo(nullptr);
        ServiceFixtureTest::TearDown();
    }

    // Sets host, port, TLS and path for the next connect; the path defaults to /ws.
    void pointAt(quint16 port, bool tls, const QString& path = QStringLiteral("/ws"))
    {
        client->setHost(QStringLiteral("127.0.0.1"));
        client->setPort(port);
        client->setUseSSL(tls);
        client->setPathName(path);
    }
    // The init frame the client must send with the test's device information: the device JSON
    // (whose own quotes the engine wrote as \u0022) as one JSON text.
    static QString initFrame(const QString& msgGuid)
    {
        return QStringLiteral(
                   R"({"data":"","DataString":"{\u0022AppVer\u0022:\u00221.0 \u005Cu0022beta\u005Cu0022\u0022,)"
                   R"(\u0022DeviceIP\u0022:\u0022127.0.0.1\u0022,\u0022DeviceName\u0022:\u0022TESTPC\u0022}",)"
                   R"("fn":"","guid":"","Kind":"mkinit2","MsgGuid":"%1","ReplyGuid":""})")
            .arg(msgGuid);
    }
    static QString msgGuidOf(const QString& frame)
    {
        // Captures the MsgGuid value, so the expected frame can be built around the stamp the
        // client chose; gives an empty text when the frame has no MsgGuid member.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(R"re("MsgGuid":"([^"]*)")re")).match(frame);
        return m.captured(1);
    }
    // Only the event kinds, in the order seen, including the -1 entries from msgIn.
    std::vector<twcEventType> events() const
    {
        std::vector<twcEventType> r;
        for (const Seen& s : recorder->seen)
            r.push_back(s.event);
        return r;
    }

    tTestDeviceInfo device;
    std::unique_ptr<tWSClient> client;
    std::unique_ptr<Recorder> recorder;
};
} // namespace

// The expected defaults are a loopback host, port 5420, a 1200 ms connect time-out, frames not
// read automatically, the mkinit2 init message, no automatic connect and no open channel.
TEST_F(WsClientTest, DefaultsOfANewClient)
{
    EXPECT_EQ(client->host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(client->port(), 5420);
    EXPECT_EQ(client->connectTimeoutMs(), 1200);
    EXPECT_FALSE(client->autoCheckMessages());
    EXPECT_TRUE(client->init2);
    EXPECT_FALSE(client->AutoConnect);
    EXPECT_FALSE(client->isActive());
}

TEST_F(WsClientTest, ConnectSendsTheInitMessageWithTheDeviceInformation)
{
    // Runs once over TLS and once plain, each with a new client and recorder, so the event list
    // holds only this pass's connection.
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        // The fixture is cleared before each pass, so the first frame waited for is this pass's
        // init frame.
        ASSERT_TRUE(fixture().clear());
        client.reset(newObject<tWSClient>());
        recorder = std::make_unique<Recorder>(client.get());
        client->EventWatch(twcEvent(recorder.get(), &Recorder::watch));
        pointAt(tls ? fixture().wssPort() : fixture().wsPort(), tls, QStringLiteral("ws/db"));
        // The number of connections the peer has opened so far: the init frame must come on the
        // next one, and wsPaths is indexed by this earlier count.
        const int opened = fixture().ws().opened;

        // connect() returns with the channel already open, so its state is checked right away
        // without waiting.
        client->connect();
        ASSERT_TRUE(client->isActive());
        // The connect event came during connect(), after the init message went out.
        ASSERT_EQ(events(), std::vector<twcEventType> {twcEventType::CeCon});
        const QList<FixtureFrame> frames = fixture().waitFrames(1);
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames[0].connection, opened + 1);
        // Rebuilding the expected frame around the received MsgGuid compares every other byte; the
        // next line keeps an empty stamp from passing.
        EXPECT_EQ(frames[0].text, initFrame(msgGuidOf(frames[0].text)));
        EXPECT_FALSE(msgGuidOf(frames[0].text).isEmpty());
        // The path given as ws/db is requested as /ws/db.
        EXPECT_EQ(fixture().wsPaths().value(opened), QStringLiteral("/ws/db"));
        EXPECT_GE(device.gathered, 1);
        EXPECT_TRUE(log.has(QStringLiteral("HandShake Response")));
    }
}

// With init2 off, the init message is mkinit and carries the client's log information text from
// vyrnOf instead of the device JSON.
TEST_F(WsClientTest, InitMessageWithoutInit2CarriesTheLogInformationText)
{
    pointAt(fixture().wsPort(), false);
    client->init2 = false;
    client->connect();
    const QList<FixtureFrame> frames = fixture().waitFrames(1);
    ASSERT_EQ(frames.size(), 1);
    const std::unique_ptr<twsMessage> m = twsMessage::fromJson(frames[0].text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Kind, QStringLiteral("mkinit"));
    EXPECT_EQ(m->DataString, vyrnOf(*client).getInfoStr());
}

// The silent peer never completes the handshake, so connect() blocks until the 1200 ms time-out;
// the bounds allow 100 ms of timer slack below and a loose margin above.
TEST_F(WsClientTest, SilentPeerIsGivenUpAfter1200Ms)
{
    pointAt(fixture().silentPort(), false);
    QElapsedTimer t;
    t.start();
    client->connect();
    const qint64 took = t.elapsed();
    EXPECT_GE(took, 1100);
    EXPECT_LT(took, 4000); // loosely
    EXPECT_FALSE(client->isActive());
    EXPECT_EQ(fixture().ws().silent, 1);

    // The time-out reaches the watchers as exactly one ceError, and its text appears exactly once
    // among the client's log lines.
    ASSERT_EQ(recorder->seen.size(), 1u);
    EXPECT_EQ(recorder->seen[0].event, twcEventType::ceError);
    const QString message = recorder->seen[0].text;
    EXPECT_TRUE(message.startsWith(QStringLiteral("Connect time-out after 1200 ms"))) << message.toStdString();
    EXPECT_EQ(log.linesOf(QStringLiteral("tWSClient")).filter(message).size(), 1);

    // The second init message of the service's sequence fails and is logged.
    log.clear();
    // DoInit on the unopened channel sends nothing: the only log line is the send refusal, and the
    // peer records no frame.
    client->DoInit();
    EXPECT_EQ(log.linesOf(QStringLiteral("tWSClient")), QStringList {"Send: the WebSocket is not open"});
    EXPECT_TRUE(fixture().frames().isEmpty());
}

// A peer that answers the upgrade and then never ends its head: the client holds no more than the
// capped head and drops the connection, whichever way the head goes on. Where the socket's own
// reader does not refuse the head first, the cap does, and says so in an error record.
TEST_F(WsClientTest, HandshakeHeadWithoutEndIsDroppedAtItsCap)
{
    // byTheCap marks the mode in which the client's own head limit does the refusing, so only that
    // row checks the error text and the log.
    struct Row {
        const char* name;
        QByteArray mode;
        bool byTheCap;
    };
    const std::vector<Row> rows = {{"the 101 status line never ends", "status", true},
                                   {"one header line that never ends", "line", false},
                                   {"header lines without end", "headers", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Switches the silent peer to this row's endless-head behaviour before connecting.
        ASSERT_TRUE(fixture().silentMode(row.mode));
        recorder->seen.clear();
        log.clear();
        pointAt(fixture().silentPort(), false);
        // The peak resident size before connecting; growth of less than 32 * 1024 KiB, which is 32
        // MiB, shows the head was not buffered without limit.
        const qint64 peakBefore = peakResidentKiB(QCoreApplication::applicationPid());
        ASSERT_GT(peakBefore, 0);

        client->connect();

        const qint64 grewKiB = peakResidentKiB(QCoreApplication::applicationPid()) - peakBefore;
        EXPECT_LT(grewKiB, 32 * 1024) << "the peak resident size grew by " << grewKiB << " KiB";
        EXPECT_FALSE(client->isActive());
        ASSERT_EQ(recorder->seen.size(), 1u);
        EXPECT_EQ(recorder->seen[0].event, twcEventType::ceError);
        if (!row.byTheCap)
            continue;
        // The error text names the cap in bytes from MaxHandshakeHeadBytes, and the logged error
        // must carry that same text after its prefix.
        const QString head = QStringLiteral("Handshake head over %1 bytes").arg(tWSClient::MaxHandshakeHeadBytes);
        EXPECT_TRUE(recorder->seen[0].text.startsWith(head)) << recorder->seen[0].text.toStdString();
        const QStringList errors = log.errors();
        ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
        EXPECT_TRUE(errors[0].startsWith(QStringLiteral("WebSocket handshake refused = ") + head))
            << errors[0].toStdString();
    }
    // In no mode does the handshake finish, so the peer receives no frame.
    EXPECT_TRUE(fixture().frames().isEmpty());
}

// Each row makes connect fail in a different way; each must give one ceError with a non-empty text
// starting with the row's prefix, and the peer's count of opened channels must not change.
TEST_F(WsClientTest, FailedConnectsReachTheWatchersAsErrors)
{
    struct Row {
        const char* name;
        std::function<void()> setUp;
        QString messageStart;
    };
    const std::vector<Row> rows = {
        {"nothing listens", [&] { pointAt(1, false); }, "Connection refused"},
        {"certificate of another CA",
         [&] {
             // The server's certificate is checked against an unrelated CA, so the TLS handshake
             // fails.
             setHttpCaFile(fixture().otherCaFile());
             pointAt(fixture().wssPort(), true);
         },
         "TLS: "},
        {"system store does not know the test CA",
         [&] {
             setHttpCaFile(QString());
             pointAt(fixture().wssPort(), true);
         },
         "TLS: "},
        {"plain WebSocket to the TLS port", [&] { pointAt(fixture().wssPort(), false); }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder->seen.clear();
        // The fixture's CA is restored before each row, so a CA change in one row does not carry
        // into the next.
        setHttpCaFile(fixture().caFile());
        row.setUp();
        const int opened = fixture().ws().opened;
        client->connect();
        EXPECT_FALSE(client->isActive());
        ASSERT_EQ(recorder->seen.size(), 1u);
        EXPECT_EQ(recorder->seen[0].event, twcEventType::ceError);
        EXPECT_TRUE(recorder->seen[0].text.startsWith(row.messageStart)) << recorder->seen[0].text.toStdString();
        EXPECT_FALSE(recorder->seen[0].text.isEmpty());
        // A failed connect never counts as an opened channel at the peer.
        EXPECT_EQ(fixture().ws().opened, opened);
    }
    EXPECT_TRUE(fixture().frames().isEmpty());
}

// Without setAutoCheckMessages(true), an incoming frame reaches neither onMsgIn nor the watchers,
// and its mkGuid sets neither the client's guid nor the process-wide one.
TEST_F(WsClientTest, FramesFromThePeerAreLeftUnreadByDefault)
{
    pointAt(fixture().wsPort(), false);
    client->onMsgIn = twsClientMessageEvent(recorder.get(), &Recorder::msgIn);
    client->connect();
    // Drops the connect event, so only what the peer's frame causes is counted.
    recorder->seen.clear();
    ASSERT_EQ(fixture().wsSend(QStringLiteral(R"({"Kind":"mkGuid","DataString":"G1"})")), 1);
    // Gives the client 300 ms to react before checking that nothing happened.
    fixture().settle(300);
    EXPECT_TRUE(recorder->seen.empty());
    EXPECT_EQ(client->getGuid(), QString());
    EXPECT_EQ(WsCurGuid(), QString());
}

// With automatic reading on, an mkGuid frame first stores the guid and fires ceGotGuid, then calls
// onMsgIn, then fires ceMsg.
TEST_F(WsClientTest, FrameReaderTakesTheHostsIdThenHandsTheMessageOn)
{
    pointAt(fixture().wsPort(), false);
    client->setAutoCheckMessages(true);
    client->onMsgIn = twsClientMessageEvent(recorder.get(), &Recorder::msgIn);
    client->connect();
    recorder->seen.clear();

    ASSERT_EQ(fixture().wsSend(QStringLiteral(R"({"DataString":"abcdef","Kind":"mkGuid"})")), 1);
    ASSERT_TRUE(waitFor([&] { return recorder->seen.size() >= 3; }));
    ASSERT_EQ(recorder->seen.size(), 3u);
    EXPECT_EQ(recorder->seen[0].event, twcEventType::ceGotGuid);
    // guidThen shows the guid was already stored when ceGotGuid fired.
    EXPECT_EQ(recorder->seen[0].guidThen, QStringLiteral("abcdef"));
    EXPECT_EQ(recorder->seen[1].event, twcEventType(-1)); // onMsgIn
    EXPECT_EQ(recorder->seen[1].kind, QStringLiteral("mkGuid"));
    EXPECT_EQ(recorder->seen[2].event, twcEventType::ceMsg);
    EXPECT_EQ(client->getGuid(), QStringLiteral("abcdef"));
    EXPECT_EQ(client->guidShort(), QStringLiteral("abcd"));
    EXPECT_EQ(WsCurGuid(), QStringLiteral("abcdef"));

    // Frames that are no JSON object are logged and change nothing; one with members of the
    // wrong type is read without them, and so is a good one in another member order.
    recorder->seen.clear();
    log.clear();
    struct Row {
        const char* name;
        QString frame;
        QString dataString; // as handed on; "-": refused
        QString skipped = {}; // the members of the wrong type, as logged
    };
    // Three rows must be refused, each with one Frame refused error; the others must be handed on
    // as mktext with the given DataString.
    const std::vector<Row> rows = {
        {"cut short", QStringLiteral(R"({"Kind":"mkGuid","DataString":"zz")"), "-"},
        {"not JSON", QStringLiteral("not json"), "-"},
        {"an array", QStringLiteral(R"(["mkGuid"])"), "-"},
        {"a number and an object where a text and null belong",
         QStringLiteral(R"({"Kind":"mktext","DataString":7,"data":{"x":1},"fn":"HOT"})"), "", "DataString, data"},
        {"a good frame in another member order", QStringLiteral(R"({"fn":"HOT","DataString":"t","Kind":"mktext"})"),
         "t"},
    };
    int refused = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder->seen.clear();
        log.clear();
        ASSERT_EQ(fixture().wsSend(row.frame), 1);
        if (row.dataString == QLatin1String("-")) {
            // Waits for the refusal's error, then settles 50 ms more so that a late event would
            // still be caught.
            ASSERT_TRUE(waitFor([&] { return !log.errors().isEmpty(); }));
            fixture().settle(50);
            EXPECT_TRUE(recorder->seen.empty());
            ASSERT_EQ(log.errors().size(), 1);
            EXPECT_TRUE(log.errors()[0].startsWith(QStringLiteral("Frame refused = ")))
                << log.errors()[0].toStdString();
            ++refused;
            continue;
        }
        // Two entries are expected: onMsgIn's record, then ceMsg.
        ASSERT_TRUE(waitFor([&] { return recorder->seen.size() >= 2; }));
        EXPECT_EQ(recorder->seen[0].kind, QStringLiteral("mktext"));
        EXPECT_EQ(recorder->seen[0].text, row.dataString);
        EXPECT_EQ(recorder->seen[1].event, twcEventType::ceMsg);
        EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join(u'\n').toStdString();
        // Only the frame with wrong-typed members logs a skipped line, naming them in frame order,
        // separated by a comma and a space.
        EXPECT_EQ(log.linesOf(QStringLiteral("tWSClient")).filter(QStringLiteral("skipped")),
                  row.skipped.isEmpty() ? QStringList()
                                        : QStringList {"Frame members of the wrong type skipped = " + row.skipped});
    }
    // Counts the rows that took the refusal path, so a row whose refusal marker was missed also
    // fails the test.
    EXPECT_EQ(refused, 3);
    // None of these frames is an mkGuid, so the guid from the first frame stays.
    EXPECT_EQ(client->getGuid(), QStringLiteral("abcdef"));
    EXPECT_EQ(WsCurGuid(), QStringLiteral("abcdef"));
}

// EventWatch ignores a watcher that is already present, and DoEvent calls the watchers in the
// order they were added.
TEST_F(WsClientTest, WatchersInTheOrderOfAddingAndNeverTwice)
{
    Recorder r(client.get());
    // Removes the fixture's recorder from the bus, so only r's methods are called.
    client->EventBus.clear();
    client->EventWatch(twcEvent(&r, &Recorder::first));
    client->EventWatch(twcEvent(&r, &Recorder::second));
    client->EventWatch(twcEvent(&r, &Recorder::first));
    EXPECT_EQ(client->EventBus.size(), 2);
    client->DoEvent(twcEventType::ceMsg, nullptr, QString());
    // The numbers are the events' values as int: ceMsg shows as 3 here, and ceDisCon as 1 below.
    EXPECT_EQ(r.order, (QStringList {"first:3", "second:3"}));

    // Removal matches the same object and method pair that was used to add the watcher.
    client->EventRemove(twcEvent(&r, &Recorder::first));
    r.order.clear();
    client->DoEvent(twcEventType::ceDisCon, nullptr, QString());
    EXPECT_EQ(r.order, QStringList {"second:1"});
}

// setGuid also updates WsCurGuid, and guidShort cuts to four characters: abcdef gives abcd, while
// abc and the empty text stay whole.
TEST_F(WsClientTest, GuidShortAndTheProcessWideId)
{
    struct Row {
        const char* name;
        QString guid;
        QString shortGuid;
    };
    const std::vector<Row> rows = {
        {"six characters", "abcdef", "abcd"}, {"four", "abcd", "abcd"}, {"three", "abc", "abc"}, {"empty", "", ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        client->setGuid(row.guid);
        EXPECT_EQ(client->guidShort(), row.shortGuid);
        EXPECT_EQ(WsCurGuid(), row.guid);
    }
}

// Frame 0 is the init message, so the sent text is frames[1], stamped with the guid set after
// connecting.
TEST_F(WsClientTest, SendStampsTheGuidAndDisconnectIsReported)
{
    pointAt(fixture().wsPort(), false);
    client->connect();
    client->setGuid(QStringLiteral("G7"));
    client->sendText(QStringLiteral("hello"));
    const QList<FixtureFrame> frames = fixture().waitFrames(2);
    ASSERT_EQ(frames.size(), 2);
    const std::unique_ptr<twsMessage> m = twsMessage::fromJson(frames[1].text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Kind, QStringLiteral("mktext"));
    EXPECT_EQ(m->DataString, QStringLiteral("hello"));
    EXPECT_EQ(m->guid, QStringLiteral("G7"));

    recorder->seen.clear();
    // The peer drops the channel; the client must report exactly one ceDisCon and mark itself
    // inactive.
    ASSERT_TRUE(fixture().ok("wsdrop"));
    ASSERT_TRUE(waitFor([&] { return !recorder->seen.empty(); }));
    EXPECT_EQ(events(), std::vector<twcEventType> {twcEventType::ceDisCon});
    EXPECT_FALSE(client->isActive());
}

TEST_F(WsClientTest, DisConnectClosesTheChannel)
{
    // Channels from earlier tests may still be closing at the peer, so the test waits until none
    // are open before it counts.
    ASSERT_TRUE(waitFor([&] { return fixture().ws().open == 0; })); // earlier tests' channels
    pointAt(fixture().wsPort(), false);
    client->connect();
    ASSERT_TRUE(client->isActive());
    ASSERT_EQ(fixture().ws().open, 1);
    // Closing is seen only later, so both the peer's count and isActive are polled.
    client->disConnect();
    EXPECT_TRUE(waitFor([&] { return fixture().ws().open == 0; }));
    EXPECT_TRUE(waitFor([&] { return !client->isActive(); }));
    client->disConnect(); // closing a closed channel is nothing
}

// Without log information deviceInfoJson gives {}; with a tLogInfo it gives the same text that xj
// writes for that object with true, and no $type member.
TEST_F(WsClientTest, DeviceInformationIsTheLogLibrarysObjectAsJson)
{
    setLogInfo(nullptr);
    EXPECT_EQ(deviceInfoJson(), QStringLiteral("{}"));

    std::unique_ptr<tLogInfo> info(newObject<tLogInfo>()); // read mode: holds what it is given
    info->setDeviceName(QStringLiteral("PC-7"));
    info->setDeviceIP(QStringLiteral("127.0.0.1"));
    setLogInfo(info.get());
    const QString json = deviceInfoJson();
    EXPECT_EQ(json, xj(info.get(), true));
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(o.value(QLatin1String("DeviceName")).toString(), QStringLiteral("PC-7"));
    EXPECT_EQ(o.value(QLatin1String("DeviceIP")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(o.contains(QLatin1String("$type")));
    // Clears the pointer before info is destroyed at the end of the scope.
    setLogInfo(nullptr);
}
