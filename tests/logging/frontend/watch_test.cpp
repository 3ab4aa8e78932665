// The watch thread (names, values, removals, clearing, writes while watching) and the logger's
// remaining operations, against a transport that keeps every record it is given.
#include "core/reflection/reflect.h"
#include "core/reflection/strings.h"
#include "core/thread/tthread.h"
#include "logging/deviceinfo/devicefacts.h"
#include "logging/frontend/logcfg.h"
#include "logging/frontend/msgwatch.h"
#include "logging/frontend/varianttostr.h"
#include "logging/frontend/watch.h"
#include "logging/transport/txcloudlogger.h"
#include "tests/logging/frontend/logfixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

enum class tWatchColour { wcRed, wcGreen, wcBlue };
// Registers the enumerator names so the watch can print a colour by name, for example
// "colour=wcGreen".
ZR_ENUM(tWatchColour, wcRed, wcGreen, wcBlue)

// Every kind of watched value, one property each; `other` is not watched and `pin` is a secret.
class tWatched : public TObject {
    ZR_OBJECT(tWatched, TObject)
public:
    QString text = QStringLiteral("hello");
    QString empty;
    QStringList lines {QStringLiteral("a"), QStringLiteral("b")};
    int number = 42;
    qint64 big = 5000000000;
    TObject* child = nullptr;
    tWatchColour colour = tWatchColour::wcGreen;
    bool flag = true;
    double ratio = 2.5;
    TDateTime when = TDateTime(45000.75); // 18:00
    QString pin = QStringLiteral("4711");
    QString other = QStringLiteral("not watched");
};

ZR_REGISTER(tWatched, "tests.watch")
{
    // The watch prints tagged properties in this registration order (see expectedFirst below). The
    // secret marking on "pin" makes its value print as "***".
    c.prop("text", &tWatched::text).attr(QStringLiteral("TW"));
    c.prop("empty", &tWatched::empty).attr(QStringLiteral("TW"));
    c.prop("lines", &tWatched::lines).attr(QStringLiteral("TW"));
    c.prop("number", &tWatched::number).attr(QStringLiteral("TW"));
    c.prop("big", &tWatched::big).attr(QStringLiteral("TW"));
    c.prop("child", &tWatched::child).attr(QStringLiteral("TW"));
    c.prop("colour", &tWatched::colour).attr(QStringLiteral("TW"));
    c.prop("flag", &tWatched::flag).attr(QStringLiteral("TW"));
    c.prop("ratio", &tWatched::ratio).attr(QStringLiteral("TW"));
    c.prop("when", &tWatched::when).attr(QStringLiteral("TW"));
    c.prop("pin", &tWatched::pin).secret().attr(QStringLiteral("TW"));
    c.prop("other", &tWatched::other);
}

// A name of its own, and one more watched property of its own.
class tNamedWatched : public tWatched {
    ZR_OBJECT(tNamedWatched, tWatched)
public:
    QString name;
    int extra = 7;
};

ZR_REGISTER(tNamedWatched, "tests.watch")
{
    // "Name" carries no tag, so it is never a watched line. A non-empty name becomes the object's
    // label instead of its class name, for example "amp.extra=7".
    c.prop("Name", &tNamedWatched::name);
    // In classes() this class's own watched property is listed before the inherited ones.
    c.prop("extra", &tNamedWatched::extra).attr(QStringLiteral("TW"));
}

class tPlain : public TObject {
    ZR_OBJECT(tPlain, TObject)
};
ZR_REGISTER(tPlain, "tests.watch")
{}

// This class is on the watch's default exclusion list, ex(), so AddObject refuses it even though
// it has a watched property.
class tIPCHecker : public TObject {
    ZR_OBJECT(tIPCHecker, TObject)
public:
    int n = 0;
};
ZR_REGISTER(tIPCHecker, "tests.watch")
{
    c.prop("n", &tIPCHecker::n).attr(QStringLiteral("TW"));
}

// Counts the watch's passes (onUpdate runs on this, the UI, thread).
class tUpdateCounter : public TObject {
    ZR_OBJECT(tUpdateCounter, TObject)
public:
    // Raised once per finished pass. The pumping loops compare it with a target to know when
    // passes have run.
    void updated(TObject*) { ++count; }
    std::atomic<int> count {0};
};
ZR_REGISTER(tUpdateCounter, "tests.watch")
{}

