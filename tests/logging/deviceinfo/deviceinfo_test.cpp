// The device information: key=value lines and network cards from fixture trees of our own
// (a desktop with DMI, a virtual machine without it, a computer with nothing at all), the
// JSON a read-mode copy is filled from, the texts of speeds and memory sizes, the screens
// through Qt, the real machine, and the log module's information text.
#include "core/persistence/xj.h"
#include "tests/support/testfiles.h"
#include "logging/deviceinfo/devicefacts.h"
#include "logging/deviceinfo/networkcard.h"
#include "logging/deviceinfo/tloginfo.h"
#include "logging/frontend/tlogtest.h"
#include "logging/frontend/vyrnmodule.h"
#include "tests/logging/frontend/logfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <net/if.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// The screens come from Qt's GUI application (offscreen in tests).
QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    // Made as a QGuiApplication rather than a bare QCoreApplication, so QGuiApplication::screens()
    // and primaryScreen() have a platform to ask, both in ScreensThroughQt and for the live info's
    // screen facts.
    return new QGuiApplication(argc, argv);
}

namespace {

// Builds the path of one fixture computer's tree, such as "devicefacts/desktop" below the test
// data directory; setRoot points a reader's file lookups there.
QString fixtureRoot(const char* machine)
{
    return testDataPath(QStringLiteral("devicefacts/") + QString::fromLatin1(machine));
}

// The system calls of a made-up computer; its files come from the fixture tree.
class FixtureFacts : public DeviceFactsReader {
public:
    // Each override below hands back its field as the test set it, so a case changes what the
    // computer reports just by assigning, even between two readings as CardListsStayValid does.
    SystemName name;
    QList<InterfaceAddress> addresses;
    QString user;
    QList<ScreenFacts> screenList;
    QString exe;
    AppVersion version;
    qint64 heap = 0;
    // Counts heapBytes calls, so tests can tell how many gatherings ran; atomic because
    // GatheredOnceAcrossThreads calls it from eight threads at once, mutable because heapBytes is
    // const.
    mutable std::atomic<int> heapReads {0};

