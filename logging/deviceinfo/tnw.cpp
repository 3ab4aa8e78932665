/*
 * Turns the system's interface addresses, read through a DeviceFactsReader, into address lists.
 * The lists are: IPv4 addresses without loopback and all-zero entries, optionally with the last
 * part zeroed; every IPv4 and IPv6 address; and ".0" addresses expanded to their 254 host
 * addresses. Each function that takes a reader has an overload that passes systemDeviceFacts().
 */
#include "logging/deviceinfo/tnw.h"

#include "logging/deviceinfo/devicefacts.h"

QString tnw::GetHostName(const DeviceFactsReader& facts)
{
    // The kernel's node name: what gethostname() gives, read with the rest of the system's name.
    return facts.systemName().nodename;
}

QString tnw::GetHostName()
{
    return GetHostName(systemDeviceFacts());
}

QStringList tnw::getips(bool adot0, const DeviceFactsReader& facts)
{
    QStringList out;
    for (const InterfaceAddress& a : facts.interfaceAddresses()) {
        // Only family 4 passes here, so IPv6 entries are dropped, unlike in GetIPNew.
        if (a.family != 4 || a.address.isEmpty() || a.address == QLatin1String("127.0.0.1") ||
            a.address == QLatin1String("0.0.0.0"))
            continue;
        // With adot0, w.x.y.17 goes in as w.x.y.0, and two interfaces on that network give that
        // text twice.
        out << (adot0 ? dot0(a.address) : a.address);
    }
    return out;
}

QStringList tnw::getips(bool adot0)
{
    return getips(adot0, systemDeviceFacts());
}

QStringList tnw::GetIPNew(const DeviceFactsReader& facts)
{
    QStringList out;
    for (const InterfaceAddress& a : facts.interfaceAddresses())
        if ((a.family == 4 || a.family == 6) && !a.address.isEmpty())
            out << a.address;
    return out;
}

QStringList tnw::GetIPNew()
{
    return GetIPNew(systemDeviceFacts());
}

void tnw::GetAll(bool adot0, QStringList& alist, const DeviceFactsReader& facts)
{
    for (const QString& ip : getips(adot0, facts)) {
        // With adot0 every address ends in ".0" and so expands: w.x.y.17 ends up as w.x.y.1
        // through w.x.y.254.
        if (IsRange(ip))
            alist << GetRange(ip);
        else
            alist << ip;
    }
}

void tnw::GetAll(bool adot0, QStringList& alist)
{
    GetAll(adot0, alist, systemDeviceFacts());
}

QStringList tnw::GetRange(const QString& arange)
{
    const QString first = ChopLast(arange) + u'.';
    QStringList out;
    out.reserve(254);
    for (int i = 1; i <= 254; ++i)
        out << first + QString::number(i);
    return out;
}

bool tnw::IsRange(const QString& aip)
{
    return aip.endsWith(QLatin1String(".0"));
}

QString tnw::ChopLast(const QString& aip)
{
    // w.x.y.z gives w.x.y; a text with fewer than three parts comes back whole.
    return aip.split(u'.').mid(0, 3).join(u'.');
}

QString tnw::dot0(const QString& aip)
{
    QStringList parts = aip.split(u'.');
    // A text without a fourth part has none to replace: it stays as it is.
    if (parts.size() < 4)
        return aip;
    parts[3] = QStringLiteral("0");
    return parts.join(u'.');
}
