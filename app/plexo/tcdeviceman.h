#pragma once
// tcDeviceMan: the Plexo device manager, which reads, links, finds and registers devices.
// Reads the devices from the table service, links each to its registering user and to the users of
// the user-device links, finds this computer's device and registers devices and their owners.
#include "app/plexo/plexorecords.h"
#include "core/objects/txlist.h"
#include "services/client/table/txdbservice.h"

#include <QString>

#include <memory>

class txIcons;

using tcDevices = txList<tcDevice>;

class tcDeviceMan : public txDBService {
    ZR_OBJECT(tcDeviceMan, txDBService)
public:
    ~tcDeviceMan() override;
    using txDBService::create;
    void create() override;
    // Reads the devices when GetAllOnConnect, then the table information. A table service that
    // fails here is not asked again in this call.
    void init() override;

    tcDevices* getdevices() const { return m_devices.get(); }
    bool GetAllOnConnect = false;
    std::shared_ptr<tcDevice> getThisDevice() const;
    txIcons* icons = nullptr; // never made
    QString iconURL;
    QString iconFolder;

    // True when the devices were read and taken; a failed read leaves the list as it was.
    bool GetAll();
    void UpdateLinks();
    // Empty: this computer's MAC address. Exact and case-sensitive.
    std::shared_ptr<tcDevice> GetDevice(const QString& aMac) const;
    std::shared_ptr<tcDevice> GetDevice(int aID) const;
    void LogAll();
    std::shared_ptr<tcDevice> GetThisDevice();

    bool RegisterDevice(const QString& aMac, const QString& aInfo, const QString& aname, const QString& aip,
                        const tcuser* aUser);
    bool RegisterDevice(tcDevice* aDevice, const tcuser* aUser);
    bool RegisterDevice(const tcuser* auser, const QString& amac);
    bool SetDeviceOwner(const std::shared_ptr<tcuser>& auser, tcDevice* aDevice);
    bool UpdateDevice(tcDevice* aDevice);
    void initicons() {}

private:
    std::unique_ptr<tcDevices> m_devices;
    std::shared_ptr<tcDevice> m_thisDevice;
    bool m_tableFailed = false;
    // The last GetAll ended on a failed call (not on an empty or unusable answer).
    bool m_readFailed = false;
};

// The one device manager; nullptr until made. The owner frees it.
extern tcDeviceMan* DeviceMan;

// This computer's MAC address from the device information (empty without one).
QString thisComputerMac();