// Receives the master's application-log and exception handlers.
class tHandlerSink : public TObject {
    ZR_OBJECT(tHandlerSink, TObject)
public:
    // Joins each value and its level text with '|', so the test can check which level text each
    // TLevel produces.
    void appLog(const QVariant& v, const QString& level) { appLogs << v.toString() + u'|' + level; }
    void eh(TObject* sender, const std::exception& e)
    {
        // A null sender leaves the class part empty, for example "bang|".
        ehs << QString::fromUtf8(e.what()) + u'|' + (sender ? sender->ClassName() : QString());
    }
    void watchesHook(QStringList& l)
    {
        seen = l;
        l << QStringLiteral("added=1");
    }
    QStringList appLogs, ehs, seen;
};
ZR_REGISTER(tHandlerSink, "tests.watch")
{}

namespace {

// Runs this (the UI) thread's hand-overs and events until `done`, at most `ms`.
bool pumpUntil(const std::function<bool()>& done, int ms = 5000)
{
    // Each round first runs calls handed to this thread by TThread::CheckSynchronize, then Qt
    // events. This lets the watch's updates, which run on this thread, actually happen. Returns
    // false once ms milliseconds pass without done becoming true.
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        TThread::CheckSynchronize(2);
        QCoreApplication::processEvents();
    }
    return true;
}

class WatchTest : public LogTest {
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        // Each test gets a fresh watch. It starts suspended, so nothing runs until runPasses
        // enables it.
        watch.reset(newObject<TWatch>());
        watch->setOnUpdate(TNotifyEvent(&counter, &tUpdateCounter::updated));
    }
    void TearDown() override
    {
        // The watch is destroyed before the logging fixture tears down, so its thread has stopped
        // before logging goes away.
        watch.reset(); // stops the thread
        LogTest::TearDown();
    }

    // Starts the thread (passes every `interval` ms) and waits for `passes` passes.
    void runPasses(int passes, int interval = 5)
    {
        // The target is relative to the current count, so a second runPasses call waits for new
        // passes rather than counting old ones.
        const int target = counter.count.load() + passes;
        // An interval of 60000 ms leaves time to inspect the result of a single pass. An interval
        // of 5 ms runs passes almost back to back.
        watch->setinverval(interval);
        watch->setenabled(true);
        // An ASSERT inside a void helper returns only from the helper. The failure is still
        // recorded, but the calling test keeps running.
        ASSERT_TRUE(pumpUntil([&] { return counter.count.load() >= target; }));
    }

    QStringList errors() const
    {
        // Collects only the texts of Error-level records, which is where the watch reports its
        // failures.
        QStringList r;
        for (const TLogRecord& rec : transport.records())
            if (rec.Level == int(TxLogLevel::Error))
                r << rec.MessageText;
        return r;
    }

    tUpdateCounter counter;
    std::unique_ptr<TWatch> watch;
};

TEST_F(WatchTest, CreatedSuspendedWithItsDefaults)
{
    EXPECT_FALSE(watch->Started());
    EXPECT_FALSE(watch->getEnabled());
    EXPECT_EQ(watch->interval(), 4000);
    // The default exclusion list holds exactly one class name.
    EXPECT_EQ(watch->ex(), QStringList {QStringLiteral("tIPCHecker")});
    EXPECT_TRUE(watch->objectList().isEmpty());
    EXPECT_TRUE(watch->allvalues().isEmpty());
}

TEST_F(WatchTest, ClassesListTheWatchedPropertiesOwnFirst)
{
    tNamedWatched named;
    tIPCHecker checker;
    watch->AddObject(&named);
    watch->AddObject(&checker);
    // A null object adds nothing and is logged as the error "no object".
    watch->AddObject(nullptr);
    const QStringList base {"text",   "empty", "lines", "number", "big", "child",
                            "colour", "flag",  "ratio", "when",   "pin"};
    // The subclass's own watched property comes first, then the inherited ones in registration
    // order.
    EXPECT_EQ(watch->classes().value(QStringLiteral("tNamedWatched")), QStringList {QStringLiteral("extra")} + base);
    // The class on the exclusion list is never added; no object is an error.
    EXPECT_EQ(watch->objectList(), (QList<const TObject*> {&named}));
    EXPECT_FALSE(watch->classes().contains(QStringLiteral("tIPCHecker")));
    EXPECT_EQ(errors(), QStringList {QStringLiteral("twatch.addobject exception = no object")});
    // RemoveObject returns true only if the object was on the list, so a second removal returns
    // false.
    EXPECT_TRUE(watch->RemoveObject(&named));
    EXPECT_FALSE(watch->RemoveObject(&named));
}

