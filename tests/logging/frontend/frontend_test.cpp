/*
 * Drives per-class loggers through the LogTest fixture, whose capturing transport keeps every
 * record that leaves the process and whose notices list collects the notices shown to the user.
 * Each test takes a logger from freshLogger, calls Send, error, warn or info, and checks three
 * counters together: the logger's msgcount, the process-wide VyrnGlobalMsgCount and the message
 * watch's count. Until Init the transport's minimum level is Warning, so only warnings and errors
 * leave; tests that need every record lower it to Info with SetLogLevel. Transports, device
 * information sources and handlers are process-wide, so a test that swaps one puts the fixture's
 * own back before it ends.
 */
#include "tests/logging/frontend/logfixture.h"

#include "core/io/basefolder.h"
#include "core/reflection/reflect.h"
#include "logging/deviceinfo/devicefacts.h"
#include "logging/frontend/logcfg.h"
#include "logging/frontend/msgwatch.h"
#include "logging/frontend/watch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSysInfo>
#include <QTimer>

#include <stdexcept>

namespace {

// Where a logger's calls were counted.
struct Counts {
    // Each field is a reading taken at one moment, not a running total; grown subtracts two
    // readings.
    qint64 logger = 0;
    qint64 global = 0;
    qint64 watch = 0;
};

Counts countsOf(const tlogtest& l)
{
    // The three counters are read together so that one call can be checked against all of them.
    return {l.msgcount(), VyrnGlobalMsgCount.load(), wm()->msgwatch->getcount()};
}

// How much each counter grew since `before`.
Counts grown(const tlogtest& l, const Counts& before)
{
    const Counts now = countsOf(l);
    // Example: a logger count of 10 before and 13 now gives logger 3; the other two fields work
    // the same way.
    return {now.logger - before.logger, now.global - before.global, now.watch - before.watch};
}

void expectGrown(const tlogtest& l, const Counts& before, qint64 by)
{
    const Counts g = grown(l, before);
    EXPECT_EQ(g.logger, by) << "msgcount";
    // All three counters must grow by the same amount: an error, which counts twice, makes every
    // one of them grow by 2.
    EXPECT_EQ(g.global, by) << "VyrnGlobalMsgCount";
    EXPECT_EQ(g.watch, by) << "msgwatch.count";
}

class tLogSubject : public TObject {
    // Registered below under "tests.logging", this class gives the per-class logger the key
    // "tLogSubject" and an object whose data a record can carry.
    ZR_OBJECT(tLogSubject, TObject)
public:
    int level = 3;
};

// Records in journal the order in which keep-callbacks and listeners run, and in sent one line per
// record passed to the sent-record listeners.
class Probe : public TObject {
public:
    QList<TObject*> kept;
    QStringList journal;
    QStringList sent;
    bool throwOnSent = false;
    void onKept(TObject* s)
    {
        kept << s;
        journal << QStringLiteral("kept");
    }
    void onListenerA(TObject*) { journal << QStringLiteral("A"); }
    void onListenerB(TObject*) { journal << QStringLiteral("B"); }
    // Throws so a test can show that the listeners after it still run.
    void onListenerThrows(TObject*) { throw std::runtime_error("listener broke"); }
    void onSent(const QString& m, const QString& lt, const QString& svc, int fmt, const QByteArray& d)
    {
        // The line holds message, level text, service, data format and data, each separated by a
        // vertical bar: an FYI record before Init gives "m||Default|0|".
        sent << QStringLiteral("%1|%2|%3|%4|%5").arg(m, lt, svc).arg(fmt).arg(QString::fromUtf8(d));
        // The call is recorded before the throw, so a test sees both the call and the error record
        // the throw leads to.
        if (throwOnSent)
            throw std::runtime_error("listener down");
    }
    void onSimple(const QString& m, const QString& lt) { sent << QStringLiteral("simple %1|%2").arg(m, lt); }
    void onAppLog(const QVariant&, const QString&) {}
};

class FailingConnect : public CapturingTransport {
public:
    // Makes Init fail at the point where the transport is asked to connect to the broker.
    void Connect(const QString&, const QString&) override { throw std::runtime_error("broker gone"); }
};

class FakeDeviceInfo : public TLogInfoSource {
public:
    int gathered = 0;
    // Counts how often the information is gathered, so a test can show that two reads of the text
    // gather it once.
    void GetInfoIf() override { ++gathered; }
    QStringList SL() override { return {QStringLiteral("DeviceOS=Linux"), QStringLiteral("DeviceIP=192.0.2.77")}; }
    QString DeviceIP() override { return QStringLiteral("192.0.2.77"); }
};

} // namespace

ZR_REGISTER(tLogSubject, "tests.logging")
{
    // "level" is the only reflected property of the class.
    c.prop("level", &tLogSubject::level);
}

