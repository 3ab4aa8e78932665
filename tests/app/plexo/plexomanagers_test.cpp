// The Plexo user and device managers against the table-service fixture (tables of our own
// written per test) and the file and icon service fixture: the records as read and linked, the
// sign-in check, this computer's device, the writes on the wire, a table service that is still
// starting, silent or refusing, a read that fails, the pictures with a dead icon host, the
// refresh thread reading while the UI thread reads, and no PIN in any log record.
#include "tests/app/plexo/plexofixture.h"
#include "app/plexo/tcplexo.h"
#include "app/plexo/tplexothread.h"
#include "tests/support/refusingport.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>
#include <thread>

// makeBoth reads every table, giving 4 users, 2 customers and all 6 link rows, even the links
// naming absent records.
TEST_F(PlexoTest, UsersAreLinkedToCustomersAndDevicesToUsers)
{
    makeBoth();
    ASSERT_EQ(UserMan->getUsers()->Count(), 4);
    ASSERT_EQ(UserMan->getCustomers()->Count(), 2);
    EXPECT_EQ(UserMan->LTUsersDevices()->Count(), 6);
    EXPECT_TRUE(log.has(QStringLiteral("UsersJ = 4")));

    const auto anna = UserMan->GetUser(1), bert = UserMan->GetUser(2), cleo = UserMan->GetUser(3);
    const auto acme = UserMan->GetCustomer(10), solo = UserMan->GetCustomer(11);
    ASSERT_TRUE(anna && bert && cleo && acme && solo);
    EXPECT_EQ(anna->pw, kAnnaPin) << "the PIN is read from the row";
    EXPECT_EQ(anna->firstname, QStringLiteral("Anna"));
    EXPECT_EQ(anna->isadmin, 1);
    EXPECT_EQ(anna->aCustomer, acme);
    EXPECT_TRUE(anna->getisOrgUser()) << "isOrg 1";
    EXPECT_EQ(anna->getorgID(), 10);
    // The display name is the address exactly as stored, case included.
    EXPECT_EQ(anna->getDisplayName(), QStringLiteral("Anna@Acme.test"));
    EXPECT_EQ(bert->aCustomer, solo);
    EXPECT_FALSE(bert->getisOrgUser()) << "isOrg 2 is not an organisation";
    EXPECT_FALSE(cleo->aCustomer) << "customer 99 does not exist";
    EXPECT_EQ(cleo->getorgID(), 0);
    // Anna and user 4 both belong to customer 10.
    EXPECT_EQ(acme->userCount(), 2);
    EXPECT_EQ(acme->getDisplayName(), QStringLiteral("Acme"));
    EXPECT_TRUE(acme->getorg());
    EXPECT_EQ(acme->GetHTML(), QStringLiteral("10 (9110)<BR><b>Acme</b>"));
    EXPECT_EQ(anna->GetHTML(), QStringLiteral("<b>Acme (acme.test)</b><BR>Anna Adler<BR>Anna@Acme.test<BR>"));
    EXPECT_EQ(cleo->GetHTML(), QStringLiteral("!no customer<BR>Cleo Cole<BR>cleo@none.test<BR>"));

    ASSERT_EQ(DeviceMan->getdevices()->Count(), 5);
    struct Row {
        const char* name;
        int id;
        tcDeviceStatus status;
        int users;
        std::shared_ptr<tcuser> registrar;
        std::shared_ptr<tcCustomer> customer;
    };
    // Device 102 lists Bert twice because links 2 and 3 both name him. Device 104 has CUSER 3 but
    // no link, so it is only registered, and customer -1 gives it none. Device -1 gets Anna
    // through link 6.
    const std::vector<Row> rows {
        {"a linked owner: owned", 101, tcOwned, 1, anna, acme},
        {"the same user linked twice: listed twice", 102, tcOwned, 2, bert, solo},
        {"a registering user only: registered", 104, tcReg, 0, cleo, nullptr},
        {"not stored (ID -1): none, though a link names it", -1, tcNone, 1, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto d = DeviceMan->GetDevice(row.id);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->getstatus(), row.status);
        EXPECT_EQ(int(d->users.size()), row.users);
        EXPECT_EQ(d->aUser, row.registrar);
        EXPECT_EQ(d->aCustomer, row.customer);
    }
    EXPECT_EQ(DeviceMan->GetDevice(101)->users.at(0), anna);
    EXPECT_FALSE(DeviceMan->GetDevice(555)) << "no row: none";
}

