// Network cards from the text the BSD ifconfig tool prints: one block per interface, its
// further lines indented by a TAB; a block with an "inet " address is a card, and an active
// card is logged with the card as the record's data. Loopback addresses only.
#include "logging/deviceinfo/networkcard.h"
#include "logging/deviceinfo/tloginfo.h"
#include "tests/logging/frontend/logfixture.h"
#include "tests/support/printto.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace {

// A loopback interface without a status, an active wireless card with every key, an inactive
// card, and a bridge without an IPv4 address.
const char* const kText = "lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384\n"
                          "\toptions=1203<RXCSUM,TXCSUM,TXSTATUS,SW_TIMESTAMP>\n"
                          "\tinet 127.0.0.1 netmask 0xff000000\n"
                          "\tinet6 ::1 prefixlen 128\n"
                          "en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
                          "\tether 02:00:00:00:00:01\n"
                          "\tinet6 fe80::1%en0 prefixlen 64 secured scopeid 0x6\n"
                          "\tinet 127.3.4.5 netmask 0xffffff00 broadcast 127.3.4.255\n"
                          "\tmedia: autoselect\n"
                          "\tstatus: active\n"
                          "\ttype: Wi-Fi\n"
                          "\tlink quality: 100 (good)\n"
                          "\tlink rate: 866.70 Mbps\n"
                          "\tlow power mode: disabled\n"
                          "en1: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 9000\n"
                          "\tinet 127.9.8.7 netmask 0xffffff00 broadcast 127.9.8.255\n"
                          "\tmedia: autoselect (none)\n"
                          "\tstatus: inactive\n"
                          "bridge0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
                          "\tether 82:00:00:00:00:00\n"
                          "\tmedia: <unknown type>\n"
                          "\tstatus: inactive\n";

// One expected card per row: the texts of its members, in the order the cards appear in the
// ifconfig text.
struct CardRow {
    const char* name;
    const char* adapter;
    const char* ip;
    const char* status;
    const char* operStatus;
    const char* speed;
    const char* mtu;
    const char* type;
    const char* quality;
    const char* rate;
    const char* lowPower;
    const char* detail;
};

// Worked rows: lo0 has no status line, so Status is empty and OperStatus "0"; en0's "status:
// active" gives OperStatus "1" and en1's "inactive" gives "0". Speed is the media value, MTU comes
// from the first line, and OSXDetail is the whole block with each TAB removed and every line ended
// by CR LF.
const std::vector<CardRow> kCards = {
    {"a loopback interface without a status", "lo0", "127.0.0.1", "", "0", "", "16384", "", "", "", "",
     "lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384\r\noptions=1203<RXCSUM,TXCSUM,TXSTATUS,SW_TIMESTAMP>\r\n"
     "inet 127.0.0.1 netmask 0xff000000\r\ninet6 ::1 prefixlen 128\r\n"},
    {"an active card with every key", "en0", "127.3.4.5", "active", "1", "autoselect", "1500", "Wi-Fi", "100 (good)",
     "866.70 Mbps", "disabled",
     "en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\r\nether 02:00:00:00:00:01\r\n"
     "inet6 fe80::1%en0 prefixlen 64 secured scopeid 0x6\r\ninet 127.3.4.5 netmask 0xffffff00 broadcast "
     "127.3.4.255\r\nmedia: autoselect\r\nstatus: active\r\ntype: Wi-Fi\r\nlink quality: 100 (good)\r\n"
     "link rate: 866.70 Mbps\r\nlow power mode: disabled\r\n"},
    {"an inactive card", "en1", "127.9.8.7", "inactive", "0", "autoselect (none)", "9000", "", "", "", "",
     "en1: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 9000\r\ninet 127.9.8.7 netmask 0xffffff00 "
     "broadcast 127.9.8.255\r\nmedia: autoselect (none)\r\nstatus: inactive\r\n"},
};

class IfConfig : public LogTest {
protected:
    // Cards must come in text order and match their row by position; Name and AdapterName both
    // hold the interface name from before the colon.
    void expectCards(const tLogNetCards& cards)
    {
        ASSERT_EQ(cards.items.size(), int(kCards.size())) << "the bridge without an IPv4 address is no card";
        for (int i = 0; i < cards.items.size(); ++i) {
            const CardRow& r = kCards[size_t(i)];
            SCOPED_TRACE(r.name);
            const tLogNetCard& c = *cards.items[i];
            EXPECT_EQ(c.AdapterName, QLatin1String(r.adapter));
            EXPECT_EQ(c.Name, QLatin1String(r.adapter));
            EXPECT_EQ(c.IPAddress, QLatin1String(r.ip));
            EXPECT_EQ(c.Status, QLatin1String(r.status));
            EXPECT_EQ(c.OperStatus, QLatin1String(r.operStatus));
            EXPECT_EQ(c.Speed, QLatin1String(r.speed));
            EXPECT_EQ(c.MTU, QLatin1String(r.mtu));
            EXPECT_EQ(c.CardType, QLatin1String(r.type));
            EXPECT_EQ(c.LinkQuality, QLatin1String(r.quality));
            EXPECT_EQ(c.LinkRate, QLatin1String(r.rate));
            EXPECT_EQ(c.LowPowerMode, QLatin1String(r.lowPower));
            EXPECT_EQ(c.OSXDetail, QLatin1String(r.detail));
            EXPECT_FALSE(c.getAOG().isEmpty()) << "each card is a persistent object of its own";
        }
    }