// xNormal goes out as FYI, not as Info; xinfo is Info, the lowest level, at 0. The wire value is
// the integer of the TxLogLevel.
TEST_F(LogTest, LevelsTravelMappedNotAsTheyAre)
{
    struct Row {
        const char* name;
        TLevel level;
        TxLogLevel sent;
        int wire;
    };
    const std::vector<Row> rows = {
        {"xNormal is FYI", xNormal, TxLogLevel::FYI, 1},
        {"xError is Error", xError, TxLogLevel::Error, 3},
        {"xWarn is Warning", xWarn, TxLogLevel::Warning, 2},
        {"xinfo is Info, the lowest", xinfo, TxLogLevel::Info, 0},
    };
    tlogtest& l = freshLogger();
    // Lowered to Info so that all four levels leave; at the start-up minimum of Warning the
    // xNormal row would leave no record and the ASSERT would stop the test.
    transport.SetLogLevel(TxLogLevel::Info);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(toTxLogLevel(row.level), row.sent);
        l.Send(QStringLiteral("lvl"), row.level);
        ASSERT_FALSE(transport.records().isEmpty());
        EXPECT_EQ(transport.records().last().Level, row.wire);
    }
}

TEST_F(LogTest, MinimumLevelDecidesWhatLeaves)
{
    struct Row {
        const char* name;
        TLevel level;
        bool leavesBeforeInit;
    };
    const std::vector<Row> rows = {
        {"xNormal (FYI) stays", xNormal, false},
        {"xinfo (Info) stays", xinfo, false},
        {"xWarn (Warning) leaves", xWarn, true},
        {"xError (Error) leaves", xError, true},
    };
    tlogtest& l = freshLogger();
    // A new logger works under the start-up minimum of Warning, which decides which rows leave.
    ASSERT_EQ(transport.FLogLevel(), TxLogLevel::Warning);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const qsizetype before = transport.records().size();
        const Counts c = countsOf(l);
        l.Send(QStringLiteral("x"), row.level);
        EXPECT_EQ(transport.records().size() - before, row.leavesBeforeInit ? 1 : 0);
        // Each call counts once whether or not its record leaves.
        expectGrown(l, c, 1);
    }
}

TEST_F(LogTest, SwitchedOffClassesDoNothingAtAll)
{
    struct Row {
        const char* name;
        std::function<void(tlogtest&)> off;
        std::function<void(tlogtest&)> on;
    };
    // The four rows switch a logger off in four places: its class entry, the class through al, the
    // logger itself, and the configuration as a whole.
    const std::vector<Row> rows = {
        {"class entry off", [](tlogtest& l) { l.MyCFG()->setenable(false); },
         [](tlogtest& l) { l.MyCFG()->setenable(true); }},
        {"al(class, false)", [](tlogtest& l) { al(l.OwnerClass(), false); },
         [](tlogtest& l) { al(l.OwnerClass(), true); }},
        {"logger switched off switches its class", [](tlogtest& l) { l.setenabled(false); },
         [](tlogtest& l) { l.setenabled(true); }},
        {"configuration disabled (DISABLEVYRN)", [](tlogtest&) { oLog().setEnabled(false); },
         [](tlogtest&) { oLog().setEnabled(true); }},
    };
    tLogSubject* subject = newObject<tLogSubject>();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tlogtest& l = freshLogger();
        ASSERT_TRUE(l.getenabled()) << "a class entry made on demand is on";
        // Keeping messages and the Info minimum are turned on so that any call that slipped
        // through would show up in MsgList or in the transport's records.
        l.SetKeepMessages(true);
        transport.SetLogLevel(TxLogLevel::Info);
        row.off(l);
        EXPECT_FALSE(l.getenabled());
        const Counts c = countsOf(l);
        const qsizetype before = transport.records().size();

        l.Send(QStringLiteral("v"));
        l.Send(QStringLiteral("n"), 5);
        l.Send(QStringLiteral("v"), subject);
        l.Send(QStringLiteral("list"), QStringList {QStringLiteral("a")});
        l.SendBig(QStringLiteral("v"), subject);
        l.error(QStringLiteral("e"));
        l.error(QStringLiteral("e"), subject);
        l.error(QStringLiteral("n"), QStringLiteral("e"));
        l.warn(QStringLiteral("w"), xWarn);
        l.warn(QStringLiteral("w"), subject, xWarn);
        l.warn(QStringLiteral("n"), QStringLiteral("w"), xWarn);
        l.info(QStringLiteral("i"));

        // None of the twelve calls, whatever its form or level, sends a record, counts or keeps a
        // message.
        EXPECT_EQ(transport.records().size(), before);
        expectGrown(l, c, 0);
        EXPECT_TRUE(l.MsgList().isEmpty());

        row.on(l);
        EXPECT_TRUE(l.getenabled());
        // The counters are compared with the reading taken while switched off, so a growth of
        // exactly 1 also proves the twelve calls added nothing.
        l.Send(QStringLiteral("back"));
        expectGrown(l, c, 1);
        EXPECT_EQ(transport.texts().last(), QStringLiteral("back"));
    }
    delete subject;
}