    SystemName systemName() const override { return name; }
    QList<InterfaceAddress> interfaceAddresses() const override { return addresses; }
    QString userName() const override { return user; }
    QList<ScreenFacts> screens() const override { return screenList; }
    QString executablePath() const override { return exe; }
    AppVersion appVersion() const override { return version; }
    qint64 heapBytes() const override
    {
        heapReads.fetch_add(1);
        return heap;
    }
};

constexpr unsigned LoopbackUpRunning = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;

std::unique_ptr<FixtureFacts> desktop()
{
    auto f = std::make_unique<FixtureFacts>();
    f->setRoot(fixtureRoot("desktop"));
    f->name = {QStringLiteral("Linux"), QStringLiteral("bench-01"), QStringLiteral("6.1.0-test"),
               QStringLiteral("#1 SMP"), QStringLiteral("x86_64")};
    // Three entries for lo carry its flags, its IPv4 address with mask and its IPv6 address; eth0
    // and wlan0 appear only with flags and no address, and wlan0 lacks IFF_UP, which its card
    // reports as AdminStatus 2 and "Not connected".
    f->addresses = {
        {QStringLiteral("lo"), 0, QString(), QString(), LoopbackUpRunning},
        {QStringLiteral("lo"), 4, QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0"), LoopbackUpRunning},
        {QStringLiteral("lo"), 6, QStringLiteral("::1"), QString(), LoopbackUpRunning},
        {QStringLiteral("eth0"), 0, QString(), QString(), IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST},
        {QStringLiteral("wlan0"), 0, QString(), QString(), IFF_BROADCAST | IFF_MULTICAST},
    };
    f->user = QStringLiteral("tester");
    // The second display is the primary one, with a width that is not whole.
    f->screenList = {{QRectF(0, 0, 1920, 1080), 1.0, false}, {QRectF(1920, 0, 1280.5, 720), 1.25, true}};
    // The expected lines take AppEXE as this path's last part, "zelvo-remote.x86_64", and AppName
    // as that part without its suffix, "zelvo-remote".
    f->exe = QStringLiteral("/opt/zelvo/zelvo-remote.x86_64");
    f->version = {QStringLiteral("417"), QStringLiteral("0.1.0")};
    // Shown as AppMemoryS "117.74 MB": 123456789 / 1048576 = 117.737..., rounded to two places.
    f->heap = 123456789;
    return f;
}

std::unique_ptr<FixtureFacts> virtualMachine()
{
    auto f = std::make_unique<FixtureFacts>();
    // Version and screens stay unset here, so the expected lines show AppVer, DeviceScale and
    // DeviceScreenSize empty and width, height and screen count 0.
    f->setRoot(fixtureRoot("vm"));
    f->name = {QStringLiteral("Linux"), QStringLiteral("vm-07"), QStringLiteral("6.8.0"), QString(),
               QStringLiteral("x86_64")};
    // ens3 appears only with flags; the card list still holds three cards, because the vm tree
    // adds ifb0 between lo and ens3.
    f->addresses = {
        {QStringLiteral("lo"), 4, QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0"), LoopbackUpRunning},
        {QStringLiteral("ens3"), 0, QString(), QString(), IFF_UP | IFF_RUNNING},
    };
    f->user = QStringLiteral("builder");
    f->exe = QStringLiteral("/usr/bin/zelvo-remote");
    f->heap = 1024;
    return f;
}

// Hands the reader's address to createAndGet and takes ownership of the returned info; every test
// keeps its facts object alive for as long as it uses the info.
std::unique_ptr<tLogInfo> liveInfo(const DeviceFactsReader& facts)
{
    return std::unique_ptr<tLogInfo>(tLogInfo::createAndGet(&facts));
}

// Object identities, the numeric AOG member, differ from one object to the next, so JSON
// comparisons turn each "AOG":"<digits>" into "AOG":"*" first.
QString maskIdentities(QString json)
{
    static const QRegularExpression aog(QStringLiteral("\"AOG\":\"[0-9]+\""));
    return json.replace(aog, QStringLiteral("\"AOG\":\"*\""));
}

} // namespace

TEST(DeviceInfo, KeyValueLinesOfFixtureComputers)
{
    // Bare computer: a fresh empty temporary directory as root, and a FixtureFacts whose fields
    // all keep their defaults, so every system call answers empty or zero.
    QTemporaryDir nothing; // a root with no files at all, and no system calls answering
    ASSERT_TRUE(nothing.isValid());
    auto bare = std::make_unique<FixtureFacts>();
    bare->setRoot(nothing.path());

    struct Case {
        const char* name;
        std::unique_ptr<FixtureFacts> facts;
        QStringList lines;
    };
    // Expected lines are in case-insensitive key order, which puts DevPlatform after DeviceWidth.
    // Desktop values: DeviceMAC is wlan0's (index 2), not eth0's (index 3); DeviceIP stays empty
    // because only the loopback has an address; DeviceWidth 1280 is the whole part of the primary
    // screen's 1280.5, while DeviceScreenSize keeps the fraction.
    std::vector<Case> cases;
    cases.push_back({"desktop with DMI, two displays, the address of a down wireless adapter of a lower index "
                     "than the wired one",
                     desktop(),
                     {"AppEXE=zelvo-remote.x86_64",
                      "AppMemory=123456789",
                      "AppMemoryS=117.74 MB",
                      "AppName=zelvo-remote",
                      "AppVer=417 - 0.1.0",
                      "Custom1=",
                      "Custom2=",
                      "DeviceBattery=",
                      "DeviceCPU=",
                      "DeviceHeight=720",
                      "DeviceHostName=bench-01",
                      "DeviceID=",
                      "DeviceIP=",
                      "DeviceIPs=",
                      "DeviceMAC=02:5a:e1:00:00:02",
                      "DeviceMemory=0",
                      "DeviceMemoryFree=0",
                      "DeviceModel=Bench Tower 3 - BT3-MB",
                      "DeviceName=bench-01",
                      "DeviceOS=Linux",
                      "DeviceOSVersion=Debian GNU/Linux - Workstation - 12 (bookworm)",
                      "DeviceScale=1.25",
                      "DeviceScreenCount=2",
                      "DeviceScreenSize=1280.5x720",
                      "DeviceUser=tester",
                      "DeviceVendor=Zelvo Test Works",
                      "DeviceWidth=1280",
                      "DevPlatform=FMX"}});
    // DeviceOSVersion keeps the empty middle part between its two separators, giving "Ubuntu -  -
    // 24.04"; 1024 heap bytes stay "1024 Bytes" because only values above 1024 move up to KB.
    cases.push_back({"virtual machine: no DMI, no display, no routes, os-release only below /usr/lib, the "
                     "adapter's address before a virtual one's of a lower index",
                     virtualMachine(),
                     {"AppEXE=zelvo-remote",
                      "AppMemory=1024",
                      "AppMemoryS=1024 Bytes",
                      "AppName=zelvo-remote",
                      "AppVer=",
                      "Custom1=",
                      "Custom2=",
                      "DeviceBattery=",
                      "DeviceCPU=",
                      "DeviceHeight=0",
                      "DeviceHostName=vm-07",
                      "DeviceID=",
                      "DeviceIP=",
                      "DeviceIPs=",
                      "DeviceMAC=02:5a:e1:00:07:01",
                      "DeviceMemory=0",
                      "DeviceMemoryFree=0",
                      "DeviceModel=",
                      "DeviceName=vm-07",
                      "DeviceOS=Linux",
                      "DeviceOSVersion=Ubuntu -  - 24.04",
                      "DeviceScale=",
                      "DeviceScreenCount=0",
                      "DeviceScreenSize=",
                      "DeviceUser=builder",
                      "DeviceVendor=",
                      "DeviceWidth=0",
                      "DevPlatform=FMX"}});
    // Even with nothing readable, DeviceOS reads Linux, DevPlatform FMX and AppMemoryS "0 Bytes",
    // so these do not come from the empty reader.
    cases.push_back(
        {"nothing readable: every fact empty, no error text anywhere",
         std::move(bare),
         {"AppEXE=",          "AppMemory=0",        "AppMemoryS=0 Bytes",  "AppName=",          "AppVer=",
          "Custom1=",         "Custom2=",           "DeviceBattery=",      "DeviceCPU=",        "DeviceHeight=0",
          "DeviceHostName=",  "DeviceID=",          "DeviceIP=",           "DeviceIPs=",        "DeviceMAC=",
          "DeviceMemory=0",   "DeviceMemoryFree=0", "DeviceModel=",        "DeviceName=",       "DeviceOS=Linux",
          "DeviceOSVersion=", "DeviceScale=",       "DeviceScreenCount=0", "DeviceScreenSize=", "DeviceUser=",
          "DeviceVendor=",    "DeviceWidth=0",      "DevPlatform=FMX"}});

    // For each computer a fresh live info starts ungathered and without lines; GetInfoIf gathers,
    // leaves ParseError empty, and the JSON carries the card array but not the gotinfo flag.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = liveInfo(*c.facts);
        EXPECT_FALSE(info->ReadMode());
        EXPECT_FALSE(info->gotinfo()) << "made without gathering";
        EXPECT_TRUE(info->SL().isEmpty());
        info->GetInfoIf();
        EXPECT_TRUE(info->gotinfo());
        EXPECT_EQ(info->ParseError(), QString());
        EXPECT_EQ(info->SL(), c.lines);
        EXPECT_TRUE(info->json().contains(QStringLiteral("\"NetCards\":[")));
        EXPECT_FALSE(info->json().contains(QStringLiteral("gotinfo")));
    }
}

// Eight threads race GetInfoIf on one info; each must see all 28 lines afterwards, and the heap
// count shows that only one gathering read the facts.
TEST(DeviceInfo, GatheredOnceAcrossThreads)
{
    auto facts = desktop();
    auto info = liveInfo(*facts);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            info->GetInfoIf();
            EXPECT_EQ(info->SL().size(), 28);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(facts->heapReads.load(), 2) << "one gathering reads AppMemory and AppMemoryS once each";
    info->GetInfoIf();
    EXPECT_EQ(facts->heapReads.load(), 2) << "gathered already";
    info->GetInfo();
    EXPECT_EQ(facts->heapReads.load(), 4) << "GetInfo itself always reads again";
}

TEST(DeviceInfo, LiveReadsOfProcessorMemoryAndBatteryStayEmpty)
{
    auto facts = desktop();
    auto info = liveInfo(*facts);
    // On a live instance these setters leave the getters unchanged: each getter recomputes from
    // the system, and this reader gives no CPU, memory, ID or battery, so they read empty or 0.
    info->setDeviceCPU(QStringLiteral("written"));
    info->setDeviceMemory(99);
    info->setDeviceMemoryFree(98);
    info->setDeviceID(QStringLiteral("written"));
    EXPECT_EQ(info->getDeviceCPU(), QString());
    EXPECT_EQ(info->getDeviceMemory(), 0);
    EXPECT_EQ(info->getDeviceMemoryFree(), 0);
    EXPECT_EQ(info->getDeviceID(), QString()) << "a live read recomputes";
    EXPECT_EQ(info->getDeviceBattery(), QString());

    // A read-mode instance gives back exactly what was written.
    std::unique_ptr<tLogInfo> stored(newObject<tLogInfo>());
    EXPECT_TRUE(stored->ReadMode());
    stored->setDeviceCPU(QStringLiteral("written"));
    stored->setDeviceMemory(99);
    EXPECT_EQ(stored->getDeviceCPU(), QStringLiteral("written"));
    EXPECT_EQ(stored->getDeviceMemory(), 99);
    ASSERT_NE(stored->GetNetCards(), nullptr);
    EXPECT_EQ(stored->GetNetCards()->Count(), 0);
    EXPECT_EQ(stored->IPsAsList(), QStringList()) << "no system behind a read-mode instance";
}

TEST(DeviceInfo, NetworkCardsOfTheDesktop)
{
    auto facts = desktop();
    auto info = liveInfo(*facts);
    // The cards are ordered by IntfIdx, not by the order of the address entries, so wlan0 (2)
    // comes before eth0 (3).
    tLogNetCards* cards = info->GetNetCards();
    ASSERT_NE(cards, nullptr);
    ASSERT_EQ(cards->Count(), 3);

    struct Row {
        const char* field;
        QStringList values; // lo, wlan0, eth0: interface-index order, not the folder's
    };
    // Worked values: eth0's MaxSpeed of 1000000000 bits becomes Speed "953.67 MB" (1000000000 /
    // 1048576 = 953.67); wlan0 without IFF_UP gives AdminStatus 2, OperStatus 0 and "Not
    // connected"; only eth0 is best and has gateway and DNS values.
    const std::vector<Row> rows = {
        {"Name", {"lo", "wlan0", "eth0"}},
        {"AdapterName", {"lo", "wlan0", "eth0"}},
        {"Alias", {"", "", "Desk port"}},
        {"Address", {"00:00:00:00:00:00", "02:5a:e1:00:00:02", "02:5a:e1:00:00:01"}},
        {"IntfIdx", {"1", "2", "3"}},
        {"MTU", {"65536", "2304", "1500"}},
        {"MaxSpeed", {"", "", "1000000000"}},
        {"Speed", {"", "", "953.67 MB"}},
        {"AdminStatus", {"1", "2", "1"}},
        {"OperStatus", {"5", "0", "5"}},
        {"Status", {"Connected", "Not connected", "Connected"}},
        {"IPAddress", {"127.0.0.1", "", ""}},
        {"IPAddressMask", {"255.0.0.0", "", ""}},
        {"IPv6Address", {"::1", "", ""}},
        {"IPv4Enabled", {"true", "false", "false"}},
        {"IPv6Enabled", {"true", "false", "false"}},
        {"Gateway_IPAddress", {"127.0.0.1", "", "127.0.0.1"}},
        {"Gateway_IPv6", {"", "", "::1"}},
        {"DNSServers", {"", "", "127.0.0.1"}},
        {"DNSServers_IPv6", {"", "", "::1"}},
        {"DNSSuffix", {"", "", "lab.example"}},
        {"best", {"false", "false", "true"}},
        {"EnableDHCP", {"false", "false", "false"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        // Reads each field through the class's published properties by name, as the JSON writer
        // sees them; a Boolean property prints as "true" or "false", so all rows compare as text.
        const PropInfo* p = tLogNetCard::staticClass().property(QString::fromLatin1(row.field));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 3; ++i) {
            const TValue v = p->get((*cards)[i]);
            const QString text = p->typeName() == QLatin1String("Boolean")
                ? (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                : v.toString();
            EXPECT_EQ(text, row.values[i]) << "card " << i;
        }
    }

    // The card's JSON as the side channel sends it: published members by name, texts for
    // numbers, Booleans as JSON Booleans.
    EXPECT_EQ(
        maskIdentities(xj((*cards)[2], true)),
        QStringLiteral(
            "{\"AdapterName\":\"eth0\",\"Address\":\"02:5a:e1:00:00:01\",\"AdminStatus\":\"1\",\"Alias\":\"Desk port\","
            "\"AOG\":\"*\",\"best\":true,\"CardType\":\"\",\"DHCP_IPAddress\":\"\",\"DHCP_IPAddressMask\":\"\","
            "\"DHCP_IPv6\":\"\",\"DNSEnabled\":false,\"DNSServers\":\"127.0.0.1\",\"DNSServers_IPv6\":\"::1\","
            "\"DNSSuffix\":\"lab.example\",\"EnableDHCP\":false,\"Gateway_IPAddress\":\"127.0.0.1\","
            "\"Gateway_IPAddressMask\":\"\",\"Gateway_IPv6\":\"::1\",\"HaveWINS\":false,\"IntfIdx\":\"3\","
            "\"IPAddress\":\"\",\"IPAddressMask\":\"\",\"IPv4Enabled\":false,\"IPv6Address\":\"\",\"IPv6Enabled\":false,"
            "\"LinkQuality\":\"\",\"LinkRate\":\"\",\"LowPowerMode\":\"\",\"MaxSpeed\":\"1000000000\",\"MTU\":\"1500\","
            "\"Name\":\"eth0\",\"NETBIOSEnabled\":false,\"OperStatus\":\"5\",\"OSXDetail\":\"\","
            "\"PrimaryWINS_IPAddress\":\"\",\"PrimaryWINS_IPAddressMask\":\"\",\"PrimaryWINS_IPv6\":\"\","
            "\"SecondaryWINS_IPAddress\":\"\",\"SecondaryWINS_IPAddressMask\":\"\",\"Speed\":\"953.67 MB\","
            "\"Status\":\"Connected\"}"));
}

TEST(DeviceInfo, CardsOfTheVirtualMachine)
{
    auto facts = virtualMachine();
    auto info = liveInfo(*facts);
    tLogNetCards* cards = info->GetNetCards();
    // The vm tree adds ifb0 between lo and ens3; it is down, so it gets no DNS servers and reads
    // "Not connected".
    ASSERT_EQ(cards->Count(), 3);
    EXPECT_EQ((*cards)[1]->Name, QStringLiteral("ifb0"));
    EXPECT_EQ((*cards)[1]->DNSServers, QString()) << "down";
    EXPECT_EQ((*cards)[1]->Status, QStringLiteral("Not connected"));
    const tLogNetCard* ens3 = (*cards)[2];
    EXPECT_EQ(ens3->Name, QStringLiteral("ens3"));
    EXPECT_EQ(ens3->MaxSpeed, QString()) << "the kernel's -1: speed unknown";
    EXPECT_EQ(ens3->Speed, QString());
    EXPECT_EQ(ens3->Status, QStringLiteral("Connected"));
    EXPECT_FALSE(ens3->best) << "no route table, so no best interface";
    EXPECT_EQ(ens3->Gateway_IPAddress, QString());
    EXPECT_EQ(ens3->DNSServers, QString());
}

TEST(DeviceInfo, CardListsStayValidAndAreNewOnlyWhenSomethingChanged)
{
    auto facts = desktop();
    auto info = liveInfo(*facts);
    // Asking twice with unchanged adapters must give back the very same list pointer.
    tLogNetCards* first = info->GetNetCards();
    EXPECT_EQ(info->GetNetCards(), first) << "same adapters, same list";

    // Adding an IPv6 address to eth0 changes the next interfaceAddresses answer, the change
    // GetNetCards has to notice.
    facts->addresses.append({QStringLiteral("eth0"), 6, QStringLiteral("::1"), QString(), IFF_UP | IFF_RUNNING});
    tLogNetCards* second = info->GetNetCards();
    ASSERT_NE(second, first);
    EXPECT_EQ((*second)[2]->IPv6Address, QStringLiteral("::1"));
    // Whoever still holds the first list (another thread writing it out) reads it unharmed.
    EXPECT_EQ((*first)[2]->IPv6Address, QString());
    EXPECT_EQ(first->Count(), 3);
}

// The desktop, with a wired adapter whose address is another one at every look and a display
// whose size grows at every look: a computer changing while its information is gathered.
class ChangingDesktop : public FixtureFacts {
public:
    // Count the looks so each one answers differently: look n gives eth0 the address 10.0.0.n and
    // the display the size (1000 + n) x (500 + n).
    mutable std::atomic<int> addressLooks {0};
    mutable std::atomic<int> screenLooks {0};

    QList<InterfaceAddress> interfaceAddresses() const override
    {
        QList<InterfaceAddress> a = addresses;
        a.append({QStringLiteral("eth0"), 4, QStringLiteral("10.0.0.%1").arg(++addressLooks),
                  QStringLiteral("255.255.255.0"), IFF_UP | IFF_BROADCAST | IFF_RUNNING});
        return a;
    }
    QList<ScreenFacts> screens() const override
    {
        const int n = ++screenLooks;
        return {{QRectF(0, 0, 1000 + n, 500 + n), 1.0, true}};
    }
};

TEST(DeviceInfo, OneReadingShowsOneMomentOfTheComputer)
{
    // Takes the desktop's root, name and addresses, but keeps ChangingDesktop's own
    // interfaceAddresses and screens overrides.
    auto facts = std::make_unique<ChangingDesktop>();
    const std::unique_ptr<FixtureFacts> base = desktop();
    facts->setRoot(base->root());
    facts->name = base->name;
    facts->addresses = base->addresses;
    auto info = liveInfo(*facts);

    // Collects every 10.0.0.x text in the lines and the JSON; a single distinct value means
    // DeviceIP, DeviceIPs and the eth0 card all came from one look at the addresses.
    static const QRegularExpression address(QStringLiteral("10\\.0\\.0\\.[0-9]+"));
    const auto addressesIn = [](const QString& text) {
        QSet<QString> found;
        for (QRegularExpressionMatchIterator it = address.globalMatch(text); it.hasNext();)
            found << it.next().captured();
        return found;
    };
    QSet<QString> seen;
    for (const char* reading : {"first reading", "second reading"}) {
        SCOPED_TRACE(reading);
        info->GetInfo();
        ASSERT_TRUE(info->ParseError().isEmpty()) << info->ParseError().toStdString();
        const QStringList lines = info->SL();
        // DeviceIP, DeviceIPs and the wired card show one and the same address.
        const QSet<QString> shown = addressesIn(lines.join(u'\n')) | addressesIn(info->json());
        ASSERT_EQ(shown.size(), 1) << QStringList(shown.values()).join(u' ').toStdString();
        const QString ip = *shown.begin();
        EXPECT_TRUE(lines.contains(QStringLiteral("DeviceIP=") + ip)) << lines.join(u' ').toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("DeviceIPs=") + ip));
        EXPECT_TRUE(info->json().contains(QStringLiteral("\"IPAddress\":\"") + ip + u'"'));
        EXPECT_FALSE(seen.contains(ip)) << "each reading looks at the computer afresh";
        seen << ip;

        // The display's size, width and height come from one look too.
        const auto valueOf = [&](const QString& key) {
            for (const QString& l : lines)
                if (l.startsWith(key + u'='))
                    return l.mid(key.size() + 1);
            return QString();
        };
        const QString width = valueOf(QStringLiteral("DeviceWidth"));
        const QString height = valueOf(QStringLiteral("DeviceHeight"));
        EXPECT_EQ(valueOf(QStringLiteral("DeviceScreenSize")), width + u'x' + height);
        // Width and height from one look differ by exactly 500, for example 1003 and 503 from look
        // 3; mixing two looks would break that.
        EXPECT_EQ(height.toInt(), width.toInt() - 500);
    }

    // Outside a reading, each look is a new one.
    EXPECT_NE(info->getDeviceIP(), info->getDeviceIP());
}

TEST(DeviceInfo, ReadModeCopyFromJsonGivesTheStoredValues)
{
    auto facts = desktop();
    auto live = liveInfo(*facts);
    // A value with double quotes checks that the JSON keeps them and that the key=value lines drop
    // them.
    live->setCustom1(QStringLiteral("first \"quoted\" note"));
    live->GetInfoIf();
    const QString sent = live->json();
    ASSERT_FALSE(sent.isEmpty());
    // Emptying the facts once the JSON is taken means that no value shown later could be
    // reproduced from the desktop's system facts.
    facts->addresses.clear(); // a copy must not look at any system
    facts->setRoot(QStringLiteral("/nonexistent"));

    struct Maker {
        const char* name;
        tLogInfo* (*make)();
    };
    // Two ways of making the copy; both must come out in read mode and fill alike from the JSON.
    const std::vector<Maker> makers = {
        {"made by class", [] { return newObject<tLogInfo>(); }},
        {"made bare, as a loader may", [] { return newBareObject<tLogInfo>(); }},
    };
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.name);
        std::unique_ptr<tLogInfo> copy(m.make());
        EXPECT_TRUE(copy->ReadMode());
        ASSERT_TRUE(xjtoObject(sent, copy.get(), true));