TEST_F(WatchTest, ValstrGivesTheTextOfEachKindOfValue)
{
    tWatched obj;
    TStringList strings;
    strings.list = QStringList {QStringLiteral("x"), QStringLiteral("y")};
    struct Case {
        const char* name;
        TValue value;
        QString typeName;
        QString expected;
    };
    // An empty value gives "" without a type name and "(blank)" with one. Empty text and a null
    // object also give "(blank)". String lists end every line with CR LF. Objects print their
    // class name in angle brackets, except a TStringList, which prints its lines. Date-times print
    // only the time of day, so day zero prints as midnight.
    const std::vector<Case> cases = {
        {"empty without a type name", TValue(), QString(), QString()},
        {"empty with a type name", TValue(), QStringLiteral("integer"), QStringLiteral("(blank)")},
        {"text", TValue::from(QStringLiteral("abc")), QStringLiteral("string"), QStringLiteral("abc")},
        {"empty text", TValue::from(QString()), QStringLiteral("string"), QStringLiteral("(blank)")},
        {"string list, lines ended by CR LF", TValue::from(QStringList {"a", "b"}), QStringLiteral("tarray<string>"),
         QStringLiteral("a\r\nb\r\n")},
        {"32-bit integer", TValue::from(-12), QStringLiteral("integer"), QStringLiteral("-12")},
        {"64-bit integer", TValue::from(qint64(5000000000)), QStringLiteral("int64"), QStringLiteral("5000000000")},
        {"object", TValue::from(static_cast<tWatched*>(&obj)), QStringLiteral("tests.watch.twatched"),
         QStringLiteral("<tWatched>")},
        {"a string list object", TValue::from(static_cast<TStringList*>(&strings)), QStringLiteral("tstringlist"),
         QStringLiteral("x\r\ny\r\n")},
        {"no object", TValue::from(static_cast<tWatched*>(nullptr)), QStringLiteral("tests.watch.twatched"),
         QStringLiteral("(blank)")},
        {"enumeration", TValue::from(tWatchColour::wcBlue), QStringLiteral("twatchcolour"), QStringLiteral("wcBlue")},
        {"Boolean", TValue::from(false), QStringLiteral("boolean"), QStringLiteral("False")},
        {"float, shortest text", TValue::from(0.1), QStringLiteral("double"), QStringLiteral("0.1")},
        {"date-time: the time of day", TValue::from(TDateTime(45000.75)), QStringLiteral("system.tdatetime"),
         QStringLiteral("6:00:00 PM")},
        {"date-time zero: midnight", TValue::from(TDateTime(0)), QStringLiteral("tdatetime"),
         QStringLiteral("12:00:00 AM")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TWatch::Valstr(c.value, c.typeName), c.expected);
    }
    // The process's number format.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Valstr formats floats with the default locale, so after the switch 2.5 prints with a decimal
    // comma.
    EXPECT_EQ(TWatch::Valstr(TValue::from(2.5), QStringLiteral("double")), QStringLiteral("2,5"));
}