TEST_F(LogTest, OneLoggerPerClassNameSharedByObjectsAndByName)
{
    tLogSubject* a = newObject<tLogSubject>();
    tLogSubject* b = newObject<tLogSubject>();
    // The logger belongs to the class, not to the object: both objects, the class name and the
    // configuration lookups all give the same logger.
    TLogger& viaObject = a->vyrn();
    EXPECT_EQ(&viaObject, &b->vyrn());
    EXPECT_EQ(static_cast<TLogger*>(&vyrnCFG(QStringLiteral("tLogSubject"))), &viaObject);
    EXPECT_EQ(static_cast<TLogger*>(&vyrnOf(*a)), &viaObject);
    EXPECT_EQ(&vyrnFor(QStringLiteral("tLogSubject")), &viaObject);
    tlogtest& l = vyrnOf(*a);
    EXPECT_EQ(l.OwnerClass(), QStringLiteral("tLogSubject"));
    // A logger reached through an object still records no owner object.
    EXPECT_EQ(l.ownerObject(), nullptr);
    EXPECT_EQ(l.MyCFG(), oLog().GetClass(QStringLiteral("tLogSubject")));
    // The class entry points back at its logger, so the table and the logger reach each other both
    // ways.
    EXPECT_EQ(l.MyCFG()->Logger.load(), &l);
    EXPECT_TRUE(lolLoggers().contains(&l));

    // The core's switch reaches the class entry.
    vyrnFor(QStringLiteral("tLogSubject")).setenabled(false);
    // The logger's switch writes to the shared class entry; it is switched back on because that
    // entry outlives the test.
    EXPECT_FALSE(oLog().GetClass(QStringLiteral("tLogSubject"))->getenable());
    vyrnFor(QStringLiteral("tLogSubject")).setenabled(true);
    delete a;
    delete b;
}

TEST_F(LogTest, CountsBeforeInit)
{
    tlogtest& l = freshLogger();
    Counts c = countsOf(l);
    l.Send(QStringLiteral("x"));
    // Before Init a plain call counts but stays in the process.
    EXPECT_TRUE(transport.records().isEmpty());
    expectGrown(l, c, 1);

    c = countsOf(l);
    l.error(QStringLiteral("x"));
    ASSERT_EQ(transport.records().size(), 1);
    const TLogRecord r = transport.records().first();
    EXPECT_EQ(r.MessageText, QStringLiteral("x"));
    EXPECT_EQ(r.Level, int(TxLogLevel::Error));
    EXPECT_EQ(r.DataFormat, 0);
    EXPECT_TRUE(r.Data.isEmpty());
    EXPECT_EQ(r.LogClass, l.OwnerClass());
    // Before Init the service is the transport's own "Default"; Init sets it to the service it is
    // given.
    EXPECT_EQ(r.Service, QStringLiteral("Default")) << "the transport's own service until Init";
    EXPECT_TRUE(r.MessageData.isEmpty());
    // One error call makes each counter grow by 2, though only one record leaves.
    expectGrown(l, c, 2);

    c = countsOf(l);
    l.info(QStringLiteral("i"));
    EXPECT_EQ(transport.records().size(), 1) << "Info stays in the process before Init";
    // Info counts twice too, yet leaves nothing at the Warning minimum.
    expectGrown(l, c, 2);
}

TEST_F(LogTest, NameValueTexts)
{
    struct Row {
        const char* name;
        QVariant value;
        QString text;
    };
    // A value is shown as "name = text": #EMPTY for an empty variant, #NULL for logNull, arrays in
    // brackets, True with a capital. Dates are month/day/year on a 12-hour clock with milliseconds
    // after the AM or PM: 14:07:09.045 becomes "2:07:09 PM.045", and hour 0 becomes 12 AM.
    const std::vector<Row> rows = {
        {"empty", QVariant(), QStringLiteral("n = #EMPTY")},
        {"null", logNull(), QStringLiteral("n = #NULL")},
        {"array", QVariantList {1, 2}, QStringLiteral("n = [1,2]")},
        {"integer", 5, QStringLiteral("n = 5")},
        {"text", QStringLiteral("abc"), QStringLiteral("n = abc")},
        {"Boolean", true, QStringLiteral("n = True")},
        {"date in the afternoon", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 45)),
         QStringLiteral("n = 3/5/2024 2:07:09 PM.045")},
        {"date at midnight", QDateTime(QDate(2024, 12, 31), QTime(0, 0, 1, 0)),
         QStringLiteral("n = 12/31/2024 12:00:01 AM.000")},
    };
    tlogtest& l = freshLogger();
    transport.SetLogLevel(TxLogLevel::Info);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        l.Send(QStringLiteral("n"), row.value);
        const TLogRecord r = transport.records().last();
        EXPECT_EQ(r.MessageText, row.text);
        EXPECT_EQ(r.Level, int(TxLogLevel::FYI));
        EXPECT_EQ(r.DataFormat, 0);
    }
    // With only a value and no name, the text is just the value's plain text, and that of empty
    // and null is an empty string.
    l.Send(QVariant());
    EXPECT_EQ(transport.texts().last(), QString()) << "the plain text of empty is empty";
    l.Send(logNull());
    EXPECT_EQ(transport.texts().last(), QString()) << "the plain text of null is empty";
}

