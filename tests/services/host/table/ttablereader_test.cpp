// Hot-table readers against the private MariaDB server: the first demand starts a reader whose
// table follows within a pass or two, the table text (nulls, non-ASCII, pure ASCII), change
// notices on updates and on deleting every row, one reader for many first demands, replacing a
// reader while a request still reads it, the allow-list and the limit, and joining at exit.
#include "core/reflection/reflect.h"
#include "core/tdatetime.h"
#include "core/thread/ttm.h"
#include "services/host/table/tablereaders.h"
#include "services/host/table/ttablereader.h"
#include "tests/support/peers/mariadbfixture.h"
#include "tests/support/localzone.h"
#include "tests/support/recordinglog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// Counts the change notices of the readers it is given to.
class tNoticeCounter : public TObject {
    ZR_OBJECT(tNoticeCounter, TObject)
public:
    // Called by each reader the counter was given to, through the event built in onChanged, on
    // that reader's own thread. The lock keeps the list whole when several readers notice at once.
    void HotTableChanged(TObject* sender)
    {
        std::lock_guard g(lock);
        tables << static_cast<tTableReader*>(sender)->tn;
    }
    QStringList seen() const
    {
        std::lock_guard g(lock);
        return tables;
    }
    // Mutable so that the const seen() can lock it.
    mutable std::mutex lock;
    QStringList tables;
};

ZR_REGISTER(tNoticeCounter, "tests.table")
{}