TEST_F(WatchTest, APassNamesObjectsAndKeepsTheirValues)
{
    tWatched first, second, third;
    tNamedWatched named;
    named.name = QStringLiteral("amp");
    tNamedWatched unnamed;
    for (TObject* o : std::initializer_list<TObject*> {&first, &second, &third, &named, &unnamed})
        watch->AddObject(o);
    // One pass over five objects: three unnamed tWatched, one named tNamedWatched and one unnamed
    // tNamedWatched.
    runPasses(1, 60000);

    const QStringList expectedFirst = {"text=hello",     "empty=(blank)",   "lines=a\r\nb\r\n", "number=42",
                                       "big=5000000000", "child=(blank)",   "colour=wcGreen",   "flag=True",
                                       "ratio=2.5",      "when=6:00:00 PM", "pin=***"};
    EXPECT_EQ(watch->objectValues(&first), expectedFirst);
    const QStringList all = watch->allvalues();
    // Unnamed objects of one class are labelled by class name and then by class name plus a
    // running number: tWatched, tWatched1, tWatched2. A named object is labelled by its Name.
    EXPECT_TRUE(all.contains(QStringLiteral("tWatched.number=42")));
    EXPECT_TRUE(all.contains(QStringLiteral("tWatched1.number=42")));
    EXPECT_TRUE(all.contains(QStringLiteral("tWatched2.number=42")));
    EXPECT_TRUE(all.contains(QStringLiteral("amp.extra=7")));
    EXPECT_TRUE(all.contains(QStringLiteral("tNamedWatched.extra=7")));
    EXPECT_FALSE(all.join(u'\n').contains(QStringLiteral("4711")));
    EXPECT_FALSE(all.join(u'\n').contains(QStringLiteral("not watched")));
    // Three tWatched with 11 lines each plus two tNamedWatched with 12 lines each (the extra
    // property) gives 57 lines.
    EXPECT_EQ(all.size(), 3 * 11 + 2 * 12);
    // allvalueLines pairs each line with its object. tWatched1 must be the second object added,
    // which shows that numbering follows the order of adding.
    for (const TWatchLine& l : watch->allvalueLines())
        if (l.line.startsWith(QLatin1String("tWatched1."))) {
            EXPECT_EQ(l.object, &second);
        }
    // The keys of counts are lower-case class names. Only the unnamed tNamedWatched is counted, so
    // its count is 1.
    EXPECT_EQ(watch->counts().value(QStringLiteral("twatched")), 3);
    EXPECT_EQ(watch->counts().value(QStringLiteral("tnamedwatched")), 1);
    // After the pass LastUpdate has been set, and working() is false again.
    EXPECT_GT(watch->LastUpdate().value, 0.0);
    EXPECT_FALSE(watch->working());
}

TEST_F(WatchTest, ObjectsClassesAndCountsArePublished)
{
    tWatched first, second;
    tNamedWatched named;
    named.name = QStringLiteral("amp");
    for (TObject* o : std::initializer_list<TObject*> {&first, &second, &named})
        watch->AddObject(o);
    // Reads a published property of the watch through reflection, as an outside viewer would, and
    // converts it to a map. An unknown name fails the test and gives an empty map.
    const auto published = [&](const char* name) {
        const PropInfo* p = watch->classInfo().property(QString::fromLatin1(name));
        EXPECT_NE(p, nullptr) << name;
        return p ? p->get(watch.get()).toVariant().toMap() : QVariantMap();
    };
    // Before any pass counts is empty, while objects already holds the named object's key with an
    // empty list.
    EXPECT_TRUE(published("counts").isEmpty()) << "nothing counted before a pass";
    EXPECT_EQ(published("objects").value(QStringLiteral("amp")).toStringList(), QStringList())
        << "a named object waits for its first pass with no lines";

    runPasses(1, 60000);
    const QVariantMap objects = published("objects");
    // The keys are the labels: the Name for a named object, the class name plus a number for
    // unnamed ones. QVariantMap returns them sorted.
    EXPECT_EQ(objects.keys(), (QStringList {"amp", "tWatched", "tWatched1"}));
    EXPECT_EQ(objects.value(QStringLiteral("tWatched")).toStringList(), watch->objectValues(&first));
    EXPECT_EQ(objects.value(QStringLiteral("tWatched1")).toStringList(), watch->objectValues(&second));
    EXPECT_EQ(objects.value(QStringLiteral("amp")).toStringList(), watch->objectValues(&named));
    EXPECT_TRUE(objects.value(QStringLiteral("amp")).toStringList().contains(QStringLiteral("extra=7")));

    const QVariantMap classes = published("classes");
    // classes lists only the classes of objects that were added.
    EXPECT_EQ(classes.keys(), (QStringList {"tNamedWatched", "tWatched"}));
    EXPECT_EQ(classes.value(QStringLiteral("tNamedWatched")).toStringList(),
              watch->classes().value(QStringLiteral("tNamedWatched")));
    const QVariantMap counts = published("counts");
    EXPECT_EQ(counts.value(QStringLiteral("twatched")).toInt(), 2);
    // Two unnamed tWatched are counted. The only tNamedWatched has a name, so it gets no key at
    // all.
    EXPECT_FALSE(counts.contains(QStringLiteral("tnamedwatched"))) << "a named object is not counted";
}