TEST_F(LogTest, ObjectRecords)
{
    tlogtest& l = freshLogger();
    tLogSubject* subject = newObject<tLogSubject>();
    const TObject* none = nullptr;

    // Before Init a plain call with an object stays; an error leaves with the object's data.
    Counts c = countsOf(l);
    l.Send(QStringLiteral("v"), subject);
    EXPECT_TRUE(transport.records().isEmpty());
    // The error leaves carrying the object's data as JSON; the plain call before it stays.
    l.error(QStringLiteral("bad"), subject);
    ASSERT_EQ(transport.records().size(), 1);
    EXPECT_EQ(transport.records().last().DataFormat, dfObjectJson);
    EXPECT_EQ(transport.records().last().MessageText, QStringLiteral("bad"));
    // One plain call and one error that counts twice: 3 in all.
    expectGrown(l, c, 3);

    transport.SetLogLevel(TxLogLevel::Info);
    c = countsOf(l);
    l.Send(QStringLiteral("v"), none);
    l.SendBig(QStringLiteral("v"), none);
    // With a null object both calls count but neither makes a record, so the count stays at the
    // one error.
    EXPECT_EQ(transport.records().size(), 1) << "no object, no record";
    expectGrown(l, c, 2);

    l.Send(QStringLiteral("v"), subject);
    l.SendBig(QStringLiteral("big"), subject);
    ASSERT_EQ(transport.records().size(), 3);
    EXPECT_EQ(transport.records().at(1).Level, int(TxLogLevel::FYI));
    // Send with an object goes out as FYI, SendBig as Info with the object's JSON as data.
    EXPECT_EQ(transport.records().at(2).Level, int(TxLogLevel::Info));
    EXPECT_EQ(transport.records().at(2).DataFormat, dfObjectJson);
    delete subject;
}

