// The log connection against the broker's stand-in (tools/logpeer) on a loopback port: what the
// peer decodes is what the connection sent, the broker's own messages, the viewer's commands and
// their answers, malformed input, a missing broker, and what the connection leaves behind.
#include "core/reflection/reflect.h"
#include "core/reflection/strings.h"
#include "logging/transport/proto/logwire.h"
#include "logging/transport/txcloudlogger.h"
#include "tests/support/peers/transport_logpeer.h"
#include "tests/support/procstatus.h"
#include "tests/support/refusingport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include <malloc.h>

#if defined(__SANITIZE_THREAD__)
// libzmq is not built for ThreadSanitizer: its lock-free queues look like races from outside.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libzmq.so\n";
}
#endif

namespace {

QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return true;
}

// The viewer's text command handler, as the front end would bind it. It runs on the
// connection's thread.
struct CommandSink {
    std::mutex lock;
    QStringList seen;
    QString reply;
    std::atomic<bool> fail {false};
    void zq9CmdIn(TObject*, const QString& cmd, QString& r)
    {
        std::lock_guard g(lock);
        seen << cmd;
        if (fail)
            throw std::runtime_error("handler broke");
        if (!reply.isEmpty())
            r = reply;
    }
    QStringList commands()
    {
        std::lock_guard g(lock);
        return seen;
    }
};

struct WatchSink {
    std::atomic<int> calls {0};
    std::atomic<bool> onUiThread {false};
    void handle(TObject*, TxLiveWatchesMessage& m)
    {
        ++calls;
        onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        m.Add(QStringLiteral("volume"), 30);
        m.Add(QStringLiteral("power"), true, txlog::Right);
    }
};

class TransportConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start({QStringLiteral("--auto-identity")})) << peer.errorString().toStdString();
    }

    std::unique_ptr<TxCloudLogger> connect(LogPeerProcess& to)
    {
        TxCloudLoggerHooks hooks;
        hooks.defaultService = [] { return QStringLiteral("fallback"); };
        hooks.infoText = [] { return QStringLiteral("!n=host (user)\r\ncpu=host\r\n"); };
        std::unique_ptr<TxCloudLogger> logger(newObject<TxCloudLogger>(std::move(hooks)));
        logger->SetBroker(to.endpoint());
        return logger;
    }

    // A record from the connection that makes the peer know it (commands need a client).
    void introduce(TxCloudLogger& logger)
    {
        logger.Send(QStringLiteral("test"), QStringLiteral("hello"), 1, 0);
        ASSERT_TRUE(peer.waitRecord([](const PeerRecord& r) { return r.textString() == QLatin1String("hello"); }));
    }

    LogPeerProcess peer;
};

TEST_F(TransportConnection, RecordsArriveAsSent)
{
    auto logger = connect(peer);
    const QByteArray json = QByteArrayLiteral("{\"@Class\":\"tZV\",\"host\":\"amp\"}");
    struct Case {
        const char* name;
        QString service;
        QString message;
        int level;
        int format;
        QByteArray data;
        QString logClass;
        QByteArray messageData;
        QByteArray wantService;
        std::optional<QByteArray> wantInflated;
    };
    const std::vector<Case> cases = {
        {"the record \"connected\"",
         QStringLiteral("test"),
         QStringLiteral("connected"),
         3,
         -1,
         {},
         {},
         {},
         "test",
         {}},
        {"no service: the default one",
         QString(),
         QStringLiteral("before init"),
         2,
         0,
         {},
         QStringLiteral("tZV"),
         {},
         "fallback",
         {}},
        {"comma text",
         QStringLiteral("test"),
         QStringLiteral("list (2)"),
         0,
         1,
         "a,b",
         QStringLiteral("MASTER"),
         {},
         "test",
         {}},
        {"raw bytes and message data",
         QStringLiteral("test"),
         QStringLiteral("bytes"),
         1,
         2,
         QByteArray("\0\1\2", 3),
         QString(),
         QByteArray("\xff", 1),
         "test",
         {}},
        {"object data inflates to its JSON",
         QStringLiteral("test"),
         QStringLiteral("obj"),
         1,
         3,
         logwire::zlibDeflate(json),
         QStringLiteral("tZV"),
         {},
         "test",
         json},
        {"UTF-8 text, service and class",
         QStringLiteral("t\u00e9st"),
         QStringLiteral("\u00e9\u20ac"),
         0,
         0,
         {},
         QStringLiteral("\u00fcber"),
         {},
         "t\xc3\xa9st",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const txlog::TxLogMessageProtocol sentRecord =
            logger->Send(c.service, c.message, c.level, c.format, c.data, c.logClass, c.messageData);
        const std::optional<PeerRecord> r = peer.nextRecord();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->raw, bytes(sentRecord.SerializeAsString()));
        EXPECT_EQ(r->service, c.wantService);
        EXPECT_EQ(r->level, c.level);
        EXPECT_EQ(r->format, c.format);
        EXPECT_EQ(r->text, c.message.toUtf8());
        EXPECT_EQ(r->logClass, c.logClass.toUtf8());
        EXPECT_EQ(r->data, c.data.isEmpty() ? std::nullopt : std::optional<QByteArray>(c.data));
        EXPECT_EQ(r->messageData, c.messageData.isEmpty() ? std::nullopt : std::optional<QByteArray>(c.messageData));
        EXPECT_EQ(r->inflated, c.wantInflated);
        EXPECT_EQ(r->pid, logger->processId());
        EXPECT_EQ(r->clientId, logger->clientID());
        EXPECT_EQ(r->app, logger->appName().toUtf8());
    }
}

