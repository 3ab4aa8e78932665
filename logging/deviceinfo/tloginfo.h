#pragma once
// tLogInfo: the device information, this computer and the running program.
// This computer and the running program (names, operating system, model, screens, memory,
// addresses, network cards). The process-wide instance reads live values; an instance made by class
// (new, or by name) is in read mode and only holds what was filled in from JSON another device
// sent.
#include "core/reflection/objectlist.h"
#include "logging/deviceinfo/devicefacts.h"
#include "logging/deviceinfo/networkcard.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using tLogNetCards = TObjectList<tLogNetCard>;

class tLogInfo : public TObject, public TLogInfoSource {
    ZR_OBJECT(tLogInfo, TObject)
public:
    tLogInfo() = default; // read mode
    ~tLogInfo() override;

    // Read mode: an empty card list.
    void create() override;

    // A live instance reading through `facts` (nullptr: the real system); gathers nothing yet.
    // The caller owns it; `facts` must outlive it.
    static tLogInfo* createAndGet(const DeviceFactsReader* facts = nullptr);

    // Live mode: each read computes the value, keeps it in its field and returns it. Read
    // mode: each read returns the field. Every write sets the field.
    QString getDeviceID() const;
    QString getDeviceCPU() const;
    qint64 getDeviceMemory() const;
    qint64 getDeviceMemoryFree() const;
    QString getDeviceHostName() const;
    QString getDeviceMAC() const;
    QString getDeviceName() const;
    QString getDeviceOS() const;
    QString getDeviceOSVersion() const;
    QString getDevPlatform() const;
    QString getDeviceIP() const;
    QString getDeviceIPs() const;
    QString getDeviceBattery() const;
    QString getDeviceModel() const;
    QString getDeviceVendor() const;
    QString getDeviceUser() const;
    QString getAppName() const;
    QString getAppEXE() const;
    QString getAppVer() const;
    int getDeviceScreenCount() const;
    QString getDeviceScreenSize() const;
    QString getDeviceScale() const;
    int getDeviceWidth() const;
    int getDeviceHeight() const;
    qint64 getAppMemory() const;
    QString getAppMemoryS() const;
    // Live mode: a list of the adapters as they are now (GetNetCards). A list handed out stays
    // valid as long as this object lives; when nothing changed, the previous one comes back.
    tLogNetCards* GetNetCards() const;

#define TLOGINFO_SETTER(Type, Name)                                                                                    \
    void set##Name(const Type& v)                                                                                      \
    {                                                                                                                  \
        store(m_##Name, v);                                                                                            \
    }
    TLOGINFO_SETTER(QString, DeviceID)
    TLOGINFO_SETTER(QString, DeviceCPU)
    TLOGINFO_SETTER(qint64, DeviceMemory)
    TLOGINFO_SETTER(qint64, DeviceMemoryFree)
    TLOGINFO_SETTER(QString, DeviceHostName)
    TLOGINFO_SETTER(QString, DeviceMAC)
    TLOGINFO_SETTER(QString, DeviceName)
    TLOGINFO_SETTER(QString, DeviceOS)
    TLOGINFO_SETTER(QString, DeviceOSVersion)
    TLOGINFO_SETTER(QString, DevPlatform)
    TLOGINFO_SETTER(QString, DeviceIP)
    TLOGINFO_SETTER(QString, DeviceIPs)
    TLOGINFO_SETTER(QString, DeviceBattery)
    TLOGINFO_SETTER(QString, DeviceModel)
    TLOGINFO_SETTER(QString, DeviceVendor)
    TLOGINFO_SETTER(QString, DeviceUser)
    TLOGINFO_SETTER(QString, AppName)
    TLOGINFO_SETTER(QString, AppEXE)
    TLOGINFO_SETTER(QString, AppVer)
    TLOGINFO_SETTER(int, DeviceScreenCount)
    TLOGINFO_SETTER(QString, DeviceScreenSize)
    TLOGINFO_SETTER(QString, DeviceScale)
    TLOGINFO_SETTER(int, DeviceWidth)
    TLOGINFO_SETTER(int, DeviceHeight)
    TLOGINFO_SETTER(QString, Custom1)
    TLOGINFO_SETTER(QString, Custom2)
    TLOGINFO_SETTER(qint64, AppMemory)
    TLOGINFO_SETTER(QString, AppMemoryS)
#undef TLOGINFO_SETTER
    QString getCustom1() const
    {
        return load(m_Custom1);
    }
    QString getCustom2() const
    {
        return load(m_Custom2);
    }

    // Reads every property once (so a live instance refreshes every field), keeps the JSON
    // and rebuilds the key=value lines. A failure is kept in ParseError.
    void GetInfo();
    void GetInfoIf() override; // GetInfo, once: concurrent callers wait for the first
    QString DeviceIP() override
    {
        return getDeviceIP();
    }
    QStringList SL() override; // "name=value", no double quotes, no card list
    QString json() const;
    QString ParseError() const;
    bool ReadMode() const
    {
        return m_readMode;
    }
    bool gotinfo() const
    {
        return m_gotinfo.load();
    }

    // Every IP address of this computer, the same list DeviceIPs shows.
    QStringList IPsAsList() const;
    // The network cards described by the text the BSD ifconfig tool prints: one block per
    // interface, its first line unindented and the others beginning with a TAB. A block becomes
    // a card only when it has an "inet " address; each active one is logged as "   CARD <ip>"
    // with the card. Blank lines are passed over. A new list, owned by the caller.
    std::unique_ptr<tLogNetCards> ParseIFConfig(const QString& s) const;
    // The display the UI marks as primary; without one the first display; none without displays.
    std::optional<ScreenFacts> GetPrimaryDisplay() const;

private:
    template<class T> void store(T& field, const T& v) const
    {
        std::lock_guard lock(m_lock);
        field = v;
    }
    template<class T> T load(const T& field) const
    {
        std::lock_guard lock(m_lock);
        return field;
    }
    // Live: keeps the computed value; read mode: the stored one.
    template<class T, class F> T live(T& field, F compute) const
    {
        if (m_readMode)
            return load(field);
        T v = compute();
        store(field, v);
        return v;
    }
    const DeviceFactsReader& facts() const;
    // The interfaces, the default route and the displays; within one GetInfo on its thread,
    // each as the reading first found it, so that every property of one reading agrees.
    QList<NetInterface> interfaces() const;
    int bestInterfaceIndex() const;
    QList<ScreenFacts> screens() const;
    QStringList ipList() const;
    QStringList macList() const;

    const DeviceFactsReader* m_facts = nullptr;
    bool m_readMode = true;
    std::atomic<bool> m_gotinfo {false};
    std::mutex m_gather; // one GetInfo at a time

    // The fields below; live reads keep what they computed, so they change under const.
    mutable std::mutex m_lock;
    mutable QString m_DeviceID, m_DeviceCPU;
    mutable qint64 m_DeviceMemory = 0, m_DeviceMemoryFree = 0;
    mutable QString m_DeviceHostName, m_DeviceMAC, m_DeviceName, m_DeviceOS, m_DeviceOSVersion, m_DevPlatform;
    mutable QString m_DeviceIP, m_DeviceIPs, m_DeviceBattery, m_DeviceModel, m_DeviceVendor, m_DeviceUser;
    mutable QString m_AppName, m_AppEXE, m_AppVer;
    mutable int m_DeviceScreenCount = 0;
    mutable QString m_DeviceScreenSize, m_DeviceScale;
    mutable int m_DeviceWidth = 0, m_DeviceHeight = 0;
    mutable QString m_Custom1, m_Custom2;
    mutable qint64 m_AppMemory = 0;
    mutable QString m_AppMemoryS;
    mutable QString m_json, m_parseError;
    mutable QStringList m_SL;
    mutable tLogNetCards* m_netCards = nullptr; // read mode: the stored list; live: the newest
    mutable std::vector<std::unique_ptr<tLogNetCards>> m_cardLists;
};

// `AppMemory` in readable units: "117.74 MB"; the smallest unit of "Bytes", "KB" ... "YB" in
// which the figure is not above 1024.
QString memoryText(quint64 bytes);
