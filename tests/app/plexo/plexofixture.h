/*
 * Suite set-up builds one icon tree in a temporary directory, starts the file and icon service
 * fixture on it and writes a CA bundle that trusts both fixtures. Each test's SetUp then points
 * HTTP, the icon paths and the log info at these, installs the PIN watch, and reads this
 * computer's MAC from DesktopFacts. It must read the MAC before writeTables, because one DEVICES
 * row carries that MAC. Tests create the global UserMan and DeviceMan through makeBoth or manager.
 * TearDown checks every log text and every watched object for a PIN, then deletes both managers
 * and restores each global setting SetUp or useIcons changed.
 */
#pragma once
// Plexo fixture: the Plexo set-up shared by the managers' and the sign-in window's tests.
// Tables of our own with every member of each record (users of an organisation and of none,
// customers, links, devices), the fixture PINs, the Plexo icon set with its fallback icons and one
// user's picture on the file and icon service fixture, this computer as the device facts give it,
// and a log watch that fails the test when any record carries a fixture PIN.
#include "app/plexo/plexoread.h"
#include "app/plexo/tcdeviceman.h"
#include "app/plexo/tcuserman.h"

#include "core/io/httptransfer.h"
#include "core/persistence/xj.h"
#include "logging/deviceinfo/tloginfo.h"
#include "services/client/icons/txicons.h"
#include "services/client/icons/xpi.h"
#include "tests/support/peers/fsfixture.h"
#include "tests/support/pictures.h"
#include "tests/support/peers/suitefixture.h"
#include "tests/support/peers/wsfixture.h"
#include "tests/support/testfiles.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <net/if.h>

#include <mutex>