TEST_F(TransportConnection, IdentityAndHeartbeatsFromTheBroker)
{
    auto logger = connect(peer);
    introduce(*logger);
    ASSERT_TRUE(waitUntil([&] { return logger->identity() == QLatin1String("client-1"); }));
    EXPECT_EQ(peer.control(QStringLiteral("identity br\u00fcder")), QStringLiteral("OK identity"));
    EXPECT_TRUE(waitUntil([&] { return logger->identity() == QStringLiteral("br\u00fcder"); }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(peer.control(QStringLiteral("heartbeat")), QStringLiteral("OK heartbeat"));
    }
    EXPECT_TRUE(waitUntil([&] { return logger->heartbeats() == 3; }));
    EXPECT_EQ(logger->state(), TZMQState::Connected);
    // It sends no heartbeats of its own, and the broker's messages are not records.
    peer.settle(100);
    EXPECT_TRUE(peer.takeRecords().isEmpty());
}

TEST_F(TransportConnection, DisconnectIsFollowedByANewConnectionAndRecordsKeepComing)
{
    auto logger = connect(peer);
    introduce(*logger);
    ASSERT_TRUE(waitUntil([&] { return logger->identity() == QLatin1String("client-1"); }));
    ASSERT_EQ(peer.newClients().size(), 1);

    EXPECT_EQ(peer.control(QStringLiteral("disconnect")), QStringLiteral("OK disconnect"));
    ASSERT_TRUE(waitUntil([&] { return logger->state() == TZMQState::Disconnected; }));
    // Records made while the socket is closed wait in the queue for the new connection.
    for (int i = 0; i < 5; ++i)
        logger->Send(QStringLiteral("test"), QStringLiteral("gap %1").arg(i), 1, 0);
    ASSERT_TRUE(waitUntil([&] { return logger->reconnects() == 1; }));
    logger->Send(QStringLiteral("test"), QStringLiteral("after"), 1, 0);

    QStringList texts;
    QList<QByteArray> from;
    while (texts.size() < 6) {
        const std::optional<PeerRecord> r = peer.nextRecord();
        ASSERT_TRUE(r) << "got only " << texts.join(u',').toStdString();
        texts << r->textString();
        from << r->client;
    }
    EXPECT_EQ(texts, (QStringList {"gap 0", "gap 1", "gap 2", "gap 3", "gap 4", "after"}));
    ASSERT_EQ(peer.newClients().size(), 2);
    EXPECT_NE(peer.newClients()[0], peer.newClients()[1]);
    for (const QByteArray& c : from) {
        EXPECT_EQ(c, peer.newClients()[1]);
    }
    EXPECT_TRUE(waitUntil([&] { return logger->identity() == QLatin1String("client-2"); }));
    EXPECT_EQ(logger->state(), TZMQState::Connected);
}

// The connection's own diagnostics (Qt's log), kept while installed; they come from its thread.
class LocalLog {
public:
    LocalLog() { s_previous = qInstallMessageHandler(&LocalLog::handle); }
    ~LocalLog() { qInstallMessageHandler(s_previous); }
    static QStringList lines()
    {
        std::lock_guard g(s_lock);
        return s_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        {
            std::lock_guard g(s_lock);
            s_lines << QString::fromLatin1(context.category) + u' ' + text;
        }
        if (s_previous)
            s_previous(type, context, text);
    }
    static inline std::mutex s_lock;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// ZeroMQ gives up on a session after a protocol error (a frame past the incoming limit, a
// handshake with something that is no broker) and mends only a dropped connection by itself;
// either way the records logged meanwhile reach the broker once it is back.
TEST_F(TransportConnection, TheConnectionComesBackAfterWhatEndedIt)
{
    struct Case {
        const char* name;
        QStringList peerArgs;
        QString breakIt; // the control line that breaks the session; empty: broken from the start
        bool newSocket; // ZeroMQ gave up, so the connection had to make a new socket
    };
    const std::vector<Case> cases = {
        {"a frame from the broker past the incoming limit",
         {},
         QStringLiteral("oversize %1").arg(TxCloudLogger::kMaxIncomingMessage + 1),
         true},
        {"a port that answers with a greeting no broker sends, then a broker on it",
         {QStringLiteral("--garbage-first"), QStringLiteral("1500")},
         QString(),
         true},
        {"a broker restarted on the same port", {}, QStringLiteral("restart 1000"), false},
    };
    LocalLog local;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogPeerProcess broker;
        ASSERT_TRUE(broker.start(c.peerArgs)) << broker.errorString().toStdString();
        auto logger = connect(broker);
        if (!c.breakIt.isEmpty()) {
            logger->Send(QStringLiteral("test"), QStringLiteral("before"), 1, 0);
            ASSERT_TRUE(
                broker.waitRecord([](const PeerRecord& r) { return r.textString() == QLatin1String("before"); }));
            ASSERT_TRUE(broker.control(c.breakIt).startsWith(QLatin1String("OK")));
        }
        // Records sent before the end is noticed may go into a connection that is already gone
        // (ZeroMQ's, not the logger's); from the moment it is noticed, none may be lost.
        ASSERT_TRUE(waitUntil([&] { return logger->state() == TZMQState::Disconnected; }))
            << "the end of the session is noticed";
        for (int i = 0; i < 5; ++i)
            logger->Send(QStringLiteral("test"), QStringLiteral("meanwhile %1").arg(i), 1, 0);

        QStringList texts;
        while (texts.size() < 5) {
            const std::optional<PeerRecord> r = broker.waitRecord(
                [](const PeerRecord& r) { return r.textString().startsWith(QLatin1String("meanwhile")); }, 8000);
            ASSERT_TRUE(r) << "got only " << texts.join(u',').toStdString();
            texts << r->textString();
        }
        EXPECT_EQ(texts, (QStringList {"meanwhile 0", "meanwhile 1", "meanwhile 2", "meanwhile 3", "meanwhile 4"}));
        if (c.newSocket) {
            EXPECT_GE(logger->reconnects(), 1);
            // Each new socket is logged here, with the address and the count.
            const QString address = broker.endpoint();
            const QStringList said = local.lines().filter(address).filter(QStringLiteral("connected again"));
            EXPECT_EQ(said.size(), logger->reconnects()) << local.lines().join(u'\n').toStdString();
            EXPECT_TRUE(said.last().contains(QStringLiteral("(%1 in all)").arg(logger->reconnects())));
        }
        EXPECT_TRUE(waitUntil([&] { return logger->state() == TZMQState::Connected; }));
        logger->Send(QStringLiteral("test"), QStringLiteral("after"), 1, 0);
        EXPECT_TRUE(broker.waitRecord([](const PeerRecord& r) { return r.textString() == QLatin1String("after"); }));
        EXPECT_EQ(logger->droppedRecords(), 0);
    }
}

TEST_F(TransportConnection, ViewerCommandsAreAnswered)
{
    CommandSink sink; // outlives the connection that calls it
    auto logger = connect(peer);
    {
        std::lock_guard g(sink.lock);
        sink.reply = QStringLiteral("Done \u00e9");
    }
    logger->setOnZq9Cmd(tgoCommandInEvent(&sink, &CommandSink::zq9CmdIn));
    introduce(*logger);

    const quint64 known = logwire::classHandle(TStringList::staticClass());
    struct Case {
        const char* name;
        QString control;
        int code;
        std::optional<QByteArray> data; // exact answer data
        std::optional<QByteArray> inflated; // or: the answer inflates to this
    };
    const std::vector<Case> cases = {
        {"-6: AllGood", QStringLiteral("allgood"), -6, QByteArray("AllGood"), {}},
        {"-5: the information text", QStringLiteral("info"), -5, QByteArray("!n=host (user)\r\ncpu=host\r\n"), {}},
        {"-4: the handler's reply, deflated", QStringLiteral("text hello there"), -4, {}, QByteArray("Done \xc3\xa9")},
        {"-3 without subscribers: no data", QStringLiteral("watches"), -3, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer.control(c.control).startsWith(QLatin1String("OK")));
        const std::optional<PeerRecord> r = peer.waitAnswer(c.code);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->service, "test");
        EXPECT_EQ(r->level, 3);
        EXPECT_EQ(r->text, QByteArray());
        EXPECT_EQ(r->logClass, QByteArray());
        if (c.inflated) {
            EXPECT_EQ(r->inflated, c.inflated);
        } else
            EXPECT_EQ(r->data, c.data);
    }
    EXPECT_EQ(sink.commands(), QStringList {QStringLiteral("hello there")});

    // -2: only the allocated bytes (field 2), whatever handles were asked for; an unknown
    // handle is no address to follow.
    for (const QString& line : {QStringLiteral("memory"), QStringLiteral("memory %1 12345 0").arg(known)}) {
        SCOPED_TRACE(line.toStdString());
        ASSERT_EQ(peer.control(line), QStringLiteral("OK command -2"));
        const std::optional<PeerRecord> r = peer.waitAnswer(-2);
        ASSERT_TRUE(r);
        txlog::TxLogMemoryUsageProtocol m;
        const QByteArray data = r->data.value_or(QByteArray());
        ASSERT_TRUE(m.ParseFromArray(data.constData(), int(data.size())));
        EXPECT_EQ(m.entries_size(), 0);
        EXPECT_TRUE(m.has_allocatedbytes());
        EXPECT_EQ(data.left(1), QByteArray("\x10"));
    }

    // Codes 0 and 7 get no answer: the next record after them is the answer to -6.
    ASSERT_EQ(peer.control(QStringLiteral("command 0")), QStringLiteral("OK command 0"));
    ASSERT_EQ(peer.control(QStringLiteral("command 7")), QStringLiteral("OK command 7"));
    ASSERT_EQ(peer.control(QStringLiteral("allgood")), QStringLiteral("OK command -6"));
    const std::optional<PeerRecord> next = peer.nextRecord();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->format, -6);
}

