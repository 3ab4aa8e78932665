/*
 * Tests the JSON persistence facade against its log. xj writes an object's published properties as
 * JSON sorted by name, xjtoObject reads text back into an existing object, and xjLog gives the
 * text meant for a log. Below them, tXJOps collects property paths, selects properties by mode,
 * keeps one item per object and logs each operation between START and END lines. A FacadeLog
 * member captures every record, so tests compare the lines of one logger or the error lines only.
 * The log switch in xjGlobals is shared by the whole process, so tests that turn it on turn it off
 * again before they end.
 */
#include "core/reflection/reflect.h"
#include "core/objects/tao.h"
#include "core/persistence/txjglobalsettings.h"
#include "core/persistence/txjops.h"
#include "core/persistence/txjson.h"
#include "core/persistence/txjsaver.h"
#include "core/persistence/txstr.h"
#include "core/persistence/xj.h"
#include "tests/core/persistence/facadelog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Shaped like the amplifier link's settings.
class tLinkCfg : public TAO {
    ZR_OBJECT(tLinkCfg, TAO)
public:
    // These defaults are what the expected text in PropertiesInNameOrderWithoutClassType is built
    // from.
    QString host = QStringLiteral("10.0.0.5");
    int port = 50001;
    QString name;
    bool EnablePolling = false;
    int PollMS = 0;
    QString inputs = QStringLiteral("CD\r\n");
};

// The properties are registered in one order, but the writer sorts them by name without regard to
// case, so PollMS comes before port and EnablePolling before host.
ZR_REGISTER(tLinkCfg, "x.test")
{
    c.prop("host", &tLinkCfg::host);
    c.prop("port", &tLinkCfg::port);
    c.prop("name", &tLinkCfg::name);
    c.prop("EnablePolling", &tLinkCfg::EnablePolling);
    c.prop("PollMS", &tLinkCfg::PollMS);
    c.prop("inputs", &tLinkCfg::inputs);
}

// Nested by value in tPanel, so its members are written as a JSON object under "Sub" and get paths
// such as root.Sub.Name.
class tSubCfg : public TPersistent {
    ZR_OBJECT(tSubCfg, TPersistent)
public:
    QString Name = QStringLiteral("n");
    QString Title = QStringLiteral("t");
};

ZR_REGISTER(tSubCfg, "x.test")
{
    c.prop("Name", &tSubCfg::Name);
    c.prop("Title", &tSubCfg::Title);
}

class tPanel : public TPersistent {
    ZR_OBJECT(tPanel, TPersistent)
public:
    QString host = QStringLiteral("h");
    int port = 1;
    tSubCfg Sub;
    // Starts with the same letters as Sub, which is why an include prefix of "Sub" also selects
    // SubTitle.
    QString SubTitle = QStringLiteral("st");
    // Registered as secret: xjLog writes *** in its place, while xj writes the value as it is.
    QString token = QStringLiteral("secret-token");
    // An event: xj leaves it out, the reflected path list leaves it out, and only xjDef mode
    // writes it, as null.
    TNotifyEvent OnChange;
    QString note; // public, not published
};

ZR_REGISTER(tPanel, "x.test")
{
    c.prop("host", &tPanel::host);
    c.prop("port", &tPanel::port);
    c.prop("Sub", &tPanel::Sub);
    c.prop("SubTitle", &tPanel::SubTitle);
    // The secret mark changes only the text meant for a log, as
    // LogTextRedactsSecretsAndTheOperationLogsNothing checks.
    c.prop("token", &tPanel::token).secret();
    c.prop("OnChange", &tPanel::OnChange);
    // Public but not published: tXJOps(&panel) counts it among its six paths, yet xj does not
    // write it.
    c.prop("note", &tPanel::note).isPublic();
}