// The tables may hold an ID twice: a user joins every customer of its ID and takes the first as
// its own; a device's registering user is the first of that ID, and a link names the first
// device of its ID, as a look-up by ID finds them.
TEST_F(PlexoTest, RowsSharingAnIDLinkAsTheFirstOfThemFinds)
{
    // These rows replace SetUp's tables for this test only; the fixture is loaded again from them.
    const QString dir = tables.path();
    ASSERT_TRUE(writeTable(dir, QStringLiteral("USERS"), kUserCols,
                           {QJsonArray {1, "9001", 10, "anna@acme.test", kAnnaPin, "", "Anna", "Adler", 1},
                            QJsonArray {2, "9002", 11, "bert@solo.test", kBertPin, "", "Bert", "Berg", 0},
                            QJsonArray {1, "9003", 11, "anna2@acme.test", kAnna2Pin, "", "Anna", "Zwei", 0}}));
    ASSERT_TRUE(writeTable(dir, QStringLiteral("CUSTOMERS"), kCustomerCols,
                           {QJsonArray {11, "9111", 2, 2, "Solo", "", "", "", "", ""},
                            QJsonArray {10, "9110", 1, 1, "Acme", "", "", "", "", ""},
                            QJsonArray {11, "9112", 1, 2, "Solo again", "", "", "", "", ""}}));
    ASSERT_TRUE(writeTable(dir, QStringLiteral("LINKUsersDevices"), kLinkCols,
                           {QJsonArray {1, "9201", 1, 101}, QJsonArray {2, "9202", 2, 101}}));
    ASSERT_TRUE(writeTable(dir, QStringLiteral("DEVICES"), kDeviceCols,
                           {QJsonArray {101, "9301", 10, 1, 0, "", "", "First", 0, "", QJsonValue(), "m1"},
                            QJsonArray {101, "9302", 10, 2, 0, "", "", "Second", 0, "", QJsonValue(), "m2"}}));
    ASSERT_TRUE(fixture().load(dir));
    makeBoth();

    const tcUsers& users = *UserMan->getUsers();
    const tcCustomers& customers = *UserMan->getCustomers();
    ASSERT_EQ(users.Count(), 3);
    ASSERT_EQ(customers.Count(), 3);
    // at() follows row order: customers 11, 10 and 11 again; users 1, 2 and 1 again.
    const auto solo = customers.at(0), acme = customers.at(1), soloAgain = customers.at(2);
    const auto anna = users.at(0), bert = users.at(1), anna2 = users.at(2);
    EXPECT_EQ(anna->aCustomer, acme);
    EXPECT_EQ(bert->aCustomer, solo) << "the first customer of ID 11";
    EXPECT_EQ(anna2->aCustomer, solo);
    const auto members = [](const tcCustomer& c) {
        QStringList emails;
        for (const auto& u : c.users)
            emails << u.lock()->email;
        return emails;
    };
    // Solo's members are Bert and the second ID-1 user, in user list order.
    EXPECT_EQ(members(*solo), QStringList({QStringLiteral("bert@solo.test"), QStringLiteral("anna2@acme.test")}));
    EXPECT_EQ(members(*soloAgain), members(*solo)) << "in both customers of the ID, in list order";
    EXPECT_EQ(members(*acme), QStringList({QStringLiteral("anna@acme.test")}));

    const tcDevices& devices = *DeviceMan->getdevices();
    ASSERT_EQ(devices.Count(), 2);
    const tcDevice* first = devices[0];
    const tcDevice* second = devices[1];
    EXPECT_EQ(first->aUser, anna) << "the first user of ID 1";
    EXPECT_EQ(first->aCustomer, acme);
    EXPECT_EQ(second->aUser, bert);
    // Both links name ID 101, so only the first row gets them and the second row stays without
    // users.
    ASSERT_EQ(first->users.size(), 2u) << "links name the first device of an ID";
    EXPECT_EQ(first->users[0], anna);
    EXPECT_EQ(first->users[1], bert);
    EXPECT_TRUE(second->users.empty());
}

TEST_F(PlexoTest, SignInComparesTheAddressWithoutCaseAndThePinExactly)
{
    makeBoth();
    struct Row {
        const char* name;
        QString email, pin;
        bool ok;
    };
    // User 4's PIN fails because Anna (ID 1), the first user with that address, is the only one
    // compared. A PIN that differs in case, length or trailing space fails.
    const std::vector<Row> rows {
        {"address in other case, right PIN", QStringLiteral("ANNA@acme.TEST"), kAnnaPin, true},
        {"right address, PIN in other case", QStringLiteral("anna@acme.test"), kAnnaPin.toUpper(), false},
        {"wrong PIN", QStringLiteral("anna@acme.test"), kBertPin, false},
        {"the PIN of a second user with the same address is never compared", QStringLiteral("anna@acme.test"),
         kAnna2Pin, false},
        {"PIN with a trailing space", QStringLiteral("anna@acme.test"), kAnnaPin + u' ', false},
        {"PIN cut short", QStringLiteral("anna@acme.test"), kAnnaPin.left(6), false},
        {"empty PIN", QStringLiteral("anna@acme.test"), QString(), false},
        {"another user's own PIN", QStringLiteral("bert@solo.test"), kBertPin, true},
        {"unknown address", QStringLiteral("nobody@acme.test"), kAnnaPin, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UserMan->checkPW(row.email, row.pin), row.ok);
    }
    EXPECT_EQ(UserMan->GetUser(QStringLiteral("ANNA@ACME.TEST"))->ID, 1) << "the first in list order";
    // The static form refuses a null user.
    EXPECT_FALSE(tcUserMan::CheckPW(nullptr, kAnnaPin));
}