// A broker that sends memory commands as fast as it can and reads nothing: the connection holds a
// bounded few (ZeroMQ reads ahead only so many messages; a frame past the largest command a viewer
// sends ends the session before it is held), and a viewer's check afterwards is answered at once.
// Before, 1,000 such commands of 4 MiB took the program from 49 MB to 2.6 GB, and AllGood went
// unanswered for more than 10 s.
TEST_F(TransportConnection, AFloodOfUnreadMemoryCommandsStaysSmallAndTheNextCheckIsAnswered)
{
    struct Case {
        const char* name;
        int commands;
        qint64 frameBytes;
    };
    const std::vector<Case> cases = {
        {"1,000 commands of 4 MiB", 1000, 4 * 1024 * 1024 - 1024},
        {"1,000 commands of as many handles as one may ask about", 1000, 10 * TxCloudLogger::kMaxMemoryHandles - 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogPeerProcess broker;
        ASSERT_TRUE(broker.start()) << broker.errorString().toStdString();
        auto logger = connect(broker);
        logger->Send(QStringLiteral("test"), QStringLiteral("before"), 1, 0);
        ASSERT_TRUE(broker.waitRecord([](const PeerRecord& r) { return r.textString() == QLatin1String("before"); }));

        const qint64 pid = QCoreApplication::applicationPid();
        malloc_trim(0);
        ASSERT_TRUE(resetPeakResident(pid));
        const qint64 peakBefore = peakResidentKiB(pid);
        ASSERT_EQ(broker.control(QStringLiteral("quiet on")), QStringLiteral("OK quiet on"));
        const QString flooded =
            broker.control(QStringLiteral("memoryflood %1 %2").arg(c.commands).arg(c.frameBytes), 120000);
        ASSERT_TRUE(flooded.startsWith(QLatin1String("OK memoryflood"))) << flooded.toStdString();
        QThread::msleep(500); // what the connection takes in, it takes meanwhile
        const qint64 grewKiB = peakResidentKiB(pid) - peakBefore;
        EXPECT_LT(grewKiB, 100 * 1024) << "the peak resident size grew by " << grewKiB << " KiB";

        // The broker reads again and asks: answered within a few seconds on a loaded machine (a
        // new session first where the flood ended the last one).
        ASSERT_EQ(broker.control(QStringLiteral("quiet off")), QStringLiteral("OK quiet off"));
        logger->Send(QStringLiteral("test"), QStringLiteral("after"), 1, 0);
        ASSERT_TRUE(
            broker.waitRecord([](const PeerRecord& r) { return r.textString() == QLatin1String("after"); }, 8000));
        ASSERT_EQ(broker.control(QStringLiteral("allgood")), QStringLiteral("OK command -6"));
        const std::optional<PeerRecord> ok = broker.waitAnswer(-6, 5000);
        ASSERT_TRUE(ok) << "AllGood is answered";
        EXPECT_EQ(ok->data, QByteArray("AllGood"));
    }
}

TEST_F(TransportConnection, TextCommandQuitReachesTheHandler)
{
    CommandSink sink; // outlives the connection that calls it
    auto logger = connect(peer);
    logger->setOnZq9Cmd(tgoCommandInEvent(&sink, &CommandSink::zq9CmdIn));
    introduce(*logger);
    ASSERT_EQ(peer.control(QStringLiteral("text quit")), QStringLiteral("OK command -4"));
    const std::optional<PeerRecord> r = peer.waitAnswer(-4);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->inflated, QByteArray("All Good"));
    EXPECT_EQ(sink.commands(), QStringList {QStringLiteral("quit")});
}

