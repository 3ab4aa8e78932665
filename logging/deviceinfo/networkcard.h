#pragma once
// tLogNetCard: one network adapter of the device information, as a persistent object.
// A persistent object so that it travels as JSON with the rest (the WebSocket side channel sends
// it, the server reads it back).
#include "core/objects/tao.h"

struct NetInterface;

class tLogNetCard : public TAO {
    ZR_OBJECT(tLogNetCard, TAO)
public:
    tLogNetCard() = default;

    // Fills the card from an interface; `best`: it carries the default route.
    void assign(const NetInterface& n, bool best);

    // The published texts of the card (numbers as decimal text).
    QString Name, Alias, AdapterName, Address, MaxSpeed, MTU, AdminStatus, OperStatus;
    bool EnableDHCP = false, HaveWINS = false, DNSEnabled = false, NETBIOSEnabled = false;
    bool IPv4Enabled = false, IPv6Enabled = false;
    QString IPAddress, IPAddressMask, Gateway_IPAddress, Gateway_IPAddressMask, DHCP_IPAddress, DHCP_IPAddressMask;
    QString PrimaryWINS_IPAddress, PrimaryWINS_IPAddressMask, SecondaryWINS_IPAddress, SecondaryWINS_IPAddressMask;
    QString DNSServers, IPv6Address, Gateway_IPv6, DHCP_IPv6, PrimaryWINS_IPv6, DNSServers_IPv6, DNSSuffix;
    QString IntfIdx;
    bool best = false;
    QString Status, Speed, OSXDetail, CardType, LinkQuality, LinkRate, LowPowerMode;
    QString PowerMode; // not published

    // The values of every published property but the identity, for telling two readings of
    // the same adapters apart.
    QStringList valuesWithoutIdentity() const;
};

// The adapter's maximum speed in bits per second as the card shows it: above 2^30 in "GB",
// above 2^20 in "MB", above 1024 in "KB", else in "bytes", with at most two decimals and "."
// as the separator. 100000000 gives "95.37 MB".
QString netCardSpeedText(quint64 bitsPerSecond);

// The interface's operational state as the adapter status numbers of the original platform:
// 5 operational, 0 not operational, 3 connecting, 1 anything else.
int netCardOperStatus(const NetInterface& n);

// Entries joined by ","; an entry holding a blank, "," or a double quote is quoted.
QString delimitedText(const QStringList& entries);