TEST_F(PlexoTest, GetDeviceIsExactAndAnEmptyTextMeansThisComputer)
{
    makeBoth();
    struct Row {
        const char* name;
        QString mac;
        int id; // 0: none
    };
    // The empty text finds row 101 through thisMac, not row 106, whose MAC is empty. MACs are
    // compared exactly, so only 104's lower-case address matches in lower case.
    const std::vector<Row> rows {
        {"exact", QStringLiteral("AA:BB:CC:00:00:02"), 102},
        {"other case is another address", QStringLiteral("aa:bb:cc:00:00:02"), 0},
        {"stored in lower case, asked in lower case", QStringLiteral("aa:bb:cc:00:00:04"), 104},
        {"empty: this computer's address, not the row without one", QString(), 101},
        {"unknown", QStringLiteral("AA:BB:CC:00:00:99"), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto d = DeviceMan->GetDevice(row.mac);
        EXPECT_EQ(d ? d->ID : 0, row.id);
    }
    EXPECT_TRUE(log.has(QStringLiteral("Looking for = ") + thisMac));
    const auto self = DeviceMan->GetThisDevice();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->ID, 101);
    EXPECT_EQ(DeviceMan->getThisDevice(), self);
    // GetThisDevice found row 101, so it sent no registration.
    EXPECT_TRUE(writes().isEmpty()) << "a listed device is not registered again";
    DeviceMan->GetAll();
    // After GetAll, getThisDevice is null; the write test relies on this.
    EXPECT_FALSE(DeviceMan->getThisDevice()) << "a read forgets this computer's device";
}