TEST_F(LogTest, ListRecordsBeforeAndAfterInit)
{
    tlogtest& l = freshLogger();
    l.setnoInfo(true);
    const QStringList list = {QStringLiteral("a"), QStringLiteral("b c"), QStringLiteral("d")};

    Counts c = countsOf(l);
    l.Send(QStringLiteral("list"), list);
    // A list below the minimum counts once and stays.
    EXPECT_TRUE(transport.records().isEmpty());
    expectGrown(l, c, 1);

    // Init sends two records: "connected" at Error with dfConnected, in the given service and with
    // no class, then the logger's information text at FYI in its own class.
    l.Init(QStringLiteral("127.0.0.1"), QStringLiteral("test"), 7337);
    const QList<TLogRecord> init = transport.records();
    ASSERT_EQ(init.size(), 2);
    EXPECT_EQ(init[0].MessageText, QStringLiteral("connected"));
    EXPECT_EQ(init[0].Level, int(TxLogLevel::Error));
    EXPECT_EQ(init[0].DataFormat, dfConnected);
    EXPECT_EQ(init[0].Service, QStringLiteral("test"));
    EXPECT_EQ(init[0].LogClass, QString());
    EXPECT_EQ(init[1].MessageText, l.getInfoStr());
    EXPECT_EQ(init[1].Level, int(TxLogLevel::FYI));
    EXPECT_EQ(init[1].LogClass, l.OwnerClass());
    EXPECT_EQ(l.LogURI(), QStringLiteral("tcp://127.0.0.1:7337"));
    EXPECT_EQ(l.server(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(l.service(), QStringLiteral("test"));
    EXPECT_EQ(transport.broker(), QStringLiteral("tcp://127.0.0.1:7337"));
    // Init lowers the transport's minimum from Warning to Info, so what stayed before now leaves.
    EXPECT_EQ(transport.FLogLevel(), TxLogLevel::Info);
    EXPECT_GT(wm()->msgwatch->getconnected().value, 0.0);
    EXPECT_TRUE(l.Connected());
    EXPECT_NE(l.Clientid(), 0.0);
    EXPECT_EQ(l.State(), QStringLiteral("Idle"));

    c = countsOf(l);
    l.Send(QStringLiteral("list"), list);
    const TLogRecord r = transport.records().last();
    // The text becomes "name (count)" and the items go as comma text in the data, an item with a
    // blank in quotes: "b c" is sent as "\"b c\"".
    EXPECT_EQ(r.MessageText, QStringLiteral("list (3)"));
    EXPECT_EQ(r.Level, int(TxLogLevel::Info));
    EXPECT_EQ(r.DataFormat, dfCommaText);
    EXPECT_EQ(r.Data, QByteArray("a,\"b c\",d"));
    EXPECT_EQ(r.Service, QStringLiteral("test"));
    expectGrown(l, c, 1);
}

TEST_F(LogTest, InitFailureShowsNoticeAndKeepsEarlierState)
{
    FailingConnect failing;
    setLogTransport(&failing);
    tlogtest& l = freshLogger();
    l.Init(QStringLiteral("127.0.0.1"), QStringLiteral("test"), 7337);
    // The notice is "Vyrn init failed " followed by the exception's message.
    EXPECT_EQ(notices.texts(), QStringList {QStringLiteral("Vyrn init failed broker gone")});
    EXPECT_EQ(l.LogURI(), QString());
    // A failed Init leaves the URI empty and the minimum at Warning, and sends nothing.
    EXPECT_EQ(failing.FLogLevel(), TxLogLevel::Warning);
    EXPECT_TRUE(failing.records().isEmpty());
    // The handler set on the failing transport is cleared and the fixture's transport put back
    // before the failing one goes out of scope.
    failing.setOnLoggerCreate(TLoggerCreateEvent());
    setLogTransport(&transport);
}

TEST_F(LogTest, ViewerTextCommands)
{
    struct Row {
        const char* name;
        QString cmd;
        bool quits;
        bool info;
    };
    // Commands are matched whole without regard to case: "QUIT" quits, "quit " with a trailing
    // blank does not.
    const std::vector<Row> rows = {
        {"quit", QStringLiteral("quit"), true, false},
        {"QUIT in capitals", QStringLiteral("QUIT"), true, false},
        {"Quit mixed", QStringLiteral("Quit"), true, false},
        {"init", QStringLiteral("init"), false, true},
        {"INIT in capitals", QStringLiteral("INIT"), false, true},
        {"anything else", QStringLiteral("hello"), false, false},
        {"quit with a blank is not quit", QStringLiteral("quit "), false, false},
    };
    // The logger made last before the connection object gets the connection's commands.
    tlogtest& l = freshLogger();
    l.setnoInfo(true);
    transport.SetLogLevel(TxLogLevel::Info);
    // Sending the first record makes the transport's one connection; its commands go to this
    // logger, the last one made before it.
    l.Send(QStringLiteral("first record makes the connection"));
    std::shared_ptr<TLogConnection> conn = transport.lastConnection();
    ASSERT_TRUE(conn);
    ASSERT_EQ(transport.connectionsMade(), 1);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const qsizetype before = transport.records().size();
        // Every command is answered "All Good" and logged first as "CommandIn " and the command;
        // quit adds "Application.Terminate", init sends the information text again.
        EXPECT_EQ(conn->CommandIn(row.cmd), QStringLiteral("All Good"));
        QStringList expected = {QStringLiteral("CommandIn ") + row.cmd};
        if (row.quits)
            expected << QStringLiteral("Application.Terminate");
        if (row.info)
            expected << l.getInfoStr();
        // Only the records made by this command are compared, not the ones from earlier rows.
        const QList<TLogRecord> after = transport.records().mid(before);
        QStringList got;
        for (const TLogRecord& r : after) {
            got << r.MessageText;
            EXPECT_EQ(r.LogClass, l.OwnerClass());
            EXPECT_EQ(r.Level, int(TxLogLevel::FYI));
        }
        EXPECT_EQ(got, expected);

        // The quit request is queued to the application: its loop ends with 0 at once;
        // otherwise the loop runs until the fallback ends it with 7.
        QTimer fallback;
        fallback.setSingleShot(true);
        QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        // A quit queued to the application ends exec at once with 0, well within 5000 ms; any
        // other command leaves the loop running until the 50 ms timer ends it with 7.
        fallback.start(row.quits ? 5000 : 50);
        EXPECT_EQ(QCoreApplication::exec(), row.quits ? 0 : 7);
    }
}

TEST_F(LogTest, AnotherTransportTakesOverTheClassEvents)
{
    tlogtest& l = freshLogger();
    l.setnoInfo(true);
    Probe probe;
    l.setOnLogSent(tLogTestSend(&probe, &Probe::onSent));
    CapturingTransport later;
    // The logger keeps its sent-record listener after the switch; the new transport gets the
    // connection made by the next record.
    setLogTransport(&later);
    later.SetLogLevel(TxLogLevel::Info);
    l.Send(QStringLiteral("first"));
    ASSERT_TRUE(later.lastConnection());
    EXPECT_EQ(later.lastConnection()->CommandIn(QStringLiteral("hello")), QStringLiteral("All Good"));
    EXPECT_EQ(later.texts(), (QStringList {QStringLiteral("first"), QStringLiteral("CommandIn hello")}));
    // Two records reached the listener: "first" and the logged "CommandIn hello".
    EXPECT_EQ(probe.sent.size(), 2) << "the sent-record listener came along";
    // Handlers set on the logger and on the second transport are cleared before the fixture's
    // transport is put back.
    l.setOnLogSent(tLogTestSend());
    later.setOnSend(TLogSendEvent());
    later.setOnLoggerCreate(TLoggerCreateEvent());
    setLogTransport(&transport);
}

TEST_F(LogTest, SecondMasterAndEmptyNameShowNotices)
{
    tlogtest* master = flog();
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->OwnerClass(), QStringLiteral("MASTER"));
    EXPECT_EQ(&vyrn(), master);
    // The master answers vyrn() but is not in the list of loggers filed by name.
    EXPECT_FALSE(lolLoggers().contains(master)) << "the master is not filed by name";
    EXPECT_TRUE(master->getenabled());
    EXPECT_EQ(oLog().Master.load(), master);

    // Asking for "MASTER" by name makes a second logger, shows a notice, takes over Master and
    // shares its class entry; the first master is stored back so later tests find it.
    tlogtest& second = vyrnCFG(QStringLiteral("MASTER"));
    EXPECT_NE(&second, master);
    EXPECT_EQ(notices.texts(), QStringList {QStringLiteral("This should never happen either")});
    EXPECT_EQ(oLog().Master.load(), &second);
    EXPECT_EQ(second.MyCFG(), master->MyCFG());
    oLog().Master.store(master);

    tlogtest& unnamed = vyrnCFG(QString());
    EXPECT_EQ(notices.texts().last(), QStringLiteral("This should never happen"));
    // An empty name makes a logger with no class entry; it follows its own flag, which starts off,
    // so even an error counts nothing.
    EXPECT_EQ(unnamed.MyCFG(), nullptr);
    EXPECT_FALSE(unnamed.getenabled()) << "unbound, it follows its own flag, made off";
    const Counts c = countsOf(unnamed);
    unnamed.error(QStringLiteral("x"));
    expectGrown(unnamed, c, 0);
}

