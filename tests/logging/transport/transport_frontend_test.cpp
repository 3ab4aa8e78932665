// The log front end over the network transport, end to end: loggers on one side, the broker's
// stand-in on a loopback port on the other. Levels as the viewer sees them, what leaves the
// process before and after Init, and the viewer's commands answered by the front end.
#include "logging/transport/cloudlog.h"
#include "logging/frontend/logcfg.h"
#include "logging/frontend/tlogtest.h"
#include "logging/frontend/vyrnmodule.h"
#include "tests/logging/loggingenvironment.h"
#include "tests/support/peers/transport_logpeer.h"
#include "tests/support/printto.h"
#include "tests/support/testhome.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#if defined(__SANITIZE_THREAD__)
// Neither libzmq nor Qt is built for ThreadSanitizer: their own synchronisation is invisible
// to it, so what happens inside them looks like races.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libzmq.so\ncalled_from_lib:libQt6Core.so\n";
}
#endif

namespace {

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new LoggingEnvironment);

class TransportFrontEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
        setLogTransport(&cloud);
        // A logger made now hands its text-command handler to the connection this transport
        // makes (the last logger made before the connection wins).
        static int n = 0;
        logger = &vyrnCFG(QStringLiteral("tTransportFrontEnd%1").arg(++n));
    }
    void TearDown() override
    {
        cloud.Disconnect();
        setLogTransport(nullptr);
    }

    // The broker stand-in takes the place of the log host, as start-up's Init does.
    void init() { flog()->Init(QStringLiteral("127.0.0.1"), QStringLiteral("test"), peer.port()); }

    std::optional<PeerRecord> recordWithText(const QString& text)
    {
        return peer.waitRecord([&text](const PeerRecord& r) { return r.textString() == text; });
    }

    LogPeerProcess peer;
    CloudLog cloud;
    tlogtest* logger = nullptr;
};

TEST_F(TransportFrontEnd, LevelsAndWhatLeavesBeforeAndAfterInit)
{
    // Before Init the transport lets Warning and Error out only. The records go to the peer
    // already (to its "Default" service) so that what stays behind can be seen.
    cloud.Connect(peer.endpoint(), QStringLiteral("Default"));
    ASSERT_TRUE(recordWithText(QStringLiteral("connected")));
    const QString cls = logger->OwnerClass();

    logger->Send(QStringLiteral("before: normal"), xNormal);
    logger->Send(QStringLiteral("before: info"), xinfo);
    logger->warn(QStringLiteral("before: warning"), xWarn);
    logger->error(QStringLiteral("before: error"));
    QStringList texts;
    QList<int> levels;
    for (int i = 0; i < 2; ++i) {
        const std::optional<PeerRecord> r = peer.nextRecord();
        ASSERT_TRUE(r);
        texts << r->textString();
        levels << r->level.value_or(-1);
        EXPECT_EQ(r->logClass, cls.toUtf8());
        EXPECT_EQ(r->service, "Default");
    }
    EXPECT_EQ(texts, (QStringList {"before: warning", "before: error"}));
    EXPECT_EQ(levels, (QList<int> {2, 3}));

    init();
    const std::optional<PeerRecord> connected = recordWithText(QStringLiteral("connected"));
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->service, "test");
    EXPECT_EQ(connected->format, -1);

    struct Case {
        const char* name;
        TLevel level;
        int wire;
    };
    const std::vector<Case> cases = {
        {"xNormal is FYI", xNormal, 1},
        {"xError is Error", xError, 3},
        {"xWarn is Warning", xWarn, 2},
        {"xinfo is Info, the lowest", xinfo, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QStringLiteral("after: %1").arg(QString::fromUtf8(c.name));
        logger->Send(text, c.level);
        const std::optional<PeerRecord> r = recordWithText(text);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->level, c.wire);
        EXPECT_EQ(r->service, "test");
        EXPECT_EQ(r->logClass, cls.toUtf8());
        EXPECT_EQ(r->format, 0);
    }
    // A string list after Init: the count in the text, the comma text as data format 1.
    logger->Send(QStringLiteral("list"), QStringList {QStringLiteral("a"), QStringLiteral("b c")});
    const std::optional<PeerRecord> list = recordWithText(QStringLiteral("list (2)"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->format, 1);
    EXPECT_EQ(list->data, QByteArray("a,\"b c\""));
    EXPECT_EQ(list->level, 0);
}