namespace {
// The text xj gives for a default tPanel without the class type: no OnChange, no note, and Sub
// written as a nested object.
const QString panelJson =
    QStringLiteral(R"({"host":"h","port":1,"Sub":{"Name":"n","Title":"t"},"SubTitle":"st","token":"secret-token"})");

std::unique_ptr<tLinkCfg> newLink()
{
    // Each test object gets the same fixed identity, so the "AOG" member of the expected text is
    // known and loads can be checked not to change it.
    std::unique_ptr<tLinkCfg> o(newObject<tLinkCfg>());
    o->setAOGS(QStringLiteral("3000000000"));
    return o;
}

// As after start-up, except that the operation's own logger is on, so its lines can be seen.
class XjFacade : public ::testing::Test {
protected:
    // The order matters: the log switch is set first because turning it takes the tXJOps logger
    // down, so the logger is enabled afterwards. The records these calls make are then cleared.
    void SetUp() override
    {
        xjGlobals().setlog(false);
        vyrnFor(QStringLiteral("tXJOps")).setenabled(true);
        log.clear();
    }
    // A member, so it is installed as log provider before SetUp runs and removed when the test
    // object is destroyed.
    FacadeLog log;
};
} // namespace

TEST_F(XjFacade, PropertiesInNameOrderWithoutClassType)
{
    auto cfg = newLink();
    const QString expected = QStringLiteral(
        R"({"AOG":"3000000000","EnablePolling":false,"host":"10.0.0.5","inputs":"CD\u000D\u000A","name":"","PollMS":0,"port":50001})");
    // Without the class type the text starts directly with the first property, AOG.
    EXPECT_EQ(xj(cfg.get(), true), expected);
    EXPECT_EQ(xj(cfg.get(), true), expected) << "the same text again: nothing is kept between calls";
    // With the flag false, "$type" is put in front of the same members, so only the opening brace
    // of the expected text is replaced.
    EXPECT_EQ(xj(cfg.get(), false), QStringLiteral(R"({"$type":"tLinkCfg",)") + expected.mid(1));
    // A null object gives an empty string, not "{}".
    EXPECT_EQ(xj(nullptr, true), QString());

    tPanel panel;
    EXPECT_EQ(xj(&panel, true), panelJson) << "events and public properties are left out";
}

