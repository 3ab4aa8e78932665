/*
 * Keeps the Plexo DEVICES table as a list of tcDevice records, and finds, registers and updates
 * devices, this computer's among them. init() starts the table or reads it whole. GetAll() reads,
 * checks and loads the rows; UpdateLinks() then ties each device to its registering user, that
 * user's customer and the users the link table names, all taken from the user manager. This
 * computer's device is found by its MAC address from the device log information and cached until
 * the next read.
 */
#include "app/plexo/tcdeviceman.h"

#include "app/plexo/plexofind.h"
#include "app/plexo/plexoread.h"
#include "app/plexo/tcuserman.h"
#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/tdatetime.h"
#include "logging/deviceinfo/tloginfo.h"

#include <mutex>

// The one manager the rest of the program reaches. The destructor clears it only while it still
// points to this object.
tcDeviceMan* DeviceMan = nullptr;

ZR_REGISTER(tcDeviceMan, "app.plexo")
{
    c.prop("devices", &tcDeviceMan::getdevices);
}

namespace {
const QString kDevices = QStringLiteral("DEVICES");

tLogInfo* deviceInfo()
{
    // Null when the log information is not a tLogInfo; there is then no MAC address or device
    // detail.
    return dynamic_cast<tLogInfo*>(logInfo());
}

// A variant result as the log shows it.
QString shown(const QVariant& v)
{
    if (!v.isValid())
        return QStringLiteral("(failed)");
    if (v.isNull())
        return QStringLiteral("null");
    return v.toString();
}
} // namespace

QString thisComputerMac()
{
    tLogInfo* info = deviceInfo();
    return info ? info->getDeviceMAC() : QString();
}

tcDeviceMan::~tcDeviceMan()
{
    if (DeviceMan == this)
        DeviceMan = nullptr;
}

void tcDeviceMan::create()
{
    inherited::create();
    m_devices.reset(newObject<tcDevices>());
    m_thisDevice.reset();
    GetAllOnConnect = false;
    iconURL = QStringLiteral("https://icons.zelvo.example/icons/plexoDevices/");
    iconFolder = QStringLiteral("PlexoDevices");
}

std::shared_ptr<tcDevice> tcDeviceMan::getThisDevice() const
{
    std::lock_guard lock(plexoLock());
    return m_thisDevice;
}

void tcDeviceMan::init()
{
    inherited::init();
    // Without a service the table counts as failed, and neither the table's start nor its
    // information is asked for.
    m_tableFailed = !svc();
    // Without a read of its own now, the service's reader of the table is started (which
    // carries no rows); a read asks for it anyway.
    if (!m_tableFailed && !GetAllOnConnect) {
        try {
            svc()->StartHotTable(kDevices, 0, true, false);
        } catch (...) {
            vyrn().error(QStringLiteral("init"), kDevices + QStringLiteral(": ") + currentExceptionText());
            m_tableFailed = true;
        }
    }
    initicons();
    // Only a failed call marks the table failed. An empty or unusable answer leaves it open to
    // later reads.
    if (!m_tableFailed && GetAllOnConnect && !GetAll())
        m_tableFailed = m_readFailed;
    if (m_tableFailed)
        return;
    try {
        svc()->GetTableInfo(kDevices);
    } catch (...) {
        vyrn().error(QStringLiteral("init"), kDevices + QStringLiteral(" information: ") + currentExceptionText());
    }
}

bool tcDeviceMan::GetAll()
{
    {
        std::lock_guard lock(plexoLock());
        // Cleared before the read, so the next GetThisDevice() looks this computer up in the new
        // rows, even when this read fails.
        m_thisDevice.reset();
    }
    QString text;
    const PlexoRead read = readPlexoTable(*this, kDevices, &text, QStringLiteral("GetAll"));
    m_readFailed = read == PlexoRead::Failed;
    if (read != PlexoRead::Text)
        return false;
    int rows = 0;
    QString why;
    if (!plexoRowsUsable(text, &rows, &why)) {
        vyrn().error(QStringLiteral("GetAll"), why);
        return false;
    }
    if (!plexoTimeLeftToTake(*this, QStringLiteral("GetAll")))
        return false;
    {
        std::lock_guard lock(plexoLock());
        // The rows are loaded only after the JSON check and the time check have passed, so a bad
        // or late answer leaves the old list as it was.
        m_devices->FromJ(text, xlDefault);
    }
    vyrn().Send(QStringLiteral("DevicesJ"), rows);
    UpdateLinks();
    return true;
}