TEST_F(LogTest, ClassTableEntries)
{
    tLogCFG& cfg = oLog();
    tLogClassCFG* plain = cfg.GetClass(QStringLiteral("tKeyed"));
    // The key is the text before the first dot: "tKeyed.3" and "tKeyed.12.main" both find
    // "tKeyed", and only "tKeyed" is filed.
    EXPECT_EQ(cfg.GetClass(QStringLiteral("tKeyed.3")), plain);
    EXPECT_EQ(cfg.AddClass(QStringLiteral("tKeyed.12.main")), plain);
    // Keys keep their case, so "tkeyed" is a separate entry; only GetOwnerClassLC lowers it.
    EXPECT_NE(cfg.GetClass(QStringLiteral("tkeyed")), plain) << "keys compare with case";
    EXPECT_EQ(plain->OwnerClass, QStringLiteral("tKeyed"));
    EXPECT_EQ(plain->GetOwnerClassLC(), QStringLiteral("tkeyed"));
    EXPECT_TRUE(plain->getenable());
    EXPECT_TRUE(plain->getAutoCreated());
    // An entry made on demand is on, marked as made automatically, takes the configuration's error
    // limit and starts with no errors.
    EXPECT_EQ(plain->getMaxErrors(), cfg.getMaxErrors());
    EXPECT_EQ(plain->GetErrorCount(), 0);
    EXPECT_GT(plain->getLastReset().value, 0.0);
    EXPECT_TRUE(cfg.entries().contains(QStringLiteral("tKeyed")));
    EXPECT_FALSE(cfg.entries().contains(QStringLiteral("tKeyed.3")));

    QString cls;
    int index = -1;
    QString name;
    // "tZV.3.main" splits at its dots into class "tZV", index 3 and name "main".
    tLogCFG::StripClass(QStringLiteral("tZV.3.main"), cls, index, name);
    EXPECT_EQ(cls, QStringLiteral("tZV"));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(name, QStringLiteral("main"));

    // Made at initialisation: the folder below the base folder, on, defaults.
    EXPECT_TRUE(cfg.fn.endsWith(QStringLiteral("/vyrn/vyrn.json")));
    EXPECT_TRUE(QDir(cfg.folder).exists());
    // The defaults at start-up: an error limit of 5, errors not kept, nothing loaded from the
    // file, logging on.
    EXPECT_EQ(cfg.getMaxErrors(), 5);
    EXPECT_FALSE(cfg.getKeepErrors());
    EXPECT_FALSE(cfg.getloaded());
    EXPECT_TRUE(cfg.getEnabled());
    EXPECT_FALSE(DISABLEVYRN.load());
}