namespace {
const QString kAnnaPin = QStringLiteral("pin8Q2z");
const QString kBertPin = QStringLiteral("pin3Xw9");
const QString kCleoPin = QStringLiteral("pinCC44");
const QString kAnna2Pin = QStringLiteral("other9Z");
// Both the watch and TearDown scan for all four PINs. kAnna2Pin belongs to user 4, whose address
// differs from Anna's only in case.
const QStringList kPins {kAnnaPin, kBertPin, kCleoPin, kAnna2Pin};

// This computer as the device information sees it: the made-up desktop of the device-facts
// fixtures.
class DesktopFacts : public DeviceFactsReader {
public:
    // The overrides below return constants, so the facts do not depend on the machine that runs
    // the tests.
    DesktopFacts() { setRoot(testDataPath(QStringLiteral("devicefacts/desktop"))); }
    SystemName systemName() const override
    {
        // "bench-01" is what RegisterDevice later sends as the device's name and puts into its
        // info, as the write test checks.
        return {QStringLiteral("Linux"), QStringLiteral("bench-01"), QStringLiteral("6.1.0-test"), QString(),
                QStringLiteral("x86_64")};
    }
    QList<InterfaceAddress> interfaceAddresses() const override
    {
        // Neither interface gives a MAC here, so SetUp asks tLogInfo for this computer's address
        // instead of assuming one.
        return {
            {QStringLiteral("lo"), 4, QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0"),
             IFF_UP | IFF_LOOPBACK | IFF_RUNNING},
            {QStringLiteral("eth0"), 0, QString(), QString(), IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST}};
    }
    QString userName() const override { return QStringLiteral("tester"); }
    QList<ScreenFacts> screens() const override { return {}; }
    QString executablePath() const override { return QStringLiteral("/opt/zelvo/zelvo-remote"); }
    AppVersion appVersion() const override { return {QStringLiteral("7"), QStringLiteral("0.1.0")}; }
    qint64 heapBytes() const override { return 0; }
};

// Each pair becomes a two-element array; for example {{"ID", "autoinc"}} gives [["ID","autoinc"]].
QJsonArray cols(std::initializer_list<std::pair<const char*, const char*>> c)
{
    QJsonArray a;
    for (const auto& [name, type] : c)
        a.append(QJsonArray {QString::fromLatin1(name), QString::fromLatin1(type)});
    return a;
}

// Writes dir/tables/<name>.json. The rows are positional arrays in column order. The result of
// writeFile is returned so that callers can assert it.
bool writeTable(const QString& dir, const QString& name, const QJsonArray& columns, const QJsonArray& rows)
{
    return writeFile(
        dir + QStringLiteral("/tables/") + name + QStringLiteral(".json"),
        QJsonDocument(QJsonObject {{QStringLiteral("columns"), columns}, {QStringLiteral("rows"), rows}}).toJson());
}

const QJsonArray kUserCols = cols({{"ID", "autoinc"},
                                   {"AOG", "string"},
                                   {"CUSTOMER", "integer"},
                                   {"email", "string"},
                                   {"pw", "string"},
                                   {"avatarurl", "string"},
                                   {"firstname", "string"},
                                   {"lastname", "string"},
                                   {"isadmin", "integer"}});
const QJsonArray kCustomerCols = cols({{"ID", "autoinc"},
                                       {"AOG", "string"},
                                       {"isOrg", "integer"},
                                       {"OWNER", "integer"},
                                       {"orgname", "string"},
                                       {"orgcontact", "string"},
                                       {"orgaddress", "string"},
                                       {"orgcountry", "string"},
                                       {"orgpostcode", "string"},
                                       {"orgdomain", "string"}});
const QJsonArray kLinkCols = cols({{"ID", "autoinc"}, {"AOG", "string"}, {"ID1", "integer"}, {"ID2", "integer"}});
const QJsonArray kDeviceCols = cols({{"ID", "autoinc"},
                                     {"AOG", "string"},
                                     {"CUSTOMER", "integer"},
                                     {"CUSER", "integer"},
                                     {"deviceid", "integer"},
                                     {"notes", "string"},
                                     {"info", "string"},
                                     {"name", "string"},
                                     {"kind", "integer"},
                                     {"ip", "string"},
                                     {"updated", "datetime"},
                                     {"mac", "string"}});

// Cleo's customer 99 has no row, and only Cleo has an avatar address. User 4 repeats Anna's
// address in lower case under customer 10. Acme therefore counts two users, and sign-in reaches
// only the first of the two addresses.
QJsonArray kUsers()
{
    return {QJsonArray {1, "9001", 10, "Anna@Acme.test", kAnnaPin, "", "Anna", "Adler", 1},
            QJsonArray {2, "9002", 11, "bert@solo.test", kBertPin, "", "Bert", "Berg", 0},
            QJsonArray {3, "9003", 99, "cleo@none.test", kCleoPin, "https://avatars.example/c.png", "Cleo", "Cole", 0},
            QJsonArray {4, "9004", 10, "anna@acme.test", kAnna2Pin, "", "Anna", "Zwei", 0}};
}
// With withAcme false, customer 10 is left out, so a second read can show a customer vanishing.
// Acme has isOrg 1 and Solo has isOrg 2.
QJsonArray kCustomers(bool withAcme = true)
{
    QJsonArray a;
    if (withAcme)
        a.append(QJsonArray {10, "9110", 1, 1, "Acme", "Ann", "1 Road", "XX", "1000", "acme.test"});
    a.append(QJsonArray {11, "9111", 2, 2, "Solo", "", "", "", "", ""});
    return a;
}
// Each row is [ID, AOG, user, device]. Links 2 and 3 both put Bert on device 102. Link 4 names the
// absent user 77, link 5 the absent device 999, and link 6 the unstored device -1.
const QJsonArray kLinks {QJsonArray {1, "9201", 1, 101}, QJsonArray {2, "9202", 2, 102},
                         QJsonArray {3, "9203", 2, 102}, QJsonArray {4, "9204", 77, 101},
                         QJsonArray {5, "9205", 1, 999}, QJsonArray {6, "9206", 1, -1}};

// Row 106 comes first and has an empty MAC, so an empty look-up must resolve to thisMac (row 101)
// rather than to this row. Row 102's MAC is upper case and row 104's is lower case. Row 104 has
// only a registering user (3) and customer -1. A null "updated" is written as QJsonValue().
QJsonArray devices(const QString& thisMac)
{
    return {QJsonArray {106, "9306", -1, -1, 0, "", "", "No address", 0, "", QJsonValue(), ""},
            QJsonArray {101, "9301", 10, 1, 0, "", "", "This PC", 0, "127.0.0.1", "2024-05-01T10:30:00", thisMac},
            QJsonArray {102, "9302", 11, 2, 0, "", "", "Amp two", 0, "", QJsonValue(), "AA:BB:CC:00:00:02"},
            QJsonArray {104, "9304", -1, 3, 0, "", "", "Amp four", 0, "", QJsonValue(), "aa:bb:cc:00:00:04"},
            QJsonArray {-1, "9305", -1, -1, 0, "", "", "Unstored", 0, "", QJsonValue(), "AA:BB:CC:00:00:05"}};
}

// The result is empty when Qt has no JPEG writer; SetUpTestSuite asserts against that.
QByteArray jpeg(QRgb colour)
{
    return solidImage(colour, "JPG");
}

// A 16 by 16 square in a single fill, so each fallback icon can be told apart by its colour.
QByteArray svg(const char* fill)
{
    return QByteArray(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><rect width=\"16\" height=\"16\" fill=\"") +
        fill + "\"/></svg>\n";
}

// The Plexo icon set's own icons, each in a colour of its own so that a picture tells which it is.
constexpr std::pair<const char*, const char*> kFallbackFills[] = {{"org", "#2060a0"},    {"person", "#20a060"},
                                                                  {"nouser", "#808080"}, {"noorg", "#a06020"},
                                                                  {"edit", "#6020a0"},   {"admin", "#c0a000"}};

// GetAllOnConnect is set before SetURI, because the tests find the lists already read once this
// returns. The caller owns the result; makeBoth releases it into the globals, which TearDown
// deletes.
template<class T> std::unique_ptr<T> manager(const QString& uri, bool getAll = true)
{
    std::unique_ptr<T> m(newService<T>());
    m->GetAllOnConnect = getAll;
    m->SetURI(uri);
    return m;
}
class PlexoTest : public ServiceFixtureTest {
protected:
    static void SetUpTestSuite()
    {
        ServiceFixtureTest::SetUpTestSuite();
        // The Plexo icon set: the fallback icons and one user's picture.
        s_icons = std::make_unique<QTemporaryDir>();
        // Fallbacks go to ui/<name>.svg. Only user 1 gets a picture, at users/1.jpg.
        const QString root = s_icons->filePath(QStringLiteral("store/PlexoSystem"));
        for (const auto& [n, fill] : kFallbackFills)
            ASSERT_TRUE(
                writeFile(root + QStringLiteral("/ui/") + QLatin1String(n) + QStringLiteral(".svg"), svg(fill)));
        const QByteArray picture = jpeg(qRgb(200, 40, 40));
        ASSERT_FALSE(picture.isEmpty()) << "no JPEG writer";
        ASSERT_TRUE(writeFile(root + QStringLiteral("/users/1.jpg"), picture));
        s_fs = std::make_unique<FsFixtureProcess>();
        // The third directory is the icon store that holds PlexoSystem, the same directory the
        // stalling fixture is later given.
        ASSERT_TRUE(s_fs->start(s_icons->filePath(QStringLiteral("files")), s_icons->filePath(QStringLiteral("ca")),
                                s_icons->filePath(QStringLiteral("store"))))
            << s_fs->errorString().toStdString();
        // Both fixtures' CAs, trusted together.
        s_ca = s_icons->filePath(QStringLiteral("both-ca.pem"));
        // The newline keeps the end of the first certificate file apart from the start of the
        // second.
        ASSERT_TRUE(writeFile(s_ca, readFile(fixture().caFile()) + '\n' + readFile(s_fs->caFile())));
    }
    static void TearDownTestSuite()
    {
        // The process is stopped before the directory it serves is deleted.
        s_fs.reset();
        s_icons.reset();
        ServiceFixtureTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        ServiceFixtureTest::SetUp();
        ASSERT_TRUE(s_fs);
        // Clearing the shared fixture keeps one test's state from reaching the next.
        s_fs->clear();
        setHttpCaFile(s_ca);
        useIcons(*s_fs);
        // Nothing may carry a PIN: an object a record carries is checked as the log writes it,
        // while it still lives.
        log.watch = [](const LogCall& c) {
            // Records without an object are left to TearDown's text check.
            if (!c.object)
                return;
            // The object is serialised while it lives; a pointer kept for TearDown could dangle by
            // then.
            const QString json = xjLog(c.object);
            for (const QString& pin : kPins)
                if (json.contains(pin)) {
                    // The watch can run on the refresh thread as well as the test thread, so the
                    // leak list is guarded.
                    std::lock_guard g(s_leakLock);
                    s_leaks << json;
                }
        };
        info.reset(tLogInfo::createAndGet(&facts));
        // thisMac must be known before writeTables, since devices(thisMac) puts it into row 101.
        thisMac = info->getDeviceMAC();
        ASSERT_FALSE(thisMac.isEmpty());
        setLogInfo(info.get());
        setPlexoReadLimits({50, 600});
        // TearDown restores DefaultTableInactivityLimitMs, and an empty value for the read limits.
        setTableServiceInactivityLimitMs(3000);
        ASSERT_TRUE(writeTables(tables.path()));
        // Each test writes its own temporary tables and loads them, so tests that rewrite the
        // tables affect no other test.
        ASSERT_TRUE(fixture().load(tables.path()));
    }
    void TearDown() override
    {
        for (const FacadeLog::Record& r : log.records())
            for (const QString& pin : kPins)
                EXPECT_FALSE(r.text.contains(pin)) << r.text.toStdString();
        {
            std::lock_guard g(s_leakLock);
            // Leaks caught by the watch are reported here, then cleared for the next test.
            EXPECT_TRUE(s_leaks.isEmpty()) << s_leaks.join(u'\n').toStdString();
            s_leaks.clear();
        }
        log.watch = nullptr;
        // std::exchange nulls each global before it is deleted, so nothing is left pointing at a
        // freed manager. DeviceMan goes first, the reverse of makeBoth's order.
        delete std::exchange(DeviceMan, nullptr);
        delete std::exchange(UserMan, nullptr);
        setLogInfo(nullptr);
        setPlexoReadLimits({});
        setTableServiceInactivityLimitMs(DefaultTableInactivityLimitMs);
        // Undoes useIcons' framework URI.
        setFrameworkServiceURI(QString());
        ServiceFixtureTest::TearDown();
    }
    // Called by SetUp for the shared fixture, and again by a test that brings its own fixture.
    void useIcons(FsFixtureProcess& f)
    {
        setFrameworkServiceURI(f.base());
        setXpiBase(f.iconBase());
        setIconServerRoot(f.iconRoot());
    }
    bool writeTables(const QString& dir, bool withAcme = true)
    {
        // && stops at the first table that fails to write.
        return writeTable(dir, QStringLiteral("USERS"), kUserCols, kUsers()) &&
            writeTable(dir, QStringLiteral("CUSTOMERS"), kCustomerCols, kCustomers(withAcme)) &&
            writeTable(dir, QStringLiteral("LINKUsersDevices"), kLinkCols, kLinks) &&
            writeTable(dir, QStringLiteral("DEVICES"), kDeviceCols, devices(thisMac));
    }
    // Both managers as the main window makes them: users first, then devices.
    void makeBoth()
    {
        UserMan = manager<tcUserMan>(fixture().httpsBase()).release();
        DeviceMan = manager<tcDeviceMan>(fixture().httpsBase()).release();
    }
    // UpdateTableRF is the only write path counted. Calling fixture().clear() before an action
    // limits the result to that action's requests.
    QList<FixtureRequest> writes()
    {
        QList<FixtureRequest> r;
        for (const FixtureRequest& q : fixture().requests())
            if (q.path() == "/DBService/UpdateTableRF")
                r << q;
        return r;
    }

    // Declared before info, which is built from &facts, so facts is destroyed after info.
    DesktopFacts facts;
    std::unique_ptr<tLogInfo> info;
    QString thisMac;
    // A fresh directory per test, which writeTables fills and the fixture loads.
    QTemporaryDir tables;

    static inline std::unique_ptr<QTemporaryDir> s_icons;
    static inline std::unique_ptr<FsFixtureProcess> s_fs;
    static inline QString s_ca;
    static inline std::mutex s_leakLock;
    static inline QStringList s_leaks;
};

} // namespace