// Each row loads one text into a fresh link and checks the result, the host and port afterwards,
// the unchanged identity and at most one error line.
TEST_F(XjFacade, ToObject)
{
    struct Row {
        const char* name;
        QString text;
        bool flag;
        bool result;
        QString host; // after the call
        int port;
        QString error; // prefix of the one error line; empty: none
    };
    // Empty text gives this error. Any other failure gives the form below, followed by a message,
    // so a row gives only a prefix to match.
    const QString noJson = QStringLiteral(" tXJOps.LoadObject - no json");
    const QString failed = QStringLiteral(" tXJOps.LoadObject = ");
    const QString h = QStringLiteral("10.0.0.5");
    const std::vector<Row> rows = {
        {"empty text", QString(), true, false, h, 50001, noJson},
        {"blanks only", QStringLiteral("  "), true, false, h, 50001, failed},
        {"{} changes nothing", QStringLiteral("{}"), true, true, h, 50001, QString()},
        {"members set", QStringLiteral(R"({"host":"a","port":7})"), true, true, QStringLiteral("a"), 7, QString()},
        {"malformed: what was read before the fault stays changed", QStringLiteral(R"({"host":"changed","port":)"),
         true, false, QStringLiteral("changed"), 50001, failed},
        {"a member of the wrong type is skipped", QStringLiteral(R"({"port":"x","host":"b"})"), true, true,
         QStringLiteral("b"), 50001, QString()},
        {"the identity is read and dropped", QStringLiteral(R"({"AOG":"1","host":"b"})"), true, true,
         QStringLiteral("b"), 50001, QString()},
        {"a class-type member is an unknown member when left out", QStringLiteral(R"({"$type":"tOther","host":"b"})"),
         true, true, QStringLiteral("b"), 50001, QString()},
        {"without the flag the class-type member is required", QStringLiteral(R"({"host":"b"})"), false, false, h,
         50001, failed},
        {"without the flag, with the class-type member", QStringLiteral(R"({"$type":"tLinkCfg","host":"b"})"), false,
         true, QStringLiteral("b"), 50001, QString()},
        // The text is read as UTF-8 would give it back.
        {"a leading byte-order mark is dropped", QChar(0xFEFF) + QStringLiteral(R"({"host":"bom"})"), true, true,
         QStringLiteral("bom"), 50001, QString()},
        {"text beyond ASCII and surrogate pairs as they are", QStringLiteral("{\"host\":\"\u00e9\U0001F600\"}"), true,
         true, QStringLiteral("\u00e9\U0001F600"), 50001, QString()},
        {"an unpaired surrogate as UTF-8 gives it back",
         QStringLiteral("{\"host\":\"a") + QChar(0xD800) + QStringLiteral("b\"}"), true, true,
         QString::fromUtf8((QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b")).toUtf8()), 50001, QString()},
        {"an array", QStringLiteral("[1]"), true, false, h, 50001, failed},
        {"null", QStringLiteral("null"), true, false, h, 50001, failed},
    };
    // A fresh object and a cleared log per row, so changes left by a failed load or errors from
    // another row cannot carry over.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        log.clear();
        auto cfg = newLink();
        EXPECT_EQ(xjtoObject(r.text, cfg.get(), r.flag), r.result);
        EXPECT_EQ(cfg->host, r.host);
        EXPECT_EQ(cfg->port, r.port);
        // Every row expects the identity unchanged, even the one whose text carries "AOG":"1".
        EXPECT_EQ(cfg->getAOG(), QStringLiteral("3000000000"));
        const QStringList errors = log.errors();
        if (r.error.isEmpty()) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        } else {
            // ASSERT, not EXPECT, so errors[0] is never read from an empty list.
            ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
            EXPECT_TRUE(errors[0].startsWith(r.error)) << errors[0].toStdString();
        }
    }
    // A null target returns false, even for text that loads elsewhere.
    EXPECT_FALSE(xjtoObject(QStringLiteral("{}"), nullptr, true));
}

TEST_F(XjFacade, AnEarlierCallLeavesNothingBehind)
{
    // The first text is written without "$type", so a load that requires the class type fails on
    // it. Text written with the type loads, showing that the flag given to an earlier call is not
    // kept.
    auto cfg = newLink();
    const QString withoutType = xj(cfg.get(), true);
    EXPECT_FALSE(xjtoObject(withoutType, cfg.get(), false)) << "a load without the flag requires \"$type\" again";
    EXPECT_TRUE(xjtoObject(xj(cfg.get(), false), cfg.get(), false));
}

TEST_F(XjFacade, LogTextRedactsSecretsAndTheOperationLogsNothing)
{
    // The switch is turned on so that this test shows xjLog still writes no operation lines even
    // when logging is wanted.
    xjGlobals().setlog(true);
    log.clear();
    tPanel panel;
    EXPECT_EQ(xjLog(&panel), QString(panelJson).replace(QStringLiteral("secret-token"), QStringLiteral("***")));
    // It runs inside the logger: no operation lines, no check log.
    EXPECT_TRUE(log.linesOf(QStringLiteral("tXJOps")).isEmpty()) << log.lines().join(u'\n').toStdString();
    // The same object through xj keeps the secret value.
    EXPECT_TRUE(xj(&panel, true).contains(QStringLiteral("secret-token"))) << "only text for a log is redacted";
    EXPECT_EQ(xjLog(nullptr), QString());
    xjGlobals().setlog(false);
}

TEST_F(XjFacade, ConcurrentCallsDoNotSeeEachOther)
{
    // Even-numbered threads write and read with the class type, odd ones without it. Each thread
    // uses its own object, so any mix-up between calls shows as a wrong prefix or a failed load.
    constexpr int threads = 8, rounds = 300;
    std::atomic<int> wrong {0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t, &wrong] {
            auto cfg = newLink();
            const bool withType = t % 2 == 0;
            for (int i = 0; i < rounds; ++i) {
                const QString text = xj(cfg.get(), !withType);
                // Text starts with {"$type" exactly when it was written with the flag false, which
                // is what even-numbered threads do.
                if (text.startsWith(QLatin1String("{\"$type\"")) != withType)
                    ++wrong;
                // Port is set to the round number before the load, so it reads 50001 afterwards
                // only if the load really applied the text. It is then put back for the next
                // write.
                cfg->port = i;
                if (!xjtoObject(text, cfg.get(), !withType) || cfg->port != 50001)
                    ++wrong;
                cfg->port = 50001;
            }
        });
    for (auto& th : pool)
        th.join();
    // Mistakes are counted in an atomic inside the threads and checked once, after every thread
    // has joined.
    EXPECT_EQ(wrong.load(), 0);
}