TEST_F(TransportConnection, MalformedCommandsAreRefusedAndTheConnectionGoesOn)
{
    CommandSink sink; // outlives the connection that calls it
    auto logger = connect(peer);
    logger->setOnZq9Cmd(tgoCommandInEvent(&sink, &CommandSink::zq9CmdIn));
    introduce(*logger);

    txlog::TxLogCommandProtocol argsOnly;
    argsOnly.set_args("x");
    const QByteArray hugeText = logwire::zlibDeflate(QByteArray(1 << 20, 'q'));
    struct Case {
        const char* name;
        QString control;
        std::optional<int> code; // the refusal's data format; nullopt: no answer at all
        QByteArray service;
        QString text;
    };
    const std::vector<Case> cases = {
        {"no command frame: no answer", QStringLiteral("raw - 05 74657374"), std::nullopt, {}, {}},
        {"no service frame either: no answer", QStringLiteral("raw - 05"), std::nullopt, {}, {}},
        {"a command frame that is not protobuf", QStringLiteral("raw - 05 74657374 ffffffff"), 0, "test",
         QStringLiteral("Command refused: the command frame does not decode")},
        {"a command without its code",
         QStringLiteral("raw - 05 74657374 %1").arg(QString::fromLatin1(bytes(argsOnly.SerializeAsString()).toHex())),
         0, "test", QStringLiteral("Command refused: the command frame does not decode")},
        {"-4 with bytes that are not zlib", QStringLiteral("command -4 0102030405"), -4, "test",
         QStringLiteral("Command -4 refused: the text command does not inflate: not a zlib stream")},
        {"-4 without text", QStringLiteral("command -4"), -4, "test",
         QStringLiteral("Command -4 refused: the text command does not inflate: the zlib stream is cut short")},
        {"-4 that inflates past the limit", QStringLiteral("command -4 %1").arg(QString::fromLatin1(hugeText.toHex())),
         -4, "test",
         QStringLiteral("Command -4 refused: the text command does not inflate: inflates to more than 65536 bytes")},
        {"-2 with a handle array that does not decode", QStringLiteral("command -2 ff"), -2, "test",
         QStringLiteral("Command -2 refused: the handle array does not decode")},
        {"-2 with more handles than any program has classes",
         QStringLiteral("memoryflood 1 %1").arg(10 * TxCloudLogger::kMaxMemoryHandles + 64), -2, "test",
         QStringLiteral("Command -2 refused: the handle array holds more than %1 handles")
             .arg(TxCloudLogger::kMaxMemoryHandles)},
        {"not from the broker (no empty first frame)", QStringLiteral("raw 05 74657374"), std::nullopt, {}, {}},
        {"only an empty frame", QStringLiteral("raw -"), std::nullopt, {}, {}},
        {"a broker byte of two bytes", QStringLiteral("raw - 0505"), std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer.control(c.control).startsWith(QLatin1String("OK")));
        if (c.code) {
            const std::optional<PeerRecord> r = peer.nextRecord();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->format, *c.code);
            EXPECT_EQ(r->service, c.service);
            EXPECT_EQ(r->level, 3);
            EXPECT_EQ(r->textString(), c.text);
            EXPECT_EQ(r->data, std::nullopt);
        }
        // Whatever came before, the connection still answers.
        ASSERT_EQ(peer.control(QStringLiteral("allgood")), QStringLiteral("OK command -6"));
        const std::optional<PeerRecord> ok = peer.nextRecord();
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->format, -6);
        EXPECT_EQ(ok->data, QByteArray("AllGood"));
    }
    EXPECT_TRUE(sink.commands().isEmpty());

    // A handler that throws: refused, and the next command is answered as usual.
    sink.fail = true;
    ASSERT_EQ(peer.control(QStringLiteral("text init")), QStringLiteral("OK command -4"));
    const std::optional<PeerRecord> r = peer.waitAnswer(-4);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->textString(), QStringLiteral("Command -4 refused: the text command failed: handler broke"));
    EXPECT_EQ(r->data, std::nullopt);
    sink.fail = false;
    ASSERT_EQ(peer.control(QStringLiteral("text init")), QStringLiteral("OK command -4"));
    EXPECT_EQ(peer.waitAnswer(-4).value_or(PeerRecord {}).inflated, QByteArray("All Good"));
}

