/*
 * Gathers facts about this computer and the running program into one reflected object, which
 * either computes its values live or only holds what JSON filled in. A live instance, made by
 * createAndGet, computes each property in its getter from a DeviceFactsReader and keeps the result
 * in a mutex-guarded field; a default-made instance is in read mode, and its getters just return
 * those fields. GetInfo serialises the object so every published getter runs once. It does so
 * under a thread-local Reading that answers the interface, route and screen queries of that pass
 * only once, then flattens the JSON's top-level plain values into name=value lines. GetNetCards
 * keeps every distinct card list it hands out for the object's lifetime, and ParseIFConfig builds
 * cards from BSD ifconfig text instead.
 */
#include "logging/deviceinfo/tloginfo.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/persistence/txjops.h"
#include "core/persistence/txjson.h"
#include "core/json/xjsonreader.h"
#include "logging/deviceinfo/tnw.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

// GetInfo's JSON pass calls every getter registered here, so a property added here is computed on
// each gathering; NetCards has only a getter.
ZR_REGISTER(tLogInfo, "vyrn")
{
    c.prop("DeviceID", &tLogInfo::getDeviceID, &tLogInfo::setDeviceID);
    c.prop("DeviceCPU", &tLogInfo::getDeviceCPU, &tLogInfo::setDeviceCPU);
    c.prop("DeviceMemory", &tLogInfo::getDeviceMemory, &tLogInfo::setDeviceMemory);
    c.prop("DeviceMemoryFree", &tLogInfo::getDeviceMemoryFree, &tLogInfo::setDeviceMemoryFree);
    c.prop("DeviceHostName", &tLogInfo::getDeviceHostName, &tLogInfo::setDeviceHostName);
    c.prop("DeviceMAC", &tLogInfo::getDeviceMAC, &tLogInfo::setDeviceMAC);
    c.prop("DeviceName", &tLogInfo::getDeviceName, &tLogInfo::setDeviceName);
    c.prop("DeviceOS", &tLogInfo::getDeviceOS, &tLogInfo::setDeviceOS);
    c.prop("DeviceOSVersion", &tLogInfo::getDeviceOSVersion, &tLogInfo::setDeviceOSVersion);
    c.prop("DevPlatform", &tLogInfo::getDevPlatform, &tLogInfo::setDevPlatform);
    c.prop("DeviceIP", &tLogInfo::getDeviceIP, &tLogInfo::setDeviceIP);
    c.prop("DeviceIPs", &tLogInfo::getDeviceIPs, &tLogInfo::setDeviceIPs);
    c.prop("DeviceBattery", &tLogInfo::getDeviceBattery, &tLogInfo::setDeviceBattery);
    c.prop("DeviceModel", &tLogInfo::getDeviceModel, &tLogInfo::setDeviceModel);
    c.prop("DeviceVendor", &tLogInfo::getDeviceVendor, &tLogInfo::setDeviceVendor);
    c.prop("DeviceUser", &tLogInfo::getDeviceUser, &tLogInfo::setDeviceUser);
    c.prop("AppName", &tLogInfo::getAppName, &tLogInfo::setAppName);
    c.prop("AppEXE", &tLogInfo::getAppEXE, &tLogInfo::setAppEXE);
    c.prop("AppVer", &tLogInfo::getAppVer, &tLogInfo::setAppVer);
    c.prop("DeviceScreenCount", &tLogInfo::getDeviceScreenCount, &tLogInfo::setDeviceScreenCount);
    c.prop("DeviceScreenSize", &tLogInfo::getDeviceScreenSize, &tLogInfo::setDeviceScreenSize);
    c.prop("DeviceScale", &tLogInfo::getDeviceScale, &tLogInfo::setDeviceScale);
    c.prop("DeviceWidth", &tLogInfo::getDeviceWidth, &tLogInfo::setDeviceWidth);
    c.prop("DeviceHeight", &tLogInfo::getDeviceHeight, &tLogInfo::setDeviceHeight);
    c.prop("NetCards", &tLogInfo::GetNetCards);
    c.prop("Custom1", &tLogInfo::getCustom1, &tLogInfo::setCustom1);
    c.prop("Custom2", &tLogInfo::getCustom2, &tLogInfo::setCustom2);
    c.prop("AppMemory", &tLogInfo::getAppMemory, &tLogInfo::setAppMemory);
    c.prop("AppMemoryS", &tLogInfo::getAppMemoryS, &tLogInfo::setAppMemoryS);
    c.prop("gotinfo", &tLogInfo::gotinfo).isPublic();
}