        EXPECT_EQ(maskIdentities(xj(copy.get(), true)), maskIdentities(sent)) << "every member, cards included";
        EXPECT_EQ(copy->getDeviceMAC(), QStringLiteral("02:5a:e1:00:00:02"));
        EXPECT_EQ(copy->getDeviceScale(), QStringLiteral("1.25"));
        EXPECT_EQ(copy->getAppMemory(), 123456789);
        ASSERT_EQ(copy->GetNetCards()->Count(), 3);
        EXPECT_EQ((*copy->GetNetCards())[2]->Speed, QStringLiteral("953.67 MB"));
        EXPECT_TRUE((*copy->GetNetCards())[2]->best);

        // On a read-mode copy, GetInfo rebuilds the lines from the stored members, so its lines
        // equal the live instance's.
        copy->GetInfo();
        EXPECT_EQ(copy->SL(), live->SL()) << "no double quotes in either";
        EXPECT_TRUE(copy->SL().contains(QStringLiteral("Custom1=first quoted note")));
    }
}

TEST(DeviceInfo, SpeedAndMemoryTexts)
{
    struct Speed {
        const char* name;
        quint64 bits;
        const char* text;
    };
    // Speeds divide by 1024 while the value is above 1024 and keep two decimals: 1000000000 /
    // 1024^2 = 953.67 MB, 10000000000 / 1024^3 = 9.31 GB. Exactly 1024 stays in the lower unit,
    // and 1025 becomes "1 KB" because 1.0009 rounds to 1. Speeds write "bytes" in lowercase.
    const std::vector<Speed> speeds = {
        {"100 Mb/s", 100000000, "95.37 MB"},
        {"1 Gb/s", 1000000000, "953.67 MB"},
        {"10 Gb/s passes 32 bits", 10000000000ull, "9.31 GB"},
        {"exactly 1024 stays bytes", 1024, "1024 bytes"},
        {"exactly 2^20 stays KB", 1048576, "1024 KB"},
        {"exactly 2^30 stays MB", 1073741824, "1024 MB"},
        {"just above 1024", 1025, "1 KB"},
        {"nothing", 0, "0 bytes"},
    };
    for (const Speed& s : speeds) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(netCardSpeedText(s.bits), QString::fromLatin1(s.text));
    }

    struct Memory {
        const char* name;
        quint64 bytes;
        const char* text;
    };
    // Same steps, with "Bytes": 1536 / 1024 gives "1.5 KB" with no trailing zero, and ~0ull, which
    // is 2^64 - 1, divided by 1024 six times is 15.99..., shown rounded as "16 EB".
    const std::vector<Memory> sizes = {
        {"nothing", 0, "0 Bytes"},
        {"exactly 1024 stays bytes", 1024, "1024 Bytes"},
        {"just above", 1025, "1 KB"},
        {"one and a half KB", 1536, "1.5 KB"},
        {"a heap", 123456789, "117.74 MB"},
        {"exactly 1 GB stays MB", 1073741824, "1024 MB"},
        {"the largest figure", ~0ull, "16 EB"},
    };
    for (const Memory& m : sizes) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(memoryText(m.bytes), QString::fromLatin1(m.text));
    }
}

