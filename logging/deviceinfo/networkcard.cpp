/*
 * Publishes one network adapter as a persistent object and turns an interface reading into its
 * texts. The registration block names the properties that travel as JSON. assign fills most of
 * them from a NetInterface, using netCardOperStatus for the status number, netCardSpeedText for
 * the readable speed and delimitedText to join address lists. valuesWithoutIdentity flattens the
 * properties to name=value lines so that cards, or whole lists of them, can be compared.
 */
#include "logging/deviceinfo/networkcard.h"

#include "core/reflection/classinfo.h"
#include "core/reflection/reflect.h"
#include "core/reflection/strings.h"
#include "logging/deviceinfo/devicefacts.h"

// Each name here is the key a card's value is published under; PowerMode has no entry, so it is
// not among them.
ZR_REGISTER(tLogNetCard, "vyrn")
{
    c.prop("Name", &tLogNetCard::Name);
    c.prop("Alias", &tLogNetCard::Alias);
    c.prop("AdapterName", &tLogNetCard::AdapterName);
    c.prop("Address", &tLogNetCard::Address);
    c.prop("MaxSpeed", &tLogNetCard::MaxSpeed);
    c.prop("MTU", &tLogNetCard::MTU);
    c.prop("AdminStatus", &tLogNetCard::AdminStatus);
    c.prop("OperStatus", &tLogNetCard::OperStatus);
    c.prop("EnableDHCP", &tLogNetCard::EnableDHCP);
    c.prop("HaveWINS", &tLogNetCard::HaveWINS);
    c.prop("DNSEnabled", &tLogNetCard::DNSEnabled);
    c.prop("NETBIOSEnabled", &tLogNetCard::NETBIOSEnabled);
    c.prop("IPv4Enabled", &tLogNetCard::IPv4Enabled);
    c.prop("IPv6Enabled", &tLogNetCard::IPv6Enabled);
    c.prop("IPAddress", &tLogNetCard::IPAddress);
    c.prop("IPAddressMask", &tLogNetCard::IPAddressMask);
    c.prop("Gateway_IPAddress", &tLogNetCard::Gateway_IPAddress);
    c.prop("Gateway_IPAddressMask", &tLogNetCard::Gateway_IPAddressMask);
    c.prop("DHCP_IPAddress", &tLogNetCard::DHCP_IPAddress);
    c.prop("DHCP_IPAddressMask", &tLogNetCard::DHCP_IPAddressMask);
    c.prop("PrimaryWINS_IPAddress", &tLogNetCard::PrimaryWINS_IPAddress);
    c.prop("PrimaryWINS_IPAddressMask", &tLogNetCard::PrimaryWINS_IPAddressMask);
    c.prop("SecondaryWINS_IPAddress", &tLogNetCard::SecondaryWINS_IPAddress);
    c.prop("SecondaryWINS_IPAddressMask", &tLogNetCard::SecondaryWINS_IPAddressMask);
    c.prop("DNSServers", &tLogNetCard::DNSServers);
    c.prop("IPv6Address", &tLogNetCard::IPv6Address);
    c.prop("Gateway_IPv6", &tLogNetCard::Gateway_IPv6);
    c.prop("DHCP_IPv6", &tLogNetCard::DHCP_IPv6);
    c.prop("PrimaryWINS_IPv6", &tLogNetCard::PrimaryWINS_IPv6);
    c.prop("DNSServers_IPv6", &tLogNetCard::DNSServers_IPv6);
    c.prop("DNSSuffix", &tLogNetCard::DNSSuffix);
    c.prop("IntfIdx", &tLogNetCard::IntfIdx);
    c.prop("best", &tLogNetCard::best);
    c.prop("Status", &tLogNetCard::Status);
    c.prop("Speed", &tLogNetCard::Speed);
    c.prop("OSXDetail", &tLogNetCard::OSXDetail);
    c.prop("CardType", &tLogNetCard::CardType);
    c.prop("LinkQuality", &tLogNetCard::LinkQuality);
    c.prop("LinkRate", &tLogNetCard::LinkRate);
    c.prop("LowPowerMode", &tLogNetCard::LowPowerMode);
}

namespace {
// "#.##": at most two decimals, no trailing zeros, "." whatever the user's locale.
QString upToTwoDecimals(double v)
{
    // The 'f' format always writes a '.', so the trimming below stops there and never eats zeros
    // of the integer part: 100.00 becomes "100." and then "100", and 1.50 becomes "1.5".
    QString s = QString::number(v, 'f', 2);
    while (s.endsWith(u'0'))
        s.chop(1);
    if (s.endsWith(u'.'))
        s.chop(1);
    return s;
}
} // namespace