// Each row applies ap or apo calls in order. It compares slp, the paths as collected, and, after
// checklist, slpFinal, the list handed to the engine.
TEST(TXJOpsPaths, Lists)
{
    enum Op { Ap, Apo };
    struct Row {
        const char* name;
        tXJMode mode;
        std::vector<std::pair<Op, const char*>> steps;
        QStringList slp;
        QStringList props; // handed to the engine
    };
    // ap puts "root." in front unless the path already starts with it in any case, keeps one entry
    // per path compared without case, and sorts without case. Include mode then adds every parent,
    // so a.b.c gives root.a, root.a.b and root.a.b.c.
    const std::vector<Row> rows = {
        {"root.x then x: one entry", xjEx, {{Ap, "root.x"}, {Ap, "x"}}, {"root.x"}, {"root.x"}},
        {"X after x adds nothing", xjEx, {{Ap, "x"}, {Ap, "X"}}, {"root.x"}, {"root.x"}},
        {"a path that starts with root. keeps its own case", xjEx, {{Ap, "ROOT.Y"}}, {"ROOT.Y"}, {"ROOT.Y"}},
        {"sorted without regard to case",
         xjEx,
         {{Ap, "b"}, {Ap, "A"}, {Ap, "c"}},
         {"root.A", "root.b", "root.c"},
         {"root.A", "root.b", "root.c"}},
        {"apo adds a prefix entry", xjEx, {{Apo, "Sub"}}, {"root.Sub*"}, {"root.Sub*"}},
        {"exclude mode hands over the entries only", xjEx, {{Ap, "a.b.c"}}, {"root.a.b.c"}, {"root.a.b.c"}},
        {"include mode adds every parent and never root",
         xjInc,
         {{Ap, "a.b.c"}},
         {"root.a.b.c"},
         {"root.a", "root.a.b", "root.a.b.c"}},
        {"include mode: Enabled alone", xjInc, {{Ap, "Enabled"}}, {"root.Enabled"}, {"root.Enabled"}},
        {"include mode with a prefix entry",
         xjInc,
         {{Apo, "Sub.Inner"}},
         {"root.Sub.Inner*"},
         {"root.Sub", "root.Sub.Inner*"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tXJOps ops;
        ops.mode = r.mode;
        for (const auto& [op, path] : r.steps) {
            if (op == Ap)
                ops.ap(QString::fromUtf8(path));
            else
                ops.apo(QString::fromUtf8(path));
        }
        EXPECT_EQ(ops.slp(), r.slp);
        // slpFinal is read only after checklist has built it from slp and the mode.
        ops.checklist();
        EXPECT_EQ(ops.slpFinal(), r.props);
    }
}

TEST(TXJOpsPaths, FromReflection)
{
    tPanel panel;
    // Without a root object nothing is collected and apd counts zero paths.
    tXJOps none;
    EXPECT_EQ(none.apd(), 0);
    EXPECT_TRUE(none.slp().isEmpty());

    tXJOps ops(&panel);
    // Six paths: host, note, port, Sub, SubTitle and token. The event OnChange is not among them.
    EXPECT_EQ(ops.apd(), 6) << "published and public properties, the event left out";
    EXPECT_EQ(ops.slp(),
              (QStringList {"root.host", "root.note", "root.port", "root.Sub", "root.SubTitle", "root.token"}));

    tXJOps from;
    // ApFrom returns the paths relative to the given name and adds them to slp with the root
    // prefix. A null object adds nothing.
    EXPECT_EQ(from.ApFrom(QStringLiteral("Sub"), &panel.Sub), (QStringList {"Sub.Name", "Sub.Title"}));
    EXPECT_EQ(from.slp(), (QStringList {"root.Sub.Name", "root.Sub.Title"}));
    EXPECT_TRUE(from.ApFrom(QStringLiteral("x"), nullptr).isEmpty());

    // clear drops the items the operation recorded but keeps the paths, while reset drops the
    // paths and Fprops as well.
    from.json(&panel, QString());
    EXPECT_EQ(from.itemCount(), 1);
    from.clear();
    EXPECT_EQ(from.itemCount(), 0);
    EXPECT_EQ(from.slp().size(), 2);
    from.reset();
    EXPECT_TRUE(from.slp().isEmpty());
    EXPECT_TRUE(from.Fprops.isEmpty());
}

// Each row writes a fresh panel with no class type. Exclude mode leaves out the listed paths,
// include mode keeps them and their parents, and xjDef writes every property.
TEST(TXJOpsWrite, ModesSelectTheProperties)
{
    struct Row {
        const char* name;
        tXJMode mode;
        std::function<void(tXJOps&)> paths;
        QString json;
    };
    const std::vector<Row> rows = {
        {"exclude one property", xjEx, [](tXJOps& o) { o.ap(QStringLiteral("port")); },
         QStringLiteral(R"({"host":"h","Sub":{"Name":"n","Title":"t"},"SubTitle":"st","token":"secret-token"})")},
        {"exclude a member of the sub-object", xjEx, [](tXJOps& o) { o.ap(QStringLiteral("Sub.Title")); },
         QStringLiteral(R"({"host":"h","port":1,"Sub":{"Name":"n"},"SubTitle":"st","token":"secret-token"})")},
        {"include one property", xjInc, [](tXJOps& o) { o.ap(QStringLiteral("host")); },
         QStringLiteral(R"({"host":"h"})")},
        {"include a member of the sub-object: its object comes along", xjInc,
         [](tXJOps& o) { o.ap(QStringLiteral("Sub.Name")); }, QStringLiteral(R"({"Sub":{"Name":"n"}})")},
        {"include a prefix: no segment boundary", xjInc, [](tXJOps& o) { o.apo(QStringLiteral("Sub")); },
         QStringLiteral(R"({"Sub":{"Name":"n","Title":"t"},"SubTitle":"st"})")},
        {"every property, the event too (null: no root object names it)", xjDef, nullptr,
         QStringLiteral(
             R"({"host":"h","OnChange":null,"port":1,"Sub":{"Name":"n","Title":"t"},"SubTitle":"st","token":"secret-token"})")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tPanel panel;
        tXJOps ops(&panel);
        ops.NoClassType = true;
        ops.mode = r.mode;
        if (r.paths)
            r.paths(ops);
        // A null object here means the root object given to the constructor. An operation without
        // one returns nullptr.
        tXJItem* item = ops.json(nullptr, QString());
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->json, r.json);
        // The operation keeps the last text it wrote in fJson as well as in the item.
        EXPECT_EQ(ops.fJson, r.json);
    }
    tXJOps nothing;
    EXPECT_EQ(nothing.json(nullptr, QString()), nullptr);
}

TEST_F(XjFacade, ItemsAndOperationLog)
{
    tPanel a, b;
    tXJOps ops;
    ops.NoClassType = true;
    // Items are named by their position, "0" then "1", when no name is given.
    tXJItem* first = ops.json(&a, QString());
    tXJItem* second = ops.json(&b, QString());
    EXPECT_EQ(first->name, QStringLiteral("0"));
    EXPECT_EQ(second->name, QStringLiteral("1"));
    EXPECT_EQ(first->classname, QStringLiteral("tPanel"));
    EXPECT_EQ(first->aObject, &a);
    EXPECT_EQ(first->XJO, &ops);
    // Asking again for an object that already has an item returns that item, so the count stays at
    // two.
    EXPECT_EQ(ops.json(&a, QStringLiteral("again")), first) << "one item per object";
    EXPECT_EQ(ops.itemCount(), 2);
    EXPECT_TRUE(first->ParseLog.isEmpty()) << "no check log with logging off";
    ASSERT_FALSE(first->proplist.isEmpty());
    EXPECT_EQ(first->proplist.first().path, QStringLiteral("root.host"));

    // Props is empty because this operation has no root object and so no collected paths.
    const QStringList expected = {
        QStringLiteral("START OPERATION json"),
        QStringLiteral("mode = xjEx"),
        QStringLiteral("Props = "),
        QStringLiteral("END OPERATION json"),
    };
    log.clear();
    ops.json(&a, QString());
    EXPECT_EQ(log.linesOf(QStringLiteral("tXJOps")), expected);

    // With the log switch on the engine's check log goes to the log and into the item.
    xjGlobals().setlog(true);
    log.clear();
    tXJItem* logged = ops.json(&b, QString());
    xjGlobals().setlog(false);
    EXPECT_TRUE(logged->ParseLog.contains(QStringLiteral("MODE 1 (ZQ Ex Mode)")));
    bool sent = false;
    for (const QString& line : log.linesOf(QStringLiteral("tXJOps")))
        sent = sent || line.startsWith(QStringLiteral("XJWRITERlog = MODE 1 (ZQ Ex Mode)"));
    EXPECT_TRUE(sent) << log.lines().join(u'\n').toStdString();

    vyrnFor(QStringLiteral("tXJOps")).setenabled(true); // the log switch took it down
    log.clear();
    tPanel c;
    tXJOps loader;
    loader.NoClassType = true;
    // LoadFromJson gives back the text it loaded and fills the object, with four log lines between
    // START and END.
    EXPECT_EQ(loader.LoadFromJson(&c, QStringLiteral(R"({"host":"x"})")), QStringLiteral(R"({"host":"x"})"));
    EXPECT_EQ(c.host, QStringLiteral("x"));
    const QStringList loadLines = log.linesOf(QStringLiteral("tXJOps"));
    ASSERT_EQ(loadLines.size(), 4);
    EXPECT_EQ(loadLines.first(), QStringLiteral("START OPERATION LoadFromJson"));
    EXPECT_EQ(loadLines.last(), QStringLiteral("END OPERATION LoadFromJson"));
}

// One operation loading object after object (a list filled element by element) reads and logs
// what a fresh operation per object does: members in another order or case than in the
// object before, a failure part-way, texts read through UTF-8, nested objects, and the log
// switch turned on.
TEST_F(XjFacade, ABatchOfLoadsIsSeparateLoads)
{
    // The texts vary the order and case of members, give a wrong type, cut a text off part-way,
    // leave one empty, use a surrogate pair, and add unknown nested members and a value for the
    // event.
    const QStringList texts = {
        QStringLiteral(R"({"host":"a","port":2,"Sub":{"Name":"x","Title":"y"},"SubTitle":"s"})"),
        QStringLiteral(R"({"port":3,"host":"b","Sub":{"Title":"y2","Name":"x2"}})"),
        QStringLiteral(R"({"HOST":"c","Port":4,"sub":{"name":"x3"},"subtitle":"s3"})"),
        QStringLiteral(R"({"host":"d","port":"wrong","SubTitle":"t4"})"),
        QStringLiteral(R"({"host":"e","port":)"),
        QString(),
        QStringLiteral(R"({"port":6,"host":"f"})"),
        QStringLiteral("{\"host\":\"g\U0001F600\",\"port\":7}"),
        QStringLiteral(R"({"host":"h","unknown":{"port":[1,{"host":"no"}]},"port":8,"OnChange":"x"})"),
    };
    struct Row {
        const char* name;
        bool logSwitch;
        bool operationLog;
        // For -1 the switch is never changed inside the loop. For 3 it is turned on just before
        // the fourth text in both passes.
        qsizetype switchedOnAt; // the log switch turned on before this text; -1: not
    };
    const std::vector<Row> rows = {
        {"after start-up", false, false, -1},
        {"the operation's logger on", false, true, -1},
        {"the log switch on", true, true, -1},
        {"the log switch turned on part-way", false, true, 3},
    };
    // Each record becomes logger/level text, so both passes must match in the logger and level of
    // every line, not only its text.
    const auto records = [this] {
        QStringList r;
        for (const FacadeLog::Record& rec : log.records())
            r << rec.logger + u'/' + QString::number(int(rec.level)) + u' ' + rec.text;
        return r;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        xjGlobals().setlog(r.logSwitch);
        vyrnFor(QStringLiteral("tXJOps")).setenabled(r.operationLog);

        const auto before = [&r](qsizetype i) {
            if (i == r.switchedOnAt)
                xjGlobals().setlog(true);
        };
        log.clear();
        std::vector<std::unique_ptr<tPanel>> apart;
        std::vector<bool> apartResults;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            before(i);
            apart.push_back(std::make_unique<tPanel>());
            apartResults.push_back(xjtoObject(texts[i], apart.back().get(), true));
        }
        const QStringList apartLog = records();

        // The part-way row leaves the switch on after the first pass, so both settings are put
        // back before the batch pass starts.
        xjGlobals().setlog(r.logSwitch);
        vyrnFor(QStringLiteral("tXJOps")).setenabled(r.operationLog);
        log.clear();
        std::vector<std::unique_ptr<tPanel>> batched;
        std::vector<bool> batchResults;
        tXJOps ops;
        ops.NoClassType = true;
        ops.Batch = true;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            before(i);
            batched.push_back(std::make_unique<tPanel>());
            // A non-empty result from LoadFromJson counts as success, to compare with xjtoObject's
            // bool.
            batchResults.push_back(!ops.LoadFromJson(batched.back().get(), texts[i]).isEmpty());
        }
        EXPECT_EQ(records(), apartLog);
        EXPECT_EQ(batchResults, apartResults);
        EXPECT_EQ(ops.itemCount(), 0) << "a batch records no item per object";
        for (qsizetype i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts[i].toStdString());
            // The objects themselves are compared through their written text, member by member.
            EXPECT_EQ(xj(batched[size_t(i)].get(), true), xj(apart[size_t(i)].get(), true));
        }
        // HOST and sub.name loaded despite their case.
        EXPECT_EQ(batched[2]->host, QStringLiteral("c"));
        EXPECT_EQ(batched[2]->Sub.Name, QStringLiteral("x3"));
        // Port comes from the top-level 8, not from the port inside the unknown member.
        EXPECT_EQ(batched[8]->port, 8);
    }
    xjGlobals().setlog(false);
}

