/*
 * Gathers facts about this Linux computer for the log: host and user, OS release, DMI fields,
 * screens, heap use, and the network interfaces with their addresses, default gateways and name
 * servers. Every file read goes through readFile with root() prepended, and the system calls sit
 * behind virtual members, so a test reader can supply both. interfaces() merges the sysfs folder
 * listing with getifaddrs entries, the IPv4 and IPv6 route tables and resolv.conf into one record
 * per interface. screens() called off the UI thread queues a request that the UI thread answers
 * through a lock-protected list and a condition variable, with a bounded wait.
 */
#include "logging/deviceinfo/devicefacts.h"

#include "core/io/basefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {
std::atomic<TLogInfoSource*> g_logInfo {nullptr};

// Route flags of the kernel's route tables (linux/route.h, linux/ipv6_route.h).
constexpr unsigned RouteUp = 0x0001;
constexpr unsigned RouteGateway = 0x0002;
// Reject marks an unreachable route; only the IPv6 table is filtered on it.
constexpr unsigned RouteReject = 0x0200;

// How long a logging thread waits for the UI thread to read the screens. A UI thread that is
// busy (or has no event loop yet) must not hold the log up.
constexpr auto ScreenHopWait = std::chrono::seconds(2);

QString userOfThisProcess()
{
    // getpwuid_r: any thread may ask.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    passwd pw {};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name)
        return QString::fromLocal8Bit(result->pw_name);
    return qEnvironmentVariable("USER");
}

QString addressText(int family, const void* addr)
{
    // INET6_ADDRSTRLEN is large enough for the text of either family. A failed conversion gives an
    // empty string.
    char buf[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, addr, buf, sizeof buf))
        return QString();
    return QString::fromLatin1(buf);
}

// The kernel prints an IPv4 address of /proc/net/route as the host-order number of the
// network-order bytes: the number's bytes in memory are the address.
QString ipv4FromRouteHex(const QString& hex)
{
    bool ok = false;
    // On a little-endian machine "0101A8C0" parses to 0x0101A8C0, whose bytes in memory are C0 A8
    // 01 01, which is 192.168.1.1.
    const quint32 v = hex.toUInt(&ok, 16);
    if (!ok)
        return QString();
    in_addr a {};
    std::memcpy(&a, &v, sizeof v);
    return addressText(AF_INET, &a);
}

// 32 hexadecimal digits in network order, as /proc/net/ipv6_route writes them.
QString ipv6FromHex(const QString& hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    // Both sizes are checked: fromHex skips characters that are not hex digits, so a bad digit
    // leaves fewer than 16 bytes.
    if (hex.size() != 32 || bytes.size() != 16)
        return QString();
    in6_addr a {};
    std::memcpy(&a, bytes.constData(), 16);
    return addressText(AF_INET6, &a);
}

QString unquoteShellValue(const QString& v)
{
    if (v.size() < 2)
        return v;
    const QChar q = v.front();
    // Only a matching quote at both ends is removed: "Debian" becomes Debian, while a value opened
    // with " and closed with ' stays as it is.
    if ((q != u'"' && q != u'\'') || v.back() != q)
        return v;
    QString inner = v.mid(1, v.size() - 2);
    // Text inside single quotes is taken literally, with no escapes.
    if (q == u'\'')
        return inner;
    QString out;
    // Inside double quotes a backslash keeps the next character: a\"b becomes a"b. A backslash at
    // the very end is kept.
    for (int i = 0; i < inner.size(); ++i) {
        if (inner[i] == u'\\' && i + 1 < inner.size())
            ++i;
        out += inner[i];
    }
    return out;
}

QList<ScreenFacts> screensOfThisThread()
{
    QList<ScreenFacts> out;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* s : QGuiApplication::screens())
        out << ScreenFacts {QRectF(s->geometry()), s->devicePixelRatio(), s == primary};
    return out;
}

