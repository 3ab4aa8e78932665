// The table-service client against the fixture that plays the table service on loopback: every
// operation on the wire and its decoded result, the guarded and the pass-through groups when
// the service fails, the side channel with its change notice, and what reaches the log.
#include "services/client/table/txdbservice.h"

#include "core/objects/taobjectlist.h"
#include "core/objects/txlist.h"
#include "core/persistence/xj.h"
#include "core/reflection/reflect.h"
#include "core/tdatetime.h"
#include "logging/deviceinfo/tloginfo.h"
#include "services/client/login/txuser.h"
#include "services/client/table/hotnotice.h"
#include "services/client/ws/twsmessage.h"
#include "tests/support/peers/wsfixture.h"
#include "tests/support/refusingport.h"
#include "tests/support/testfiles.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <functional>

// A row of the USERS table; its PIN is secret.
class tTestUser : public TAO {
    ZR_OBJECT(tTestUser, TAO)
public:
    int ID = 0;
    QString email;
    QString pw;
    QString Name;
    bool Active = false;
    // Read as a day count: Anna's 45413.4375 is 2024-05-01 10:30.
    TDateTime Created;
};

// Level and Notes in kUsersText have no property here, so reading the table has to get past
// members the class lacks.
ZR_REGISTER(tTestUser, "x.test")
{
    c.prop("ID", &tTestUser::ID);
    c.prop("email", &tTestUser::email);
    // The log test below expects neither PIN in any logged text.
    c.prop("pw", &tTestUser::pw).secret();
    c.prop("Name", &tTestUser::Name);
    c.prop("Active", &tTestUser::Active);
    c.prop("Created", &tTestUser::Created);
}

// A row of the DEVICES table.
class tTestDevice : public TAO {
    ZR_OBJECT(tTestDevice, TAO)
public:
    QString MAC;
    QString Name;
    int Owner = 0;
};

// MAC, Name and Owner appear in this order, after AOG, in the aJO texts the UpdateTable rows
// expect.
ZR_REGISTER(tTestDevice, "x.test")
{
    c.prop("MAC", &tTestDevice::MAC);
    c.prop("Name", &tTestDevice::Name);
    c.prop("Owner", &tTestDevice::Owner);
}

// The table client as the managers derive from it, noting what reaches its watcher.
class tTestDB : public txDBService {
    ZR_OBJECT(tTestDB, txDBService)
public:
    // One entry per wscIN call: the event, the message's Kind and fn and its DataString, or the
    // plain string when there is no message.
    struct Seen {
        twcEventType event;
        QString kind, fn, text;
    };
    void wscIN(twcEventType aEvent, twsMessage* aMsg, QString aString) override
    {
        seen.push_back(
            {aEvent, aMsg ? aMsg->Kind : QString(), aMsg ? aMsg->fn : QString(), aMsg ? aMsg->DataString : aString});
        // hotNoticeTable gives a table name only for a change notice, so hot collects just the
        // tables reported as changed.
        if (const std::optional<QString> table = hotNoticeTable(aMsg))
            hot << *table;
        // Forwarding keeps the base class's handling of every event; this override only records.
        txDBService::wscIN(aEvent, aMsg, aString);
    }
    std::vector<Seen> seen;
    QStringList hot;
};

ZR_REGISTER(tTestDB, "x.test")
{}

namespace {
// The pw values of Anna and Bert in kUsersText, searched for in every log text.
const QString kPins[] = {QStringLiteral("pin8Q2z"), QStringLiteral("pin3Xw9")};
// Sent as the bearer token on every request; it must never appear in a log text.
const QString kToken = QStringLiteral("eyJfixture.t0ken.sig");

// What the fixture answers for GetHotTable of USERS: Cleo's row lacks Active, Level and Created,
// and Bert's Notes holds an escaped newline.
const QByteArray kUsersText =
    R"([{"ID":1,"AOG":"7001","email":"anna@example.test","pw":"pin8Q2z","Name":"Anna M\u00FCller","Active":true,"Level":true,)"
    R"("Created":45413.4375,"Notes":"first"},)"
    R"({"ID":2,"AOG":"7002","email":"bert@example.test","pw":"pin3Xw9","Name":"Bert","Active":false,"Level":false,)"
    R"("Created":45414,"Notes":"line one\u000Aline two"},)"
    R"({"ID":3,"AOG":"7003","email":"cleo@example.test","pw":"","Name":"","Notes":""}])";

// A variant result as one line.
QString describe(const QVariant& v)
{
    // Unassigned means the call gave no value at all, as the failed calls do; null means it
    // returned a null, as an update with a text that is no JSON object does.
    if (!v.isValid())
        return QStringLiteral("unassigned");
    if (v.isNull())
        return QStringLiteral("null");
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return QStringLiteral("Boolean ") + (v.toBool() ? "true" : "false");
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QStringLiteral("number %1").arg(v.toLongLong());
    case QMetaType::Double:
        return QStringLiteral("number %1").arg(v.toDouble());
    case QMetaType::QString:
        return QStringLiteral("text ") + v.toString();
    default:
        return QStringLiteral("other ") + v.toString();
    }
}