TEST_F(TransportFrontEnd, ViewerCommandsReachTheFrontEnd)
{
    init();
    ASSERT_TRUE(recordWithText(QStringLiteral("connected")));
    const QString info = flog()->getInfoStr();
    ASSERT_FALSE(info.isEmpty());

    ASSERT_EQ(peer.control(QStringLiteral("info")), QStringLiteral("OK command -5"));
    const std::optional<PeerRecord> answer = peer.waitAnswer(-5);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data, info.toUtf8());

    ASSERT_EQ(peer.control(QStringLiteral("text hello")), QStringLiteral("OK command -4"));
    const std::optional<PeerRecord> commandIn = recordWithText(QStringLiteral("CommandIn hello"));
    ASSERT_TRUE(commandIn);
    EXPECT_EQ(commandIn->logClass, logger->OwnerClass().toUtf8());
    const std::optional<PeerRecord> reply = peer.waitAnswer(-4);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->inflated, QByteArray("All Good"));

    ASSERT_EQ(peer.control(QStringLiteral("text init")), QStringLiteral("OK command -4"));
    ASSERT_TRUE(recordWithText(QStringLiteral("CommandIn init")));
    ASSERT_TRUE(recordWithText(info));
}

TEST_F(TransportFrontEnd, QuitFromTheViewerEndsTheEventLoop)
{
    init();
    ASSERT_TRUE(recordWithText(QStringLiteral("connected")));
    // The request to quit is queued to this (the UI) thread. The command goes out from inside
    // the running loop: the peer driver turns the event loop while it waits for its answer, so
    // a command sent before exec() could have its quit run, and lost, before the loop starts.
    QString answer;
    QTimer::singleShot(0, [&] { answer = peer.control(QStringLiteral("text QUIT")); });
    // A loop that nobody ends gives 1.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    ASSERT_EQ(answer, QStringLiteral("OK command -4"));
    ASSERT_TRUE(recordWithText(QStringLiteral("CommandIn QUIT")));
    ASSERT_TRUE(recordWithText(QStringLiteral("Application.Terminate")));
    const std::optional<PeerRecord> reply = peer.waitAnswer(-4);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->inflated, QByteArray("All Good"));
}

// Answers to the viewer's commands go out at the Error level with the command's code as their
// data format; they are the connection's records, not an error of anyone's, so the log
// configuration never keeps them, whichever entries it has.
TEST_F(TransportFrontEnd, CommandAnswersAreNeverKeptAsErrors)
{
    init();
    ASSERT_TRUE(recordWithText(QStringLiteral("connected")));
    tLogCFG& table = oLog();
    table.setKeepErrors(true);
    const QString cls = logger->OwnerClass();
    // The answers carry no log class: an entry under the empty name (a file can make one) would
    // be theirs if they reached the table at all.
    std::vector<tLogClassCFG*> entries {table.GetClass(cls), table.GetClass(QString())};
    for (tLogClassCFG* e : entries)
        e->setMaxErrors(20);
    const auto keptTexts = [&] {
        QStringList texts;
        for (tLogClassCFG* e : entries) {
            std::lock_guard lock(e->listLock);
            for (const tLogMsg* m : std::as_const(e->Errors))
                texts << e->OwnerClass + u':' + m->Msg;
        }
        return texts;
    };
    const int countBefore = table.getErrorCount();

    // The logger's own error is kept: keeping works here, so an answer that is missing below
    // was left out, not lost.
    logger->error(QStringLiteral("the logger's own error"));
    ASSERT_TRUE(recordWithText(QStringLiteral("the logger's own error")));

    struct Case {
        const char* name;
        QString control;
        int code;
    };
    const std::vector<Case> cases = {
        {"all good", QStringLiteral("allgood"), -6},        {"information text", QStringLiteral("info"), -5},
        {"text command", QStringLiteral("text hello"), -4}, {"live watches", QStringLiteral("watches"), -3},
        {"memory", QStringLiteral("memory"), -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(peer.control(c.control), QStringLiteral("OK command %1").arg(c.code));
        const std::optional<PeerRecord> answer = peer.waitAnswer(c.code);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->level, 3);
    }
    // Every answer has arrived, so whatever its sending thread did after queueing it is done.
    EXPECT_EQ(keptTexts(), (QStringList {cls + QStringLiteral(":the logger's own error")}));
    EXPECT_EQ(table.getErrorCount() - countBefore, 1);
    table.setKeepErrors(false);
}

} // namespace