TEST_F(TransportConnection, LiveWatchesAreCollectedOnTheUiThread)
{
    WatchSink sink;
    auto logger = connect(peer);
    introduce(*logger);
    const TxLiveWatchesMessage::Handler h(&sink, &WatchSink::handle);
    TxLiveWatchesMessage::Subscribe(h);
    TxLiveWatchesMessage::Subscribe(h); // once only

    ASSERT_EQ(peer.control(QStringLiteral("watches")), QStringLiteral("OK command -3"));
    const std::optional<PeerRecord> r = peer.waitAnswer(-3); // turns this thread's event loop
    TxLiveWatchesMessage::Unsubscribe(h);
    ASSERT_TRUE(r);
    EXPECT_EQ(sink.calls.load(), 1);
    EXPECT_TRUE(sink.onUiThread.load());
    txlog::TxLogLiveWatchesProtocol p;
    const QByteArray data = r->data.value_or(QByteArray());
    ASSERT_TRUE(p.ParseFromArray(data.constData(), int(data.size())));
    ASSERT_EQ(p.watches_size(), 2);
    EXPECT_EQ(p.watches(0).name(), "volume");
    EXPECT_EQ(p.watches(0).value(), "30");
    EXPECT_EQ(p.watches(1).value(), "True");
    EXPECT_EQ(p.watches(1).valuealign(), txlog::Right);
}

