#pragma once
// DeviceFacts and TLogInfoSource: what the log knows of this computer, and where those facts come from.
#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

// The few facts about this computer the log needs before the full device information exists:
// the computer's name and the user the program runs as.
struct DeviceFacts {
    QString computerName;
    QString userName;
};

DeviceFacts deviceFacts();
// One line about the computer: operating system and version, processor architecture and the
// computer's name ("Debian GNU/Linux 12 (bookworm) x86_64 on host1").
QString deviceSummaryText();

// The device information behind the log's information text (its key=value lines) and the
// development-machine test (its address). The full device information implements it and is
// installed with setLogInfo(); until then the text has no device lines.
class TLogInfoSource {
public:
    virtual ~TLogInfoSource();
    virtual void GetInfoIf() = 0; // gathers the data once
    virtual QStringList SL() = 0; // the key=value lines
    virtual QString DeviceIP() = 0;
};

// The process-wide device information (`logInfo`); nullptr until one is installed.
void setLogInfo(TLogInfoSource* info);
TLogInfoSource* logInfo();

// ---- Where the device facts come from ----------------------------------------------------

struct SystemName { // uname()
    QString sysname, nodename, release, version, machine;
};

struct InterfaceAddress { // one entry of getifaddrs()
    QString interfaceName;
    int family = 4; // 4 or 6; 0 for the link itself (flags only)
    QString address;
    QString netmask;
    unsigned flags = 0; // IFF_* of the interface
};

struct ScreenFacts {
    QRectF bounds; // logical pixels
    double scale = 1;
    bool primary = false;
};

struct AppVersion {
    QString build;
    QString version;
};

struct OsRelease {
    QString name, edition, version;
};

// One network interface with everything the device information shows of it.
struct NetInterface {
    QString name;
    QString alias;
    QString mac; // as the kernel writes it; empty when the interface has none
    int index = 0; // 0 when unknown
    unsigned flags = 0; // IFF_*
    QString operState; // "up", "down", "unknown", ... (empty when unknown)
    bool hardware = false; // backed by a device (not a bridge, tunnel or other virtual one)
    qint64 mtu = -1; // -1 when unknown
    qint64 speedMbps = -1; // -1 when unknown (down, virtual, loopback)
    QStringList ipv4, ipv4Masks, ipv6;
    QString gateway4, gateway6;
    QStringList dns4, dns6;
    QString dnsSuffix;

    bool isLoopback() const;
    bool isUp() const;
    bool isRunning() const;
};

// Reads the facts about this computer and program. On Linux the files below /proc, /sys and
// /etc are read below root() (empty: the real system), and the system calls go through the
// virtual functions, so a test can point the whole layer at a fixture tree. A fact that is
// missing (no DMI on a virtual machine, no route, no display) comes back empty, never as an
// error text. Safe from any thread once set up.
class DeviceFactsReader {
public:
    DeviceFactsReader() = default;
    virtual ~DeviceFactsReader();

    QString root() const { return m_root; }
    void setRoot(const QString& root) { m_root = root; }

    // The system calls and process facts; overridden by tests.
    virtual SystemName systemName() const;
    virtual QList<InterfaceAddress> interfaceAddresses() const;
    virtual QString userName() const;
    // QGuiApplication's screens; none without a QGuiApplication. Asked from another thread,
    // the UI thread reads them (a bounded wait: none when it does not answer in time).
    virtual QList<ScreenFacts> screens() const;
    virtual QString executablePath() const;
    virtual AppVersion appVersion() const;
    // Bytes the process's allocator has handed out and not taken back.
    virtual qint64 heapBytes() const;

    // Derived facts.
    QString computerName() const { return systemName().nodename; }
    OsRelease osRelease() const;
    // /sys/class/dmi/id/<name>, trimmed; empty when there is no such file.
    QString dmi(const QString& name) const;
    // Every interface, in interface-index order, with its addresses, routes and name servers.
    QList<NetInterface> interfaces() const;
    // The interface index of the default IPv4 route with the lowest metric; 0 when none.
    int bestInterfaceIndex() const;

    // The contents of a system file (an absolute path such as "/proc/net/route") below
    // root(); empty when missing or unreadable.
    QByteArray readFile(const QString& systemPath) const;
    bool exists(const QString& systemPath) const;
    QString readText(const QString& systemPath) const; // trimmed
    QStringList listFolder(const QString& systemPath) const;

private:
    QString m_root;
};

// The reader of the real system.
DeviceFactsReader& systemDeviceFacts();
