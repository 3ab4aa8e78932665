// The network utilities: the local IPv4 addresses of a made-up computer (loopback addresses
// only), their ranges and the 254 addresses of each, and the host name.
#include "logging/deviceinfo/devicefacts.h"
#include "logging/deviceinfo/tnw.h"
#include "tests/support/printto.h"

#include <QSysInfo>

#include <gtest/gtest.h>

#include <net/if.h>

#include <vector>

namespace {

// Its answers come from the two public fields, so the tnw functions that take a reader run on a
// made-up computer instead of the real one.
class AddressFacts : public DeviceFactsReader {
public:
    SystemName name;
    QList<InterfaceAddress> addresses;
    SystemName systemName() const override { return name; }
    QList<InterfaceAddress> interfaceAddresses() const override { return addresses; }
};

// Two interfaces with addresses of their own besides the loopback one, an all-zero address, an
// IPv6 address and the link entries, which carry no address.
AddressFacts twoCards()
{
    AddressFacts f;
    f.name.nodename = QStringLiteral("bench-01");
    // Every interface is up and running, so the only difference between them is the loopback flag
    // and the address text.
    const unsigned up = IFF_UP | IFF_RUNNING;
    // Of these seven entries, only the dummy0 and dummy2 rows have an IPv4 address that is neither
    // loopback, all zero nor empty.
    f.addresses = {
        {QStringLiteral("lo"), 0, QString(), QString(), up | IFF_LOOPBACK},
        {QStringLiteral("lo"), 4, QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0"), up | IFF_LOOPBACK},
        {QStringLiteral("lo"), 6, QStringLiteral("::1"), QString(), up | IFF_LOOPBACK},
        {QStringLiteral("dummy0"), 4, QStringLiteral("127.3.4.5"), QStringLiteral("255.255.255.0"), up},
        {QStringLiteral("dummy1"), 4, QStringLiteral("0.0.0.0"), QString(), up},
        {QStringLiteral("dummy1"), 4, QString(), QString(), up},
        {QStringLiteral("dummy2"), 4, QStringLiteral("127.9.8.7"), QStringLiteral("255.255.255.0"), up},
    };
    return f;
}

TEST(Tnw, LocalIPv4AddressesLeaveOutLoopbackAllZeroAndEmptyOnes)
{
    const AddressFacts f = twoCards();
    EXPECT_EQ(tnw::getips(false, f), (QStringList {QStringLiteral("127.3.4.5"), QStringLiteral("127.9.8.7")}));
    EXPECT_EQ(tnw::getips(true, f), (QStringList {QStringLiteral("127.3.4.0"), QStringLiteral("127.9.8.0")}));
    // Keeps, in input order, every entry that has an address text, loopback, IPv6 and all-zero
    // ones included; only the three entries without a text are dropped.
    EXPECT_EQ(tnw::GetIPNew(f),
              (QStringList {QStringLiteral("127.0.0.1"), QStringLiteral("::1"), QStringLiteral("127.3.4.5"),
                            QStringLiteral("0.0.0.0"), QStringLiteral("127.9.8.7")}));
    // The host name is the nodename of the system name.
    EXPECT_EQ(tnw::GetHostName(f), QStringLiteral("bench-01"));
}

TEST(Tnw, GetAllExpandsEachRangeToItsAddresses)
{
    const AddressFacts f = twoCards();

    QStringList all {QStringLiteral("kept")};
    tnw::GetAll(true, all, f);
    // One item that was there before, plus 254 addresses (last part 1 to 254, so neither .0 nor
    // .255) for each of the two ranges: 509 in all.
    ASSERT_EQ(all.size(), 1 + 2 * 254);
    EXPECT_EQ(all.first(), QStringLiteral("kept")) << "the list is appended to";
    for (int i = 1; i <= 254; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i], QStringLiteral("127.3.4.%1").arg(i));
        // The second range follows the first: its address ending in i sits at index 254 + i, from
        // 255 to 508.
        EXPECT_EQ(all[254 + i], QStringLiteral("127.9.8.%1").arg(i));
    }

    // Without the ranges, each address goes in as it is.
    QStringList plain;
    tnw::GetAll(false, plain, f);
    EXPECT_EQ(plain, (QStringList {QStringLiteral("127.3.4.5"), QStringLiteral("127.9.8.7")}));
}

TEST(Tnw, RangesOfAddressTexts)
{
    struct Row {
        const char* name;
        const char* ip;
        bool isRange;
        const char* chopped;
        const char* dotted;
    };
    const std::vector<Row> rows = {
        {"an address", "127.3.4.5", false, "127.3.4", "127.3.4.0"},
        {"a range", "127.3.4.0", true, "127.3.4", "127.3.4.0"},
        {"a last part of ten is no range", "127.3.4.10", false, "127.3.4", "127.3.4.0"},
        {"a last part that ends in zero after a dot only", "127.3.4.20", false, "127.3.4", "127.3.4.0"},
        {"three parts", "127.3.4", false, "127.3.4", "127.3.4"},
        {"empty", "", false, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString ip = QString::fromLatin1(r.ip);
        EXPECT_EQ(tnw::IsRange(ip), r.isRange);
        EXPECT_EQ(tnw::ChopLast(ip), QLatin1String(r.chopped));
        EXPECT_EQ(tnw::dot0(ip), QLatin1String(r.dotted));
    }

    const QStringList range = tnw::GetRange(QStringLiteral("127.3.4.0"));
    ASSERT_EQ(range.size(), 254);
    EXPECT_EQ(range.first(), QStringLiteral("127.3.4.1"));
    EXPECT_EQ(range.last(), QStringLiteral("127.3.4.254"));
    EXPECT_EQ(tnw::GetRange(QStringLiteral("127.3.4.77")), range) << "the last part of the range's text does not count";
}

TEST(Tnw, TheRealMachine)
{
    // With no reader passed, the real machine is read, so only facts that hold on any host are
    // checked.
    EXPECT_EQ(tnw::GetHostName(), QSysInfo::machineHostName());
    for (const QString& ip : tnw::getips(true)) {
        SCOPED_TRACE(ip.toStdString());
        // getips(true) sets each last part to 0, so every address it returns has to pass IsRange.
        EXPECT_TRUE(tnw::IsRange(ip));
    }
    // A host may list no addresses at all; if it lists any, the loopback one is among them.
    EXPECT_TRUE(tnw::GetIPNew().contains(QStringLiteral("127.0.0.1")) || tnw::GetIPNew().isEmpty());
}

} // namespace