TEST_F(TransportConnection, LiveWatchesGiveUpWhenTheUiThreadDoesNotAnswer)
{
    WatchSink sink;
    auto logger = connect(peer);
    introduce(*logger);
    const TxLiveWatchesMessage::Handler h(&sink, &WatchSink::handle);
    TxLiveWatchesMessage::Subscribe(h);
    // This thread is the UI thread; it does not turn its event loop until the connection gave up.
    ASSERT_EQ(peer.controlHoldingEvents(QStringLiteral("watches")), QStringLiteral("OK command -3"));
    QThread::msleep(TxCloudLogger::kLiveWatchesWaitMs + 500);
    const std::optional<PeerRecord> r = peer.waitAnswer(-3);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->textString(), QStringLiteral("Command -3 refused: the live watches were not collected in time"));
    // The job that came too late does nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(sink.calls.load(), 0);
    TxLiveWatchesMessage::Unsubscribe(h);
    // And the connection goes on.
    ASSERT_EQ(peer.control(QStringLiteral("allgood")), QStringLiteral("OK command -6"));
    EXPECT_TRUE(peer.waitAnswer(-6));
}

TEST_F(TransportConnection, ANewAddressMovesTheConnection)
{
    LogPeerProcess second;
    ASSERT_TRUE(second.start()) << second.errorString().toStdString();
    auto logger = connect(peer);
    introduce(*logger);
    logger->SetBroker(second.endpoint());
    EXPECT_EQ(logger->Broker(), second.endpoint());
    logger->Send(QStringLiteral("test"), QStringLiteral("moved"), 2, 0);
    const std::optional<PeerRecord> r = second.nextRecord();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->textString(), QStringLiteral("moved"));
    peer.settle(100);
    EXPECT_TRUE(peer.takeRecords().isEmpty());
    // The same address again changes nothing.
    logger->SetBroker(second.endpoint());
    EXPECT_EQ(logger->reconnects(), 0);
}