TEST_F(PlexoTest, WritesSendTheRowWithItsKeyAndReturnField)
{
    makeBoth();
    const auto anna = UserMan->GetUser(1);
    const auto jsonOf = [](const FixtureRequest& q) { return QJsonDocument::fromJson(q.body).object(); };

    // This computer again: the listed row is updated by its address.
    ASSERT_TRUE(fixture().clear());
    // A user and an empty address register this computer. The row is keyed by mac and returns its
    // ID.
    EXPECT_TRUE(DeviceMan->RegisterDevice(anna.get(), QString()));
    QList<FixtureRequest> w = writes();
    ASSERT_EQ(w.size(), 1);
    QJsonObject a = jsonOf(w[0]);
    EXPECT_EQ(a.value("atable").toString(), QStringLiteral("DEVICES"));
    EXPECT_EQ(a.value("aKF").toString(), QStringLiteral("mac"));
    EXPECT_EQ(a.value("aRF").toString(), QStringLiteral("ID"));
    // aJO holds the row as a JSON string inside the body, so it is parsed a second time.
    QJsonObject row = QJsonDocument::fromJson(a.value("aJO").toString().toUtf8()).object();
    EXPECT_EQ(row.value("mac").toString(), thisMac);
    EXPECT_EQ(row.value("CUSER").toInt(), 1);
    EXPECT_EQ(row.value("name").toString(), QStringLiteral("bench-01"));
    EXPECT_EQ(row.value("ID").toInt(), 101);
    EXPECT_TRUE(row.value("info").toString().contains(QStringLiteral("bench-01")))
        << row.value("info").toString().toStdString();
    EXPECT_TRUE(log.has(QStringLiteral("REgisterDevive = 101")));

    // A new address: a new row, whose new ID comes back.
    ASSERT_TRUE(fixture().clear());
    // The expected 107 is one above the highest ID in DEVICES, 106.
    EXPECT_TRUE(DeviceMan->RegisterDevice(QStringLiteral("AA:BB:CC:00:00:09"), QStringLiteral("amp"),
                                          QStringLiteral("Amp nine"), QStringLiteral("127.0.0.9"), nullptr));
    EXPECT_TRUE(log.has(QStringLiteral("REgisterDevive = 107")))
        << log.lines().filter(QStringLiteral("REgister")).join(u'\n').toStdString();
    EXPECT_FALSE(DeviceMan->GetDevice(QStringLiteral("AA:BB:CC:00:00:09"))) << "the list is not read again";

    // Owner and update: keyed by ID.
    ASSERT_TRUE(fixture().clear());
    const auto four = DeviceMan->GetDevice(104);
    // The owner is changed on the held record as well as sent, keyed by ID.
    EXPECT_TRUE(DeviceMan->SetDeviceOwner(anna, four.get()));
    EXPECT_EQ(four->CUSER, 1);
    EXPECT_EQ(four->aUser, anna);
    w = writes();
    ASSERT_EQ(w.size(), 1);
    a = jsonOf(w[0]);
    EXPECT_EQ(a.value("aKF").toString(), QStringLiteral("ID"));
    EXPECT_EQ(a.value("aRF").toString(), QStringLiteral("ID"));
    EXPECT_EQ(QJsonDocument::fromJson(a.value("aJO").toString().toUtf8()).object().value("CUSER").toInt(), 1);

    // A user's row carries its PIN to the service only.
    ASSERT_TRUE(fixture().clear());
    EXPECT_TRUE(UserMan->UpdateUser(anna.get()));
    w = writes();
    ASSERT_EQ(w.size(), 1);
    a = jsonOf(w[0]);
    EXPECT_EQ(a.value("atable").toString(), QStringLiteral("USERS"));
    EXPECT_EQ(a.value("aKF").toString(), QStringLiteral("ID"));
    // The PIN does go out in the body; the fixture's watch still keeps it out of every log record.
    EXPECT_EQ(QJsonDocument::fromJson(a.value("aJO").toString().toUtf8()).object().value("pw").toString(), kAnnaPin);

    // Without this computer's device the owner and update operations refuse.
    DeviceMan->GetAll();
    EXPECT_FALSE(DeviceMan->UpdateDevice(nullptr));
    EXPECT_TRUE(log.errors().contains(QStringLiteral("fThisdevice not assigned")));
    EXPECT_FALSE(DeviceMan->SetDeviceOwner(anna, nullptr));
    EXPECT_TRUE(log.errors().contains(QStringLiteral("Thisdevice not found")));

    // A null answer and a failing service give false.
    ASSERT_TRUE(fixture().answer("POST", "/DBService/UpdateTableRF", 200, R"({"value":null})"));
    EXPECT_FALSE(DeviceMan->RegisterDevice(anna.get(), QString()));
    EXPECT_FALSE(DeviceMan->UpdateDevice(four.get()));
    EXPECT_FALSE(UserMan->UpdateUser(anna.get()));
    ASSERT_TRUE(fixture().answer("POST", "/DBService/UpdateTableRF", 500, "{\"error\":\"down\"}"));
    const int errorsBefore = int(log.errors().size());
    EXPECT_FALSE(DeviceMan->RegisterDevice(anna.get(), QString()));
    EXPECT_FALSE(DeviceMan->SetDeviceOwner(anna, four.get()));
    EXPECT_GT(int(log.errors().size()), errorsBefore);
}

TEST_F(PlexoTest, AnEmptyFirstAnswerIsAskedAgain)
{
    // The second limit is raised from SetUp's 600 so that five empty answers and their retries
    // fit.
    setPlexoReadLimits({50, 2000});
    // The first five answers are empty, as from a service whose readers are still starting:
    // the users are asked again until their rows come.
    ASSERT_TRUE(fixture().answer("GET", "/DBService/GetHotTable", 200, R"({"value":""})", {}, 5));
    // The count 5 makes only the first five GetHotTable answers empty; the rows come after that.
    makeBoth();
    EXPECT_EQ(UserMan->getUsers()->Count(), 4);
    EXPECT_EQ(UserMan->getCustomers()->Count(), 2);
    EXPECT_EQ(DeviceMan->getdevices()->Count(), 5);
    EXPECT_EQ(UserMan->GetUser(1)->aCustomer, UserMan->GetCustomer(10));
}

TEST_F(PlexoTest, AServiceThatNeverAnswersRowsLeavesTheListsEmptyWithinTheLimits)
{
    // With 500 ms instead of SetUp's 3000, each way of failing finishes within the 6 s bound
    // below.
    setTableServiceInactivityLimitMs(500);
    RefusingPort refusing;
    struct Row {
        const char* name;
        std::function<bool()> arrange;
        QString uri;
    };
    const std::vector<Row> rows {
        {"always empty", [] { return fixture().answer("GET", "/DBService/GetHotTable", 200, R"({"value":""})"); },
         fixture().httpsBase()},
        {"silent", [] { return fixture().stall("*", "/DBService/GetHotTable"); }, fixture().httpsBase()},
        {"refusing", [] { return true; }, QStringLiteral("https://127.0.0.1:%1").arg(refusing.port())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fixture().clear());
        ASSERT_TRUE(row.arrange());
        QElapsedTimer t;
        t.start();
        auto users = manager<tcUserMan>(row.uri);
        auto devs = manager<tcDeviceMan>(row.uri);
        EXPECT_LT(t.elapsed(), 6000);
        EXPECT_EQ(users->getUsers()->Count(), 0);
        EXPECT_EQ(devs->getdevices()->Count(), 0);
        EXPECT_FALSE(users->checkPW(QStringLiteral("anna@acme.test"), kAnnaPin));
        bool noted = false;
        for (const QString& line : log.lines())
            noted = noted || line.startsWith(QStringLiteral("init = USERS")) ||
                line.startsWith(QStringLiteral("GetAll = USERS"));
        // The failure must be logged under either the init or the GetAll heading for USERS.
        EXPECT_TRUE(noted) << log.lines().join(u'\n').toStdString();
    }
}