// Requests of logging threads for the screens, answered on the UI thread.
struct ScreenHop {
    // Both fields are written and read only while hopLock is held.
    bool answered = false;
    QList<ScreenFacts> screens;
};

std::mutex& hopLock()
{
    static std::mutex m;
    return m;
}

std::condition_variable& hopAnswered()
{
    static std::condition_variable c;
    return c;
}

std::vector<std::shared_ptr<ScreenHop>>& pendingHops()
{
    static std::vector<std::shared_ptr<ScreenHop>> v;
    return v;
}

void answerScreenHops()
{
    std::vector<std::shared_ptr<ScreenHop>> hops;
    {
        std::lock_guard lock(hopLock());
        // All pending requests are taken at once, so the screens can be read outside the lock.
        hops.swap(pendingHops());
    }
    if (hops.empty())
        return;
    // The screens are read once and shared by every request waiting in this batch.
    const QList<ScreenFacts> screens = screensOfThisThread();
    {
        std::lock_guard lock(hopLock());
        for (const std::shared_ptr<ScreenHop>& h : hops) {
            // The shared_ptr keeps each request alive even when its waiter has already given up
            // and returned.
            h->screens = screens;
            h->answered = true;
        }
    }
    // Notifying after the lock is released lets the woken waiters take it at once and check
    // answered.
    hopAnswered().notify_all();
}

struct DefaultRoute {
    QString gateway;
    qint64 metric = 0;
};
} // namespace

TLogInfoSource::~TLogInfoSource() = default;

DeviceFacts deviceFacts()
{
    const DeviceFactsReader& r = systemDeviceFacts();
    return {r.computerName(), r.userName()};
}

QString deviceSummaryText()
{
    const DeviceFactsReader& r = systemDeviceFacts();
    const OsRelease os = r.osRelease();
    const SystemName u = r.systemName();
    QStringList parts;
    // Empty parts are skipped. With all three empty the result is " on " followed by the node
    // name.
    for (const QString& p : {os.name, os.version, u.machine})
        if (!p.isEmpty())
            parts << p;
    return parts.join(u' ') + QStringLiteral(" on ") + u.nodename;
}

void setLogInfo(TLogInfoSource* info)
{
    g_logInfo.store(info);
}

TLogInfoSource* logInfo()
{
    return g_logInfo.load();
}

// ---- NetInterface --------------------------------------------------------------------------

bool NetInterface::isLoopback() const
{
    return flags & IFF_LOOPBACK;
}

bool NetInterface::isUp() const
{
    return flags & IFF_UP;
}

bool NetInterface::isRunning() const
{
    return flags & IFF_RUNNING;
}

// ---- DeviceFactsReader ---------------------------------------------------------------------

DeviceFactsReader::~DeviceFactsReader() = default;

DeviceFactsReader& systemDeviceFacts()
{
    // There is one reader per process, built on first call. Its root stays empty, the real system,
    // unless setRoot changes it.
    static DeviceFactsReader reader;
    return reader;
}

SystemName DeviceFactsReader::systemName() const
{
    utsname u {};
    // When uname fails, every field comes back empty.
    if (::uname(&u) != 0)
        return {};
    return {QString::fromLocal8Bit(u.sysname), QString::fromLocal8Bit(u.nodename), QString::fromLocal8Bit(u.release),
            QString::fromLocal8Bit(u.version), QString::fromLocal8Bit(u.machine)};
}