TEST_F(TransportConnection, WithoutABrokerSendersGoOnAndTheQueueIsBounded)
{
    // The broker that comes at the end is started first, so that it cannot get the port of the
    // one that goes away.
    LogPeerProcess broker;
    ASSERT_TRUE(broker.start()) << broker.errorString().toStdString();
    const QString deadEnd = peer.endpoint();
    ASSERT_TRUE(peer.stop());
    struct Case {
        const char* name;
        int records;
        qint64 bytes;
        qsizetype dataSize;
    };
    const std::vector<Case> cases = {
        {"by count", 100, TxCloudLogger::kDefaultQueueBytes, 0},
        {"by size: 64 KiB of 1 KiB records", 100000, 64 * 1024, 1024},
        {"a record larger than the whole limit is still kept alone", 100000, 100, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto logger = connect(peer); // nothing listens there any more: ZeroMQ keeps trying
        ASSERT_EQ(logger->Broker(), deadEnd);

        // ZeroMQ takes nothing for a broker that is not there: every record waits in our queue.
        logger->Send(QStringLiteral("test"), QStringLiteral("first"), 1, 0);
        ASSERT_TRUE(waitUntil([&] { return logger->queuedRecords() == 1; }));
        QThread::msleep(50);
        EXPECT_EQ(logger->sentRecords(), 0);
        EXPECT_EQ(logger->queuedRecords(), 1);

        // A burst far past the limit: the senders go on, the oldest records go first.
        logger->setQueueLimit(c.records, c.bytes);
        const QByteArray data(c.dataSize, 'x');
        const int n = 3000;
        std::vector<qint64> sizes;
        for (int i = 0; i < n; ++i)
            sizes.push_back(qint64(
                logger->Send(QStringLiteral("test"), QStringLiteral("burst %1").arg(i), 1, 2, data).ByteSizeLong()));
        // What stays: the newest records within both limits, and at least the newest one.
        qsizetype kept = 0;
        qint64 keptBytes = 0;
        while (kept < n && kept < c.records && keptBytes + sizes[size_t(n - 1 - kept)] <= c.bytes)
            keptBytes += sizes[size_t(n - 1 - kept++)];
        kept = qMax<qsizetype>(kept, 1);
        const qint64 dropped = qint64(1 + n) - kept;
        EXPECT_TRUE(waitUntil([&] { return logger->queuedRecords() == kept && logger->droppedRecords() == dropped; }))
            << "queued " << logger->queuedRecords() << " of " << kept << ", dropped " << logger->droppedRecords()
            << " of " << dropped;
        EXPECT_EQ(logger->sentRecords(), 0);
        EXPECT_EQ(logger->state(), TZMQState::Connected);

        // A broker at last: what was kept arrives, newest last.
        logger->SetBroker(broker.endpoint());
        for (qsizetype i = n - kept; i < n; ++i) {
            const std::optional<PeerRecord> r = broker.nextRecord();
            ASSERT_TRUE(r) << "record " << i;
            EXPECT_EQ(r->textString().toStdString(), QStringLiteral("burst %1").arg(i).toStdString());
        }
        EXPECT_TRUE(waitUntil([&] { return logger->queuedRecords() == 0; }));
        EXPECT_EQ(logger->sentRecords(), kept);
        broker.settle(50);
        EXPECT_TRUE(broker.takeRecords().isEmpty());
    }
}

TEST_F(TransportConnection, AnAddressThatIsNoAddressLeavesTheConnectionIdle)
{
    auto logger = connect(peer);
    logger->SetBroker(QStringLiteral("not an address"));
    EXPECT_EQ(logger->state(), TZMQState::Idle);
    logger->Send(QStringLiteral("test"), QStringLiteral("kept"), 1, 0);
    EXPECT_EQ(logger->queuedRecords(), 1);
    // A good address afterwards takes the queued record along.
    logger->SetBroker(peer.endpoint());
    const std::optional<PeerRecord> r = peer.nextRecord();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->textString(), QStringLiteral("kept"));
}

// How often the connection's thread ("vyrn-log") has gone to sleep so far: each sleep it wakes
// from counts one (switches forced by other work on the machine are not counted). -1 when there
// is no such thread.
qint64 connectionThreadSwitches()
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "vyrn-log")
            continue;
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        qint64 switches = 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        return switches;
    }
    return -1;
}