// Each test loads the fixture's tableservice data and installs a device info for the log; TearDown
// puts back every global setting a test may change, so limits and the token do not leak into later
// tests.
class TableClientTest : public ServiceFixtureTest {
protected:
    void SetUp() override
    {
        ServiceFixtureTest::SetUp();
        ASSERT_TRUE(fixture().load(testDataPath(QStringLiteral("tableservice"))));
        setLogInfo(&deviceInfo);
    }
    void TearDown() override
    {
        // 2000 ms is the connect limit ResponseLimitIsASettingTakenByNewClients expects on entry.
        setServiceConnectLimitMs(2000);
        setTableServiceInactivityLimitMs(DefaultTableInactivityLimitMs);
        setJWTtoken(QString());
        setLogInfo(nullptr);
        ServiceFixtureTest::TearDown();
    }
    // Returns a new client owned by the caller and aimed at the fixture's HTTPS base, or at
    // another base when a test points it at a failing endpoint.
    static std::unique_ptr<tTestDB> client(const QString& uri = fixture().httpsBase())
    {
        return std::unique_ptr<tTestDB>(newService<tTestDB>(uri));
    }
    static std::unique_ptr<tTestDevice> device(const QString& aog, const QString& mac, const QString& name, int owner)
    {
        std::unique_ptr<tTestDevice> d(newObject<tTestDevice>());
        d->setAOGS(aog);
        d->MAC = mac;
        d->Name = name;
        d->Owner = owner;
        return d;
    }
    // The requests the fixture got while `call` ran.
    static QList<FixtureRequest> during(const std::function<void()>& call)
    {
        // Counts the requests before the call, so the slice taken afterward holds only those that
        // arrived while it ran.
        const qsizetype before = fixture().requests().size();
        call();
        return fixture().requests().mid(before);
    }

    // Set as the log's device info in SetUp and removed in TearDown, before this member is
    // destroyed.
    tTestDeviceInfo deviceInfo;
};
} // namespace