TEST_F(WatchTest, DestroyedObjectsAreDroppedAfterThePass)
{
    // Lowers the minimum to Info so the watch's info-level "Removals" texts reach the transport.
    transport.SetLogLevel(TxLogLevel::Info);
    tWatched kept;
    auto doomed = std::make_unique<tWatched>();
    watch->AddObject(&kept);
    watch->AddObject(doomed.get());
    runPasses(1, 20);
    // Two objects with 11 lines each.
    ASSERT_EQ(watch->allvalues().size(), 2 * 11);

    const TObject* gone = doomed.get();
    doomed.reset(); // on the UI thread, where the pass reads
    // The watch drops a destroyed object some time after it learns of the destruction, so the test
    // waits for that before running another pass.
    ASSERT_TRUE(pumpUntil([&] { return !watch->objectList().contains(gone); }));
    runPasses(1, 20);
    EXPECT_EQ(watch->objectList(), (QList<const TObject*> {&kept}));
    // Only the kept object's 11 lines remain.
    EXPECT_EQ(watch->allvalues().size(), 11);
    const QStringList texts = transport.texts();
    const qsizetype removals = texts.indexOf(QStringLiteral("Removals = 1"));
    ASSERT_GE(removals, 0) << texts.join(u'\n').toStdString();
    // After it, though not always next: the test's own switching of the watch logs meanwhile.
    EXPECT_GT(texts.indexOf(QStringLiteral("Done Removals"), removals + 1), removals)
        << texts.join(u'\n').toStdString();
    // The destruction is also reported as an error.
    EXPECT_TRUE(errors().contains(QStringLiteral("twatche.execute = the object was destroyed")));
}

// A watched text written on the UI thread all the time while the thread watches, and the message
// statistics counted from another thread: every value seen is one that was written whole.
TEST_F(WatchTest, WritesWhileWatchingAreNeverReadTorn)
{
    tWatched obj;
    TMsgWatch* stats = newObject<TMsgWatch>();
    // The unique_ptr owns the statistics object, and a second thread calls msg() on it throughout
    // the test.
    std::unique_ptr<TMsgWatch> ownStats(stats);
    watch->AddObject(&obj);
    watch->AddObject(stats);
    // Two long texts, so a torn read would show up as a mixture or a partial text, which the final
    // check rejects.
    const QString as(4096, u'a');
    const QString bs(4096, u'b');
    QTimer writer;
    int flips = 0;
    // Each tick switches the text between the two long values, and number follows the tick count.
    QObject::connect(&writer, &QTimer::timeout, [&] {
        obj.text = (++flips % 2) ? as : bs;
        obj.number = flips;
    });
    // A zero interval fires on every event-loop round that pumpUntil drives, so writes fall
    // between the watch's reads.
    writer.start(0);
    std::atomic<bool> stop {false};
    std::thread counting([&] {
        while (!stop.load())
            stats->msg();
    });
    QStringList seen;
    tUpdateCounter* c = &counter;
    const int target = c->count.load() + 30;
    // A zero interval runs passes back to back for as much overlap as possible. The test waits for
    // 30 passes.
    watch->setinverval(0);
    watch->setenabled(true);
    // Each round records the first reported line for obj, which is its "text" line.
    const bool done = pumpUntil([&] {
        const QStringList v = watch->objectValues(&obj);
        if (!v.isEmpty())
            seen << v.first();
        return c->count.load() >= target;
    });
    // The counting thread is joined before its captured locals go away. clear(true) stops the
    // watch from reading obj and stats before they are destroyed, because the fixture's watch
    // outlives them.
    stop.store(true);
    counting.join();
    writer.stop();
    watch->clear(true);
    ASSERT_TRUE(done);
    ASSERT_FALSE(seen.isEmpty());
    // Every recorded line is either the initial text or one of the two written texts in full.
    for (const QString& s : std::as_const(seen)) {
        ASSERT_TRUE(s == QStringLiteral("text=hello") || s == QStringLiteral("text=") + as ||
                    s == QStringLiteral("text=") + bs);
    }
}