QString netCardSpeedText(quint64 n)
{
    constexpr double kb = 1024.0, mb = kb * 1024.0, gb = mb * 1024.0;
    // The comparisons are strict, so a value exactly on a boundary drops to the smaller unit:
    // 1048576 gives "1024 KB" and 1024 gives "1024 bytes". 1000000000 is above 2^20 but not 2^30
    // and gives "953.67 MB"; 10000000000 gives "9.31 GB".
    if (n > quint64(gb))
        return upToTwoDecimals(double(n) / gb) + QStringLiteral(" GB");
    if (n > quint64(mb))
        return upToTwoDecimals(double(n) / mb) + QStringLiteral(" MB");
    if (n > quint64(kb))
        return upToTwoDecimals(double(n) / kb) + QStringLiteral(" KB");
    return QString::number(n) + QStringLiteral(" bytes");
}

int netCardOperStatus(const NetInterface& n)
{
    // Only these state names are told apart; "testing", any other text, and an empty state on an
    // interface that is up all fall through to 1.
    const QString& s = n.operState;
    // Loopback and tunnel devices report "unknown" while they carry traffic.
    if (s == QLatin1String("up") || (s == QLatin1String("unknown") && n.isUp() && n.isRunning()))
        return 5;
    if (s == QLatin1String("down") || s == QLatin1String("lowerlayerdown") || s == QLatin1String("notpresent") ||
        (s.isEmpty() && !n.isUp()))
        return 0;
    if (s == QLatin1String("dormant"))
        return 3;
    return 1;
}

QString delimitedText(const QStringList& entries)
{
    TStringList l;
    l.list = entries;
    return l.CommaText();
}

void tLogNetCard::assign(const NetInterface& n, bool isBest)
{
    Name = n.name;
    Alias = n.alias;
    AdapterName = n.name;
    Address = n.mac;
    // The kernel gives megabits per second; the card shows bits per second, which passes
    // 32 bits beyond 4 Gb/s, so it is kept in 64.
    const quint64 bits = n.speedMbps >= 0 ? quint64(n.speedMbps) * 1000000u : 0;
    // A negative speed means none was reported and leaves both speed texts empty; 1000 gives
    // MaxSpeed "1000000000" and Speed "953.67 MB".
    MaxSpeed = n.speedMbps >= 0 ? QString::number(bits) : QString();
    Speed = n.speedMbps >= 0 ? netCardSpeedText(bits) : QString();
    MTU = n.mtu >= 0 ? QString::number(n.mtu) : QString();
    AdminStatus = n.isUp() ? QStringLiteral("1") : QStringLiteral("2");
    const int oper = netCardOperStatus(n);
    OperStatus = QString::number(oper);
    // States 3 and 1 both read "Unknown"; only 0 and 5 have their own words.
    Status = oper == 0 ? QStringLiteral("Not connected")
        : oper == 5    ? QStringLiteral("Connected")
                       : QStringLiteral("Unknown");
    // assign does not set the DHCP, WINS, NetBIOS and OS X fields, so they keep whatever the card
    // already held.
    IPv4Enabled = !n.ipv4.isEmpty();
    IPv6Enabled = !n.ipv6.isEmpty();
    IPAddress = delimitedText(n.ipv4);
    IPAddressMask = delimitedText(n.ipv4Masks);
    Gateway_IPAddress = n.gateway4;
    Gateway_IPv6 = n.gateway6;
    DNSServers = delimitedText(n.dns4);
    DNSServers_IPv6 = delimitedText(n.dns6);
    DNSSuffix = n.dnsSuffix;
    IPv6Address = delimitedText(n.ipv6);
    // An index of 0 or below counts as none and leaves IntfIdx empty.
    IntfIdx = n.index > 0 ? QString::number(n.index) : QString();
    best = isBest;
}

QStringList tLogNetCard::valuesWithoutIdentity() const
{
    QStringList out;
    // Lines follow the class info's property order, so two lists are equal only when every value
    // matches in the same order; a property named AOG is skipped.
    for (const PropInfo* p : classInfo().properties())
        if (p->name != QLatin1String("AOG"))
            out << p->name + u'=' + p->get(this).toString();
    return out;
}