TEST_F(PlexoTest, AFailedReadLeavesTheListsAndAVanishedCustomerIsUnlinked)
{
    makeBoth();
    const auto anna = UserMan->GetUser(1);
    const auto acme = UserMan->GetCustomer(10);
    const TObject* firstUser = (*UserMan->getUsers())[0];

    // The first body has rows lacking most columns, and the second is not JSON. Both reads fail
    // and keep the same record objects, down to the first user's pointer.
    for (const char* broken : {R"({"value":"[{\"ID\":1}]"})", R"({"value":"not json"})"}) {
        SCOPED_TRACE(broken);
        ASSERT_TRUE(fixture().answer("GET", "/DBService/GetHotTable", 200, broken));
        EXPECT_FALSE(UserMan->GetAll());
        EXPECT_FALSE(DeviceMan->GetAll());
        EXPECT_EQ(UserMan->getUsers()->Count(), 4);
        EXPECT_EQ((*UserMan->getUsers())[0], firstUser);
        EXPECT_EQ(UserMan->getCustomers()->Count(), 2);
        EXPECT_EQ(DeviceMan->getdevices()->Count(), 5);
        EXPECT_EQ(anna->aCustomer, acme);
    }

    // Acme leaves the customers: its users lose the link; what a holder kept stays valid.
    QTemporaryDir other;
    ASSERT_TRUE(writeTables(other.path(), false));
    ASSERT_TRUE(fixture().load(other.path()));
    // The canned broken answer from the loop must no longer apply, since the next read has to
    // succeed.
    ASSERT_TRUE(fixture().clear());
    EXPECT_TRUE(UserMan->GetAll());
    EXPECT_EQ(UserMan->getCustomers()->Count(), 1);
    EXPECT_FALSE(UserMan->GetCustomer(10));
    EXPECT_FALSE(anna->aCustomer);
    EXPECT_FALSE(anna->getisOrgUser());
    // The shared_ptr held since the start keeps Acme alive with its two users after the list drops
    // it.
    EXPECT_EQ(acme->orgname, QStringLiteral("Acme")) << "the held record lives on";
    EXPECT_EQ(acme->userCount(), 2);
}

TEST_F(PlexoTest, PicturesComeFromTheIconSetWithFallbacks)
{
    makeBoth();
    const auto anna = UserMan->GetUser(1), bert = UserMan->GetUser(2), cleo = UserMan->GetUser(3);
    ASSERT_TRUE(UserMan->icBlankUser && UserMan->icBlankCustomer && UserMan->icOrg && UserMan->icNotOrg &&
                UserMan->icEdit && UserMan->icAdmin);
    ASSERT_TRUE(anna->icon);
    // The icon name and server file name both come from the picture's place in the set,
    // users/1.jpg.
    EXPECT_EQ(anna->icIconName, QStringLiteral("users-1-jpg"));
    EXPECT_EQ(anna->icServerFN, QStringLiteral("users\\1.jpg"));
    EXPECT_TRUE(QFileInfo(anna->icon->fn).isFile()) << "cached";
    // The picture is cached below the test's home directory.
    EXPECT_TRUE(anna->icon->fn.startsWith(home.path()));
    EXPECT_EQ(bert->icon, UserMan->icBlankUser) << "no picture on the service";
    EXPECT_FALSE(cleo->icon) << "a user with an avatar address gets none";
    EXPECT_EQ(UserMan->GetCustomer(10)->icon, UserMan->icBlankCustomer);
    // Customer 11 gets a name even though the set holds no file for it.
    EXPECT_EQ(UserMan->GetCustomer(11)->icIconName, QStringLiteral("customers-11-jpg"));
}

TEST_F(PlexoTest, ASilentIconHostCostsOneTimeOut)
{
    // The listing answers; every icon comes one byte in five seconds, past the download's
    // inactivity limit.
    FsFixtureProcess stalling;
    // The stalling fixture shares the icon store but not the files and CA directories.
    stalling.setMisbehaviour({QStringLiteral("--icon-drip-ms"), QStringLiteral("5000")});
    ASSERT_TRUE(stalling.start(s_icons->filePath(QStringLiteral("files-stall")),
                               s_icons->filePath(QStringLiteral("ca-stall")),
                               s_icons->filePath(QStringLiteral("store"))))
        << stalling.errorString().toStdString();
    QTemporaryDir caDir;
    const QString ca = caDir.filePath(QStringLiteral("ca.pem"));
    // A bundle of its own, because the suite's bundle trusts only s_fs's CA, not this fixture's.
    ASSERT_TRUE(writeFile(ca, readFile(fixture().caFile()) + '\n' + readFile(stalling.caFile())));
    setHttpCaFile(ca);
    useIcons(stalling);

    QElapsedTimer t;
    t.start();
    UserMan = manager<tcUserMan>(fixture().httpsBase()).release();
    const qint64 took = t.elapsed();
    EXPECT_EQ(UserMan->getUsers()->Count(), 4) << "the users are read all the same";
    // One icon download's inactivity limit (2 s), not one per icon and user.
    EXPECT_LT(took, 4500);
    // User 1's picture never arrives, and exactly one "Plexo pictures" note is logged for the
    // whole read.
    EXPECT_FALSE(UserMan->GetUser(1)->icon);
    int notes = 0;
    for (const QString& e : log.lines())
        notes += e.contains(QStringLiteral("Plexo pictures")) ? 1 : 0;
    EXPECT_EQ(notes, 1) << log.lines().join(u'\n').toStdString();
}

TEST_F(PlexoTest, TheRefreshThreadReadsWhileTheUiThreadReads)
{
    makeBoth();
    // The calls follow the order the thread needs: create, AfterConstruction, the 1 ms wait, then
    // Start.
    std::unique_ptr<tPlexoThread> thread(new tPlexoThread(true));
    thread->create();
    thread->AfterConstruction();
    thread->setWaitMS(1);
    thread->Start();
    std::atomic<int> checks {0};
    QElapsedTimer t;
    t.start();
    // For 1.5 s the test thread signs in and reads device 102 while the refresh thread keeps
    // reading the lists again.
    while (t.elapsed() < 1500) {
        EXPECT_TRUE(UserMan->checkPW(QStringLiteral("anna@acme.test"), kAnnaPin));
        {
            // A record's fields change in place on a refresh: readers hold the lists' lock.
            std::lock_guard lock(plexoLock());
            if (const auto d = DeviceMan->GetDevice(102)) {
                EXPECT_EQ(d->getstatus(), tcOwned);
            }
        }
        ++checks;
    }
    thread->Stop();
    // More than one loop shows the refresh ran several times during the UI thread's reads.
    EXPECT_GT(thread->getLoopCount(), 1);
    EXPECT_GT(checks.load(), 0);
}

TEST_F(PlexoTest, TheFallbackPicturesAreTheBlankUserAndBlankOrganisationIcons)
{
    makeBoth();
    ASSERT_TRUE(UserMan->icBlankUser && UserMan->icBlankCustomer && UserMan->icNotOrg && UserMan->icOrg);
    // The fallbacks are ui/nouser.svg and ui/noorg.svg, written by SetUpTestSuite.
    EXPECT_TRUE(UserMan->icBlankUser->fn.endsWith(QStringLiteral("/PlexoSystem/ui/nouser.svg")))
        << UserMan->icBlankUser->fn.toStdString();
    EXPECT_TRUE(UserMan->icBlankCustomer->fn.endsWith(QStringLiteral("/PlexoSystem/ui/noorg.svg")))
        << UserMan->icBlankCustomer->fn.toStdString();
    // Not the person and organisation icons, which mark the kind of a user that has a picture.
    const auto bert = UserMan->GetUser(2);
    EXPECT_EQ(bert->icon, UserMan->icBlankUser);
    EXPECT_NE(bert->icon, UserMan->icNotOrg);
    EXPECT_EQ(UserMan->GetCustomer(11)->icon, UserMan->icBlankCustomer);
    EXPECT_NE(UserMan->GetCustomer(11)->icon, UserMan->icOrg);
}

TEST_F(PlexoTest, PathsOfTheApplicationFiles)
{
    makeBoth();
    const QString app = UserMan->getAppName();
    ASSERT_FALSE(app.isEmpty());
    const auto anna = UserMan->GetUser(1);
    struct Row {
        const char* name;
        QString path, expected;
    };
    // Paths use backslashes. 101 is this computer's device ID, and the user's folder is the
    // address as stored, case included.
    const std::vector<Row> rows {
        {"the application's", UserMan->ffn(false, true, "a.json"), "AppFiles\\" + app + "\\a.json"},
        {"the application's on this computer", UserMan->ffn(true, true, "a.json"),
         "deviceFiles\\101\\" + app + "\\a.json"},
        {"shared by applications", UserMan->ffn(false, false, "a.json"), "AppFiles\\a.json"},
        {"this computer's", UserMan->ffn(true, false, "a.json"), "deviceFiles\\101\\a.json"},
        {"the user's", UserMan->ffn(anna.get(), false, false, "a.json"), "userFiles\\Anna@Acme.test\\a.json"},
        {"the user's for the application", UserMan->ffn(anna.get(), false, true, "a.json"),
         "userFiles\\Anna@Acme.test\\" + app + "\\a.json"},
        {"the user's on this computer", UserMan->ffn(anna.get(), true, false, "a.json"),
         "userFiles\\Anna@Acme.test\\101\\a.json"},
        {"the user's for the application on this computer", UserMan->ffn(anna.get(), true, true, "a.json"),
         "userFiles\\Anna@Acme.test\\101\\" + app + "\\a.json"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.path, row.expected);
    }

    // An address from the table that would name another folder gives no path at all.
    for (const QString& email : {QStringLiteral("..\\..\\x"), QStringLiteral("a/b@c.test"), QStringLiteral("C:x"),
                                 QStringLiteral(".."), QString()}) {
        SCOPED_TRACE(email.toStdString());
        std::unique_ptr<tcuser> odd(newObject<tcuser>());
        odd->email = email;
        EXPECT_TRUE(UserMan->ffn(odd.get(), false, true, "a.json").isEmpty());
        // Writing refuses the same addresses, so nothing is stored for them.
        EXPECT_FALSE(UserMan->SetAppuserJson(odd.get(), "a.json", QStringLiteral("{}"), false));
    }
}

TEST_F(PlexoTest, ApplicationFilesGoToTheFileServiceAndBack)
{
    makeBoth();
    ASSERT_NE(UserMan->fs(), nullptr);
    UserMan->fs()->setTimeout(10000); // the transfers, not the client's inactivity limit, are checked
    const QString app = UserMan->getAppName();
    const auto anna = UserMan->GetUser(1);
    const QString files = s_icons->filePath(QStringLiteral("files"));

    // The object form writes the object as JSON and reads it back into another.
    std::unique_ptr<tcPlexo> saved(newObject<tcPlexo>());
    // Both fields are set to non-default values so the read back can show it restored them.
    saved->uri = QStringLiteral("https://127.0.0.1:1/xs");
    saved->ThreadMS = 1234;
    ASSERT_TRUE(UserMan->SetAppJson(QStringLiteral("plexo.json"), saved.get(), false));
    // The file lands under files/AppFiles/<app> on the fixture's served tree.
    EXPECT_TRUE(QFileInfo(files + "/AppFiles/" + app + "/plexo.json").isFile());
    std::unique_ptr<tcPlexo> read(newObject<tcPlexo>());
    ASSERT_TRUE(UserMan->GetAppJson(QStringLiteral("plexo.json"), read.get(), false));
    EXPECT_EQ(read->uri, saved->uri);
    EXPECT_EQ(read->ThreadMS, 1234);

    // The user's file on this computer, from the text form to the object form.
    ASSERT_TRUE(
        UserMan->SetAppuserJson(anna.get(), QStringLiteral("p.json"), QStringLiteral("{\"ThreadMS\":77}"), true));
    // The double space before "=" is how the line is logged.
    EXPECT_TRUE(log.has("saving to  = userFiles\\Anna@Acme.test\\101\\" + app + "\\p.json"))
        << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo(files + "/userFiles/Anna@Acme.test/101/" + app + "/p.json").isFile());
    ASSERT_TRUE(UserMan->GetAppUserJson(anna.get(), QStringLiteral("p.json"), read.get(), true));
    EXPECT_EQ(read->ThreadMS, 77);
    // The text form returns the stored text unchanged.
    EXPECT_EQ(UserMan->GetAppUserJson(anna.get(), QStringLiteral("p.json"), true), QStringLiteral("{\"ThreadMS\":77}"));

    // A record with a PIN goes to the service without it; the log's "Json" line is redacted too.
    ASSERT_TRUE(UserMan->SetAppuserJson(anna.get(), QStringLiteral("me.json"), anna.get(), false));
    const QByteArray stored = readFile(files + "/userFiles/Anna@Acme.test/" + app + "/me.json");
    EXPECT_TRUE(stored.contains("Anna@Acme.test")) << stored.toStdString();
    // The stored file holds the address but not the PIN.
    EXPECT_FALSE(stored.contains(kAnnaPin.toUtf8())) << stored.toStdString();
    bool logged = false;
    for (const QString& line : log.lines())
        logged =
            logged || (line.startsWith(QStringLiteral("Json = ")) && line.contains(QStringLiteral("Anna@Acme.test")));
    EXPECT_TRUE(logged);

    // A file that is not there reads nothing, and leaves the object as it was.
    EXPECT_FALSE(UserMan->GetAppJson(QStringLiteral("missing.json"), read.get(), false));
    // The failed read leaves ThreadMS at the 77 read before.
    EXPECT_EQ(read->ThreadMS, 77);
}