TEST_F(WatchTest, ClearForgetsEverythingAndDisables)
{
    tWatched obj;
    watch->AddObject(&obj);
    runPasses(2);
    // clear(true) forgets the objects and their values and switches the watch off.
    watch->clear(true);
    EXPECT_FALSE(watch->getEnabled());
    EXPECT_TRUE(watch->objectList().isEmpty());
    EXPECT_TRUE(watch->allvalues().isEmpty());
    // The thread ends and does not run again.
    ASSERT_TRUE(pumpUntil([&] { return watch->Finished(); }));
    // Enabling the watch again does not restart its finished thread.
    watch->setenabled(true);
    EXPECT_TRUE(watch->Finished());
}

TEST_F(WatchTest, SetValAndResetValByName)
{
    tWatched obj;
    obj.ratio = 9.5;
    // Property names match without regard to case, so "NUMBER" finds number.
    EXPECT_TRUE(watch->SetVal(&obj, QStringLiteral("NUMBER"), TValue::from(5)));
    EXPECT_EQ(obj.number, 5);
    EXPECT_FALSE(watch->SetVal(&obj, QStringLiteral("nope"), TValue::from(5)));
    // ResetVal sets integer, 64-bit and floating properties to zero.
    EXPECT_TRUE(watch->ResetVal(&obj, QStringLiteral("number")));
    EXPECT_EQ(obj.number, 0);
    EXPECT_TRUE(watch->ResetVal(&obj, QStringLiteral("big")));
    EXPECT_EQ(obj.big, 0);
    EXPECT_TRUE(watch->ResetVal(&obj, QStringLiteral("ratio")));
    EXPECT_EQ(obj.ratio, 0.0);
    // A (long) text, a Boolean: not reset.
    EXPECT_FALSE(watch->ResetVal(&obj, QStringLiteral("text")));
    EXPECT_FALSE(watch->ResetVal(&obj, QStringLiteral("flag")));
    EXPECT_EQ(obj.text, QStringLiteral("hello"));
    EXPECT_FALSE(watch->ResetVal(&obj, QStringLiteral("missing")));
    EXPECT_EQ(
        errors(),
        (QStringList {QStringLiteral("Cannot set val for nope"), QStringLiteral("Cannot reset val for missing")}));
}

// ---- the logger's remaining operations -------------------------------------------------------

using LoggerOps = LogTest;

TEST_F(LoggerOps, WatchLinesAreSetByName)
{
    tlogtest& l = freshLogger();
    l.W(QStringLiteral("a"), 1);
    l.W(QStringLiteral("a"), 2);
    l.W(QStringLiteral("b"), true);
    l.W(QStringLiteral("c"), 2.5);
    l.W(QStringLiteral("d"), "text");
    l.W(QStringLiteral("A"), qint64(3));
    // Setting a name a second time replaces its line, and names match without regard to case. The
    // later write to "A" replaced "a" and kept the new spelling and value.
    EXPECT_EQ(l.watches(), (QStringList {"A=3", "b=True", "c=2.5", "d=text"}));
}

TEST_F(LoggerOps, LiveWatchesNeedAStartedWatchThread)
{
    tlogtest& l = freshLogger();
    l.W(QStringLiteral("mine"), 1);
    l.SetEnableWatches(true);
    TxLiveWatchesMessage m;
    m.Broadcast(nullptr);
    l.SetEnableWatches(false);
    EXPECT_TRUE(m.GetWatches().isEmpty()); // the module's watch thread never started here
}