void tcDeviceMan::UpdateLinks()
{
    std::lock_guard lock(plexoLock());
    // Every look-up by ID goes through an index made once: the links stay linear in the rows.
    const tcUsers* users = UserMan ? UserMan->getUsers() : nullptr;
    const QHash<int, int> userAt = users ? positionsByID(*users) : QHash<int, int>();
    for (int i = 0; i < m_devices->Count(); ++i) {
        tcDevice* d = (*m_devices)[i];
        // Every device's links are reset first, so a device whose user is gone ends up with none.
        // A device's customer always comes from its user, never from its own CUSTOMER column.
        d->aCustomer.reset();
        d->aUser.reset();
        if (d->CUSER != -1 && users) {
            if (const auto u = userAt.constFind(d->CUSER); u != userAt.cend())
                d->aUser = users->at(*u);
            if (d->aUser)
                d->aCustomer = d->aUser->aCustomer;
        }
        d->users.clear();
    }
    // Without the user list no link is made, and every device stays without users.
    if (!users)
        return;
    const QHash<int, int> deviceAt = positionsByID(*m_devices);
    const tcLinks* links = UserMan->LTUsersDevices();
    for (int i = 0; i < links->Count(); ++i) {
        const tcLink* link = (*links)[i];
        const auto u = userAt.constFind(link->ID1);
        const auto d = deviceAt.constFind(link->ID2);
        // A link that names an unknown user or device is skipped. A link listed twice adds its
        // user twice.
        if (u != userAt.cend() && d != deviceAt.cend())
            (*m_devices)[*d]->users.push_back(users->at(*u));
    }
}

std::shared_ptr<tcDevice> tcDeviceMan::GetDevice(const QString& aMac) const
{
    // An empty address stands for this computer's address.
    const QString mac = aMac.isEmpty() ? thisComputerMac() : aMac;
    std::lock_guard lock(plexoLock());
    vyrn().Send(QStringLiteral("Looking for"), mac);
    vyrn().Send(QStringLiteral("DeviceCount"), m_devices->Count());
    // No address of this computer finds nothing, not a row without an address.
    if (mac.isEmpty())
        return nullptr;
    // The first row with that address wins.
    return firstWhere(*m_devices, [&mac](const tcDevice& d) { return d.mac == mac; });
}

std::shared_ptr<tcDevice> tcDeviceMan::GetDevice(int aID) const
{
    std::lock_guard lock(plexoLock());
    return firstWithID(*m_devices, aID);
}

void tcDeviceMan::LogAll()
{
    std::lock_guard lock(plexoLock());
    vyrn().Send(QStringLiteral("Devices"), m_devices->Count());
    for (int i = 0; i < m_devices->Count(); ++i)
        vyrn().Send((*m_devices)[i]->name, (*m_devices)[i]);
}

std::shared_ptr<tcDevice> tcDeviceMan::GetThisDevice()
{
    try {
        if (std::shared_ptr<tcDevice> d = getThisDevice())
            return d;
        std::shared_ptr<tcDevice> found = GetDevice(QString());
        // When this computer is not listed, it is registered without a user and then looked up
        // again. Whatever comes back is cached, even when nothing is found.
        if (!found && RegisterDevice(static_cast<const tcuser*>(nullptr), QString()))
            found = GetDevice(QString());
        std::lock_guard lock(plexoLock());
        m_thisDevice = found;
    } catch (...) {
        vyrn().error(QStringLiteral("GetThisDevice"), currentExceptionText());
    }
    // Returns the cache, which after an exception is still empty.
    return getThisDevice();
}