TEST_F(PlexoTest, LogAllListsTheCustomersWithTheirUsersAndIcons)
{
    makeBoth();
    // Anna's namesake (ID 4) without a picture of any kind.
    UserMan->GetUser(4)->icon = nullptr;
    log.clear();
    UserMan->LogAll();
    // The manager's own records (the fixture's watch writes JSON, which the engine notes).
    const QStringList lines = log.linesOf(QStringLiteral("tcUserMan"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Customers = 2"))) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Users = 4")));
    const auto at = [&](const QString& prefix) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(prefix))
                return i;
        return -1;
    };
    const int acme = at(QStringLiteral("Acme (2)")), anna = at(QStringLiteral(" >Anna@Acme.test")),
              zwei = at(QStringLiteral(" >anna@acme.test")), solo = at(QStringLiteral("Solo (1)")),
              bert = at(QStringLiteral(" >bert@solo.test"));
    ASSERT_TRUE(acme >= 0 && anna >= 0 && zwei >= 0 && solo >= 0 && bert >= 0) << lines.join(u'\n').toStdString();
    // Acme with its two users comes before Solo with Bert; each user's line is followed by its
    // icon line.
    EXPECT_TRUE(acme < anna && anna < zwei && zwei < solo && solo < bert) << "each customer, then its users";
    EXPECT_EQ(lines.value(anna + 1), UserMan->GetUser(1)->icon->fn) << "the user's icon's cache file";
    EXPECT_EQ(lines.value(zwei + 1), QStringLiteral("No Icon"));
    EXPECT_TRUE(log.errors().contains(QStringLiteral("No Icon")));
    EXPECT_EQ(lines.last(), QStringLiteral("Icons = %1").arg(UserMan->icons()->Icons().size()));
    // The records go along as objects; the watch of the fixture checks them for PINs.
    int withObject = 0;
    for (const FacadeLog::Record& r : log.records())
        withObject += r.object && r.logger == QStringLiteral("tcUserMan") ? 1 : 0;
    // Two customers and three users (Anna, user 4 and Bert) carry objects; Cleo has no customer
    // and is left out.
    EXPECT_EQ(withObject, 2 + 3);
    EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("cleo@none.test"))) << "a user of no customer is not listed";
}