TEST_F(LoggerOps, LogColoursPickTheLevelAndNothingIsCounted)
{
    tlogtest& l = freshLogger();
    const qint64 before = l.msgcount();
    struct Case {
        const char* name;
        TxLogLevel minimum;
        QString colour;
        std::optional<int> level; // nullopt: nothing sent
    };
    // The colour picks the level: "red" gives Error (3), "blue" gives Info (0) and any other
    // colour gives Warning (2). Matching is case-sensitive, so "Red" counts as another colour. A
    // record below the transport's minimum is dropped, for example blue with a Warning minimum, or
    // green with an Error minimum.
    const std::vector<Case> cases = {
        {"blue before Init: nothing", TxLogLevel::Warning, QStringLiteral("blue"), std::nullopt},
        {"red before Init: Error", TxLogLevel::Warning, QStringLiteral("red"), 3},
        {"any other colour: Warning", TxLogLevel::Warning, QStringLiteral("green"), 2},
        {"colours compare with case", TxLogLevel::Warning, QStringLiteral("Red"), 2},
        {"blue after Init: Info", TxLogLevel::Info, QStringLiteral("blue"), 0},
        {"other above the minimum: nothing", TxLogLevel::Error, QStringLiteral("green"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport.SetLogLevel(c.minimum);
        // Records are counted before each call, so each row checks only its own record.
        const qsizetype n = transport.records().size();
        l.Log(QStringLiteral("volume"), 12, c.colour);
        const QList<TLogRecord> recs = transport.records();
        if (!c.level) {
            EXPECT_EQ(recs.size(), n);
            continue;
        }
        ASSERT_EQ(recs.size(), n + 1);
        EXPECT_EQ(recs.last().MessageText, QStringLiteral("volume = 12"));
        EXPECT_EQ(recs.last().Level, *c.level);
        EXPECT_EQ(recs.last().LogClass, l.OwnerClass());
    }
    // Log never adds to the logger's message count.
    EXPECT_EQ(l.msgcount(), before);
    // With logging to the server switched off, even a red Log sends nothing.
    l.setlogtoserver(false);
    const qsizetype n = transport.records().size();
    l.Log(QStringLiteral("x"), 1, QStringLiteral("red"));
    EXPECT_EQ(transport.records().size(), n);
}

TEST_F(LoggerOps, TimerTexts)
{
    // Lowers the minimum to Info so both timer texts reach the transport.
    transport.SetLogLevel(TxLogLevel::Info);
    tlogtest& l = freshLogger();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    l.StartTimer(QStringLiteral("load"));
    // Ending with a label that was never started still produces a report.
    l.EndTimer(QStringLiteral("other label"));
    const QStringList texts = transport.texts();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], QStringLiteral("Timer Started [load]"));
    // The numbers follow the German default locale, with a decimal comma and two places.
    // Milliseconds vary, so only their digits are matched, while seconds and minutes are zero for
    // a test this short.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^TIMER ENDED \\[other label\\] ms: \\d+,00 s: 0,00 m: 0,00$"))
                    .match(texts[1])
                    .hasMatch())
        << texts[1].toStdString();
    EXPECT_GT(l.DefaultTimer().value, 0.0);
}

TEST_F(LoggerOps, ExceptionsAndApplicationLogReachTheMastersHandlers)
{
    transport.SetLogLevel(TxLogLevel::Info);
    tlogtest& l = freshLogger();
    tHandlerSink sink;
    // The handlers sit on the master logger, flog(), not on the logger under test.
    flog()->SetOnAppLog(tAppLogEvent(&sink, &tHandlerSink::appLog));
    flog()->setonEH(tEHEvent(&sink, &tHandlerSink::eh));
    tPlain sender;
    l.EH(&sender, std::runtime_error("boom"));
    l.EH(nullptr, std::runtime_error("bang"));
    for (TLevel level : {xNormal, xWarn, xError, xinfo})
        l.AppLog(QStringLiteral("v"), level);
    // Both handlers are cleared before sink is destroyed, so the master logger keeps no handler
    // that points into this test.
    flog()->SetOnAppLog(tAppLogEvent());
    flog()->setonEH(tEHEvent());
    // Each EH sends one record, with the sender's class name in parentheses when there is a
    // sender.
    EXPECT_EQ(transport.texts(), (QStringList {"UNHANDLED EXCEPTION boom(tPlain)", "UNHANDLED EXCEPTION bang"}));
    EXPECT_EQ(sink.ehs, (QStringList {"boom|tPlain", "bang|"}));
    // xNormal gives an empty level text. xWarn, xError and xinfo give Warning, Error and Info.
    EXPECT_EQ(sink.appLogs, (QStringList {"v|", "v|Warning", "v|Error", "v|Info"}));
}