TEST_F(LogTest, InformationText)
{
    tlogtest& l = freshLogger();
    l.setnoInfo(true);
    const QString text = l.getInfoStr();
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // Four lines, each ended by CR LF, so a split gives five pieces with an empty one last.
    ASSERT_EQ(lines.size(), 5) << "four lines, each ended by CR LF";
    EXPECT_TRUE(lines.last().isEmpty());
    const DeviceFacts f = deviceFacts();
    EXPECT_EQ(lines[0], QStringLiteral("!n=%1 (%2)").arg(f.computerName, f.userName));
    // The computer name is shown here as it is, without upper-casing.
    EXPECT_EQ(lines[1], QStringLiteral("cpu=") + f.computerName) << "not upper-cased here";
    EXPECT_EQ(lines[2], QStringLiteral("user=") + f.userName);
    EXPECT_EQ(lines[3], QStringLiteral("exe=") + executablePath());
    EXPECT_EQ(LoggerInfoStr(), text);

    // With device information: its lines follow, gathered once; the text is cached.
    FakeDeviceInfo device;
    TLogInfoSource* const installed = logInfo();
    setLogInfo(&device);
    tlogtest& withDevice = freshLogger();
    const QString full = withDevice.getInfoStr();
    // Device lines come after the four lines; the text is built once, so a second read neither
    // changes it nor gathers the information again.
    EXPECT_TRUE(full.startsWith(text));
    EXPECT_TRUE(full.endsWith(QStringLiteral("DeviceOS=Linux\r\nDeviceIP=192.0.2.77\r\n")));
    EXPECT_EQ(withDevice.getInfoStr(), full);
    EXPECT_EQ(device.gathered, 1);
    EXPECT_FALSE(withDevice.getisdev());
    withDevice.setDev({QStringLiteral("192.0.2.77")});
    // getisdev is true once the device's address is on the list given to setDev.
    EXPECT_TRUE(withDevice.getisdev()) << "the device address is on the list";
    setLogInfo(installed);

    // A text set by hand replaces the built one for this logger and for LoggerInfoStr.
    withDevice.setInfoStr(QStringLiteral("set by hand"));
    EXPECT_EQ(withDevice.getInfoStr(), QStringLiteral("set by hand"));
    EXPECT_EQ(LoggerInfoStr(), QStringLiteral("set by hand"));
}