namespace {
// Facts that are several system values in one text ("model - board"): empty when every part
// is missing, so a computer without them shows nothing rather than a lone " - ".
QString joinParts(const QStringList& parts)
{
    // Once any part has text, all parts are joined, empty ones included: {"", "B"} gives " - B".
    for (const QString& p : parts)
        if (!p.isEmpty())
            return parts.join(QStringLiteral(" - "));
    return QString();
}

// The shortest text that reads back as the same number, "." as the separator.
QString shortestNumber(double v)
{
    // 1920.0 gives "1920" and 1.25 gives "1.25", whatever the user's locale.
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

bool isLoopbackAddress(const QString& a)
{
    return a.startsWith(QLatin1String("127.")) || a == QLatin1String("::1");
}

// What one GetInfo has asked of the system so far. Enumerating the interfaces reads a dozen
// files per interface, and several properties show them (the addresses, the MAC, the cards):
// one reading asks once, and its properties cannot disagree when an adapter changes meanwhile.
// Only the gathering thread's own reads use it; any other caller reads afresh.
struct Reading {
    // info ties the reading to one object; each optional stays empty until that pass first asks,
    // and then holds the answer.
    const tLogInfo* info = nullptr;
    std::optional<QList<NetInterface>> interfaces;
    std::optional<int> bestIndex;
    std::optional<QList<ScreenFacts>> screens;
};

thread_local Reading* t_reading = nullptr;

Reading* readingOf(const tLogInfo* info)
{
    // The object check keeps one instance's GetInfo from serving its cached answers to another
    // instance read on the same thread.
    return t_reading && t_reading->info == info ? t_reading : nullptr;
}

// A null slot reads every time; otherwise the first call fills the slot, and later calls return a
// copy of what it kept, even if the system changed meanwhile.
template<class T, class F> T once(std::optional<T>* kept, F read)
{
    if (!kept)
        return read();
    if (!*kept)
        *kept = read();
    return **kept;
}

class ReadingScope {
public:
    // The outer pointer is saved and put back on destruction, also when an exception leaves
    // GetInfo, so a GetInfo nested inside another's serialisation restores the outer reading.
    explicit ReadingScope(const tLogInfo* info) : m_outer(t_reading)
    {
        m_reading.info = info;
        t_reading = &m_reading;
    }
    ~ReadingScope() { t_reading = m_outer; }
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;

private:
    Reading m_reading;
    Reading* m_outer;
};

// The four prefixes cover the IPv6 link-local range fe80::/10, so fe80::1 and febf::1 match while
// fec0::1 does not.
bool isLinkLocal(const QString& a)
{
    return a.startsWith(QLatin1String("fe8"), Qt::CaseInsensitive) ||
        a.startsWith(QLatin1String("fe9"), Qt::CaseInsensitive) ||
        a.startsWith(QLatin1String("fea"), Qt::CaseInsensitive) ||
        a.startsWith(QLatin1String("feb"), Qt::CaseInsensitive);
}
} // namespace

QString memoryText(quint64 m)
{
    static const char* const units[] = {"Bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    int i = 0;
    long double scale = 1;
    // The unit index stops at 8 (YB), and scaling in long double keeps large 64-bit counts close;
    // 1024 stays "1024 Bytes" and 1536 gives "1.5 KB".
    while (i < 8 && (long double)m > scale * 1024.0L) {
        scale *= 1024.0L;
        ++i;
    }
    QString s = QString::number(double((long double)m / scale), 'f', 2);
    while (s.endsWith(u'0'))
        s.chop(1);
    if (s.endsWith(u'.'))
        s.chop(1);
    return s + u' ' + QLatin1String(units[i]);
}

tLogInfo::~tLogInfo()
{
    // Only read mode owns m_netCards directly; deleting it in live mode would free a list that
    // m_cardLists also owns.
    if (m_readMode)
        delete m_netCards; // a live instance's lists are in m_cardLists
}

void tLogInfo::create()
{
    if (!m_netCards)
        m_netCards = new tLogNetCards;
}

tLogInfo* tLogInfo::createAndGet(const DeviceFactsReader* facts)
{
    // newBareObject gives a read-mode object; switching m_readMode off before it is handed out
    // makes every getter compute live.
    std::unique_ptr<tLogInfo> info(newBareObject<tLogInfo>());
    info->m_readMode = false;
    info->m_facts = facts;
    return info.release();
}

const DeviceFactsReader& tLogInfo::facts() const
{
    return m_facts ? *m_facts : systemDeviceFacts();
}

QList<NetInterface> tLogInfo::interfaces() const
{
    Reading* r = readingOf(this);
    return once(r ? &r->interfaces : nullptr, [this] { return facts().interfaces(); });
}

int tLogInfo::bestInterfaceIndex() const
{
    Reading* r = readingOf(this);
    return once(r ? &r->bestIndex : nullptr, [this] { return facts().bestInterfaceIndex(); });
}

QList<ScreenFacts> tLogInfo::screens() const
{
    Reading* r = readingOf(this);
    return once(r ? &r->screens : nullptr, [this] { return facts().screens(); });
}

// ---- live values ---------------------------------------------------------------------------

QString tLogInfo::getDeviceID() const
{
    // A live instance has no source for the ID: each read stores and returns an empty text,
    // replacing any value set earlier.
    return live(m_DeviceID, [] { return QString(); });
}

QString tLogInfo::getDeviceCPU() const
{
    // Live mode has no source for the CPU or memory figures and returns empty or 0 without
    // touching the field; a value that was set is only returned in read mode.
    return m_readMode ? load(m_DeviceCPU) : QString();
}

qint64 tLogInfo::getDeviceMemory() const
{
    return m_readMode ? load(m_DeviceMemory) : 0;
}

qint64 tLogInfo::getDeviceMemoryFree() const
{
    return m_readMode ? load(m_DeviceMemoryFree) : 0;
}

QString tLogInfo::getDeviceHostName() const
{
    return live(m_DeviceHostName, [this] { return tnw::GetHostName(facts()); });
}

QString tLogInfo::getDeviceMAC() const
{
    // No address is an empty text: callers compare and store it as an address.
    return live(m_DeviceMAC, [this] { return macList().value(0); });
}

QString tLogInfo::getDeviceName() const
{
    return live(m_DeviceName, [this] { return facts().computerName(); });
}

QString tLogInfo::getDeviceOS() const
{
    return live(m_DeviceOS, [] { return QStringLiteral("Linux"); });
}

QString tLogInfo::getDeviceOSVersion() const
{
    return live(m_DeviceOSVersion, [this] {
        const OsRelease os = facts().osRelease();
        return joinParts({os.name, os.edition, os.version});
    });
}

QString tLogInfo::getDevPlatform() const
{
    return live(m_DevPlatform, [] { return QStringLiteral("FMX"); });
}

QString tLogInfo::getDeviceIP() const
{
    // IPv4 comes first in ipList, so an IPv4 address wins whenever one exists.
    return live(m_DeviceIP, [this] { return ipList().value(0); });
}

QString tLogInfo::getDeviceIPs() const
{
    return live(m_DeviceIPs, [this] { return delimitedText(ipList()); });
}

QString tLogInfo::getDeviceBattery() const
{
    return live(m_DeviceBattery, [] { return QString(); });
}

QString tLogInfo::getDeviceModel() const
{
    return live(m_DeviceModel, [this] {
        return joinParts({facts().dmi(QStringLiteral("product_name")), facts().dmi(QStringLiteral("board_name"))});
    });
}

QString tLogInfo::getDeviceVendor() const
{
    return live(m_DeviceVendor, [this] { return facts().dmi(QStringLiteral("sys_vendor")); });
}

QString tLogInfo::getDeviceUser() const
{
    return live(m_DeviceUser, [this] { return facts().userName(); });
}

QString tLogInfo::getAppName() const
{
    return live(m_AppName, [this] {
        const QString exe = facts().executablePath();
        // completeBaseName drops only the last suffix: /opt/app/tool.bin.x gives "tool.bin" here,
        // while fileName in getAppEXE gives "tool.bin.x".
        return exe.isEmpty() ? QString() : QFileInfo(exe).completeBaseName();
    });
}

QString tLogInfo::getAppEXE() const
{
    return live(m_AppEXE, [this] {
        const QString exe = facts().executablePath();
        return exe.isEmpty() ? QString() : QFileInfo(exe).fileName();
    });
}

QString tLogInfo::getAppVer() const
{
    return live(m_AppVer, [this] {
        const AppVersion v = facts().appVersion();
        return joinParts({v.build, v.version});
    });
}

int tLogInfo::getDeviceScreenCount() const
{
    return live(m_DeviceScreenCount, [this] { return int(screens().size()); });
}

QString tLogInfo::getDeviceScreenSize() const
{
    return live(m_DeviceScreenSize, [this] {
        const std::optional<ScreenFacts> s = GetPrimaryDisplay();
        // Bounds of 1280.5 by 720 give "1280.5x720"; with no display the text is empty.
        return s ? shortestNumber(s->bounds.width()) + u'x' + shortestNumber(s->bounds.height()) : QString();
    });
}

QString tLogInfo::getDeviceScale() const
{
    return live(m_DeviceScale, [this] {
        const std::optional<ScreenFacts> s = GetPrimaryDisplay();
        return s ? shortestNumber(s->scale) : QString();
    });
}

int tLogInfo::getDeviceWidth() const
{
    return live(m_DeviceWidth, [this] {
        const std::optional<ScreenFacts> s = GetPrimaryDisplay();
        // Truncates toward zero: 1279.9 becomes 1279.
        return s ? int(std::trunc(s->bounds.width())) : 0;
    });
}

int tLogInfo::getDeviceHeight() const
{
    return live(m_DeviceHeight, [this] {
        const std::optional<ScreenFacts> s = GetPrimaryDisplay();
        return s ? int(std::trunc(s->bounds.height())) : 0;
    });
}

qint64 tLogInfo::getAppMemory() const
{
    return live(m_AppMemory, [this] { return facts().heapBytes(); });
}

QString tLogInfo::getAppMemoryS() const
{
    // A negative heap figure becomes 0 before the unsigned conversion; calling getAppMemory also
    // refreshes m_AppMemory.
    return live(m_AppMemoryS, [this] { return memoryText(quint64(std::max<qint64>(0, getAppMemory()))); });
}

std::optional<ScreenFacts> tLogInfo::GetPrimaryDisplay() const
{
    const QList<ScreenFacts> all = screens();
    for (const ScreenFacts& s : all)
        if (s.primary)
            return s;
    if (!all.isEmpty())
        return all.first();
    return std::nullopt;
}

// Addresses that say which computer this is: loopback addresses are every computer's, and
// IPv6 link-local ones are only meaningful on their own link. IPv4 first.
QStringList tLogInfo::ipList() const
{
    QStringList v4, v6;
    for (const NetInterface& n : interfaces()) {
        if (n.isLoopback() || !n.isUp())
            continue;
        for (const QString& a : n.ipv4)
            if (!isLoopbackAddress(a) && a != QLatin1String("0.0.0.0"))
                v4 << a;
        for (const QString& a : n.ipv6)
            if (!isLoopbackAddress(a) && !isLinkLocal(a))
                v6 << a;
    }
    return v4 + v6;
}

// The first address names this device (device registration looks it up), so it must not
// change with the link state or a reboot: adapters backed by hardware come first, virtual
// ones (bridges, traffic shapers, tunnels with made-up addresses) after them.
QStringList tLogInfo::macList() const
{
    QStringList hardware, virtualOnes;
    for (const NetInterface& n : interfaces()) {
        // Adapters without a MAC or with the all-zero one are skipped; within each group, the
        // order follows the interface list.
        if (n.isLoopback() || n.mac.isEmpty() || n.mac == QLatin1String("00:00:00:00:00:00"))
            continue;
        (n.hardware ? hardware : virtualOnes) << n.mac;
    }
    return hardware + virtualOnes;
}

QStringList tLogInfo::IPsAsList() const
{
    // Read mode has no interfaces to ask and returns an empty list rather than the stored
    // DeviceIPs text.
    if (m_readMode)
        return {};
    return ipList();
}

tLogNetCards* tLogInfo::GetNetCards() const
{
    if (m_readMode) {
        std::lock_guard lock(m_lock);
        if (!m_netCards) // made bare: the list is still there to be read into
            m_netCards = new tLogNetCards;
        return m_netCards;
    }
    // Live mode builds a fresh list on every call, outside the lock, and then compares it with the
    // newest kept one.
    auto cards = std::make_unique<tLogNetCards>();
    const int bestIndex = bestInterfaceIndex();
    for (const NetInterface& n : interfaces()) {
        std::unique_ptr<tLogNetCard> card(newObject<tLogNetCard>());
        // A best index of 0 or below marks no card as best.
        card->assign(n, bestIndex > 0 && n.index == bestIndex);
        cards->Add(card.release());
    }
    auto values = [](const tLogNetCards& l) {
        QList<QStringList> v;
        for (const tLogNetCard* c : l.items)
            v << c->valuesWithoutIdentity();
        return v;
    };
    std::lock_guard lock(m_lock);
    // Whoever got an earlier list (another thread writing it out) may still be reading it, so
    // lists are kept; an unchanged reading hands the newest one out again.
    if (m_netCards && values(*m_netCards) == values(*cards))
        return m_netCards;
    // m_netCards aliases the newest entry of m_cardLists, which owns every list ever handed out;
    // each changed reading adds one more until the object is destroyed.
    m_netCards = cards.get();
    m_cardLists.push_back(std::move(cards));
    return m_netCards;
}

// ---- ifconfig text ----------------------------------------------------------------------------

namespace {
// The text after `key` in `block`, up to the end of its line or, with `toBlank`, to the next
// blank; empty when the key is not there.
QString ifconfigValue(const QString& block, QLatin1String key, bool toBlank)
{
    const qsizetype at = block.indexOf(key);
    if (at < 0)
        return QString();
    const qsizetype from = at + key.size();
    qsizetype end = block.indexOf(QLatin1String("\r\n"), from);
    if (end < 0)
        end = block.size();
    if (toBlank) {
        const qsizetype blank = block.indexOf(u' ', from);
        if (blank >= 0 && blank < end)
            end = blank;
    }
    return block.mid(from, end - from);
}
} // namespace

std::unique_ptr<tLogNetCards> tLogInfo::ParseIFConfig(const QString& s) const
{
    auto cards = std::make_unique<tLogNetCards>();
    auto addCard = [&](const QString& block) {
        const QString ip = ifconfigValue(block, QLatin1String("inet "), true);
        if (ip.isEmpty())
            return;
        std::unique_ptr<tLogNetCard> card(newObject<tLogNetCard>());
        card->IPAddress = ip;
        // The name is the block's text before its first ":", such as "en0" from "en0: flags=...";
        // a block without one uses the whole block.
        const qsizetype colon = block.indexOf(u':');
        card->AdapterName = colon >= 0 ? block.left(colon) : block;
        card->Name = card->AdapterName;
        card->Status = ifconfigValue(block, QLatin1String("status: "), false);
        card->Speed = ifconfigValue(block, QLatin1String("media: "), false);
        card->MTU = ifconfigValue(block, QLatin1String("mtu "), true);
        card->CardType = ifconfigValue(block, QLatin1String("type: "), false);
        card->LinkQuality = ifconfigValue(block, QLatin1String("link quality: "), false);
        card->LinkRate = ifconfigValue(block, QLatin1String("link rate: "), false);
        card->LowPowerMode = ifconfigValue(block, QLatin1String("low power mode: "), false);
        card->OSXDetail = block;
        // Here OperStatus is "1" for active and "0" otherwise, a different scale from the numbers
        // assign writes.
        const bool active = card->Status == QLatin1String("active");
        card->OperStatus = active ? QStringLiteral("1") : QStringLiteral("0");
        if (active)
            vyrn().Send(QStringLiteral("   CARD ") + card->IPAddress, card.get());
        cards->Add(card.release());
    };
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    QString block;
    // Each unindented line closes the current block and opens a new one.
    for (const QString& line : s.split(lineEnd)) {
        if (line.trimmed().isEmpty())
            continue;
        if (line.startsWith(u'\t')) {
            block += line.trimmed() + QLatin1String("\r\n");
            continue;
        }
        if (!block.isEmpty())
            addCard(block);
        block = line.trimmed() + QLatin1String("\r\n");
    }
    // The last block has no following line to close it.
    if (!block.isEmpty())
        addCard(block);
    return cards;
}

// ---- gathering -----------------------------------------------------------------------------

void tLogInfo::GetInfo()
{
    const ReadingScope reading(this);
    // Any error from an earlier pass is cleared first, so ParseError reports only the latest
    // GetInfo.
    store(m_parseError, QString());
    QString text;
    try {
        // The information text is made while logging (start-up's first record, the viewer's
        // "init"), so reading the object must not add records of its own: the facade's call in
        // its quiet form (for log records; the same JSON for a class without secrets) and with
        // no path list to build (every published property, as the empty exclusion list gives).
        const std::unique_ptr<tXJOps> ops = xJson().GetOps(this);
        ops->NoClassType = true;
        ops->ForLog = true;
        ops->mode = xjDef;
        const tXJItem* item = ops->json(this, QString());
        text = item ? item->json : QString();
        store(m_json, text);
        {
            std::lock_guard lock(m_lock);
            // The lines are rebuilt from scratch on each pass, so a property gone from the JSON
            // disappears from SL.
            m_SL.clear();
        }
        XJSONReader r(text);
        r.ReadBeginObject();
        while (r.HasNext()) {
            const QString name = r.ReadName();
            QString value;
            try {
                // Texts and numbers are both taken as text; only booleans need spelling out.
                switch (r.Peek()) {
                case jstoText:
                case jstoNumber:
                    value = r.ReadString();
                    break;
                case jstoBoolean:
                    value = r.ReadBoolean() ? QStringLiteral("true") : QStringLiteral("false");
                    break;
                default: // arrays, objects and null have no plain text form
                    r.SkipValue();
                    continue;
                }
            } catch (...) {
                // A value that will not convert is skipped, but a malformed document is rethrown
                // to the outer handler, which ends the pass with a parse error.
                if (r.malformed())
                    throw;
                r.SkipValue();
                continue;
            }
            QString line = name + u'=' + value;
            // Removal covers both name and value: Custom1 holding he said "hi" is stored as
            // Custom1=he said hi.
            line.remove(u'"');
            std::lock_guard lock(m_lock);
            m_SL << line;
        }
        r.ReadEndObject();
        // This is set only after the whole object was read, so a failed pass leaves gotinfo false
        // and the next GetInfoIf tries again.
        m_gotinfo.store(true);
    } catch (...) {
        store(m_parseError, currentExceptionText());
    }
}

void tLogInfo::GetInfoIf()
{
    // The check sits inside m_gather so a second caller sees the first one's result; after a
    // failed pass, it gathers again.
    std::lock_guard gather(m_gather);
    if (!m_gotinfo.load())
        GetInfo();
}

QStringList tLogInfo::SL()
{
    return load(m_SL);
}

QString tLogInfo::json() const
{
    return load(m_json);
}

QString tLogInfo::ParseError() const
{
    return load(m_parseError);
}