TEST_F(LoggerOps, ObjectValueDeviceAndInformationRecords)
{
    transport.SetLogLevel(TxLogLevel::Info);
    tlogtest& l = freshLogger();
    tWatched obj;
    // vs sends the value at FYI level. vo sends the object as object JSON with its class name as
    // the text. vo(nullptr) sends nothing, so four records arrive in all.
    l.vs(5);
    l.vo(&obj);
    l.vo(nullptr);
    l.SendDeviceInfo();
    l.NewInfo();
    const QList<TLogRecord> recs = transport.records();
    ASSERT_EQ(recs.size(), 4);
    EXPECT_EQ(recs[0].MessageText, QStringLiteral("5"));
    EXPECT_EQ(recs[0].Level, int(TxLogLevel::FYI));
    EXPECT_EQ(recs[1].MessageText, QStringLiteral("tWatched"));
    EXPECT_EQ(recs[1].DataFormat, dfObjectJson);
    EXPECT_EQ(recs[2].MessageText, l.GetDeviceInfo());
    // The device text begins with "Ver:  " followed by the user name from deviceFacts.
    EXPECT_TRUE(l.GetDeviceInfo().startsWith(QStringLiteral("Ver:  ") + deviceFacts().userName + u' '));
    // NewInfo sends its information as a JSON object text.
    EXPECT_TRUE(recs[3].MessageText.startsWith(u'{')) << recs[3].MessageText.toStdString();
}

TEST_F(LoggerOps, ConnectingForms)
{
    tlogtest& l = freshLogger();
    // InitNoInfo connects to the given host, service and port and sets noInfo. The resulting info
    // string holds four CR LF breaks.
    l.InitNoInfo(QStringLiteral("127.0.0.1"), QStringLiteral("svc"), 7400);
    EXPECT_TRUE(l.noInfo());
    EXPECT_EQ(transport.broker(), QStringLiteral("tcp://127.0.0.1:7400"));
    EXPECT_EQ(l.getInfoStr().count(QStringLiteral("\r\n")), 4);
    // Given only a host, init uses port 7337 and the configured service "test". With no argument
    // it uses the default host.
    l.init(QStringLiteral("127.0.0.2"));
    EXPECT_EQ(transport.broker(), QStringLiteral("tcp://127.0.0.2:7337"));
    EXPECT_EQ(transport.service(), QStringLiteral("test"));
    l.init();
    EXPECT_EQ(transport.broker(), QStringLiteral("tcp://127.0.0.1:7337"));

    // disConnect drops the connection, the cached text and switches the class off.
    ASSERT_TRUE(transport.hasConnection());
    l.setInfoStr(QStringLiteral("cached"));
    l.disConnect();
    EXPECT_FALSE(transport.hasConnection());
    EXPECT_FALSE(l.isEnabled());
    EXPECT_NE(l.getInfoStr(), QStringLiteral("cached"));
    // Switched back on so later tests find the class enabled.
    l.setenabled(true);
}

TEST_F(LoggerOps, IsMineComparesTheClassOfTheConfiguration)
{
    tWatched obj;
    tPlain plain;
    // isMine compares the object's class name with the configuration's class name. A null object
    // never matches.
    EXPECT_TRUE(vyrnCFG(QStringLiteral("tWatched")).isMine(&obj));
    EXPECT_FALSE(vyrnCFG(QStringLiteral("tWatched")).isMine(&plain));
    EXPECT_FALSE(vyrnCFG(QStringLiteral("tWatched")).isMine(nullptr));
}

TEST_F(LoggerOps, RunClientStartsTheViewerFromTheBaseFolderOnly)
{
    // TestHome gives a private base folder. With no viewer there, RunClient fails and reports
    // "Cannot find client" both to the transport and to the notices.
    TestHome home;
    transport.SetLogLevel(TxLogLevel::Info);
    tlogtest& l = freshLogger();
    EXPECT_FALSE(l.RunClient());
    EXPECT_TRUE(transport.texts().contains(QStringLiteral("Cannot find client")));
    EXPECT_TRUE(notices.texts().contains(QStringLiteral("Cannot find client")));

    // A file that may not be run is not started either.
    QFile viewer(home.file(QStringLiteral("vyrn")));
    ASSERT_TRUE(viewer.open(QIODevice::WriteOnly));
    viewer.write("#!/bin/sh\necho started > ran\n");
    viewer.close();
    // Without owner execute permission the file is not started.
    EXPECT_FALSE(l.RunClient());
    ASSERT_TRUE(viewer.setPermissions(viewer.permissions() | QFileDevice::ExeOwner));
    EXPECT_TRUE(l.RunClient());
    // The script writes a file when it runs, which proves it was started. The test pumps and waits
    // because the start does not block.
    EXPECT_TRUE(pumpUntil([&] { return QFile::exists(home.file(QStringLiteral("ran"))); }));
}

} // namespace