TEST_F(LogTest, KeptMessagesAndListeners)
{
    tlogtest& l = freshLogger();
    Probe probe;
    EXPECT_FALSE(l.hasMsgList());
    l.setOnKeptMsg(TNotifyEvent(&probe, &Probe::onKept));
    l.addListener(txNotifyEvent(&probe, &Probe::onListenerA));
    l.addListener(txNotifyEvent(&probe, &Probe::onListenerB));
    // The second A is refused as a duplicate, so each kept record calls A and B once.
    l.addListener(txNotifyEvent(&probe, &Probe::onListenerA)); // a duplicate is refused

    l.Send(QStringLiteral("nothing kept yet"));
    // Without keeping switched on, no callback runs.
    EXPECT_TRUE(probe.journal.isEmpty());

    l.SetKeepMessages(true);
    ASSERT_TRUE(l.hasMsgList());
    const Counts c = countsOf(l);
    l.Send(QStringLiteral("stays in the process"));
    l.error(QStringLiteral("leaves"));
    const QList<TLogRecord> kept = l.MsgList();
    ASSERT_EQ(kept.size(), 2) << "an error is kept once and counted twice";
    // A record below the minimum is kept as an empty record; the error is kept once, equal to the
    // record the transport got, though it counts twice: 1 + 2 = 3.
    EXPECT_TRUE(kept[0].isEmpty()) << "a record below the minimum is kept as an empty record";
    EXPECT_EQ(kept[1].MessageText, QStringLiteral("leaves"));
    EXPECT_EQ(kept[1], transport.records().last());
    expectGrown(l, c, 3);
    // For each kept record the keep-callback runs first, then the listeners in the order they were
    // added.
    EXPECT_EQ(probe.journal,
              (QStringList {QStringLiteral("kept"), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("kept"),
                            QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(probe.kept, (QList<TObject*> {&l, &l}));

    // A failing listener does not stop the others; its failure is logged by the notifier.
    tlogtest& notifierLog = vyrnCFG(QStringLiteral("txNotify"));
    notifierLog.SetKeepMessages(true);
    transport.SetLogLevel(TxLogLevel::Info);
    l.removeListener(txNotifyEvent(&probe, &Probe::onListenerA));
    l.addListener(txNotifyEvent(&probe, &Probe::onListenerThrows));
    // A is taken out and added again after the thrower, so the order becomes B, the thrower, A;
    // the thrower's failure leaves A running.
    l.addListener(txNotifyEvent(&probe, &Probe::onListenerA));
    probe.journal.clear();
    l.Send(QStringLiteral("third"));
    EXPECT_EQ(probe.journal, (QStringList {QStringLiteral("kept"), QStringLiteral("B"), QStringLiteral("A")}));
    ASSERT_FALSE(notifierLog.MsgList().isEmpty());
    // The failure is logged by the notifier's own logger, "txNotify", whose keeping is switched on
    // just to see it.
    EXPECT_EQ(notifierLog.MsgList().last().MessageText, QStringLiteral("txnotify.notify = listener broke"));
    notifierLog.SetKeepMessages(false);

    // Switched off: nothing more is kept, calls still count.
    l.SetKeepMessages(false);
    l.Send(QStringLiteral("fourth"));
    // The two earlier records and "third" stay kept; "fourth" is not.
    EXPECT_EQ(l.MsgList().size(), 3);
    // Calls still count with keeping off: 1 + 2 in the first part, then "third" and "fourth", 5 in
    // all.
    EXPECT_EQ(l.msgcount(), c.logger + 5);
}

TEST_F(LogTest, SentRecordListeners)
{
    struct Row {
        const char* name;
        TLevel level;
        QString levelText;
    };
    const std::vector<Row> rows = {
        {"Info", xinfo, QStringLiteral("Info")},
        {"FYI has no text", xNormal, QString()},
        {"Warning", xWarn, QStringLiteral("Warning")},
        {"Error", xError, QStringLiteral("Error")},
    };
    // The listeners sit on one logger but hear records made by any logger.
    tlogtest& listening = freshLogger();
    tlogtest& other = freshLogger();
    Probe probe;
    listening.setOnLogSent(tLogTestSend(&probe, &Probe::onSent));
    listening.SetOnLogSentSimples(tLogTestSendSimples(&probe, &Probe::onSimple));
    transport.SetLogLevel(TxLogLevel::Info);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        probe.sent.clear();
        other.Send(QStringLiteral("m"), row.level); // whichever logger made the record
        // FYI has an empty level text; before Init the service is "Default", the data format 0 and
        // the data empty.
        EXPECT_EQ(probe.sent,
                  (QStringList {QStringLiteral("m|%1|Default|0|").arg(row.levelText),
                                QStringLiteral("simple m|%1").arg(row.levelText)}));
    }

    // A failing listener: its error is one more record, which does not call the listener again.
    probe.sent.clear();
    probe.throwOnSent = true;
    // The simple listener is cleared so that only the throwing one is called.
    listening.SetOnLogSentSimples(tLogTestSendSimples());
    const qsizetype before = transport.records().size();
    other.Send(QStringLiteral("boom"));
    EXPECT_EQ(probe.sent.size(), 1);
    const QStringList texts = transport.texts().mid(before);
    // The thrown error becomes one Error record, "gsent = listener down", in the listening
    // logger's class; probe.sent stays at 1, so that record did not call the listener again.
    EXPECT_EQ(texts, (QStringList {QStringLiteral("boom"), QStringLiteral("gsent = listener down")}));
    EXPECT_EQ(transport.records().last().Level, int(TxLogLevel::Error));
    EXPECT_EQ(transport.records().last().LogClass, listening.OwnerClass());
    listening.setOnLogSent(tLogTestSend());
}

TEST_F(LogTest, HandlersSetOnTheMasterReachEveryNamedLogger)
{
    tlogtest& named = freshLogger();
    tlogtest& other = freshLogger();
    Probe probe;
    const tAppLogEvent h(&probe, &Probe::onAppLog);
    other.SetOnAppLog(h);
    // A handler set on a named logger stays on that logger.
    EXPECT_FALSE(named.onAppLog().assigned()) << "only the master hands its handler on";
    flog()->SetOnAppLog(h);
    // Set on the master, the handler reaches every named logger; clearing it on the master clears
    // them too.
    EXPECT_TRUE(named.onAppLog() == h);
    EXPECT_TRUE(flog()->onAppLog() == h);
    flog()->SetOnAppLog(tAppLogEvent());
    EXPECT_FALSE(named.onAppLog().assigned());
}

TEST_F(LogTest, ReflectedLoggerProperties)
{
    tlogtest& l = freshLogger();
    const ClassInfo& ci = tlogtest::staticClass();
    const PropInfo* enabled = ci.property(u"enabled");
    ASSERT_NE(enabled, nullptr);
    EXPECT_TRUE(enabled->set(&l, TValue(false)));
    // Written through the reflected property, the value goes through setenabled to the class
    // entry; it is switched back on before the next send.
    EXPECT_FALSE(l.MyCFG()->getenable()) << "written through setenabled";
    EXPECT_TRUE(enabled->set(&l, TValue(true)));
    l.Send(QStringLiteral("x"));
    EXPECT_EQ(ci.property(u"msgcount")->get(&l).toInt64(), l.msgcount());
    EXPECT_EQ(ci.property(u"OwnerClass")->get(&l).toString(), l.OwnerClass());
    EXPECT_TRUE(ci.property(u"OwnerClass")->hasAttribute(u"TW"));
    // The cpu property has no setter, so reflection can read it but not write it.
    EXPECT_FALSE(ci.property(u"cpu")->hasSetter());
    EXPECT_TRUE(TMsgWatch::staticClass().property(u"count")->hasAttribute(u"TW"));
}