TEST_F(XjFacade, FileOperationsWithoutASaver)
{
    tPanel panel;
    tXJOps ops(&panel);
    // Without a saver, the load returns empty text and logs one error in the " = " form. LoadMeta
    // returns zero, and the two save calls leave the item count at one.
    EXPECT_EQ(ops.LoadObject(&panel, QStringLiteral("f.json"), QStringLiteral("p")), QString());
    ASSERT_EQ(log.errors().size(), 1);
    EXPECT_TRUE(log.errors()[0].startsWith(QStringLiteral(" tXJOps.LoadObject = ")));
    EXPECT_EQ(ops.LoadMeta(QStringLiteral("f.json")), 0);
    ops.SaveObject(&panel, QStringLiteral("f.json"), QStringLiteral("p"));
    ops.SaveAll(QString());
    EXPECT_EQ(ops.itemCount(), 1);

    // A saver that has no text for the object.
    txjSaver empty;
    ops.Saver = &empty;
    log.clear();
    // A saver with no text for the object gives the "no json" error instead.
    EXPECT_EQ(ops.LoadObject(&panel, QStringLiteral("f.json"), QStringLiteral("p")), QString());
    EXPECT_EQ(log.errors(), QStringList {QStringLiteral(" tXJOps.LoadObject - no json")});
}