bool tcDeviceMan::RegisterDevice(const QString& aMac, const QString& aInfo, const QString& aname, const QString& aip,
                                 const tcuser* aUser)
{
    try {
        // An existing row is changed in place, under the lock. When there is none, a new record is
        // built and sent to the table.
        std::shared_ptr<tcDevice> device = GetDevice(aMac);
        if (!device) {
            // A new record is written, not listed: the next read lists it.
            device.reset(newObject<tcDevice>());
        }
        {
            std::lock_guard lock(plexoLock());
            device->mac = aMac;
            device->ip = aip;
            device->name = aname;
            device->info = aInfo;
            device->updated = nowTDateTime();
            if (aUser)
                device->CUSER = aUser->ID;
        }
        // The table is written after the lock is released, so no service request runs while the
        // lock is held.
        const QVariant r = UpdateTable(kDevices, device.get(), QStringLiteral("ID"), QStringLiteral("mac"));
        vyrn().Send(QStringLiteral("REgisterDevive"), shown(r));
        // Success means the table gave a valid, non-null answer.
        return r.isValid() && !r.isNull();
    } catch (...) {
        vyrn().error(QStringLiteral("RegisterDevice"), currentExceptionText());
        return false;
    }
}

bool tcDeviceMan::RegisterDevice(tcDevice* aDevice, const tcuser* aUser)
{
    try {
        if (!aDevice)
            throw std::runtime_error("no device");
        if (aUser) {
            std::lock_guard lock(plexoLock());
            aDevice->CUSER = aUser->ID;
        }
        const QVariant r = UpdateTable(kDevices, aDevice, QStringLiteral("ID"), QStringLiteral("mac"));
        vyrn().Send(QStringLiteral("REgisterDevive ") + shown(r), aDevice);
        return r.isValid() && !r.isNull();
    } catch (...) {
        vyrn().error(QStringLiteral("Register Device"), currentExceptionText());
        return false;
    }
}

bool tcDeviceMan::RegisterDevice(const tcuser* auser, const QString& amac)
{
    try {
        const QString mac = amac.isEmpty() ? thisComputerMac() : amac;
        tLogInfo* info = deviceInfo();
        if (!info)
            throw std::runtime_error("no device information");
        // An address of this computer is needed: a row keyed by an empty one would be anybody's.
        if (mac.isEmpty())
            throw std::runtime_error("this computer has no MAC address");
        // Called before the device's name, address and information lines are read from it.
        info->GetInfoIf();
        return RegisterDevice(mac, info->SL().join(u'\n'), info->getDeviceName(), info->getDeviceIP(), auser);
    } catch (...) {
        vyrn().error(QStringLiteral("RegisterDevice"), currentExceptionText());
        return false;
    }
}

bool tcDeviceMan::UpdateDevice(tcDevice* aDevice)
{
    // Holds on to this device while it is written, because a read in the meantime may clear the
    // cache.
    std::shared_ptr<tcDevice> held;
    if (!aDevice) {
        held = getThisDevice();
        aDevice = held.get();
    }
    if (!aDevice) {
        vyrn().error(QStringLiteral("fThisdevice not assigned"));
        return false;
    }
    const QVariant r = UpdateTable(kDevices, aDevice, QStringLiteral("ID"), QStringLiteral("ID"));
    // Success also needs the answer to equal the device's ID.
    return r.isValid() && !r.isNull() && r.toInt() == aDevice->ID;
}

bool tcDeviceMan::SetDeviceOwner(const std::shared_ptr<tcuser>& auser, tcDevice* aDevice)
{
    std::shared_ptr<tcDevice> held;
    if (!aDevice) {
        held = getThisDevice();
        aDevice = held.get();
    }
    if (!aDevice) {
        vyrn().error(QStringLiteral("Thisdevice not found"));
        return false;
    }
    if (!auser) {
        vyrn().error(QStringLiteral("SetDeviceOwner"), QStringLiteral("no user"));
        return false;
    }
    {
        std::lock_guard lock(plexoLock());
        aDevice->CUSER = auser->ID;
        aDevice->aUser = auser;
    }
    // The owner is set in the record under the lock, then written by UpdateDevice() after the lock
    // is released.
    return UpdateDevice(aDevice);
}