TEST_F(PlexoTest, UpdateIconUploadsThePictureBelowTheIconSetsFolder)
{
    // The icon set on the fixture's writable area, so that the upload lands.
    QString filesRoot = s_fs->iconRoot();
    // iconRoot ends in "icons"; chopping those 5 characters and adding "files" points at the
    // writable sibling. For example, ".../icons" becomes ".../files".
    filesRoot.chop(QStringLiteral("icons").size());
    filesRoot += QStringLiteral("files");
    setIconServerRoot(filesRoot);
    makeBoth();
    // The file client's own 100 ms inactivity limit is not what this test checks: a busy machine
    // can keep the fixture quiet that long.
    ASSERT_NE(UserMan->fs(), nullptr);
    UserMan->fs()->setTimeout(10000);
    // The upload goes through the icon set's own client: the same holds for its limit.
    ASSERT_NE(UserMan->icons(), nullptr);
    UserMan->icons()->setTimeout(10000);
    const QString picture = home.path() + QStringLiteral("/bert.jpg");
    ASSERT_TRUE(writeFile(picture, jpeg(qRgb(10, 200, 10))));

    const auto bert = UserMan->GetUser(2);
    EXPECT_TRUE(UserMan->UpdateIcon(bert.get(), picture)) << log.errors().join(u'\n').toStdString();
    // The user's picture goes to PlexoSystem/users/<ID>.jpg; customer 11's goes to
    // customers/11.jpg.
    const QString landed = s_icons->filePath(QStringLiteral("files/PlexoSystem/users/2.jpg"));
    EXPECT_TRUE(QFileInfo(landed).isFile());
    EXPECT_EQ(readFile(landed), readFile(picture));

    EXPECT_TRUE(UserMan->UpdateIcon(UserMan->GetCustomer(11).get(), picture)) << log.errors().join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo(s_icons->filePath(QStringLiteral("files/PlexoSystem/customers/11.jpg"))).isFile());

    // Only users and customers have a picture; the icon store itself is read-only.
    std::unique_ptr<tcEntity> other(newObject<tcEntity>());
    EXPECT_FALSE(UserMan->UpdateIcon(other.get(), picture));
    // Back on the read-only store root, the same upload fails.
    setIconServerRoot(s_fs->iconRoot());
    EXPECT_FALSE(UserMan->UpdateIcon(bert.get(), picture));
}