TEST(TXJItem, Views)
{
    tPanel panel;
    tXJOps ops;
    ops.NoClassType = true;
    tXJItem* item = ops.json(&panel, QStringLiteral("panel"));
    // getniceJson indents members by four spaces on their own lines.
    EXPECT_TRUE(item->getniceJson().contains(QStringLiteral("\n    \"host\": \"h\"")));

    // The meta text carries the item's name and class but not its json or ParseLog. setMetaJson
    // restores name and classname from it.
    const QString meta = item->getMetaJson();
    EXPECT_TRUE(meta.contains(QStringLiteral("\"classname\":\"tPanel\""))) << meta.toStdString();
    EXPECT_FALSE(meta.contains(QStringLiteral("\"json\"")));
    EXPECT_FALSE(meta.contains(QStringLiteral("\"ParseLog\"")));
    tXJItem copy;
    copy.setMetaJson(meta);
    EXPECT_EQ(copy.name, QStringLiteral("panel"));
    EXPECT_EQ(copy.classname, QStringLiteral("tPanel"));
}

TEST(XjGlobals, StartUpLeavesTheEngineLoggersOff)
{
    FacadeLog log;
    // The log switch is turned on first. The checks below then show the state initJsonFacade
    // leaves behind, with the records made so far cleared.
    xjGlobals().setlog(true); // as at load of the program
    log.clear();

    initJsonFacade();

    const QStringList classes = xjLoggerClasses();
    // The order here is also the order in which the switches are recorded below.
    EXPECT_EQ(classes, (QStringList {"xPersistence", "XJSONWriter", "XWriter", "XReader", "XJSONReader", "tXJOps"}));
    QStringList expected;
    // Eighteen records: every class turned on, then off twice, matching the three setlog lines
    // logged under tXJGlobalSettings.
    for (const char* state : {"on", "off", "off"})
        for (const QString& c : classes)
            expected << c + u'=' + QLatin1String(state);
    EXPECT_EQ(log.switches(), expected);
    EXPECT_EQ(log.linesOf(QStringLiteral("tXJGlobalSettings")),
              (QStringList {"GlobalSEttings.setlog = true", "GlobalSEttings.setlog = false",
                            "GlobalSEttings.setlog = false"}));
    for (const QString& c : classes)
        EXPECT_FALSE(log.enabled(c)) << c.toStdString();

    const tXJSwitches s = xjSwitches();
    EXPECT_FALSE(s.log);
    EXPECT_FALSE(s.logOnlyExcluded);
    EXPECT_FALSE(s.logEvents);
    // After start-up exComps is the only one of the four switches that is on.
    EXPECT_TRUE(s.exComps);
    EXPECT_FALSE(xjGlobals().getlog());
    EXPECT_TRUE(xjGlobals().getExComps());
}