TEST_F(TableClientTest, EveryOperationOnTheWire)
{
    const std::unique_ptr<tTestDB> db = client();
    ASSERT_TRUE(db->svc());
    EXPECT_EQ(db->gettimeout(), 0); // the connection's limits apply, see below
    // Text results carry a "text " prefix, so an empty text stays visible next to numeric results
    // in a failure message.
    const auto text = [](const QString& s) { return QStringLiteral("text ") + s; };
    struct Row {
        const char* name;
        std::function<QString()> call;
        QByteArray method, path, query, body;
        QString result;
    };
    const std::vector<Row> rows = {
        {"GetHotTable without a list: the text", [&] { return text(db->GetHotTable("USERS", nullptr)); }, "GET",
         "/DBService/GetHotTable", "atable=USERS", "", text(QString::fromLatin1(kUsersText))},
        {"GetHotTable of a table without rows: the empty array",
         [&] { return text(db->GetHotTable("EMPTY", nullptr)); }, "GET", "/DBService/GetHotTable", "atable=EMPTY", "",
         text("[]")},
        {"GetHotTableCount of a table without rows", [&] { return QString::number(db->GetHotTableCount("EMPTY")); },
         "GET", "/DBService/GetHotTableCount", "atable=EMPTY", "", "0"},
        {"GetHotRow", [&] { return text(db->GetHotRow("DEVICES")); }, "GET", "/DBService/GetHotRow", "atable=DEVICES",
         "",
         text(R"({"ID":1,"AOG":"8001","MAC":"00:11:22:33:44:55","Name":"Amp one","Owner":1,"Registered":45413.4375})")},
        {"GetHotTableCount", [&] { return QString::number(db->GetHotTableCount("USERS")); }, "GET",
         "/DBService/GetHotTableCount", "atable=USERS", "", "3"},
        {"GetHotTableCount of an unknown table", [&] { return QString::number(db->GetHotTableCount("NO PE")); }, "GET",
         "/DBService/GetHotTableCount", "atable=NO%20PE", "", "-1"},
        {"GetTable of every row", [&] { return text(db->GetTable("USERS", "")); }, "POST", "/DBService/GetTable", "",
         R"({"atable":"USERS","asql":""})", text("OK 3 records")},
        {"GetTable with a filter", [&] { return text(db->GetTable("USERS", "email = 'bert@example.test'")); }, "POST",
         "/DBService/GetTable", "", R"({"atable":"USERS","asql":"email = 'bert@example.test'"})", text("OK 1 records")},
        {"GetTable with a filter that matches nothing: empty", [&] { return text(db->GetTable("USERS", "ID = 99")); },
         "POST", "/DBService/GetTable", "", R"({"atable":"USERS","asql":"ID = 99"})", text("")},
        {"GetTableInfo", [&] { return text(db->GetTableInfo("DEVICES")); }, "POST", "/DBService/GetTableInfo", "",
         R"({"atable":"DEVICES"})", text("ID\r\nAOG\r\nMAC\r\nName\r\nOwner\r\nRegistered")},
        {"EchoString", [&] { return text(db->EchoString(QStringLiteral("\u00E9 \"q\" \u2713"))); }, "POST",
         "/DBService/EchoString", "", R"({"Value":"\u00E9 \u0022q\u0022 \u2713"})",
         text(QStringLiteral("\u00E9 \"q\" \u2713"))},
        {"StartHotTable", [&] { return QString::number(db->StartHotTable("USERS", 500, true, false)); }, "POST",
         "/DBService/StartHotTable", "", R"({"atable":"USERS","aWaitMS":500,"aDoJson":true,"adoKill":false})", "1"},
        {"UpdateTable with key field MAC: return field ID, the row's ID as a number",
         [&] {
             // With one field name the facade sends it as the key field aKF, asks for ID back as
             // aRF and posts to UpdateTableRF; the object goes as its JSON text inside the aJO
             // string, AOG first and no ID.
             return describe(
                 db->UpdateTable("DEVICES", device("8101", "00:11:22:33:44:55", "Amp one", 4).get(), "MAC"));
         },
         "POST", "/DBService/UpdateTableRF", "",
         R"({"atable":"DEVICES","aKF":"MAC","aRF":"ID","aJO":"{\u0022AOG\u0022:\u00228101\u0022,\u0022MAC\u0022:)"
         R"(\u002200:11:22:33:44:55\u0022,\u0022Name\u0022:\u0022Amp one\u0022,\u0022Owner\u0022:4}"})",
         "number 1"},
        {"UpdateTable with a return field: a new row's text value",
         [&] {
             // With two field names the first is the return field and the second the key field:
             // aRF Name, aKF MAC.
             return describe(
                 db->UpdateTable("DEVICES", device("8103", "AA:AA:AA:AA:AA:03", "Amp three", 1).get(), "Name", "MAC"));
         },
         "POST", "/DBService/UpdateTableRF", "",
         R"({"atable":"DEVICES","aKF":"MAC","aRF":"Name","aJO":"{\u0022AOG\u0022:\u00228103\u0022,\u0022MAC\u0022:)"
         R"(\u0022AA:AA:AA:AA:AA:03\u0022,\u0022Name\u0022:\u0022Amp three\u0022,\u0022Owner\u0022:1}"})",
         "text Amp three"},
        {"UpdateTable with the row's JSON text",
         [&] {
             // A JSON text is passed through as aJO unchanged; the next row shows that a text that
             // is no object gives null.
             return describe(db->UpdateTable("DEVICES", R"({"MAC":"66:77:88:99:AA:BB","Owner":5})", "Owner", "MAC"));
         },
         "POST", "/DBService/UpdateTableRF", "",
         R"({"atable":"DEVICES","aKF":"MAC","aRF":"Owner","aJO":"{\u0022MAC\u0022:\u002266:77:88:99:AA:BB\u0022,\u0022Owner\u0022:5}"})",
         "number 5"},
        {"UpdateTable with a text that is no JSON object: null",
         [&] { return describe(db->UpdateTable("DEVICES", QStringLiteral("[1]"), "ID", "MAC")); }, "POST",
         "/DBService/UpdateTableRF", "", R"({"atable":"DEVICES","aKF":"MAC","aRF":"ID","aJO":"[1]"})", "null"},
        {"the contract's UpdateTable (return field ID)",
         [&] { return describe(db->svc()->UpdateTable("DEVICES", "MAC", R"({"MAC":"AA:AA:AA:AA:AA:03"})")); }, "POST",
         "/DBService/UpdateTable", "",
         R"({"atable":"DEVICES","aKF":"MAC","aJO":"{\u0022MAC\u0022:\u0022AA:AA:AA:AA:AA:03\u0022}"})", "number 3"},
        {"Sum", [&] { return QString::number(db->svc()->Sum(1.5, 2.25)); }, "GET", "/DBService/Sum", "A=1.5&B=2.25", "",
         "3.75"},
        {"HasWS", [&] { return QString::number(db->svc()->HasWS()); }, "GET", "/DBService/HasWS", "", "", "0"},
        {"WSConnectInfo answered 204: no endpoint",
         [&] {
             // The fixture answers 204 with no body, and WSConnectInfo reports that as false.
             std::unique_ptr<txWSConnectInfo> info(newObject<txWSConnectInfo>());
             return db->svc()->WSConnectInfo(*info) ? QStringLiteral("endpoint") : QStringLiteral("none");
         },
         "GET", "/DBService/WSConnectInfo", "", "", "none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString result;
        // Each row must send exactly one request; a retry or an extra call would show up as a
        // second entry.
        const QList<FixtureRequest> sent = during([&] { result = row.call(); });
        EXPECT_EQ(result, row.result);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].method, row.method);
        EXPECT_EQ(sent[0].path(), row.path);
        EXPECT_EQ(sent[0].query(), row.query);
        EXPECT_EQ(sent[0].body.toStdString(), row.body.toStdString());
    }
    // No row may log an error; empty, -1 and null results are answers, not failures.
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join(u'\n').toStdString();
}