TEST(DeviceInfo, ScreensThroughQt)
{
    // First the system reader's screens are compared with Qt's own list, asked from the UI thread
    // itself.
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_FALSE(screens.isEmpty()) << "the offscreen platform has a display";
    const DeviceFactsReader& system = systemDeviceFacts();
    const QList<ScreenFacts> here = system.screens();
    ASSERT_EQ(here.size(), screens.size());
    EXPECT_EQ(here[0].bounds, QRectF(screens[0]->geometry()));

    // From a logging thread the UI thread reads them, while it runs its events.
    QList<ScreenFacts> there;
    std::atomic<bool> done {false};
    // From a worker, the reader asks the UI thread, so the main thread keeps running events until
    // the worker is done, for at most 10 seconds.
    std::thread worker([&] {
        there = system.screens();
        done.store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    worker.join();
    ASSERT_EQ(there.size(), here.size());
    EXPECT_EQ(there[0].bounds, here[0].bounds);

    // A UI thread that does not answer holds the thread up only for a bounded time.
    std::thread blocked([&] { there = system.screens(); });
    blocked.join();
    EXPECT_TRUE(there.isEmpty());
    QCoreApplication::processEvents(); // the late answer lands harmlessly

    // createAndGet without a reader uses the system facts, so the screen count and width match
    // Qt's screens and primary screen.
    auto info = std::unique_ptr<tLogInfo>(tLogInfo::createAndGet());
    EXPECT_EQ(info->getDeviceScreenCount(), screens.size());
    EXPECT_EQ(info->getDeviceWidth(), QGuiApplication::primaryScreen()->geometry().width());
}

TEST(DeviceInfo, TheRealMachine)
{
    // The live info of the machine running the test; it checks only facts that hold on any Linux
    // machine running this binary.
    auto info = std::unique_ptr<tLogInfo>(tLogInfo::createAndGet());
    info->GetInfoIf();
    ASSERT_EQ(info->ParseError(), QString());
    EXPECT_FALSE(info->getDeviceName().isEmpty());
    EXPECT_FALSE(info->getDeviceUser().isEmpty());
    EXPECT_EQ(info->getDeviceOS(), QStringLiteral("Linux"));
    EXPECT_EQ(info->getAppEXE(), QStringLiteral("test_logging_deviceinfo_deviceinfo"));

    // Loopback addresses never appear among the device's IPs; DeviceIP is the first of them, or
    // empty when there are none, as ips.value(0) gives.
    const QStringList ips = info->IPsAsList();
    for (const QString& ip : ips)
        EXPECT_FALSE(ip.startsWith(QLatin1String("127.")) || ip == QLatin1String("::1")) << ip.toStdString();
    EXPECT_EQ(info->DeviceIP(), ips.value(0));

    bool loopback = false;
    tLogNetCards* cards = info->GetNetCards();
    for (int i = 0; i < cards->Count(); ++i)
        if ((*cards)[i]->Name == QLatin1String("lo")) {
            loopback = true;
            EXPECT_EQ((*cards)[i]->IPAddress, QStringLiteral("127.0.0.1"));
            EXPECT_EQ((*cards)[i]->Status, QStringLiteral("Connected"));
        }
    EXPECT_TRUE(loopback);

    // The key=value lines hold no double quotes and no NetCards entry; the cards appear only in
    // the JSON.
    for (const QString& line : info->SL()) {
        EXPECT_FALSE(line.contains(u'"')) << line.toStdString();
        EXPECT_FALSE(line.startsWith(QLatin1String("NetCards"))) << line.toStdString();
    }
}

TEST_F(LogTest, InformationTextCarriesTheDeviceLines)
{
    auto* device = dynamic_cast<tLogInfo*>(logInfo());
    ASSERT_NE(device, nullptr) << "the module's initialisation made the device information";
    EXPECT_FALSE(device->ReadMode());

    tlogtest& l = freshLogger(QStringLiteral("tDeviceLines"));
    // getInfoStr gathers the device information and ends with its lines, each followed by CR LF.
    const QString text = l.getInfoStr();
    EXPECT_TRUE(device->gotinfo());
    const QStringList lines = device->SL();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(text.endsWith(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nDevPlatform=FMX\r\n")));

    // Gathering happens inside logging calls, so it adds no records of its own.
    transport.SetLogLevel(TxLogLevel::Info);
    auto facts = desktop();
    auto info = liveInfo(*facts);
    const qsizetype before = transport.records().size();
    info->GetInfo();
    EXPECT_EQ(info->ParseError(), QString());
    EXPECT_EQ(transport.records().size(), before);
}