TEST(XjGlobals, SettersMirrorTheSwitches)
{
    FacadeLog log;
    tXJGlobalSettings& g = xjGlobals();
    g.setlogonlyexcluded(true);
    g.setlogevents(true);
    g.setExComps(false);
    tXJSwitches s = xjSwitches();
    EXPECT_TRUE(s.logOnlyExcluded);
    EXPECT_TRUE(s.logEvents);
    EXPECT_FALSE(s.exComps);
    // These three setters change only the switches, so no logger is switched.
    EXPECT_TRUE(log.switches().isEmpty()) << "only the log switch touches the loggers";

    // Put back to the start-up values, because the settings are shared by every later test.
    g.setlogonlyexcluded(false);
    g.setlogevents(false);
    g.setExComps(true);
    s = xjSwitches();
    EXPECT_FALSE(s.logOnlyExcluded);
    EXPECT_FALSE(s.logEvents);
    EXPECT_TRUE(s.exComps);
}

TEST(TxStr, DelimitedTexts)
{
    struct Row {
        const char* name;
        const char* text;
        QStringList items;
    };
    // sep splits at the delimiter and at blanks, drops blanks around entries, and keeps empty
    // entries between, before or after delimiters. A quoted entry keeps its blanks and delimiters,
    // and a doubled quote inside it becomes one quote.
    const std::vector<Row> rows = {
        {"dotted path", "root.a.b", {"root", "a", "b"}},
        {"empty text", "", {}},
        {"empty entry between two delimiters", "a..b", {"a", "", "b"}},
        {"trailing delimiter", "a.b.", {"a", "b", ""}},
        {"leading delimiter", ".a", {"", "a"}},
        {"blanks separate too", "a b.c", {"a", "b", "c"}},
        {"blanks around entries are dropped", "  a . b  ", {"a", "b"}},
        {"a quoted entry keeps its blank and delimiter", R"("x y.z".w)", {"x y.z", "w"}},
        {"a doubled quote inside quotes", R"("q""q".z)", {"q\"q", "z"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const txDelimitedList l = txStr::sep(QString::fromUtf8(r.text), u'.');
        EXPECT_EQ(l.items, r.items);
        EXPECT_EQ(l.delimiter, u'.');
    }

    struct Chop {
        const char* name;
        const char* text;
        int index;
        const char* result;
    };
    // chop removes the entry at the index, with -1 meaning the last, then joins the rest. "a." has
    // entries "a" and "", so removing index 0 leaves one empty entry, written as "".
    const std::vector<Chop> chops = {
        {"the last entry", "root.a.b", -1, "root.a"},
        {"the first entry", "root.a.b", 0, "a.b"},
        {"an index outside the list removes nothing", "root.a.b", 5, "root.a.b"},
        {"an entry with a blank is quoted when joined", R"("x y".z.w)", -1, R"("x y".z)"},
        {"a single empty entry is written as a pair of quotes", "a.", 0, R"("")"},
        {"the only entry", "a", -1, ""},
    };
    for (const Chop& c : chops) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(txStr::chop(QString::fromUtf8(c.text), u'.', c.index), QString::fromUtf8(c.result));
    }

    // For each path Spider lists its parents from longest to shortest: root.a.b.c gives root.a.b,
    // root.a and root, root.x gives root, and flat gives nothing.
    const txDelimitedList spider = txStr::Spider({{"root.a.b.c", "root.x", "flat"}, u'.'});
    EXPECT_EQ(spider.items, (QStringList {"root.a.b", "root.a", "root", "root"})) << "duplicates stay";
    EXPECT_EQ(spider.delimiter, u'.');
}
