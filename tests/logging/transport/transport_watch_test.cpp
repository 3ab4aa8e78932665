// The live watches and the logger's remaining operations over the network transport, end to
// end: the broker's stand-in asks for the watches and records what each operation sent.
#include "core/reflection/reflect.h"
#include "core/thread/tthread.h"
#include "logging/frontend/tlogtest.h"
#include "logging/frontend/vyrnmodule.h"
#include "logging/frontend/watch.h"
#include "logging/transport/cloudlog.h"
#include "logging/transport/proto/txlog.pb.h"
#include "logging/transport/txcloudlogger.h"
#include "tests/logging/loggingenvironment.h"
#include "tests/support/peers/transport_logpeer.h"
#include "tests/support/testhome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#if defined(__SANITIZE_THREAD__)
// Neither libzmq nor Qt is built for ThreadSanitizer: their own synchronisation is invisible
// to it, so what happens inside them looks like races.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libzmq.so\ncalled_from_lib:libQt6Core.so\n";
}
#endif

// An amplifier-like object with a name and two watched values.
class tWatchedAmp : public TObject {
    ZR_OBJECT(tWatchedAmp, TObject)
public:
    // The value "amp" appears as the prefix of the watch lines (amp.volume=42) and in the instance
    // method record tWatchedAmp(amp).Run, so those expectations depend on it.
    QString name = QStringLiteral("amp");
    // Expected as "amp.volume=42" among the watches and as the string "42" under "volume" in the
    // JSON that vo sends.
    int volume = 42;
    // Expected as "amp.muted=False" among the watches, with the Boolean written as False.
    bool muted = false;
};

ZR_REGISTER(tWatchedAmp, "tests.watch")
{
    c.prop("name", &tWatchedAmp::name);
    // Only volume and muted carry the "TW" attribute; the watch test looks for exactly these two
    // as amp.volume and amp.muted.
    c.prop("volume", &tWatchedAmp::volume).attr(QStringLiteral("TW"));
    c.prop("muted", &tWatchedAmp::muted).attr(QStringLiteral("TW"));
}

class tWatchesHook : public TObject {
    ZR_OBJECT(tWatchesHook, TObject)
public:
    // Copies the list it is handed so the test can compare the logger's own watch lines after the
    // viewer's answer has arrived.
    void onWatches(QStringList& l) { seen = l; }
    QStringList seen;
};
ZR_REGISTER(tWatchesHook, "tests.watch")
{}

namespace {

// The watches outlive every test; they stop before the base folder goes.
class WatchingLoggingEnvironment : public LoggingEnvironment {
public:
    void TearDown() override
    {
        stopLogWatches();
        LoggingEnvironment::TearDown();
    }
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new WatchingLoggingEnvironment);

// Polls done until it returns true or ms milliseconds pass, and returns false in that case. done
// is asked before the deadline is checked, so a condition that already holds returns true at once.
bool pumpUntil(const std::function<bool()>& done, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Each turn lets work queued to this thread run before done is asked again, since the
        // values it waits for are filled in by other threads.
        TThread::CheckSynchronize(2);
        QCoreApplication::processEvents();
    }
    return true;
}

class TransportWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Run by hand rather than by CTest, the broker's stand-in cannot be found: say so rather
        // than fail. A peer that is there but does not come up is a failure with its reason.
        if (LogPeerProcess::program().isEmpty())
            GTEST_SKIP() << "ZELVO_TOOLS_DIR is not set, so the log peer cannot be started (run through ctest)";
        // A failed start ends SetUp here with transportSet still false, so TearDown leaves the
        // transport alone.
        ASSERT_TRUE(peer.start()) << "the log peer did not start: " << peer.errorString().toStdString();
        // A fixed English locale keeps the number texts the tests expect, such as "99.5%" and
        // "0.00". TearDown sets the default back to C.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        setLogTransport(&cloud);
        // Set straight after the transport goes in, so TearDown undoes it even when a later
        // assertion in SetUp fails.
        transportSet = true;
        // The counter gives each test a logger of its own name: tTransportWatch1,
        // tTransportWatch2, and so on.
        static int n = 0;
        logger = &vyrnCFG(QStringLiteral("tTransportWatch%1").arg(++n));
        // Init comes after the logger is made, so the connection it opens takes that logger's
        // text-command handler. Waiting for "connected" keeps later records from racing the
        // connection's start.
        flog()->Init(QStringLiteral("127.0.0.1"), QStringLiteral("test"), peer.port());
        ASSERT_TRUE(recordWithText(QStringLiteral("connected")));
    }
    // Undoes only what SetUp got to: a skipped or failed start leaves no logger to switch off.
    void TearDown() override
    {
        // The logger is non-null only if SetUp got this far. Switching its watches off leaves the
        // next test starting with them off.
        if (logger)
            logger->SetEnableWatches(false);
        if (transportSet) {
            cloud.Disconnect();
            setLogTransport(nullptr);
            QLocale::setDefault(QLocale::c());
        }
    }

    std::optional<PeerRecord> recordWithText(const QString& text)
    {
        return peer.waitRecord([&text](const PeerRecord& r) { return r.textString() == text; });
    }

    LogPeerProcess peer;
    CloudLog cloud;
    tlogtest* logger = nullptr;
    bool transportSet = false;
};

TEST_F(TransportWatch, LiveWatchesCarryTheWatchThreadsValues)
{
    tWatchedAmp amp;
    tWatchesHook hook;
    TWatch* w = wm();
    ASSERT_TRUE(w);
    w->AddObject(&amp);
    logger->W(QStringLiteral("own"), 1);
    logger->setOnWatches(tWatchEvent(&hook, &tWatchesHook::onWatches));

    // Watches off: nobody answers, and the answer carries no data.
    ASSERT_EQ(peer.control(QStringLiteral("watches")), QStringLiteral("OK command -3"));
    // -3 is the code the peer reports for the "watches" command in its "OK command -3" reply.
    const std::optional<PeerRecord> off = peer.waitAnswer(-3);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->data, std::nullopt);

    // On, with the module's watch thread running its passes.
    w->setinverval(20);
    w->setenabled(true);
    // The logger's watches are turned on only once the watch thread's pass holds amp.volume=42, so
    // the answer that follows can carry it.
    ASSERT_TRUE(pumpUntil([&] { return w->allvalues().contains(QStringLiteral("amp.volume=42")); }));
    logger->SetEnableWatches(true);
    ASSERT_EQ(peer.control(QStringLiteral("watches")), QStringLiteral("OK command -3"));
    const std::optional<PeerRecord> on = peer.waitAnswer(-3);
    // amp is a local. It is taken out of the watch before any assertion can return early, so the
    // watch thread never reads it after the test ends.
    w->RemoveObject(&amp);
    ASSERT_TRUE(on);
    ASSERT_TRUE(on->data);
    txlog::TxLogLiveWatchesProtocol p;
    // The answer's data is a serialized TxLogLiveWatchesProtocol message. ParseFromArray returns
    // false on bytes that do not parse.
    ASSERT_TRUE(p.ParseFromArray(on->data->constData(), int(on->data->size())));
    QStringList lines;
    for (const txlog::TxLiveWatch& lw : p.watches()) {
        EXPECT_EQ(lw.valuealign(), txlog::Left);
        lines << QString::fromStdString(lw.name()) + u'=' + QString::fromStdString(lw.value());
    }
    EXPECT_TRUE(lines.contains(QStringLiteral("amp.volume=42"))) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("amp.muted=False")));
    // The watch also reports its own counters. Their values vary from run to run, so only the
    // "TMsgWatch.count=" prefix is checked.
    bool stats = false;
    for (const QString& l : std::as_const(lines))
        stats = stats || l.startsWith(QLatin1String("TMsgWatch.count="));
    EXPECT_TRUE(stats);
    // The logger's own lines go to its hook, not to the viewer.
    EXPECT_EQ(hook.seen, QStringList {QStringLiteral("own=1")});
    EXPECT_FALSE(lines.contains(QStringLiteral("own=1")));
    // hook is about to be destroyed, so the logger is left with an empty event.
    logger->setOnWatches(tWatchEvent());
}