QList<InterfaceAddress> DeviceFactsReader::interfaceAddresses() const
{
    QList<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* p = list; p; p = p->ifa_next) {
        // Entries without an address or a name are skipped.
        if (!p->ifa_addr || !p->ifa_name)
            continue;
        InterfaceAddress a;
        a.interfaceName = QString::fromLocal8Bit(p->ifa_name);
        a.flags = p->ifa_flags;
        if (p->ifa_addr->sa_family == AF_INET) {
            a.family = 4;
            a.address = addressText(AF_INET, &reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr);
            // Only IPv4 entries get a netmask; IPv6 entries carry the address alone.
            if (p->ifa_netmask)
                a.netmask = addressText(AF_INET, &reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr);
        } else if (p->ifa_addr->sa_family == AF_INET6) {
            a.family = 6;
            a.address = addressText(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(p->ifa_addr)->sin6_addr);
        } else {
            a.family = 0; // the link itself: its flags, no address
        }
        out << a;
    }
    // Every string has already been copied into a QString, so the list can be freed here.
    freeifaddrs(list);
    return out;
}

QString DeviceFactsReader::userName() const
{
    return userOfThisProcess();
}

QList<ScreenFacts> DeviceFactsReader::screens() const
{
    // A plain QCoreApplication, or no application at all, gives no screens.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return {};
    if (QThread::currentThread() == app->thread())
        return screensOfThisThread();
    // Screens belong to the UI thread. The request waits in a queue of our own and the
    // posted call carries nothing: every hand-over goes through a lock this code holds.
    auto hop = std::make_shared<ScreenHop>();
    {
        std::lock_guard lock(hopLock());
        pendingHops().push_back(hop);
    }
    // The call is queued onto the application's thread, and the lambda captures nothing. The
    // answer travels only through pendingHops and the ScreenHop.
    QMetaObject::invokeMethod(
        app, [] { answerScreenHops(); }, Qt::QueuedConnection);
    std::unique_lock lock(hopLock());
    // The lock is released while waiting. The wait returns once answered is true or ScreenHopWait
    // has passed.
    hopAnswered().wait_for(lock, ScreenHopWait, [&] { return hop->answered; });
    if (!hop->answered) {
        // Given up: a late answer finds nothing of ours left to fill.
        std::erase(pendingHops(), hop);
        return {};
    }
    // The copy is made while the lock is still held.
    return hop->screens;
}

QString DeviceFactsReader::executablePath() const
{
    return ::executablePath();
}

AppVersion DeviceFactsReader::appVersion() const
{
    // An ELF executable carries no version block: the build stays empty.
    return {QString(), QCoreApplication::applicationVersion()};
}

qint64 DeviceFactsReader::heapBytes() const
{
    // uordblks counts bytes in use in the main allocation areas and hblkhd counts bytes in mmapped
    // blocks; together they make the total handed out.
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
}