    // ParseIFConfig is called on a read-mode info made by class, so no system facts come into
    // play.
    std::unique_ptr<tLogInfo> info {newObject<tLogInfo>()};
};

TEST_F(IfConfig, EachBlockWithAnAddressIsACard)
{
    struct Form {
        const char* name;
        QString text;
    };
    // Four spellings of the same text must give the same three cards: CR LF line ends, blank lines
    // before the en and bridge blocks (one of them holding only spaces), and a last line with no
    // line end.
    const QString lf = QString::fromLatin1(kText);
    QString crlf = lf;
    crlf.replace(u'\n', QLatin1String("\r\n"));
    QString spaced = lf;
    spaced.replace(QLatin1String("\nen"), QLatin1String("\n\nen"))
        .replace(QLatin1String("\nbridge"), QLatin1String("\n   \nbridge"));
    QString unended = lf;
    unended.chop(1);
    const std::vector<Form> forms = {
        {"lines ending in LF", lf},
        {"lines ending in CR LF", crlf},
        {"blank lines between the blocks", spaced},
        {"no line end after the last line", unended},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        const std::unique_ptr<tLogNetCards> cards = info->ParseIFConfig(f.text);
        ASSERT_NE(cards, nullptr);
        expectCards(*cards);
    }
}

TEST_F(IfConfig, TextsWithoutACard)
{
    // None of these yields a card: an empty text, only line ends, a block without any inet line,
    // and a block whose only address is inet6. The result is still a list, just an empty one.
    for (const char* text :
         {"", "\n\n", "bridge0: flags=8863<UP,BROADCAST> mtu 1500\n\tmedia: <unknown type>\n\tstatus: active\n",
          "gif0: flags=8010<POINTOPOINT,MULTICAST> mtu 1280\n\tinet6 ::1 prefixlen 128\n"}) {
        SCOPED_TRACE(text);
        const std::unique_ptr<tLogNetCards> cards = info->ParseIFConfig(QString::fromLatin1(text));
        ASSERT_NE(cards, nullptr);
        EXPECT_TRUE(cards->items.isEmpty());
    }
}

// The transport of the tests, which also says which object each record carries.
class ObjectNamingTransport : public CapturingTransport {
public:
    // Returns a copy taken under the lock, so a test can read it while records may still be
    // arriving.
    QList<const TObject*> objects() const
    {
        std::lock_guard lock(m_objectsLock);
        return m_objects;
    }

protected:
    // Records every object a log record carries, in call order, and gives back the fixed text
    // "card" as the record's data.
    QByteArray objectData(const TObject* obj, TMemberVisibility, int) override
    {
        std::lock_guard lock(m_objectsLock);
        m_objects << obj;
        return QByteArray("card");
    }

private:
    // Guards m_objects, which objectData appends to and objects() copies.
    mutable std::mutex m_objectsLock;
    QList<const TObject*> m_objects;
};

TEST_F(IfConfig, AnActiveCardIsLoggedWithTheCard)
{
    ObjectNamingTransport cardTransport;
    // The parse's records go to the naming transport at Info level; the fixture's transport is put
    // back right after, so later logging uses it again.
    setLogTransport(&cardTransport);
    cardTransport.SetLogLevel(TxLogLevel::Info);
    const std::unique_ptr<tLogNetCards> cards = info->ParseIFConfig(QString::fromLatin1(kText));
    setLogTransport(&transport);
    ASSERT_EQ(cards->items.size(), 3);
    const QList<TLogRecord> records = cardTransport.records();
    ASSERT_EQ(records.size(), 1) << "one active card, one record: " << cardTransport.texts().join(u'|').toStdString();
    // Only en0 reports "status: active", so there is one record: FYI level, the message "   CARD "
    // with three leading spaces followed by the card's IPv4 address, and dfObjectJson data
    // carrying cards->items[1], the en0 card itself.
    EXPECT_EQ(records.first().MessageText, QStringLiteral("   CARD 127.3.4.5"));
    EXPECT_EQ(records.first().Level, int(TxLogLevel::FYI));
    EXPECT_EQ(records.first().DataFormat, dfObjectJson);
    EXPECT_EQ(cardTransport.objects(), QList<const TObject*> {cards->items[1]}) << "the active card itself";
}

} // namespace