TEST_F(TransportWatch, EachOperationSendsItsRecord)
{
    logger->StartTimer(QStringLiteral("t"));
    logger->EndTimer(QStringLiteral("t"));
    // The timer ends right after it starts. The ms part varies, so only its start and its ".00 s:
    // 0.00 m: 0.00" ending are checked.
    ASSERT_TRUE(recordWithText(QStringLiteral("Timer Started [t]")));
    const std::optional<PeerRecord> ended = peer.waitRecord(
        [](const PeerRecord& r) { return r.textString().startsWith(QLatin1String("TIMER ENDED [t] ms: ")); });
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->textString().endsWith(QLatin1String(".00 s: 0.00 m: 0.00")));

    logger->EH(logger, std::runtime_error("boom"));
    const std::optional<PeerRecord> eh = recordWithText(QStringLiteral("UNHANDLED EXCEPTION boom(tlogtest)"));
    ASSERT_TRUE(eh);
    // Level 1 is FYI on the wire (0 Info, 1 FYI, 2 Warning, 3 Error).
    EXPECT_EQ(eh->level, 1);

    struct Colour {
        const char* colour;
        int level;
    };
    // The colour picks the level: red gives 3, blue 0, yellow 2. The text is the description
    // followed by " = 7".
    for (const Colour& c : {Colour {"red", 3}, Colour {"blue", 0}, Colour {"yellow", 2}}) {
        SCOPED_TRACE(c.colour);
        const QString desc = QStringLiteral("colour %1").arg(QLatin1String(c.colour));
        logger->Log(desc, 7, QString::fromLatin1(c.colour));
        const std::optional<PeerRecord> r = recordWithText(desc + QStringLiteral(" = 7"));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->level, c.level);
        EXPECT_EQ(r->logClass, logger->OwnerClass().toUtf8());
    }

    logger->SendDeviceInfo();
    // GetDeviceInfo gives back the same text that SendDeviceInfo sent.
    ASSERT_TRUE(recordWithText(logger->GetDeviceInfo()));

    tWatchedAmp amp;
    logger->vo(&amp);
    const std::optional<PeerRecord> vo = recordWithText(QStringLiteral("tWatchedAmp"));
    ASSERT_TRUE(vo);
    // Format 3 carries the object's properties as compressed JSON. Read through inflated, the
    // values are strings, so volume is "42".
    EXPECT_EQ(vo->format, 3);
    ASSERT_TRUE(vo->inflated);
    EXPECT_EQ(QJsonDocument::fromJson(*vo->inflated).object().value(QStringLiteral("volume")).toString(),
              QStringLiteral("42"));
}