TEST_F(TransportConnection, AnIdleConnectionSleepsAndWakesForWork)
{
    struct Case {
        const char* name;
        QString broker; // where the connection goes first; then it is moved to the peer
    };
    const std::vector<Case> cases = {
        {"connected to the broker with nothing to send", peer.endpoint()},
        {"with no usable address", QStringLiteral("not an address")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto logger = connect(peer);
        introduce(*logger);
        logger->SetBroker(c.broker);
        QThread::msleep(100); // whatever the move itself wakes is over
        const qint64 before = connectionThreadSwitches();
        ASSERT_GE(before, 0);
        QThread::msleep(1000);
        // A loop that looks around every few milliseconds wakes a couple of hundred times a
        // second; a sleeping one a handful of times at most (a busy machine only lowers this).
        EXPECT_LE(connectionThreadSwitches() - before, 20);

        // Asleep, it still takes a new broker and a record at once.
        logger->SetBroker(peer.endpoint());
        const QString text = QStringLiteral("after the quiet %1").arg(++n);
        logger->Send(QStringLiteral("test"), text, 1, 0);
        EXPECT_TRUE(peer.waitRecord([&](const PeerRecord& r) { return r.textString() == text; }));
    }
}

// Threads of this process, or its open file descriptors (sockets, ZeroMQ's event fds).
int countEntries(const QString& dir)
{
    return int(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

TEST_F(TransportConnection, NoThreadOrSocketIsLeftBehind)
{
    const int threads = countEntries(QStringLiteral("/proc/self/task"));
    const int fds = countEntries(QStringLiteral("/proc/self/fd"));
    {
        auto logger = connect(peer);
        introduce(*logger);
        ASSERT_EQ(peer.control(QStringLiteral("allgood")), QStringLiteral("OK command -6"));
        ASSERT_TRUE(peer.waitAnswer(-6));
        EXPECT_GT(countEntries(QStringLiteral("/proc/self/task")), threads);
        logger->shutdown();
        EXPECT_EQ(logger->state(), TZMQState::Shutdown);
        logger->shutdown(); // again: nothing happens
        logger->Send(QStringLiteral("test"), QStringLiteral("after shutdown"), 3, 0); // queued, never sent
    }
    EXPECT_EQ(countEntries(QStringLiteral("/proc/self/task")), threads);
    EXPECT_EQ(countEntries(QStringLiteral("/proc/self/fd")), fds);
}

// A loopback port that takes connections and never says a word: a broker that does not answer.
class SilentListener {
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 16) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~SilentListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// Records waiting for a broker that is not there when the connection ends: the end is bounded
// by the connect wait and the linger, and a port that refuses ends it at once.
TEST(TransportConnectionEnd, WithoutABrokerTheEndIsBounded)
{
    RefusingPort refusing;
    SilentListener silent;
    ASSERT_NE(refusing.port(), 0);
    ASSERT_NE(silent.port(), 0);
    struct Row {
        const char* name;
        quint16 port;
    };
    const std::vector<Row> rows = {
        {"nobody listens there", refusing.port()},
        {"a listener that never answers", silent.port()},
    };
    // The bound itself, and room for a busy machine to schedule the connection's thread.
    const auto bound = std::chrono::milliseconds(TxCloudLogger::kConnectWaitMs + TxCloudLogger::kEndLingerMs);
    const auto slack = std::chrono::milliseconds(5000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<TxCloudLogger> logger(newObject<TxCloudLogger>(TxCloudLoggerHooks {}));
        logger->StartAt(QStringLiteral("tcp://127.0.0.1:%1").arg(row.port));
        for (int i = 0; i <= 200; ++i)
            logger->Send(QStringLiteral("test"), QStringLiteral("record %1").arg(i), 3, 0);
        const auto start = std::chrono::steady_clock::now();
        logger.reset();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::fprintf(stderr, "%s: the end took %lld ms (bound %lld ms)\n", row.name, qlonglong(took.count()),
                     qlonglong(bound.count()));
        EXPECT_LT(took, bound + slack);
    }
}

TEST(TransportPeer, ListensOnLoopbackOnly)
{
    LogPeerProcess peer;
    EXPECT_FALSE(peer.start({QStringLiteral("--bind"), QStringLiteral("0.0.0.0")}));
}

} // namespace