TEST_F(TableClientTest, HotTableFillsAListUnlessTheAnswerIsEmpty)
{
    const std::unique_ptr<tTestDB> db = client();
    std::unique_ptr<txList<tTestUser>> users(newObject<txList<tTestUser>>());
    EXPECT_EQ(db->GetHotTable("USERS", users.get()), QString::fromLatin1(kUsersText));
    ASSERT_EQ(users->Count(), 3);
    // The facade reads the array into the list's elements (a manager synchronises by AOG itself).
    const std::shared_ptr<tTestUser> anna = users->at(0);
    EXPECT_EQ(anna->email, QStringLiteral("anna@example.test"));
    EXPECT_EQ(anna->Name, QStringLiteral("Anna M\u00FCller"));
    EXPECT_EQ(anna->pw, kPins[0]);
    EXPECT_TRUE(anna->Active);
    // Created holds the day count as written, 2024-05-01 10:30.
    EXPECT_DOUBLE_EQ(anna->Created.value, 45413.4375);

    // The service's first answer for a table is empty: the list stays as it is.
    ASSERT_TRUE(fixture().answer("GET", "/DBService/GetHotTable", 200, R"({"value":""})"));
    EXPECT_EQ(db->GetHotTable("USERS", users.get()), QString());
    EXPECT_EQ(users->Count(), 3);
    // The same shared pointer: the empty answer neither cleared nor replaced the elements.
    EXPECT_EQ(users->at(0), anna);
    EXPECT_TRUE(log.errors().isEmpty());

    // A text the list cannot take is an error of the call, and the result is empty.
    ASSERT_TRUE(fixture().answer("GET", "/DBService/GetHotTable", 200, R"({"value":"{\"AOG\":"})"));
    EXPECT_EQ(db->GetHotTable("USERS", users.get()), QString());
    EXPECT_EQ(users->Count(), 3);
    ASSERT_FALSE(log.errors().isEmpty());
    EXPECT_TRUE(
        log.errors().last().startsWith(QStringLiteral("txDBService.GetHotTable = The table USERS could not be read")))
        << log.errors().join(u'\n').toStdString();

    // Rows of nothing, or numbers in the rows' text or beside it, as many as the table's byte cap
    // holds: refused before any becomes an element of the list or a parsed value, and logged as
    // a table over its byte cap is.
    const ServiceAnswerCaps caps = serviceAnswerCaps();
    struct Row {
        const char* name;
        QByteArray prefix, unit, suffix;
        const char* over;
        qint64 cap;
    };
    // The first two rows repeat a unit inside the value text, the third puts the numbers in a
    // member beside it; the message must name elements or scalars, not bytes, so the count cap has
    // to trip first.
    const std::vector<Row> rows = {
        {"rows of nothing", R"({"value":"[)", "{},", R"({}]"})", "elements", caps.tableElements},
        {"numbers for rows", R"({"value":"[)", "0,", R"(0]"})", "scalars", caps.tableScalars},
        {"numbers beside the rows", R"({"value":"[]","more":[)", "0,", "0]}", "scalars", caps.tableScalars},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // fill repeats unit between prefix and suffix up to tableBytes; requiring more than
        // tableBytes minus one unit makes sure the answer really comes close to the byte cap.
        ASSERT_GT(fixture().fill("GET", "/DBService/GetHotTable", caps.tableBytes, row.prefix, row.unit, row.suffix),
                  caps.tableBytes - row.unit.size());
        // Clears the log so that only this row's messages are searched.
        log.clear();
        EXPECT_EQ(db->GetHotTable("USERS", users.get()), QString());
        EXPECT_EQ(users->Count(), 3);
        const QString refused = QStringLiteral("GetHotTable answered more than %1 %2, the cap for tables; the "
                                               "answer is refused")
                                    .arg(row.cap)
                                    .arg(QLatin1String(row.over));
        // This refusal is logged under DBService, not under txDBService.GetHotTable as the
        // unreadable text above was.
        EXPECT_TRUE(log.errors().contains(QStringLiteral("DBService = ") + refused))
            << log.errors().join(u'\n').toStdString();
    }
}

// An object list loads its table through the table service once the services library has
// plugged its loader in: the named table or the element class's, as it is or through the
// annotated-JSON pass. Without a client it says so; a client that goes lets go of the lists.
TEST_F(TableClientTest, ObjectListsLoadTheirTableThroughTheTableService)
{
    installObjectListLoader();
    // The guard unplugs the client and the loader on every exit, a failed ASSERT included, so
    // object lists in later tests never reach this test's client.
    const auto unplug = qScopeGuard([] {
        setObjectListTableService(nullptr);
        setTableListLoader({});
    });
    using tUsers = taObjectList<tTestUser>;
    tUsers alone;
    // The result is empty even for this failure; only the log tells it apart from a successful
    // load.
    EXPECT_EQ(alone.LoadFromServer(QStringLiteral("USERS")), QString());
    EXPECT_EQ(alone.Count(), 0);
    EXPECT_EQ(log.errors(), QStringList {"LoadFromServer = no table service client to load USERS from"});

    std::unique_ptr<tTestDB> db = client();
    setObjectListTableService(db.get());
    // An element with an extra $email-hl member beside its properties; both loading paths must
    // still give Anna's email.
    const QByteArray annotated = R"({"value":"[{\"AOG\":\"7001\",\"email\":\"anna@example.test\",\"$email-hl\":2}]"})";
    struct Row {
        const char* name;
        std::function<QString(tUsers&)> load;
        QByteArray answer; // empty: the fixture's table
        QByteArray table; // asked for
        QStringList emails;
    };
    // With an empty name the list asks for a table named after its element class, here
    // test.tTestUser, which the fixture does not hold; the load still returns an empty text and
    // leaves the list empty.
    const std::vector<Row> rows = {
        {"the named table",
         [](tUsers& l) { return l.LoadFromServer(QStringLiteral("USERS")); },
         {},
         "USERS",
         {"anna@example.test", "bert@example.test", "cleo@example.test"}},
        {"the element class's table, which the service does not have",
         [](tUsers& l) { return l.LoadFromServer(QString()); },
         {},
         "test.tTestUser",
         {}},
        {"an annotated table as it is",
         [](tUsers& l) { return l.LoadFromServer(QStringLiteral("USERS")); },
         annotated,
         "USERS",
         {"anna@example.test"}},
        {"an annotated table through the pass",
         [](tUsers& l) { return l.LoadFromServerAJO(QStringLiteral("USERS")); },
         annotated,
         "USERS",
         {"anna@example.test"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows without an answer come first, so they get the fixture's own table, and the
        // annotated answer set for the third row still holds for the fourth.
        if (!row.answer.isEmpty()) {
            ASSERT_TRUE(fixture().answer("GET", "/DBService/GetHotTable", 200, row.answer));
        }
        tUsers users;
        QString result = QStringLiteral("not called");
        const QList<FixtureRequest> sent = during([&] { result = row.load(users); });
        // A successful load returns an empty text as well.
        EXPECT_EQ(result, QString());
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].path(), QByteArray("/DBService/GetHotTable"));
        EXPECT_EQ(sent[0].query(), "atable=" + row.table);
        QStringList emails;
        for (const tTestUser* u : std::as_const(users.items))
            emails << u->email;
        EXPECT_EQ(emails, row.emails);
    }

    // Destroying the client must clear the loader's pointer to it, so no list is left holding a
    // destroyed client.
    db.reset();
    EXPECT_EQ(objectListTableService(), nullptr);
}

TEST_F(TableClientTest, FailingServicesAreLoggedAndNeverHang)
{
    // Short limits keep the five rows fast; the stalled row's message shows the 800 ms.
    setServiceConnectLimitMs(400);
    setTableServiceInactivityLimitMs(800);
    RefusingPort refusing;
    // Each path gets a dropping, a stalling and a failing variant under /drop, /stall and /fail,
    // so a client whose base ends in one prefix meets that behaviour in every operation below,
    // HasWS included for InitWSC.
    for (const char* path : {"/DBService/GetHotTable", "/DBService/GetTable", "/DBService/UpdateTableRF",
                             "/DBService/GetTableInfo", "/DBService/HasWS"}) {
        ASSERT_TRUE(fixture().drop("*", QByteArray("/drop") + path));
        ASSERT_TRUE(fixture().stall("*", QByteArray("/stall") + path));
        ASSERT_TRUE(
            fixture().answer("*", QByteArray("/fail") + path, 500, R"({"error":{"code":500,"message":"boom"}})"));
    }
    struct Row {
        const char* name;
        QString base;
        QString errorStart;
    };
    // An empty errorStart accepts any message after the name, since this test fixes no text for a
    // dropped connection.
    const std::vector<Row> rows = {
        {"unreachable: nothing listens", QStringLiteral("https://127.0.0.1:%1").arg(refusing.port()),
         "Failed to connect"},
        {"refusing: the connection closes without an answer", fixture().httpsBase() + "/drop", ""},
        {"silent: connects and never answers the handshake",
         QStringLiteral("https://127.0.0.1:%1").arg(fixture().silentPort()), "SSL connection timeout"},
        {"stalled: never sends its answer", fixture().httpsBase() + "/stall", "Time-out: no data for 800 ms"},
        {"a failure inside the service", fixture().httpsBase() + "/fail", "500:Internal Server Error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<tTestDB> db = client(row.base);
        std::unique_ptr<txList<tTestUser>> users(newObject<txList<tTestUser>>());
        const std::unique_ptr<tTestDevice> amp = device("8101", "00:11:22:33:44:55", "Amp one", 1);
        log.clear();
        QElapsedTimer t;
        t.start();
        // GetHotTable, GetTable and both UpdateTable forms log the failure and return an empty or
        // unassigned result; GetTableInfo throws EServiceCall and logs nothing, so six calls give
        // five errors.
        EXPECT_EQ(db->GetHotTable("USERS", users.get()), QString());
        EXPECT_EQ(db->GetTable("USERS", users.get(), QString()), QString());
        EXPECT_EQ(describe(db->UpdateTable("DEVICES", amp.get(), "MAC")), QStringLiteral("unassigned"));
        EXPECT_EQ(describe(db->UpdateTable("DEVICES", QStringLiteral("{}"), "ID", "MAC")),
                  QStringLiteral("unassigned"));
        EXPECT_THROW(db->GetTableInfo("USERS"), EServiceCall);
        db->InitWSC();
        // Six calls, each bounded by the limits (a hang would take far longer).
        EXPECT_LT(t.elapsed(), 6 * 800 + 4000);
        EXPECT_EQ(users->Count(), 0);
        // A failed InitWSC leaves no side channel.
        EXPECT_EQ(db->wsc(), nullptr);

        const QStringList errors = log.errors();
        ASSERT_EQ(errors.size(), 5) << errors.join(u'\n').toStdString();
        const QStringList names = {"txDBService.GetHotTable", "txDBService.GetTable", "UpdateTable", "UpdateTable",
                                   "InitWSC"};
        for (int i = 0; i < 5; ++i) {
            // Errors come in call order, each named for the operation that failed.
            EXPECT_TRUE(errors[i].startsWith(names[i] + QStringLiteral(" = ") + row.errorStart))
                << errors[i].toStdString();
        }
    }
}

TEST_F(TableClientTest, ResponseLimitIsASettingTakenByNewClients)
{
    EXPECT_EQ(serviceConnectLimitMs(), 2000);
    const std::unique_ptr<tTestDB> first = client();
    // A client made before any change takes the 10000 ms default, and its call timeout stays 0, so
    // only the connection's limits apply.
    EXPECT_EQ(first->Connection->inactivityLimitMs, 10000);
    EXPECT_EQ(first->Connection->timeout, 0);
    setTableServiceInactivityLimitMs(700);
    const std::unique_ptr<tTestDB> second = client();
    EXPECT_EQ(second->Connection->inactivityLimitMs, 700);
    // Changing the setting reaches only clients made afterwards; the first keeps 10000.
    EXPECT_EQ(first->Connection->inactivityLimitMs, 10000);
    // Nonsense falls back to the default.
    setTableServiceInactivityLimitMs(-5);
    EXPECT_EQ(tableServiceInactivityLimitMs(), DefaultTableInactivityLimitMs);
}

TEST_F(TableClientTest, SideChannelOnlyWhenTheServiceOffersOne)
{
    struct Row {
        const char* name;
        QByteArray mode;
        QString path; // of the WebSocket connection; empty: none is opened
    };
    const std::vector<Row> rows = {
        {"HasWS false: no side channel, no WSINFO", "off", ""},
        {"the fixture's endpoint", "ws", "/DBServiceWS"},
        {"the fixture's TLS endpoint", "wss", "/DBServiceWS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The mode is "off", "ws" or "wss"; the last two must both lead to the same path.
        ASSERT_TRUE(fixture().wsInfo(row.mode));
        const std::unique_ptr<tTestDB> db = client();
        // Notes the fixture's WebSocket open count before InitWSC, to tell whether this client
        // opened one and which path it used.
        const int opened = fixture().ws().opened;
        log.clear();
        const QList<FixtureRequest> sent = during([&] { db->InitWSC(); });
        EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join(u'\n').toStdString();
        QStringList operations;
        for (const FixtureRequest& r : sent)
            operations << QString::fromUtf8(r.method + ' ' + r.path());
        if (row.path.isEmpty()) {
            // When HasWS says no, WSConnectInfo is not even asked.
            EXPECT_EQ(operations, QStringList {"GET /DBService/HasWS"});
            EXPECT_EQ(db->wsc(), nullptr);
            EXPECT_FALSE(log.has(QStringLiteral("WSINFO")));
            EXPECT_EQ(fixture().ws().opened, opened);
            continue;
        }
        EXPECT_EQ(operations, (QStringList {"GET /DBService/HasWS", "GET /DBService/WSConnectInfo"}));
        ASSERT_TRUE(db->wsc());
        EXPECT_TRUE(db->wsc()->isActive());
        ASSERT_TRUE(db->getWSInfo());
        EXPECT_EQ(db->getWSInfo()->PathName, QStringLiteral("DBServiceWS"));
        EXPECT_EQ(db->getWSInfo()->svc, QStringLiteral("DBService"));
        // wsPaths is indexed by open count, so the entry at the earlier count belongs to the
        // connection this client opened.
        EXPECT_EQ(fixture().wsPaths().value(opened), row.path);
        const QStringList own = log.linesOf(QStringLiteral("tTestDB"));
        // This client's first four log lines, in order: the info, the incoming event and message,
        // then the connect under the client's class name.
        EXPECT_EQ(own.mid(0, 4), (QStringList {"WSINFO", "WSC IN", "MSG IN", QStringLiteral("WSC CONNECT tTestDB")}));

        // The change notice reaches the watcher.
        db->seen.clear();
        // The fixture pushes one change notice for USERS; clearing seen just before leaves only
        // that notice to count.
        ASSERT_EQ(fixture().hot(QStringLiteral("USERS")), 1);
        // The notice arrives asynchronously, so the test waits for it instead of checking at once.
        ASSERT_TRUE(waitFor([&] { return !db->hot.isEmpty(); }));
        EXPECT_EQ(db->hot, QStringList {"USERS"});
        // Exactly one event: the notice must not be recorded twice.
        ASSERT_EQ(db->seen.size(), 1u);
        EXPECT_EQ(db->seen[0].event, twcEventType::ceMsg);
        EXPECT_EQ(db->seen[0].kind, QStringLiteral("mktext"));
        EXPECT_EQ(db->seen[0].fn, QStringLiteral("HOT"));
        EXPECT_EQ(db->seen[0].text, QStringLiteral("USERS"));
        EXPECT_TRUE(log.has(QStringLiteral("MSG IN")));
    }

    // A service that says it has a side channel but reports no endpoint.
    ASSERT_TRUE(fixture().wsInfo("off"));
    ASSERT_TRUE(fixture().answer("GET", "/DBService/HasWS", 200, R"({"value":true})"));
    const std::unique_ptr<tTestDB> db = client();
    log.clear();
    db->InitWSC();
    EXPECT_EQ(db->wsc(), nullptr);
    // HasWS answering true while WSConnectInfo reports nothing is logged once as an error, and no
    // side channel is opened.
    EXPECT_EQ(log.errors(), QStringList {"InitWSC = The service offers a WebSocket but reported no endpoint"});
}

TEST_F(TableClientTest, NoPinOrTokenReachesTheLog)
{
    // Set before the client is made; TearDown clears it again.
    setJWTtoken(kToken);
    const std::unique_ptr<tTestDB> db = client();
    std::unique_ptr<txList<tTestUser>> users(newObject<txList<tTestUser>>());
    ASSERT_FALSE(db->GetHotTable("USERS", users.get()).isEmpty());
    ASSERT_EQ(users->Count(), 3);
    std::unique_ptr<txUser> user(newObject<txUser>());
    ASSERT_TRUE(xjtoObject(db->GetHotRow("USERS"), user.get(), true));
    // The PIN is still read into the object; only what reaches the log must lack it.
    EXPECT_EQ(user->getpw(), kPins[0]);
    user->JWT = kToken;
    // Every request carried the token, so the fixture saw it.
    EXPECT_EQ(fixture().requests().last().values("Authorization"), QByteArrayList {"Bearer " + kToken.toUtf8()});

    // Sends four kinds of log traffic: the list's dump, a message carrying the user, a read of a
    // missing table and an update of the user.
    users->LogList();
    vyrnFor(QStringLiteral("txUser")).Send(QStringLiteral("signed in"), user.get());
    db->GetHotTable("NOPE", users.get());
    db->UpdateTable("USERS", user.get(), "email");
    const std::vector<LogCall> calls = log.calls();
    ASSERT_GE(calls.size(), 5u);
    int objects = 0;
    for (const LogCall& c : calls) {
        // Searches each call's name, its value as text and as a joined list and, for calls with an
        // object, that object's log JSON.
        QStringList texts {c.name, c.value.toString(), c.value.toStringList().join(u'|')};
        if (c.object) {
            texts << xjLog(c.object);
            ++objects;
        }
        for (const QString& t : texts)
            for (const QString& secret : {kPins[0], kPins[1], kToken})
                EXPECT_FALSE(t.contains(secret)) << c.logger.toStdString() << ": " << t.toStdString();
    }
    EXPECT_GE(objects, 4); // the list's items and the user went to the log as redacted JSON
}