TEST_F(TransportWatch, TypedFormsAndMethodRecords)
{
    tWatchedAmp amp;
    struct Case {
        const char* name;
        std::function<TLogRecord()> send;
        QString text;
        int level;
        int format;
        std::optional<QByteArray> data;
    };
    // The explicit length 4 keeps the zero byte and the byte after it; without it the array would
    // stop at \x00.
    const QByteArray raw("\x01\x02\x00\x03", 4);
    const std::vector<Case> cases = {
        {"plain", [&] { return cloud.Send(QStringLiteral("plain"), TxLogLevel::Warning); }, "plain", 2, 0,
         std::nullopt},
        {"format",
         [&] {
             // %% gives a literal percent sign, and %5.2f pads 1.0 to " 1.00".
             return cloud.Send(QStringLiteral("%s has %d items at %.1f%% (%5.2f)"),
                               QVariantList {QStringLiteral("list"), 3, 99.5, 1.0}, TxLogLevel::Info);
         },
         "list has 3 items at 99.5% ( 1.00)", 0, 0, std::nullopt},
        {"format that does not fit",
         [&] { return cloud.Send(QStringLiteral("%d"), QVariantList {QStringLiteral("x")}, TxLogLevel::Info); },
         "%d (format error: argument 0 does not fit %d)", 0, 0, std::nullopt},
        {"text", [&] { return cloud.Send(QStringLiteral("name"), QStringLiteral("v"), TxLogLevel::Info); }, "name = v",
         0, 0, std::nullopt},
        {"integer", [&] { return cloud.Send(QStringLiteral("n"), qint64(-5), TxLogLevel::Error); }, "n = -5", 3, 0,
         std::nullopt},
        {"Boolean", [&] { return cloud.Send(QStringLiteral("b"), true, TxLogLevel::FYI); }, "b = True", 1, 0,
         std::nullopt},
        {"double, 15 digits and a point", [&] { return cloud.Send(QStringLiteral("d"), 0.1 + 0.2, TxLogLevel::Info); },
         "d = 0.3", 0, 0, std::nullopt},
        {"string list",
         [&] {
             // Unlike the front end's list, the text here is the bare name with no count. The
             // comma text quotes "b c" because it holds a space.
             return cloud.Send(QStringLiteral("sl"), QStringList {"a", "b c"}, TxLogLevel::Info);
         },
         "sl", 0, 1, QByteArray("a,\"b c\"")},
        {"bytes", [&] { return cloud.Send(QStringLiteral("bytes"), raw, TxLogLevel::Info); }, "bytes", 0, 2, raw},
        {"memory",
         [&] {
             // A raw memory block of 3 bytes goes out as format 2, the same format as a byte
             // array.
             return cloud.Send(QStringLiteral("mem"), static_cast<const void*>(raw.constData()), 3, TxLogLevel::Info);
         },
         "mem", 0, 2, raw.left(3)},
        {"enter", [&] { return cloud.EnterMethod(QStringLiteral("Run")); }, "Run", 4, 0, std::nullopt},
        {"enter an instance: a named object", [&] { return cloud.EnterMethod(&amp, QStringLiteral("Run")); },
         "tWatchedAmp(amp).Run", 4, 0, std::nullopt},
        {"exit an instance", [&] { return cloud.ExitMethod(logger, QStringLiteral("Stop")); }, "tlogtest.Stop", 5, 0,
         std::nullopt},
    };
    // On the wire, method records use levels above Error: 4 for enter, 5 for exit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TLogRecord sent = c.send();
        EXPECT_FALSE(sent.isEmpty());
        const std::optional<PeerRecord> r = recordWithText(c.text);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->level, c.level);
        EXPECT_EQ(r->format, c.format);
        EXPECT_EQ(r->data, c.data);
    }
    // Below the minimum level nothing is made; method records pass whatever the minimum.
    cloud.SetLogLevel(TxLogLevel::Error);
    // Warning is below the Error minimum, so no record is made and the returned record is empty.
    EXPECT_TRUE(cloud.Send(QStringLiteral("n"), 1, TxLogLevel::Warning).isEmpty());
    // A null block of zero bytes gives an empty record even at the Error level.
    EXPECT_TRUE(cloud.Send(QStringLiteral("mem"), static_cast<const void*>(nullptr), 0, TxLogLevel::Error).isEmpty());
    // An exit record is made even though the minimum is Error, and "Late" still reaches the peer.
    EXPECT_FALSE(cloud.ExitMethod(QStringLiteral("Late")).isEmpty());
    ASSERT_TRUE(recordWithText(QStringLiteral("Late")));
}

} // namespace