namespace {
using namespace std::chrono_literals;

// Checks done every 10 ms and gives true as soon as it holds, or false once the limit has passed.
// done is always checked at least once, even with a limit of zero. The default of 6000 ms allows
// about 600 checks.
template<class F> bool waitFor(F done, std::chrono::milliseconds limit = 6000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

QByteArray tableText(const std::shared_ptr<tTableReader>& r)
{
    const std::shared_ptr<const THotArray> a = r ? r->JsonArray() : nullptr;
    return a ? a->text : QByteArray("<none>");
}

// Rejects every byte above 127 and every control byte below 32, so any non-ASCII character or
// newline must reach the text as an escape. An empty array counts as pure.
bool pureAscii(const QByteArray& b)
{
    for (char c : b)
        if (static_cast<unsigned char>(c) > 127 || static_cast<unsigned char>(c) < 32)
            return false;
    return true;
}

class HotTableTest : public ::testing::Test {
protected:
    // The log provider and the thread manager come before any reader can start, so readers log to
    // this test's log and run under the manager. The connector takes the server and the name by
    // value, so it stays usable after SetUp returns. EMPTYT is on the list although only one test
    // creates it.
    void SetUp() override
    {
        setLogProvider(&log);
        createThreadManager();
        ASSERT_TRUE(db.ok()) << db.errorString().toStdString();
        const MariaDbServer server = db.server();
        const QString name = db.name();
        TableReaders().setConnector(
            [server, name](const QString& connection) { return server.open(connection, name); });
        TableReaders().setAllowedTables({QStringLiteral("USERS"), QStringLiteral("DEVICES"),
                                         QStringLiteral("CUSTOMERS"), QStringLiteral("MEASURES"),
                                         QStringLiteral("SETTINGS"), QStringLiteral("LINKUsersDevices"),
                                         QStringLiteral("EMPTYT")});
        TableReaders().setMaxReaders(16);
        counter.reset(newObject<tNoticeCounter>());
    }
    // Readers are stopped and joined before the thread manager stops. Only then is the log read
    // whole, checking that no record's name or value carries one of the PIN values stored in the
    // fixture tables.
    void TearDown() override
    {
        TableReaders().stopAll();
        stopThreadManager();
        setLogProvider(nullptr);
        for (const LogCall& c : log.calls())
            for (const char* pin : {"pin7Rq4x", "pin2Mv8k", "pin5Tz1w"})
                EXPECT_FALSE(c.value.toString().contains(QLatin1String(pin)) || c.name.contains(QLatin1String(pin)))
                    << "a log record carries a PIN: " << c.name.toStdString();
    }
    // Binds the counter and its HotTableChanged, so every reader started with this event reports
    // to the same counter.
    TNotifyEvent onChanged() { return TNotifyEvent(counter.get(), &tNoticeCounter::HotTableChanged); }
    // Expects started to be true, so it only suits a table with no reader yet. It waits up to the
    // default 6 s for the first table and returns the reader even if none came, leaving later
    // asserts to fail.
    std::shared_ptr<tTableReader> startAndWait(const QString& tn)
    {
        bool started = false;
        std::shared_ptr<tTableReader> r = TableReaders().findOrStart(tn, onChanged(), &started);
        EXPECT_TRUE(r && started);
        EXPECT_TRUE(waitFor([&] { return r && r->JsonArray(); })) << "no table for " << tn.toStdString();
        return r;
    }

    RecordingLog log;
    ScratchDatabase db {QStringLiteral("hot")};
    std::unique_ptr<tNoticeCounter> counter;
};
} // namespace

TEST_F(HotTableTest, FirstDemandStartsAReaderAndTheTableFollows)
{
    bool started = false;
    std::shared_ptr<tTableReader> r = TableReaders().findOrStart(QStringLiteral("MEASURES"), onChanged(), &started);
    ASSERT_TRUE(r);
    EXPECT_TRUE(started);
    // 3000 ms is taken as two passes; the table must appear within them.
    ASSERT_TRUE(waitFor([&] { return r->JsonArray() != nullptr; }, 3000ms))
        << "the table did not follow within two passes";

    // A second demand for the same table finds the running reader, clears the flag and starts
    // nothing.
    bool again = true;
    EXPECT_EQ(TableReaders().findOrStart(QStringLiteral("MEASURES"), onChanged(), &again), r);
    EXPECT_FALSE(again);

    const std::shared_ptr<const THotArray> a = r->JsonArray();
    EXPECT_EQ(a->count, 2);
    EXPECT_EQ(r->getLastCount(), 2);
    // A BIGINT is text, a null BIGINT "", a null DATETIME absent, TINYINT(1) a Boolean.
    EXPECT_TRUE(a->text.startsWith(
        R"([{"ID":1,"AOG":"5001","name":"first","level":"1.5","counter":"5000000000","taken":45659.)"))
        << a->text.toStdString();
    EXPECT_TRUE(a->text.endsWith(
        R"(,"flag":true},{"ID":2,"AOG":"5002","name":"second","level":"-0.25","counter":"","flag":false}])"))
        << a->text.toStdString();
    // firstRow is the first object with its braces: for [{"a":1},{...}], indexOf("},{") is 7 and
    // mid(1, 7) gives {"a":1}.
    EXPECT_EQ(a->firstRow, a->text.mid(1, a->text.indexOf("},{")));
    // The first pass sets the table without sending a change notice.
    EXPECT_TRUE(counter->seen().isEmpty()) << "the first table is no change";
}

TEST_F(HotTableTest, NullsAreAbsentOrEmptyAndTheTextIsAscii)
{
    ASSERT_TRUE(db.exec(QStringLiteral("UPDATE `USERS` SET `firstname` = 'Zoé ☃ 😀' WHERE `ID` = 3")))
        << db.errorString().toStdString();
    std::shared_ptr<tTableReader> r = startAndWait(QStringLiteral("USERS"));
    const QByteArray text = tableText(r);
    EXPECT_TRUE(pureAscii(text)) << text.toStdString();
    // Row 3: a null INT has no member, a null VARCHAR is "".
    EXPECT_TRUE(text.contains(
        R"({"ID":3,"AOG":"7003","CUSTOMER":2,"email":"kai@example.test","pw":"pin5Tz1w","avatarurl":"","firstname":"Zo\u00E9 \u2603 \uD83D\uDE00","lastname":""})"))
        << text.toStdString();
    EXPECT_TRUE(text.contains(R"("lastname":"Lef\u00E8vre")"));

    // Readers made on demand have no key column: rows are keyed by position.
    const std::shared_ptr<const TDBRow> row = r->Get(QStringLiteral("1"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Get(QStringLiteral("LASTNAME")), QStringLiteral(u"Lefèvre"));
    // Row "2" is the one with ID 3. mid(6) skips its first six columns, and a null shows as
    // nothing after "=".
    EXPECT_EQ(
        r->GetList(QStringLiteral("2")).mid(6),
        (QStringList {QStringLiteral(u"firstname=Zoé ☃ 😀"), QStringLiteral("lastname="), QStringLiteral("isadmin=")}));
}

TEST_F(HotTableTest, AnUpdateGivesOneNotice)
{
    std::shared_ptr<tTableReader> r = startAndWait(QStringLiteral("DEVICES"));
    ASSERT_TRUE(db.exec(QStringLiteral("UPDATE `DEVICES` SET `info` = 'Zelvo A9' WHERE `ID` = 2")))
        << db.errorString().toStdString();
    // Waits first for the new text and then for the notice, since the two may arrive in either
    // order.
    ASSERT_TRUE(waitFor([&] { return tableText(r).contains("Zelvo A9"); })) << tableText(r).toStdString();
    ASSERT_TRUE(waitFor([&] { return !counter->seen().isEmpty(); }));
    // Two more passes give any extra notice time to show before the count is checked to be exactly
    // one.
    const qint64 passes = r->getLoopCount();
    ASSERT_TRUE(waitFor([&] { return r->getLoopCount() >= passes + 2; })) << "the reader stopped passing";
    EXPECT_EQ(counter->seen(), QStringList {QStringLiteral("DEVICES")});
    bool logged = false;
    // The change is logged under "CHANGED " plus the table name, with the row count as its value:
    // 3 rows in DEVICES.
    for (const LogCall& c : log.calls())
        logged = logged || (c.name == QStringLiteral("CHANGED DEVICES") && c.value.toInt() == 3);
    EXPECT_TRUE(logged) << "the change is logged with the row count";
}

TEST_F(HotTableTest, DeletingEveryRowServesAnEmptyTableAndNotices)
{
    std::shared_ptr<tTableReader> r = startAndWait(QStringLiteral("SETTINGS"));
    EXPECT_EQ(r->getLastCount(), 2);
    ASSERT_TRUE(db.exec(QStringLiteral("DELETE FROM `SETTINGS`"))) << db.errorString().toStdString();
    ASSERT_TRUE(waitFor([&] { return tableText(r) == "[]"; })) << tableText(r).toStdString();
    ASSERT_TRUE(waitFor([&] { return counter->seen().size() == 1; }));
    EXPECT_EQ(r->JsonArray()->count, 0);
    EXPECT_EQ(r->getLastCount(), 0);
    // Once the rows are gone, the position key "0" no longer finds a row.
    EXPECT_EQ(r->Get(QStringLiteral("0")), nullptr) << "a deleted row is still served";

    // A table that is empty from the start is [] after the first pass, and no change.
    ASSERT_TRUE(db.exec(QStringLiteral("CREATE TABLE `EMPTYT` (`ID` INT NULL)"))) << db.errorString().toStdString();
    std::shared_ptr<tTableReader> e = startAndWait(QStringLiteral("EMPTYT"));
    EXPECT_EQ(tableText(e), "[]");
    // The empty first table raised no notice, so the list still holds only SETTINGS.
    EXPECT_EQ(counter->seen(), QStringList {QStringLiteral("SETTINGS")});
}

TEST_F(HotTableTest, ManyFirstDemandsMakeOneReader)
{
    constexpr int kCallers = 20;
    // The barrier releases all 20 callers together, so their first demands overlap.
    std::barrier sync(kCallers);
    std::vector<std::shared_ptr<tTableReader>> got(kCallers);
    std::atomic<int> started {0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            sync.arrive_and_wait();
            bool s = false;
            got[size_t(i)] = TableReaders().findOrStart(QStringLiteral("CUSTOMERS"), onChanged(), &s);
            if (s)
                started.fetch_add(1);
        });
    for (std::thread& t : callers)
        t.join();
    // Exactly one caller saw its started flag set, and every caller holds that same reader.
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(TableReaders().count(), 1);
    for (const auto& r : got)
        EXPECT_EQ(r, got.front());
    ASSERT_TRUE(waitFor([&] { return got.front()->JsonArray() != nullptr; }));
    EXPECT_TRUE(tableText(got.front()).contains(R"("orgname":"H\u00F6rwerk Studio")"));
}

TEST_F(HotTableTest, PausesAreKeptInBoundsAndAPauseOfZeroIsASinglePass)
{
    struct Case {
        const char* name;
        int asked;
        int kept;
    };
    // The clamp keeps 0 as it is, raises anything from negative up to small values to MinWaitMS,
    // and lowers huge values to MaxWaitMS.
    const std::vector<Case> cases = {
        {"0: a single pass", 0, 0},
        {"below a second", 10, tTableReaders::MinWaitMS},
        {"negative", -5, tTableReaders::MinWaitMS},
        {"within the bounds", 2500, 2500},
        {"above an hour", 2000000000, tTableReaders::MaxWaitMS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tTableReaders::clampWaitMS(c.asked), c.kept);
    }

    // A new reader with a pause of 0 reads the table once, keeps serving it, and ends.
    ASSERT_TRUE(TableReaders().start(QStringLiteral("LINKUsersDevices"), 0, true, false));
    const std::shared_ptr<tTableReader> once = TableReaders().find(QStringLiteral("LINKUsersDevices"));
    ASSERT_TRUE(once);
    EXPECT_EQ(once->getWaitMS(), 0);
    // With a pause of 0 the reader ends after its one pass; its loop count is then 1.
    ASSERT_TRUE(waitFor([&] { return once->Finished(); }, 20000ms)) << "the reader kept passing";
    EXPECT_EQ(once->getLoopCount(), 1);
    ASSERT_TRUE(once->JsonArray());
    EXPECT_EQ(once->JsonArray()->count, 3);
    // Still the table's reader (it counts towards the limit), with the rows of its one pass.
    EXPECT_EQ(TableReaders().find(QStringLiteral("LINKUsersDevices")), once);
    EXPECT_EQ(TableReaders().count(), 1);
}

TEST_F(HotTableTest, ReplacingAReaderLeavesTheOldOneReadable)
{
    std::shared_ptr<tTableReader> old = startAndWait(QStringLiteral("LINKUsersDevices"));
    const std::shared_ptr<const THotArray> oldTable = old->JsonArray();

    // Without adoKill the reader stays and takes the new settings, the pause kept in bounds.
    EXPECT_TRUE(TableReaders().start(QStringLiteral("LINKUsersDevices"), 10, true, false));
    EXPECT_EQ(TableReaders().find(QStringLiteral("LINKUsersDevices")), old);
    EXPECT_EQ(old->getWaitMS(), tTableReaders::MinWaitMS);
    EXPECT_TRUE(TableReaders().start(QStringLiteral("LINKUsersDevices"), 2000000000, true, false));
    EXPECT_EQ(old->getWaitMS(), tTableReaders::MaxWaitMS);

    // The fourth argument set to true replaces the reader. The old one is joined before start
    // returns, as Finished() shows.
    EXPECT_TRUE(TableReaders().start(QStringLiteral("LINKUsersDevices"), 1000, true, true));
    std::shared_ptr<tTableReader> fresh = TableReaders().find(QStringLiteral("LINKUsersDevices"));
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(old->Finished()) << "the replaced reader was not joined";
    // The test still owns the old reader, so its last table stays readable after the replacement.
    EXPECT_EQ(old->JsonArray()->text, oldTable->text) << "a request holding the old reader can still read it";
    ASSERT_TRUE(waitFor([&] { return fresh->JsonArray() != nullptr; }));
    EXPECT_EQ(fresh->JsonArray()->text, oldTable->text);
    EXPECT_EQ(TableReaders().count(), 1);
}

TEST_F(HotTableTest, OnlyAllowedTablesUpToTheLimitGetReaders)
{
    // Matching is exact: a different letter case, an empty name, or a name holding backticks and a
    // second statement are all refused, by findOrStart and by start in both modes.
    const struct {
        const char* name;
        QString table;
    } refused[] = {
        {"unknown table", QStringLiteral("NOPE")},
        {"another case", QStringLiteral("users")},
        {"stacked statement", QStringLiteral("USERS`; DROP TABLE `USERS")},
        {"empty", QString()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TableReaders().findOrStart(c.table, onChanged()), nullptr);
        EXPECT_FALSE(TableReaders().start(c.table, 1000, true, false));
        EXPECT_FALSE(TableReaders().start(c.table, 1000, true, true));
    }
    EXPECT_EQ(TableReaders().count(), 0);

    // With a limit of 2, USERS and DEVICES fill it, so CUSTOMERS is refused both ways. Replacing
    // DEVICES still succeeds, as the count stays at 2.
    TableReaders().setMaxReaders(2);
    EXPECT_TRUE(TableReaders().findOrStart(QStringLiteral("USERS"), onChanged()));
    EXPECT_TRUE(TableReaders().start(QStringLiteral("DEVICES"), 1000, true, false));
    EXPECT_EQ(TableReaders().findOrStart(QStringLiteral("CUSTOMERS"), onChanged()), nullptr);
    EXPECT_FALSE(TableReaders().start(QStringLiteral("CUSTOMERS"), 1000, true, false));
    EXPECT_TRUE(TableReaders().start(QStringLiteral("DEVICES"), 1000, true, true))
        << "a replacement is no extra reader";
    EXPECT_EQ(TableReaders().count(), 2);
    // USERS still has its 3 rows: the refused name with the stacked statement ran nothing.
    EXPECT_EQ(db.value(QStringLiteral("SELECT COUNT(*) FROM `USERS`")), QStringLiteral("3"));
}

TEST_F(HotTableTest, ReadersAreStoppedAndJoinedAtExit)
{
    // Weak pointers keep the test from holding readers alive, so their expiry shows that stopAll
    // released every owner.
    std::vector<std::weak_ptr<tTableReader>> readers;
    for (const char* t : {"USERS", "DEVICES", "CUSTOMERS"})
        readers.push_back(startAndWait(QString::fromLatin1(t)));
    // One managed thread per reader.
    ASSERT_EQ(TM()->getThreads().size(), 3u);
    TableReaders().stopAll();
    EXPECT_EQ(TableReaders().count(), 0);
    for (const auto& w : readers)
        EXPECT_TRUE(w.expired()) << "a reader outlived the stop";
    EXPECT_TRUE(TM()->getThreads().empty());
}

TEST_F(HotTableTest, AReaderOfChosenColumnsKeysRowsByItsKeyColumn)
{
    const MariaDbServer server = db.server();
    const QString name = db.name();
    // Readers made here bypass TableReaders: no allow-list, no limit, and no stopAll at TearDown,
    // hence the explicit Stop calls.
    auto makeReader = [&](const QString& kf, const QString& query) {
        std::shared_ptr<tTableReader> r(newObject<tTableReader>(true));
        r->tn = QStringLiteral("SETTINGS");
        r->kf = kf;
        r->setQuery(query);
        r->setdoJson(true);
        r->setWaitMS(1000);
        r->connector = [server, name](const QString& connection) { return server.open(connection, name); };
        return r;
    };

    std::shared_ptr<tTableReader> r = makeReader(QStringLiteral("NAME"), QString());
    r->AddField(QStringLiteral("VAL"));
    r->AddField(QStringLiteral("NAME"));
    // "name" differs from NAME only in case and is not added a second time: the statement names
    // each column once, NAME before VAL.
    r->AddField(QStringLiteral("name"));
    EXPECT_EQ(r->statement(), QStringLiteral("SELECT `NAME`,`VAL` FROM `SETTINGS`"));
    EXPECT_FALSE(r->getAllFields());
    r->Start();
    ASSERT_TRUE(waitFor([&] { return r->JsonArray() != nullptr; }));
    EXPECT_EQ(r->JsonArray()->text, R"([{"NAME":"input","VAL":"line"},{"NAME":"volume","VAL":"40"}])");
    // With NAME as key column, rows are found by their NAME value.
    EXPECT_EQ(r->GetList(QStringLiteral("volume")),
              (QStringList {QStringLiteral("NAME=volume"), QStringLiteral("VAL=40")}));
    // A position is no key for a keyed reader.
    EXPECT_EQ(r->Get(QStringLiteral("0")), nullptr);
    r->Stop();

    // Without a key column rows are keyed by position; a query that fails keeps the last table.
    std::shared_ptr<tTableReader> p = makeReader(QString(), QStringLiteral("ORDER BY `NAME` DESC"));
    EXPECT_EQ(p->statement(), QStringLiteral("SELECT * FROM `SETTINGS` ORDER BY `NAME` DESC"));
    p->Start();
    ASSERT_TRUE(waitFor([&] { return p->JsonArray() != nullptr; }));
    ASSERT_TRUE(p->Get(QStringLiteral("0")));
    // DESC puts volume first. The column is asked for in lower case and still found.
    EXPECT_EQ(p->Get(QStringLiteral("0"))->Get(QStringLiteral("name")), QStringLiteral("volume"));
    EXPECT_EQ(p->Get(QStringLiteral("1"))->Get(QStringLiteral("VAL")), QStringLiteral("line"));
    const QByteArray before = tableText(p);
    // A failing query leaves the last table and count in place for at least two passes, and logs
    // errors.
    p->setQuery(QStringLiteral("WHERE nosuchcolumn = 1"));
    const qint64 passes = p->getLoopCount();
    ASSERT_TRUE(waitFor([&] { return p->getLoopCount() >= passes + 2; }));
    EXPECT_EQ(tableText(p), before);
    EXPECT_EQ(p->getLastCount(), 2);
    EXPECT_FALSE(log.errors().isEmpty());
    p->Stop();
}

TEST_F(HotTableTest, DatesAsStringsWritesDateTimesAsText)
{
    // The flag is read by the pass, so it is reset only after startAndWait has seen the first
    // table.
    DatesAsStrings.store(true);
    std::shared_ptr<tTableReader> r = startAndWait(QStringLiteral("MEASURES"));
    DatesAsStrings.store(false);
    const QByteArray text = tableText(r);
    EXPECT_TRUE(text.contains(R"("taken":"2025-01-02 03:04:05.678","flag":true})")) << text.toStdString();
    // A null date-time is "" when written as text.
    EXPECT_TRUE(text.contains(R"("counter":"","taken":"","flag":false})")) << text.toStdString();
}

// In a zone whose clocks skip an hour (Berlin, 29 March 2026, 02:00-03:00) and show one twice
// (25 October 2026): a pass reads date-times as the wall times the table holds, in the table text
// as day counts, in its rows and with DatesAsStrings as text.
TEST_F(HotTableTest, DateTimesAreTheWallTimesTheTableHoldsInAZoneWithDaylightSaving)
{
    // The zone applies while the guard lives; the second assert checks that the zone data really
    // skips the spring hour.
    const LocalZone zone("Europe/Berlin");
    ASSERT_TRUE(LocalZone::berlinSkipsItsSpringHour()) << "no zone data for Europe/Berlin";
    struct Case {
        const char* name;
        int id;
        QDate date;
        QTime time;
        QString text;
    };
    const std::vector<Case> cases = {
        {"in the skipped hour", 3, QDate(2026, 3, 29), QTime(2, 30), "2026-03-29 02:30:00"},
        {"in the hour shown twice", 4, QDate(2026, 10, 25), QTime(2, 30, 0, 125), "2026-10-25 02:30:00.125"},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(db.exec(QStringLiteral("INSERT INTO MEASURES (ID, taken) VALUES (%1, '%2')").arg(c.id).arg(c.text)))
            << db.errorString().toStdString();
    // Each iteration starts its own reader, one reading day counts and one reading text.
    for (const bool asText : {false, true}) {
        SCOPED_TRACE(asText ? "as text" : "as day counts");
        DatesAsStrings.store(asText);
        std::shared_ptr<tTableReader> r = startAndWait(QStringLiteral("MEASURES"));
        DatesAsStrings.store(false);
        // Rows come in ID order, so the row with ID n sits at index n-1.
        const QJsonArray rows = QJsonDocument::fromJson(tableText(r)).array();
        ASSERT_EQ(rows.size(), 4) << tableText(r).toStdString();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QJsonValue taken = rows.at(c.id - 1).toObject().value("taken");
            if (asText)
                EXPECT_EQ(taken.toString(), c.text);
            else
                EXPECT_EQ(tDateTimeMs(taken.toDouble(-1)), tDateTimeMs(toTDateTime(c.date, c.time)))
                    << tableText(r).toStdString();
            const std::shared_ptr<const TDBRow> row = r->Get(QString::number(c.id - 1));
            ASSERT_TRUE(row);
            // The row keeps the text form whatever DatesAsStrings was.
            EXPECT_EQ(row->Get(QStringLiteral("taken")), c.text);
        }
        // Stopping every reader lets the next iteration's startAndWait find none and start afresh.
        TableReaders().stopAll();
    }
}

namespace {
// A reader of a table of the test's own, made with its key column; its passes on a connection of
// the scratch database, run first through `onOpen` (a session setting).
std::shared_ptr<tTableReader> ownReader(const ScratchDatabase& db, const QString& table, const QString& kf,
                                        const QString& onOpen = QString())
{
    // The connector runs onOpen on every connection it opens, so a session setting holds again
    // after each reconnect.
    const MariaDbServer server = db.server();
    const QString name = db.name();
    std::shared_ptr<tTableReader> r(newObject<tTableReader>(true));
    r->tn = table;
    r->kf = kf;
    r->setdoJson(true);
    r->setWaitMS(1000);
    r->connector = [server, name, onOpen](const QString& connection) {
        QSqlDatabase d = server.open(connection, name);
        // With no onOpen the connection is used as opened.
        if (!onOpen.isEmpty())
            QSqlQuery(d).exec(onOpen);
        return d;
    };
    return r;
}
} // namespace

TEST_F(HotTableTest, ValuesGoByTheNamesOfTheColumnsTheyCameFromAfterTheTableChanged)
{
    struct Case {
        const char* name;
        QStringList change;
        QByteArray text;
        QString key; // the row's key after the change, by the key column "id"
    };
    const std::vector<Case> cases = {
        {"a column renamed",
         {QStringLiteral("ALTER TABLE KA RENAME COLUMN n TO name")},
         R"([{"id":1234,"name":"alice","s":42}])",
         QStringLiteral("1234")},
        {"a column moved",
         {QStringLiteral("ALTER TABLE KA MODIFY s INT AFTER id")},
         R"([{"id":1234,"s":42,"n":"alice"}])",
         QStringLiteral("1234")},
        {"the table made again with as many columns",
         {QStringLiteral("DROP TABLE KA"), QStringLiteral("CREATE TABLE KA (pin VARCHAR(8), name VARCHAR(20), id INT)"),
          QStringLiteral("INSERT INTO KA VALUES ('1234', 'alice', 42)")},
         R"([{"pin":"1234","name":"alice","id":42}])",
         QStringLiteral("42")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh KA with the same three columns and one row.
        ASSERT_TRUE(db.exec(QStringLiteral("DROP TABLE IF EXISTS KA")));
        ASSERT_TRUE(db.exec(QStringLiteral("CREATE TABLE KA (id INT, n VARCHAR(20), s INT)")));
        ASSERT_TRUE(db.exec(QStringLiteral("INSERT INTO KA VALUES (1234, 'alice', 42)")));
        std::shared_ptr<tTableReader> r = ownReader(db, QStringLiteral("KA"), QStringLiteral("id"));
        r->Start();
        ASSERT_TRUE(waitFor([&] { return r->JsonArray() != nullptr; }));
        // The first table, taken before the change, is the baseline each case departs from.
        ASSERT_EQ(tableText(r), R"([{"id":1234,"n":"alice","s":42}])");
        for (const QString& sql : c.change)
            ASSERT_TRUE(db.exec(sql)) << db.errorString().toStdString();
        // After the change, each value appears under the name of the column it now comes from.
        EXPECT_TRUE(waitFor([&] { return tableText(r) == c.text; })) << tableText(r).toStdString();
        // A few more passes on the statement kept since the change: the names stay right.
        const qint64 passes = r->getLoopCount();
        ASSERT_TRUE(waitFor([&] { return r->getLoopCount() >= passes + 2; }));
        EXPECT_EQ(tableText(r), c.text);
        // In the remade table the id column holds 42, so the row's key becomes "42".
        const std::shared_ptr<const TDBRow> row = r->Get(c.key);
        ASSERT_TRUE(row) << "no row under the key " << c.key.toStdString();
        EXPECT_EQ(row->Get(QStringLiteral("id")), c.key);
        r->Stop();
    }
}

TEST_F(HotTableTest, AReaderPausingLongerThanTheServerKeepsAnIdleConnectionReadsOnQuietly)
{
    // The server lets the reader's connection go after a second without a statement; the reader
    // pauses two between its passes.
    std::shared_ptr<tTableReader> r = ownReader(db, QStringLiteral("SETTINGS"), QStringLiteral("NAME"),
                                                QStringLiteral("SET SESSION wait_timeout = 1"));
    // The 2 s pause is longer than that second, so every pass finds its connection already
    // dropped.
    r->setWaitMS(2000);
    r->Start();
    ASSERT_TRUE(waitFor([&] { return r->JsonArray() != nullptr; }));
    // Only errors from the passes after the first table are counted.
    log.clear();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QString value = QStringLiteral("v%1").arg(i);
        // A new value each round shows that each pass after a pause still reads.
        ASSERT_TRUE(db.exec(QStringLiteral("UPDATE SETTINGS SET VAL = '%1' WHERE NAME = 'volume'").arg(value)));
        EXPECT_TRUE(waitFor(
            [&] {
                const std::shared_ptr<const TDBRow> row = r->Get(QStringLiteral("volume"));
                return row && row->Get(QStringLiteral("VAL")) == value;
            },
            8000ms));
    }
    r->Stop();
    // The dropped connections were replaced without logging any error.
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join(u'\n').toStdString();
}
