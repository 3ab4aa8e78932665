#pragma once
// tnw: network utilities of the device information (host name, local IPv4 addresses, address ranges).
#include <QString>
#include <QStringList>

class DeviceFactsReader;

// Class-level operations only. The addresses come from the system's list of interface
// addresses, read through `facts` (by default the real system), so a test can hand in its own.
class tnw {
public:
    tnw() = delete;

    // The host name from the system.
    static QString GetHostName(const DeviceFactsReader& facts);
    static QString GetHostName();

    // A new list of the local IPv4 addresses, without empty entries, the IPv4 loopback address
    // and the all-zero address; with `adot0` each with its last part replaced by "0".
    static QStringList getips(bool adot0, const DeviceFactsReader& facts);
    static QStringList getips(bool adot0);
    // A new list of every local address, IPv4 and IPv6.
    static QStringList GetIPNew(const DeviceFactsReader& facts);
    static QStringList GetIPNew();
    // Appends every address of getips(adot0) to `alist`; an address that is a range (IsRange)
    // goes in as its 254 addresses (GetRange) instead.
    static void GetAll(bool adot0, QStringList& alist, const DeviceFactsReader& facts);
    static void GetAll(bool adot0, QStringList& alist);

    // The 254 addresses of a range: the first three parts of `arange`, ".", and 1 to 254.
    static QStringList GetRange(const QString& arange);
    // True when the last two characters of `aip` are ".0".
    static bool IsRange(const QString& aip);
    // The first three dot-separated parts of `aip`, joined by ".".
    static QString ChopLast(const QString& aip);
    // `aip` with its fourth dot-separated part replaced by "0"; a text with no fourth part as it is.
    static QString dot0(const QString& aip);
};
