/*
 * Starts the Plexo managers in a chain. init replaces any user manager with a new one that reads
 * all on connect, and that manager's ready handler replaces the device manager in the same way. A
 * thread time other than 0 also replaces the refresh thread.
 */
#include "app/plexo/tcplexo.h"

#include "app/plexo/tcdeviceman.h"
#include "app/plexo/tcuserman.h"
#include "app/plexo/tplexothread.h"
#include "core/reflection/reflect.h"

#include <memory>
#include <utility>

ZR_REGISTER(tcPlexo, "app.plexo")
{
    c.prop("uri", &tcPlexo::uri);
    c.prop("ThreadMS", &tcPlexo::ThreadMS);
}

void tcPlexo::create()
{
    inherited::create();
    uri = QString::fromLatin1(kDefaultUri);
    ThreadMS = 5000;
}

void tcPlexo::init(int aThreadMS)
{
    // The earlier manager is deleted and the global cleared before the new one is made.
    delete std::exchange(UserMan, nullptr);
    std::unique_ptr<tcUserMan> users(newService<tcUserMan>());
    users->onReady = TNotifyEvent(this, &tcPlexo::UserManReady);
    users->GetAllOnConnect = true;
    // The global gets the manager only once it is set up; a throw before this line frees it
    // through the unique_ptr.
    UserMan = users.release();
    UserMan->SetURI(uri);
    if (aThreadMS != 0) {
        delete std::exchange(PlexoThread, nullptr);
        std::unique_ptr<tPlexoThread> t(new tPlexoThread(true));
        t->create();
        t->AfterConstruction();
        PlexoThread = t.release();
        PlexoThread->Start();
    }
}

void tcPlexo::UserManReady(TObject*)
{
    // Every ready signal of the user manager makes a new device manager, freeing the one before.
    delete std::exchange(DeviceMan, nullptr);
    std::unique_ptr<tcDeviceMan> devices(newService<tcDeviceMan>());
    devices->onReady = TNotifyEvent(this, &tcPlexo::DeviceManReady);
    devices->GetAllOnConnect = true;
    DeviceMan = devices.release();
    DeviceMan->SetURI(uri);
}

void tcPlexo::DeviceManReady(TObject*)
{}