QByteArray DeviceFactsReader::readFile(const QString& systemPath) const
{
    // With root "/tmp/fx", "/proc/net/route" is read from "/tmp/fx/proc/net/route". An empty root
    // reads the real path.
    QFile f(m_root + systemPath);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool DeviceFactsReader::exists(const QString& systemPath) const
{
    return QFileInfo::exists(m_root + systemPath);
}

QString DeviceFactsReader::readText(const QString& systemPath) const
{
    return QString::fromUtf8(readFile(systemPath)).trimmed();
}

QStringList DeviceFactsReader::listFolder(const QString& systemPath) const
{
    // The entries are sorted by name, with "." and ".." left out.
    return QDir(m_root + systemPath)
        .entryList(QDir::Dirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

OsRelease DeviceFactsReader::osRelease() const
{
    QByteArray text = readFile(QStringLiteral("/etc/os-release"));
    if (text.isEmpty())
        text = readFile(QStringLiteral("/usr/lib/os-release"));
    // When neither file exists, uname fills in the result: sysname as the name, release as the
    // version and an empty edition.
    if (text.isEmpty()) {
        const SystemName u = systemName();
        return {u.sysname, QString(), u.release};
    }
    QHash<QString, QString> values;
    for (const QString& raw : QString::fromUtf8(text).split(u'\n')) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(u'=');
        // Comment lines are skipped, and so are lines with no '=' or with '=' as their first
        // character.
        if (line.startsWith(u'#') || eq <= 0)
            continue;
        // A key that appears twice keeps its last value.
        values.insert(line.left(eq), unquoteShellValue(line.mid(eq + 1)));
    }
    // VERSION wins over VERSION_ID; the latter is used only when VERSION is absent.
    const QString version = values.value(QStringLiteral("VERSION"), values.value(QStringLiteral("VERSION_ID")));
    return {values.value(QStringLiteral("NAME")), values.value(QStringLiteral("VARIANT")), version};
}

QString DeviceFactsReader::dmi(const QString& name) const
{
    return readText(QStringLiteral("/sys/class/dmi/id/") + name);
}

int DeviceFactsReader::bestInterfaceIndex() const
{
    QString best;
    qint64 bestMetric = 0;
    const QStringList lines = QString::fromUtf8(readFile(QStringLiteral("/proc/net/route"))).split(u'\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        // The columns are interface, destination, gateway, flags, refcount, use, metric and mask,
        // so indexes 0, 1, 3, 6 and 7 are the ones used here.
        const QStringList f = lines[i].split(u'\t', Qt::SkipEmptyParts);
        if (f.size() < 8)
            continue;
        bool ok = false;
        const unsigned flags = f[3].trimmed().toUInt(&ok, 16);
        // A default route has an all-zero destination and mask and is up. Unlike interfaces(),
        // this test does not require the gateway flag.
        if (!ok || !(flags & RouteUp) || f[1] != QLatin1String("00000000") || f[7] != QLatin1String("00000000"))
            continue;
        const qint64 metric = f[6].toLongLong();
        // The comparison is strict, so on equal metrics the first line wins.
        if (best.isEmpty() || metric < bestMetric) {
            best = f[0].trimmed();
            bestMetric = metric;
        }
    }
    if (best.isEmpty())
        return 0;
    // A missing ifindex file reads as empty, which converts to 0.
    return readText(QStringLiteral("/sys/class/net/") + best + QStringLiteral("/ifindex")).toInt();
}

QList<NetInterface> DeviceFactsReader::interfaces() const
{
    const QList<InterfaceAddress> addresses = interfaceAddresses();
    // Names in the address list but not in sysfs are added at the end, after the listing's name
    // order.
    QStringList names = listFolder(QStringLiteral("/sys/class/net"));
    for (const InterfaceAddress& a : addresses)
        if (!names.contains(a.interfaceName))
            names << a.interfaceName;

    // Default routes per interface, the lowest metric first.
    QHash<QString, DefaultRoute> routes4;
    const QStringList lines4 = QString::fromUtf8(readFile(QStringLiteral("/proc/net/route"))).split(u'\n');
    for (qsizetype i = 1; i < lines4.size(); ++i) {
        const QStringList f = lines4[i].split(u'\t', Qt::SkipEmptyParts);
        if (f.size() < 8)
            continue;
        const unsigned flags = f[3].trimmed().toUInt(nullptr, 16);
        if (!(flags & RouteUp) || !(flags & RouteGateway) || f[1] != QLatin1String("00000000") ||
            f[7] != QLatin1String("00000000"))
            continue;
        const QString iface = f[0].trimmed();
        const qint64 metric = f[6].toLongLong();
        // Each interface keeps the route with the lowest metric; on equal metrics the earlier line
        // stays.
        if (!routes4.contains(iface) || metric < routes4[iface].metric)
            routes4.insert(iface, {ipv4FromRouteHex(f[2].trimmed()), metric});
    }
    QHash<QString, DefaultRoute> routes6;
    const QStringList lines6 = QString::fromUtf8(readFile(QStringLiteral("/proc/net/ipv6_route"))).split(u'\n');
    for (const QString& line : lines6) {
        // The columns are destination, destination prefix length, source, source prefix length,
        // next hop, metric, refcount, use, flags and device. The metric and flags are hex.
        const QStringList f = line.split(u' ', Qt::SkipEmptyParts);
        if (f.size() < 10)
            continue;
        const unsigned flags = f[8].toUInt(nullptr, 16);
        // Only ::/0 routes that are up, not rejected and have a gateway count.
        if (f[0] != QString(32, u'0') || f[1] != QLatin1String("00") || !(flags & RouteUp) || (flags & RouteReject) ||
            !(flags & RouteGateway))
            continue;
        const qint64 metric = f[5].toLongLong(nullptr, 16);
        if (!routes6.contains(f[9]) || metric < routes6[f[9]].metric)
            routes6.insert(f[9], {ipv6FromHex(f[4]), metric});
    }

    // Name servers are the system's, not an interface's: every interface that is up and
    // reaches past this computer shows them.
    QStringList dns4, dns6;
    QString suffix;
    for (const QString& raw : QString::fromUtf8(readFile(QStringLiteral("/etc/resolv.conf"))).split(u'\n')) {
        // simplified() turns tabs and runs of spaces into single spaces before splitting.
        const QStringList f = raw.simplified().split(u' ', Qt::SkipEmptyParts);
        if (f.size() < 2)
            continue;
        if (f[0] == QLatin1String("nameserver"))
            (f[1].contains(u':') ? dns6 : dns4) << f[1];
        else if (f[0] == QLatin1String("search") || f[0] == QLatin1String("domain"))
            suffix = f[1]; // the resolver uses the last of these lines
    }

    QList<NetInterface> out;
    for (const QString& name : names) {
        NetInterface n;
        n.name = name;
        const QString base = QStringLiteral("/sys/class/net/") + name + u'/';
        n.alias = readText(base + QStringLiteral("ifalias"));
        n.mac = readText(base + QStringLiteral("address"));
        n.index = readText(base + QStringLiteral("ifindex")).toInt();
        n.flags = readText(base + QStringLiteral("flags")).toUInt(nullptr, 16);
        n.operState = readText(base + QStringLiteral("operstate"));
        // The device link is present only for interfaces backed by a device.
        n.hardware = exists(base + QStringLiteral("device"));
        bool ok = false;
        const qint64 mtu = readText(base + QStringLiteral("mtu")).toLongLong(&ok);
        n.mtu = ok ? mtu : -1;
        const qint64 speed = readText(base + QStringLiteral("speed")).toLongLong(&ok);
        // Unreadable or negative speeds are stored as -1; a down link, for example, can report a
        // negative value.
        n.speedMbps = ok && speed >= 0 ? speed : -1;
        for (const InterfaceAddress& a : addresses) {
            if (a.interfaceName != name)
                continue;
            // The kernel's file leaves out the running bit; the address list has it.
            n.flags |= a.flags;
            if (a.family == 4) {
                n.ipv4 << a.address;
                // Masks are appended in step with the addresses, so ipv4Masks[i] belongs to
                // ipv4[i]. An address with no netmask gets an empty mask.
                n.ipv4Masks << a.netmask;
            } else if (a.family == 6) {
                n.ipv6 << a.address;
            }
        }
        // An interface with no default route gets a default DefaultRoute, and so an empty gateway.
        n.gateway4 = routes4.value(name).gateway;
        n.gateway6 = routes6.value(name).gateway;
        // Loopback interfaces and interfaces that are down get no name servers.
        if (!n.isLoopback() && n.isUp()) {
            n.dns4 = dns4;
            n.dns6 = dns6;
            n.dnsSuffix = suffix;
        }
        out << n;
    }
    // An index of 0 maps to ~0u and sorts last. The sort is stable, so equal indexes keep the
    // listing order: indexes 2, 0, 1 come out as 1, 2, 0.
    std::stable_sort(out.begin(), out.end(), [](const NetInterface& a, const NetInterface& b) {
        const unsigned ia = a.index > 0 ? unsigned(a.index) : ~0u;
        const unsigned ib = b.index > 0 ? unsigned(b.index) : ~0u;
        return ia < ib;
    });
    return out;
}
